/*
 * Tests the chat client from the page's message records down to the exact bytes sent over HTTP and
 * the error texts that come back. A loopback server plays both the cloud provider and Ollama, told
 * apart by request path, while fakes supply the credential store and the embedded engine. The main
 * fixture points the environment at that server, funnels calls through two helpers that look for
 * the API key in error texts, and fails in its destructor if one turned up. Derived fixtures
 * change one part of this setting: the key and how it is echoed, reads kept between turns, or a
 * local model file. Environment variables are cleared before they are set, since a key from the
 * developer's own shell would otherwise decide the outcome.
 */
#include "models/llm.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "gates/agent_settings.hpp"
#include "command_call.hpp"
#include "credential_fakes.hpp"
#include "gates/env_config.hpp"
#include "gates/keychain.hpp"
#include "core/error.hpp"
#include "fake_app.hpp"
#include "fake_engine.hpp"
#include "models/local_inference.hpp"
#include "loopback_http.hpp"
#include "scoped_env.hpp"

namespace llm = wrenly::llm;
namespace error = wrenly::error;
namespace env_config = wrenly::env_config;
using namespace std::chrono_literals;
using nlohmann::json;
using wrenly::agent_settings::AgentSettingsState;
using wrenly::local_inference::EmbeddedLlmState;
using wrenly::testing::FakeEngine;
using wrenly::testing::FakeStore;
using wrenly::testing::InstalledEngine;
using wrenly::testing::LoopbackServer;
using wrenly::testing::ScopedEnv;
using wrenly::testing::ScriptedReply;
using wrenly::testing::TempDir;

namespace {

// A distinctive value, so that finding it in an error text can only mean that the key leaked.
constexpr const char* kKey = "sk-test-4d1f9a";

// Builds the expected text with the same functions that turn an error into the page's rejection,
// so tests can compare the whole string instead of single fields. Leaving the detail out describes
// an error without one.
std::string llm_error(const std::string& message, std::optional<std::string> detail = {}) {
  return error::into_invoke_err(error::llm(message, std::move(detail)));
}

// The two empty members stand for no tool call id and no tool calls, which is different from an
// empty id or an empty list.
llm::ChatMessage msg(std::string role, std::string content) { return {std::move(role), std::move(content), {}, {}}; }

// Gathers the names from the lists in env_config instead of repeating them, so a variable added
// there is cleared by the fixtures as well.
std::vector<std::string> model_env_vars() {
  std::vector<std::string> names;
  for (auto n : env_config::kKeyVars) names.emplace_back(n);
  for (auto n : env_config::kBaseUrlVars) names.emplace_back(n);
  return names;
}

// The compact text of the tool list, compared byte for byte with both the generated definitions
// and a request body. Its keys are in alphabetical order, so a reworded description has to be
// changed here as well as in the code.
const std::string kToolDefinitions =
    R"([{"function":{"description":"Run a shell command on the user's machine. Returns stdout, exit code, and state.","name":"shell_run","parameters":{"properties":{"command":{"description":"One-line shell command","type":"string"}},"required":["command"],"type":"object"}},"type":"function"},)"
    R"({"function":{"description":"Get workspace root, trust mode, and shell cwd.","name":"workspace_info","parameters":{"properties":{},"type":"object"}},"type":"function"},)"
    R"({"function":{"description":"List files in a directory relative to workspace.","name":"fs_list","parameters":{"properties":{"path":{"description":"Relative path or . for workspace root","type":"string"}},"type":"object"}},"type":"function"},)"
    R"({"function":{"description":"Read a text file relative to workspace.","name":"fs_read","parameters":{"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"}},"type":"function"},)"
    R"({"function":{"description":"Write or overwrite a file relative to workspace.","name":"fs_write","parameters":{"properties":{"content":{"type":"string"},"path":{"type":"string"}},"required":["path","content"],"type":"object"}},"type":"function"},)"
    R"({"function":{"description":"Search for text in files under a directory.","name":"fs_search","parameters":{"properties":{"path":{"type":"string"},"query":{"type":"string"}},"required":["query"],"type":"object"}},"type":"function"}])";

// ---- records from the page ----

TEST(ChatMessageReader, AcceptsBothFormsAndRefusesMalformedOnesWithTheDecoderTexts) {
  // Decoding goes through the registered command's own argument list, not straight to the message
  // reader, so the prefix naming the argument and the command is covered too.
  wrenly::host::CommandTable table;
  llm::register_commands(table);
  const auto* command = table.find("chat_completion_turn");
  ASSERT_NE(command, nullptr);
  const std::string prefix = "invalid args `messages` for command `chat_completion_turn`: ";
  // The array form needs role and content, and may add a tool call id and a call list: one element
  // is too short and five are too many. A tool call in array form has exactly three elements. Null
  // is accepted for the two optional fields but not for content, and an unknown key such as
  // "extra" is ignored.
  struct Case {
    const char* messages;
    const char* reason;  // null: accepted
  } cases[] = {
      {R"([["user","hi"]])", nullptr},
      {R"([["assistant","", null, [["c1","shell_run","{}"]]]])", nullptr},
      {R"([{"role":"user","content":"hi","toolCallId":null,"toolCalls":null,"extra":1}])", nullptr},
      {R"([{"role":"tool","content":"x","toolCallId":"c1","toolCalls":[{"id":"c1","name":"n","arguments":"{}"}]}])",
       nullptr},
      {R"([["user"]])", "invalid length 1, expected struct ChatMessage with 4 elements"},
      {R"([[]])", "invalid length 0, expected struct ChatMessage with 4 elements"},
      {R"([["user","hi",null,null,"more"]])", "invalid length 5, expected fewer elements in array"},
      {R"([[5,"hi"]])", "invalid type: integer `5`, expected a string"},
      {R"([{"role":5,"content":"hi"}])", "invalid type: integer `5`, expected a string"},
      {R"([{"role":"user","content":null}])", "invalid type: null, expected a string"},
      {R"([{"role":"user","content":"x","toolCalls":"x"}])", "invalid type: string \"x\", expected a sequence"},
      {R"([{"role":"user","content":"x","toolCallId":true}])", "invalid type: boolean `true`, expected a string"},
      {R"([{"content":"hi"}])", "missing field `role`"},
      {R"([{"role":"user"}])", "missing field `content`"},
      {R"(["hi"])", "invalid type: string \"hi\", expected struct ChatMessage"},
      {R"([{"role":"user","content":"x","toolCalls":[["c1","n"]]}])",
       "invalid length 2, expected struct AgentToolCall with 3 elements"},
      {R"([{"role":"user","content":"x","toolCalls":[["c1","n","{}","x"]]}])",
       "invalid length 4, expected fewer elements in array"},
      {R"([{"role":"user","content":"x","toolCalls":[{"id":"c1","name":"n"}]}])", "missing field `arguments`"},
      {R"([{"role":"user","content":"x","toolCalls":[{"id":"c1","name":"n","arguments":{}}]}])",
       "invalid type: map, expected a string"},
      {R"([{"role":"user","content":"x","toolCalls":[5]}])", "invalid type: integer `5`, expected struct AgentToolCall"},
  };
  for (const auto& c : cases) {
    wrenly::support::args::Payload payload;
    // Provider and model are valid in every row, so a refusal can only come from the messages.
    payload.json = {{"provider", "cloud"}, {"model", ""}, {"messages", json::parse(c.messages)}};
    auto decoded = wrenly::support::args::decode(command->name, command->args, payload);
    if (!c.reason) {
      EXPECT_TRUE(decoded) << c.messages << ": " << decoded.error();
    } else {
      ASSERT_FALSE(decoded) << c.messages;
      // Compares the full text, for example the prefix followed by "missing field `role`".
      EXPECT_EQ(decoded.error(), prefix + c.reason) << c.messages;
    }
  }
}

TEST(ChatMessageReader, ReadsTheArrayFormIntoTheSameMessage) {
  // Array positions map to role, content, tool call id and tool calls, in that order.
  auto from_array = llm::read_chat_message(json::parse(R"(["assistant","", "c0", [["c1","shell_run","{}"]]])"));
  auto from_object = llm::read_chat_message(json::parse(
      R"({"role":"assistant","content":"","toolCallId":"c0","toolCalls":[{"id":"c1","name":"shell_run","arguments":"{}"}]})"));
  ASSERT_TRUE(from_array && from_object);
  auto messages = llm::chat_messages_from(json::array({*from_array, *from_object}));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], messages[1]);
  // Comparing the two readings with each other would miss a mistake they share, so one is also
  // held against a message written out by hand.
  llm::ChatMessage expected{"assistant", "", "c0", std::vector<llm::AgentToolCall>{{"c1", "shell_run", "{}"}}};
  EXPECT_EQ(messages[0], expected);
}

// ---- message objects, tools, flat prompt ----

TEST(ApiMessages, KeepReshapeOrDropEachMessage) {
  using Calls = std::vector<llm::AgentToolCall>;
  // A message that carries a call is sent as an assistant message even if its role says "user",
  // and blank text beside the call becomes null.
  const Calls one{{"call_1", "shell_run", "{\"command\":\"ls\"}"}};
  // Text is trimmed, and a blank system context adds no message. A tool message survives if it has
  // an id, even an empty one, and is dropped without one. An empty call list counts as no calls,
  // so blank text with it is dropped. Roles are trimmed but case matters: " system " is
  // recognised, whereas "Assistant" and "bot" both become "user".
  struct Case {
    std::vector<llm::ChatMessage> in;
    std::optional<std::string> system;
    const char* out;
  } cases[] = {
      {{msg("user", "  hi  ")}, "  sys  ", R"([{"content":"sys","role":"system"},{"content":"hi","role":"user"}])"},
      {{msg("user", "hi")}, "   ", R"([{"content":"hi","role":"user"}])"},
      {{msg("tool", "out")}, {}, "[]"},
      {{{"tool", "  ", " id ", {}}}, {}, R"([{"content":"","role":"tool","tool_call_id":" id "}])"},
      {{{" tool ", " r ", "", {}}}, {}, R"([{"content":"r","role":"tool","tool_call_id":""}])"},
      {{{"user", "   ", {}, one}},
       {},
       R"([{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{\"command\":\"ls\"}","name":"shell_run"},"id":"call_1","type":"function"}]}])"},
      {{{"assistant", " go ", {}, one}},
       {},
       R"([{"content":"go","role":"assistant","tool_calls":[{"function":{"arguments":"{\"command\":\"ls\"}","name":"shell_run"},"id":"call_1","type":"function"}]}])"},
      {{{"user", "  ", {}, Calls{}}}, {}, "[]"},
      {{{"user", "x", {}, Calls{}}}, {}, R"([{"content":"x","role":"user"}])"},
      {{msg("Assistant", "a"), msg(" system ", "s"), msg("bot", "b"), msg("assistant", "c")},
       {},
       R"([{"content":"a","role":"user"},{"content":"s","role":"system"},{"content":"b","role":"user"},{"content":"c","role":"assistant"}])"},
  };
  for (auto& c : cases) EXPECT_EQ(llm::dump_compact(llm::build_api_messages(c.in, c.system)), c.out) << c.out;
}

TEST(ToolDefinitions, AreTheSixToolsInOrderWithSortedKeys) {
  const std::string text = llm::dump_compact(llm::agent_tool_definitions());
  // Alphabetical order inside each object comes from the JSON type, but the order of the six tools
  // is the list's own and part of what is checked.
  EXPECT_EQ(text, kToolDefinitions);
  EXPECT_EQ(text.size(), 1365u);
}

TEST(GgufPrompt, LabelsEachMessageWithTextAndEndsWithTheAssistantLabel) {
  EXPECT_EQ(llm::build_gguf_chat_prompt(llm::build_api_messages({msg("user", "hi")}, {})),
            "### User:\nhi\n\n### Assistant:\n");
  // Covers what the flat prompt leaves out or adjusts: null and blank contents produce no block, "
  // out " is trimmed, and a role that is not a string is labelled as the user.
  const json messages = json::parse(R"([
    {"content":"sys","role":"system"},
    {"content":null,"role":"assistant","tool_calls":[]},
    {"content":" out ","role":"tool","tool_call_id":"c1"},
    {"content":"   ","role":"user"},
    {"content":"ok","role":"assistant"},
    {"content":"x","role":5}])");
  EXPECT_EQ(llm::build_gguf_chat_prompt(messages),
            "### System:\nsys\n\n### Tool:\nout\n\n### Assistant:\nok\n\n### User:\nx\n\n### Assistant:\n");
  // With no messages there is still the closing label, which is where the model continues.
  EXPECT_EQ(llm::build_gguf_chat_prompt(json::array()), "### Assistant:\n");
}

TEST(TurnResponse, IsWrittenWithContentThenToolCalls) {
  // Here the keys keep the order they were written in: id, name, arguments is not alphabetical.
  // Writing the response with a sorting JSON type would break these strings.
  EXPECT_EQ(llm::to_json(llm::ChatTurnResponse{}).dump(), R"({"content":null,"toolCalls":[]})");
  EXPECT_EQ(llm::to_json(llm::ChatTurnResponse{"t", {{"c", "n", "{}"}}}).dump(),
            R"({"content":"t","toolCalls":[{"id":"c","name":"n","arguments":"{}"}]})");
}

TEST(ReplyJson, ALoneSurrogateEscapeReadsAsReplacement) {
  // A lone half of a surrogate pair, high or low, becomes U+FFFD, which is EF BF BD in UTF-8. The
  // valid pair d83d de00 becomes one four-byte character. In "d" the backslash is itself escaped,
  // so what follows is plain text and must not be replaced.
  auto v = llm::parse_reply_json(R"({"a":"x\ud800y","b":"\ud83d\ude00","c":"\udc00","d":"\\ud800"})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["a"], "x\xEF\xBF\xBDy");
  EXPECT_EQ((*v)["b"], "\xF0\x9F\x98\x80");
  EXPECT_EQ((*v)["c"], "\xEF\xBF\xBD");
  EXPECT_EQ((*v)["d"], "\\ud800");
}

// ---- the cloud client ----

class ModelClients : public ::testing::Test {
protected:
  // Everything is cleared first, then set again with a trailing slash on the base URL and spaces
  // around the key. Tests that check the path or the headers therefore also check that these are
  // tidied away.
  explicit ModelClients(bool keep_alive = false) : server_(keep_alive), env_(model_env_vars()) {
    env_.clear_all();
    env_.set("CLOUD_API_BASE_URL", server_.base() + "/");
    env_.set("CLOUD_API_KEY", std::string(" ") + kKey + " ");
  }
  // Runs after the test body, so a leak noticed in any helper call fails that test even if its own
  // assertions passed.
  ~ModelClients() override { EXPECT_EQ(last_error_with_key_, "") << "an error text carries the API key"; }

  // One limit serves both providers. Five seconds is ample for a loopback reply, and the timeout
  // tests pass a shorter one.
  llm::Services services(std::chrono::milliseconds limit = 5s) {
    return {.store = &store_, .cloud_timeout = limit, .ollama_timeout = limit};
  }
  // The model is left at its default, which the client replaces with the provider's own. The
  // Ollama address is the same loopback server the cloud base URL names.
  llm::ChatRequest request(std::string provider, std::vector<llm::ChatMessage> messages = {msg("user", "hi")}) {
    llm::ChatRequest r;
    r.provider = std::move(provider);
    r.messages = std::move(messages);
    r.ollama_url = server_.base();
    return r;
  }
  // Calls the plain chat entry point and passes the result through the key check. Tests should use
  // this or turn() rather than calling the client directly, or the destructor has nothing to look
  // at.
  std::expected<std::string, std::string> chat(llm::ChatRequest r, std::chrono::milliseconds limit = 5s) {
    auto out = llm::chat_completion(std::move(r), settings_, embedded_, services(limit));
    note(out);
    return out;
  }
  // Repeats the key check inline because its result type differs from the one note() takes.
  std::expected<llm::ChatTurnResponse, std::string> turn(llm::ChatRequest r) {
    auto out = llm::chat_completion_turn(std::move(r), settings_, embedded_, services());
    if (!out && out.error().find(kKey) != std::string::npos) last_error_with_key_ = out.error();
    return out;
  }
  void note(const std::expected<std::string, std::string>& out) {
    if (!out && out.error().find(kKey) != std::string::npos) last_error_with_key_ = out.error();
  }
  // The nested braces are deliberate: they make "choices" an array holding one object, not an
  // object with a "message" key.
  static ScriptedReply cloud_reply(const std::string& content) {
    return {.body = json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump()};
  }
  // An exception thrown inside with() marks the settings lock as poisoned for later users. It also
  // comes back out to the caller, so it is swallowed here.
  void poison_settings() {
    try {
      (void)settings_.with([](auto&) -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
    }
  }

  LoopbackServer server_;
  ScopedEnv env_;
  // Starts empty, and counts its reads so that tests can tell whether it was consulted at all.
  FakeStore store_;
  AgentSettingsState settings_{wrenly::agent_settings::default_settings()};
  EmbeddedLlmState embedded_;
  std::string last_error_with_key_;
};

TEST_F(ModelClients, CloudTurnSendsTheExactRequest) {
  server_.reply(cloud_reply("hello"));
  auto r = request("cloud", {msg("user", "hi")});
  // The system context travels as the first message, ahead of those from the page.
  r.system_context = "You are Wrenly.";
  auto out = turn(std::move(r));
  ASSERT_TRUE(out) << out.error();

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/chat/completions");
  // The empty model has become "deepseek-chat", and the tools come with an automatic choice. Keys
  // are sorted, so the messages come first and the tools last.
  const std::string body =
      R"({"messages":[{"content":"You are Wrenly.","role":"system"},{"content":"hi","role":"user"}],"model":"deepseek-chat","stream":false,"tool_choice":"auto","tools":)" +
      kToolDefinitions + "}";
  EXPECT_EQ(reqs[0].body, body);
  // The header set is compared as a whole, so an extra header fails the test as well. It depends
  // on the body's length and on the key without the spaces the fixture put round it.
  EXPECT_EQ(reqs[0].headers, server_.json_post_headers(body.size(), kKey));
}

TEST_F(ModelClients, CloudChatAndTurnWithoutToolsLeaveTheToolsOut) {
  server_.reply(cloud_reply("x"));
  // A model name that is not blank goes out with its spaces, as it was given.
  const std::string body = R"({"messages":[{"content":"hi","role":"user"}],"model":" gpt-4o ","stream":false})";

  auto r = request("cloud");
  r.model = " gpt-4o ";
  // The plain chat offers no tools even though the request leaves them enabled; the turn has to
  // have them switched off to send the same bytes.
  ASSERT_TRUE(chat(r));
  r.enable_tools = false;
  ASSERT_TRUE(turn(r));
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[1].body, body);
}

TEST_F(ModelClients, CloudTurnReadsTextAndToolCallsLeniently) {
  // Three of the first row's five calls survive. "c1" is taken as it is. The second lacks an id
  // and has an object for arguments, so it gets an empty id and "{}". "c3" has no name and "c4" an
  // empty one, so both are dropped. "c5" has no arguments and gets "{}". The text keeps its
  // spaces, and the malformed replies in the other rows yield null content and no calls instead of
  // an error.
  struct Case {
    const char* reply;
    const char* turn;
  } cases[] = {
      {R"({"choices":[{"finish_reason":"tool_calls","message":{"content":"  hi  ","tool_calls":[
          {"id":"c1","type":"function","function":{"name":"shell_run","arguments":"{\"command\":\"ls\"}"}},
          {"function":{"name":"fs_read","arguments":{"path":"a"}}},
          {"id":"c3","function":{"arguments":"{}"}},
          {"id":"c4","function":{"name":"","arguments":"{}"}},
          {"id":"c5","function":{"name":"fs_list"}}]}}],"usage":{}})",
       R"({"content":"  hi  ","toolCalls":[{"id":"c1","name":"shell_run","arguments":"{\"command\":\"ls\"}"},{"id":"","name":"fs_read","arguments":"{}"},{"id":"c5","name":"fs_list","arguments":"{}"}]})"},
      {R"({"choices":[]})", R"({"content":null,"toolCalls":[]})"},
      {R"({})", R"({"content":null,"toolCalls":[]})"},
      {R"({"choices":[{"message":{"content":5,"tool_calls":"x"}}]})", R"({"content":null,"toolCalls":[]})"},
      {R"({"choices":{"0":{"message":{"content":"x"}}}})", R"({"content":null,"toolCalls":[]})"},
  };
  for (const auto& c : cases) {
    server_.reply({.body = c.reply});
    auto out = turn(request("cloud"));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(llm::to_json(*out).dump(), c.turn) << c.reply;
  }
  // Tool calls are read with tools switched off as well.
  server_.reply({.body = cases[0].reply});
  auto r = request("cloud");
  r.enable_tools = false;
  auto out = turn(std::move(r));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->tool_calls.size(), 3u);
}

TEST_F(ModelClients, CloudFailuresMapToTheirErrors) {
  // Longer than the 300 characters that an error detail keeps from a failed reply.
  const std::string html = "<html>" + std::string(400, 'e') + "</html>";
  // 250 characters of two bytes each show that the limits count characters, not bytes. The
  // 300-character limit for a failed status leaves all 500 bytes, so substr(0, 600) is the whole
  // text. The 200-character limit for invalid JSON keeps 400 bytes.
  std::string accents;
  for (int i = 0; i < 250; ++i) accents += "\xC3\xA9";  // é
  // Takes the parser's message from the parser itself, so the rows do not have to repeat the
  // library's wording.
  const auto parse_error = [](const std::string& body) { return llm::parse_reply_json(body).error(); };
  // An error object with a text message puts that text into the error's message; other failed
  // bodies go into the detail. Bytes that are not UTF-8 are replaced before parsing, which is why
  // the expected parse error is computed from the replaced text. In the last row the key the
  // server repeated is expected as ***.
  struct Case {
    ScriptedReply reply;
    std::string expected;
  } cases[] = {
      {{.status = 401, .body = R"({"error":{"message":"bad key","type":"auth"}})"},
       llm_error("Cloud LLM API error (401): bad key")},
      {{.status = 502, .body = html, .content_type = "text/html"},
       llm_error("Cloud LLM API error (502).", html.substr(0, 300))},
      {{.status = 500, .body = R"({"error":"overloaded"})"},
       llm_error("Cloud LLM API error (500).", R"({"error":"overloaded"})")},
      {{.status = 429, .body = accents}, llm_error("Cloud LLM API error (429).", accents.substr(0, 600))},
      {{.body = "not json"}, llm_error("Invalid cloud LLM JSON.", parse_error("not json") + "; body: not json")},
      {{.body = accents}, llm_error("Invalid cloud LLM JSON.", parse_error(accents) + "; body: " + accents.substr(0, 400))},
      {{.body = std::string("\xff{", 2)},
       llm_error("Invalid cloud LLM JSON.", parse_error("\xEF\xBF\xBD{") + "; body: \xEF\xBF\xBD{")},
      {{.body = R"({"choices":[]})"}, llm_error("Unexpected cloud LLM response shape.", R"({"choices":[]})")},
      {{.body = R"({"choices":[{"message":{"content":null}}]})"},
       llm_error("Unexpected cloud LLM response shape.", R"({"choices":[{"message":{"content":null}}]})")},
      {{.status = 401, .body = std::string(R"({"error":{"message":"key )") + kKey + R"( refused"}})"},
       llm_error("Cloud LLM API error (401): key *** refused")},
  };
  for (const auto& c : cases) {
    server_.reply(c.reply);
    auto out = chat(request("cloud"));
    ASSERT_FALSE(out) << c.expected;
    EXPECT_EQ(out.error(), c.expected);
  }
  // Pins the start of the parser's message once, because the rows above would also agree on an
  // empty one.
  EXPECT_EQ(parse_error("not json").rfind("parse error at line 1, column 2", 0), 0u);
}

TEST_F(ModelClients, CloudTransportFailuresAreRequestOrReadFailures) {
  // The "" default lets a missing field fail as a comparison instead of throwing.
  auto detail_of = [](const std::string& text) { return json::parse(text).value("detail", ""); };
  auto message_of = [](const std::string& text) { return json::parse(text).value("message", ""); };

  // The reply comes after three seconds and the call gives up after 300 ms, so this is a failed
  // request rather than a failed read.
  server_.reply({.body = "{}", .delay = 3s});
  auto slow = chat(request("cloud"), 300ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(message_of(slow.error()), "Cloud LLM request failed.");
  EXPECT_NE(detail_of(slow.error()).find("timed out"), std::string::npos) << slow.error();

  // The connection ends after part of the announced body. The status has arrived by then, so the
  // failure is reported as one of reading the response.
  server_.reply({.body = std::string(100, 'a'), .cut_after = 10});
  auto cut = chat(request("cloud"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(message_of(cut.error()), "Failed to read cloud LLM response.");

  // Nothing accepts connections on this port. The error is marked retryable, since the other side
  // may come up later.
  env_.set("CLOUD_API_BASE_URL", "http://127.0.0.1:" + std::to_string(wrenly::testing::refused_port()));
  auto refused = chat(request("cloud"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(message_of(refused.error()), "Cloud LLM request failed.");
  EXPECT_TRUE(json::parse(refused.error())["retryable"].get<bool>());

  // Without a scheme the address is refused before any connection is made. The unchanged request
  // count proves that, although the port is the live server's.
  env_.set("CLOUD_API_BASE_URL", "127.0.0.1:" + std::to_string(server_.port()));
  const std::size_t before = server_.request_count();
  auto schemeless = chat(request("cloud"));
  ASSERT_FALSE(schemeless);
  EXPECT_EQ(message_of(schemeless.error()), "Cloud LLM request failed.");
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(ModelClients, CloudKeyComesFromTheEnvironmentTrimmedElseTheStoreAsStored) {
  server_.reply(cloud_reply("x"));
  // Reads the most recent request, so it has to be called after the chat it is meant to check.
  auto bearer = [&] {
    auto reqs = server_.requests();
    return reqs.empty() ? std::string() : reqs.back().headers["authorization"];
  };
  // A blank variable counts as unset. The fixture's CLOUD_API_KEY is still present at this point,
  // so the result also shows that OPENAI_API_KEY is preferred to it.
  env_.set("DeepSeek_API_KEY", "   ");
  env_.set("OPENAI_API_KEY", " sk-open ");
  ASSERT_TRUE(chat(request("cloud")));
  EXPECT_EQ(bearer(), "Bearer sk-open");
  // With the key and the base URL both in the environment, the store is not read at all.
  EXPECT_EQ(store_.gets, 0);

  env_.clear_all();
  env_.set("CLOUD_API_BASE_URL", server_.base());
  // Unlike one from the environment, a stored key is sent untrimmed, hence the two spaces after
  // "Bearer" below.
  store_.items["llm_api_key"] = " sk-stored";
  ASSERT_TRUE(chat(request("cloud")));
  EXPECT_EQ(bearer(), "Bearer  sk-stored");
}

TEST_F(ModelClients, AMissingKeyOrAFailingStoreEndsTheCallBeforeTheNetwork) {
  env_.unset("CLOUD_API_KEY");
  // A stored key made of spaces is treated like a missing one.
  store_.items["llm_api_key"] = "  ";
  auto none = chat(request("cloud"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            R"({"code":"keychain","message":"No cloud API key configured. Add an API key to .env or set one in Settings.","hint":"Check API keys in Settings or .env.","retryable":false})");

  // The store's failure text is passed on unchanged, not wrapped in an error object and not turned
  // into "no key configured".
  store_.get_error = "Failed to retrieve credential from system keychain: no bus";
  auto broken = turn(request("cloud"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Failed to retrieve credential from system keychain: no bus");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ModelClients, EmptyMessagesFailFirstForEveryProvider) {
  for (const char* provider : {"cloud", "local"}) {
    auto r = request(provider, {});
    // A system context does not make up for missing messages.
    r.system_context = "sys";
    auto out = chat(r);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), llm_error("No messages to send."));
    auto t = turn(r);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), llm_error("No messages to send."));
  }
  EXPECT_EQ(server_.request_count(), 0u);
  // The check comes ahead of the key lookup: no credential is read for a call that cannot be sent.
  EXPECT_EQ(store_.calls(), 0);
}

TEST_F(ModelClients, MessagesThatAllDropAreStillSent) {
  server_.reply(cloud_reply("x"));
  // Both messages are dropped when the request is built: the first is blank, the second is a tool
  // result without an id. The check for emptiness looks at the incoming list, which has two
  // entries, so the request goes out regardless, in the end with an empty array.
  auto r = request("cloud", {msg("user", "   "), msg("tool", "no id")});
  r.system_context = "sys";
  ASSERT_TRUE(chat(r));
  r.system_context.reset();
  ASSERT_TRUE(chat(r));
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"messages":[{"content":"sys","role":"system"}],"model":"deepseek-chat","stream":false})");
  EXPECT_EQ(reqs[1].body, R"({"messages":[],"model":"deepseek-chat","stream":false})");
}

TEST_F(ModelClients, OnlyTheExactProviderLocalGoesToOllama) {
  // Answers by path, so the reply's text tells which client made the call.
  server_.reply_with([](const wrenly::testing::RecordedRequest& req) {
    if (req.path == "/api/chat") return ScriptedReply{.body = R"({"message":{"role":"assistant","content":"ollama"}})"};
    return cloud_reply("cloud");
  });
  // The provider is compared exactly: a capital letter, a leading space or an empty name all lead
  // to the cloud.
  for (const char* provider : {"Local", " local", "", "cloud", "local"}) {
    auto out = chat(request(provider));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, std::string(provider) == "local" ? "ollama" : "cloud") << provider;
  }
  auto local_turn = turn(request("local"));
  ASSERT_TRUE(local_turn);
  EXPECT_EQ(llm::to_json(*local_turn).dump(), R"({"content":"ollama","toolCalls":[]})");
}

TEST_F(ModelClients, BlankModelsBecomeTheProviderDefault) {
  server_.reply_with([](const wrenly::testing::RecordedRequest& req) {
    if (req.path == "/api/chat") return ScriptedReply{.body = R"({"message":{"content":"ok"}})"};
    return cloud_reply("ok");
  });
  // A blank name is replaced by the provider's default, while " llama3 " keeps its spaces. With
  // the default settings "embedded-gguf" is no special name, and it reaches Ollama like any other.
  struct Case {
    const char* provider;
    const char* model;
    const char* sent;
  } cases[] = {{"cloud", "   ", "deepseek-chat"},
               {"local", "   ", "llama3.2"},
               {"local", " llama3 ", " llama3 "},
               {"local", "embedded-gguf", "embedded-gguf"}};
  for (const auto& c : cases) {
    auto r = request(c.provider);
    r.model = c.model;
    ASSERT_TRUE(chat(r));
    EXPECT_EQ(json::parse(server_.requests().back().body)["model"], c.sent) << c.provider << "/" << c.model;
  }
}

// ---- the Ollama client ----

TEST_F(ModelClients, OllamaChatSendsTheExactRequestAndKeepsTheReplyAsIs) {
  server_.reply({.body = R"({"model":"llama3.2","message":{"role":"assistant","content":"  spaced  "},"done":true})"});
  // The second message has no text but carries a call, so it is kept and its content becomes null.
  auto r = request("local", {msg("user", "hi"), {"assistant", "", {}, std::vector<llm::AgentToolCall>{{"c", "n", "{}"}}}});
  // Outer spaces and all trailing slashes have to go before the path is added; otherwise the
  // request would not arrive at exactly /api/chat.
  r.ollama_url = "  " + server_.base() + "///  ";
  r.system_context = "sys";
  auto out = chat(std::move(r));
  ASSERT_TRUE(out) << out.error();
  // The reply's own spaces are kept, unlike those of outgoing messages.
  EXPECT_EQ(*out, "  spaced  ");

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/chat");
  const std::string body =
      R"({"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"},{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"n"},"id":"c","type":"function"}]}],"model":"llama3.2","stream":false})";
  EXPECT_EQ(reqs[0].body, body);
  // No key is expected here, although the fixture has set one for the cloud: it must not be sent
  // to Ollama.
  EXPECT_EQ(reqs[0].headers, server_.json_post_headers(body.size()));
}

TEST_F(ModelClients, OllamaBaseComesFromTheCallTheStoreOrTheDefault) {
  // The call's own address wins, then the stored one, then the default. "/" is not blank, so it
  // wins over the stored address and is then stripped to an empty base. A blank argument falls
  // through to the store, and a store that fails leads to the default instead of an error.
  struct Case {
    std::optional<std::string> arg;
    std::optional<std::string> stored;
    bool store_fails;
    const char* base;
  } cases[] = {
      {"  http://h:1///  ", "http://stored", false, "http://h:1"},
      {"/", "http://stored", false, ""},
      {std::nullopt, "  http://stored:2/ ", false, "http://stored:2"},
      {"   ", "http://stored", false, "http://stored"},
      {std::nullopt, "   ", false, llm::kDefaultOllamaBase},
      {std::nullopt, std::nullopt, false, llm::kDefaultOllamaBase},
      {std::nullopt, "http://stored", true, llm::kDefaultOllamaBase},
  };
  for (const auto& c : cases) {
    // Each row has its own store, so an address or a failure set for one row cannot reach the
    // next.
    FakeStore store;
    if (c.stored) store.items["ollama_url"] = *c.stored;
    if (c.store_fails) store.get_error = "no Secret Service";
    EXPECT_EQ(llm::ollama_base(c.arg, store), c.base);
  }
}

TEST_F(ModelClients, OllamaFailuresMapToTheirErrors) {
  const std::string long_body(400, 'n');
  const auto parse_error = [](const std::string& body) { return llm::parse_reply_json(body).error(); };
  // Ollama's errors name the status with its reason phrase, and the body goes into the detail even
  // when it is JSON with an "error" field. A reply in the cloud's "choices" shape is not accepted
  // here.
  struct Case {
    ScriptedReply reply;
    std::string expected;
  } cases[] = {
      {{.status = 404, .body = long_body, .content_type = "text/plain"},
       llm_error("Ollama error (404 Not Found).", long_body.substr(0, 300))},
      {{.status = 500, .body = R"({"error":"model not loaded"})"},
       llm_error("Ollama error (500 Internal Server Error).", R"({"error":"model not loaded"})")},
      {{.body = "<html>"}, llm_error("Invalid Ollama JSON.", parse_error("<html>") + "; body: <html>")},
      {{.body = R"({"message":{"content":null}})"},
       llm_error("Unexpected Ollama response shape.", R"({"message":{"content":null}})")},
      {{.body = R"({"choices":[{"message":{"content":"x"}}]})"},
       llm_error("Unexpected Ollama response shape.", R"({"choices":[{"message":{"content":"x"}}]})")},
  };
  for (const auto& c : cases) {
    server_.reply(c.reply);
    auto out = chat(request("local"));
    ASSERT_FALSE(out) << c.expected;
    EXPECT_EQ(out.error(), c.expected);
  }

  server_.reply({.body = std::string(100, 'a'), .cut_after = 10});
  auto cut = chat(request("local"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(json::parse(cut.error())["message"], "Failed to read Ollama response.");

  server_.reply({.body = "{}", .delay = 3s});
  auto slow = chat(request("local"), 300ms);
  ASSERT_FALSE(slow);
  auto payload = json::parse(slow.error());
  EXPECT_EQ(payload["message"], "Ollama request failed. Is `ollama serve` running?");
  const std::string url = server_.base() + "/api/chat";
  // The detail has to begin with the full address that was tried, so the user can see which server
  // did not answer.
  EXPECT_EQ(payload["detail"].get<std::string>().rfind(url + ": ", 0), 0u) << payload["detail"];
  EXPECT_NE(payload["detail"].get<std::string>().find("timed out"), std::string::npos);
}

TEST_F(ModelClients, NoOllamaListeningFailsAtOnceWithTheUrl) {
  auto r = request("local");
  r.ollama_url = "http://127.0.0.1:" + std::to_string(wrenly::testing::refused_port());
  const auto start = std::chrono::steady_clock::now();
  auto out = chat(r);
  // The call's own limit is five seconds. Ending within two shows that a refused connection is
  // reported directly and not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(out);
  auto payload = json::parse(out.error());
  EXPECT_EQ(payload["code"], "llm");
  EXPECT_EQ(payload["message"], "Ollama request failed. Is `ollama serve` running?");
  EXPECT_EQ(payload["detail"].get<std::string>().rfind(*r.ollama_url + "/api/chat: ", 0), 0u) << payload["detail"];
}

// ---- the key echoed back ----

constexpr std::string_view kEchoKey = "sk-proj/Q7x_4d1f";

// Each character (or every `every`-th) as a \uXXXX escape.
std::string u_escaped(std::string_view text, bool upper = false, std::size_t every = 1) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % every != 0) {
      out += text[i];
      continue;
    }
    // An escape takes six characters and a terminator, so eight bytes are enough. The cast keeps a
    // byte above 0x7f from being sign-extended into more digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, upper ? "\\u%04X" : "\\u%04x", static_cast<unsigned char>(text[i]));
    out += buf;
  }
  return out;
}

std::string doubled_backslashes(std::string text) {
  std::string out;
  for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// How a server writes "Bearer <key>" into the JSON text of its reply.
struct EchoForm {
  // The key is held apart from its prefix so that the test can replace just the key with *** and
  // keep the prefix in its escaped form.
  std::string name, prefix, key;
};
const std::vector<EchoForm>& echo_forms() {
  static const std::vector<EchoForm> forms = {
      {"Plain", "Bearer ", std::string(kEchoKey)},
      {"EscapedB", "\\u0042earer ", std::string(kEchoKey)},
      {"EveryChar", u_escaped("Bearer "), u_escaped(kEchoKey)},
      {"EveryOtherChar", u_escaped("Bearer ", false, 2), u_escaped(kEchoKey, false, 2)},
      {"UpperHex", u_escaped("Bearer ", true), u_escaped(kEchoKey, true)},
      {"EscapedSolidus", "Bearer ", "sk-proj\\/Q7x_4d1f"},
      // Escaped once more: what a reply text holds after the first decoding.
      {"Twice", doubled_backslashes(u_escaped("Bearer ")), doubled_backslashes(u_escaped(kEchoKey))},
  };
  return forms;
}

// The first four places end in an error for a plain chat. In the last two the key sits in a
// successful reply, as text or inside a tool call's arguments.
enum class Place { ErrorMessage, ErrorBody, InvalidJson, ShapeDetail, Content, ToolArguments };
// These names become part of the generated test names, where GoogleTest accepts only letters,
// digits and underscores.
const char* place_name(Place p) {
  switch (p) {
    case Place::ErrorMessage: return "ErrorMessage";
    case Place::ErrorBody: return "ErrorBody";
    case Place::InvalidJson: return "InvalidJson";
    case Place::ShapeDetail: return "ShapeDetail";
    case Place::Content: return "Content";
    case Place::ToolArguments: return "ToolArguments";
  }
  return "";
}
// Where a reply's text is passed on as received (a detail) rather than decoded.
bool raw_place(Place p) { return p == Place::ErrorBody || p == Place::InvalidJson || p == Place::ShapeDetail; }

struct Echo {
  EchoForm form;
  Place place;
};

// Seven forms in six places give 42 rows. The form escaped twice is left out of the three raw
// places, which leaves 39.
std::vector<Echo> echoes() {
  std::vector<Echo> rows;
  for (const auto& form : echo_forms())
    for (Place p : {Place::ErrorMessage, Place::ErrorBody, Place::InvalidJson, Place::ShapeDetail, Place::Content,
                    Place::ToolArguments})
      // A detail passes the body on as it came: a key escaped twice there is not in clear.
      if (!(form.name == "Twice" && raw_place(p))) rows.push_back({form, p});
  return rows;
}

class KeyEchoes : public ModelClients, public ::testing::WithParamInterface<Echo> {
protected:
  // Replaces the key the base fixture set. The base destructor still looks for its own key, so the
  // exact comparisons in the test are what catches a leak of this one.
  KeyEchoes() { env_.set("CLOUD_API_KEY", std::string(kEchoKey)); }
};

// Sends the reply with the key in it and compares what comes out with the same reply made with
// "***" where the key was: nothing else may change.
TEST_P(KeyEchoes, NeverComeBackInAnErrorOrAReply) {
  const auto& [form, place] = GetParam();
  const std::string sent = form.prefix + form.key;
  const std::string kept = form.prefix + "***";
  const std::string kept_decoded = json::parse("\"" + kept + "\"").get<std::string>();
  // Called once with the key and once with ***, so the sent and the expected reply differ in
  // nothing else.
  auto body = [&](const std::string& echo) -> std::string {
    switch (place) {
      case Place::ErrorMessage: return R"({"error":{"message":"rejected: )" + echo + R"("}})";
      case Place::ErrorBody: return "upstream said: " + echo;
      // The closing quote and brace are missing on purpose, so that parsing fails with the key
      // already in the text.
      case Place::InvalidJson: return R"({"echo":")" + echo;
      case Place::ShapeDetail: return R"({"choices":[{"message":{"content":null,"echo":")" + echo + R"("}}]})";
      case Place::Content: return R"({"choices":[{"message":{"content":"you sent )" + echo + R"("}}]})";
      case Place::ToolArguments:
        // The arguments are JSON text inside a JSON string, so their inner quotes are escaped once
        // more. The client decodes the outer string and hands the arguments on as text.
        return R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","function":{"name":"shell_run","arguments":"{\"echo\":\")" +
               echo + R"(\"}"}}]}}]})";
    }
    return "";
  };
  const std::string redacted = body(kept);
  // Only the two places that need a failed status get one; the others are answered with 200, so
  // their errors come from the reply's content.
  const int status = place == Place::ErrorMessage ? 401 : place == Place::ErrorBody ? 502 : 200;
  server_.reply({.status = status, .body = body(sent)});

  std::string expected_error;
  switch (place) {
    case Place::ErrorMessage: expected_error = llm_error("Cloud LLM API error (401): rejected: " + kept_decoded); break;
    case Place::ErrorBody: expected_error = llm_error("Cloud LLM API error (502).", redacted); break;
    case Place::InvalidJson:
      // The parse error is computed from the redacted body as well. Its column has to match, so
      // the key must be replaced before the reply is parsed, not in the finished message.
      expected_error = llm_error("Invalid cloud LLM JSON.",
                                 llm::parse_reply_json(redacted).error() + "; body: " + redacted.substr(0, 200));
      break;
    case Place::ShapeDetail:
      expected_error = llm_error("Unexpected cloud LLM response shape.", redacted.substr(0, 200));
      break;
    default: break;
  }

  auto chat_out = chat(request("cloud"));
  auto turn_out = turn(request("cloud"));
  if (!expected_error.empty()) {
    ASSERT_FALSE(chat_out);
    EXPECT_EQ(chat_out.error(), expected_error);
    // A turn accepts null content, so the reply that is a wrong shape for the plain chat is no
    // error for it.
    if (place != Place::ShapeDetail) {
      ASSERT_FALSE(turn_out);
      EXPECT_EQ(turn_out.error(), expected_error);
    }
  }
  if (place == Place::Content) {
    ASSERT_TRUE(chat_out) << chat_out.error();
    EXPECT_EQ(*chat_out, "you sent " + kept_decoded);
    ASSERT_TRUE(turn_out) << turn_out.error();
    EXPECT_EQ(turn_out->content, "you sent " + kept_decoded);
  }
  // The content in this reply is null, which the plain chat refuses, so just the turn is examined.
  if (place == Place::ToolArguments) {
    ASSERT_TRUE(turn_out) << turn_out.error();
    ASSERT_EQ(turn_out->tool_calls.size(), 1u);
    EXPECT_EQ(turn_out->tool_calls[0].arguments, R"({"echo":")" + kept_decoded + R"("})");
  }
}

// Builds names such as "PlainInErrorMessage", so a failing row can be recognised and run by
// itself.
INSTANTIATE_TEST_SUITE_P(Table, KeyEchoes, ::testing::ValuesIn(echoes()), [](const auto& info) {
  return info.param.form.name + "In" + place_name(info.param.place);
});

// ---- what the cloud client keeps between turns ----

class KeptBetweenTurns : public ModelClients {
protected:
  // The server keeps connections open here, so reuse can be observed. The environment is cleared
  // again because a key or base URL found there would keep the store from being asked.
  KeptBetweenTurns() : ModelClients(true) {
    env_.clear_all();
    (void)store_.store("cloud_api_base_url", server_.base() + "/");
    (void)store_.store("llm_api_key", "sk-one");
    server_.reply(cloud_reply("ok"));
  }
  // Goes through the caching reader instead of the plain store. It does not use turn(), so its
  // errors are not checked for the key.
  std::expected<llm::ChatTurnResponse, std::string> cached_turn() {
    return llm::chat_completion_turn(request("cloud"), settings_, embedded_, {.store = &cached_});
  }
  std::string last_bearer() {
    auto reqs = server_.requests();
    return reqs.empty() ? std::string() : reqs.back().headers["authorization"];
  }
  // Wraps the fake store the base fixture owns: reads that are answered from memory do not raise
  // that store's count.
  wrenly::keychain::CachedReads cached_{store_};
};

TEST_F(KeptBetweenTurns, TheStoredKeyAndBaseUrlAreReadOnceUntilACredentialChanges) {
  ASSERT_TRUE(cached_turn());
  const int reads = store_.gets;
  EXPECT_EQ(reads, 2);  // the key and the base URL
  // The second turn must find both values kept, so the store's read count stays at two.
  ASSERT_TRUE(cached_turn());
  EXPECT_EQ(store_.gets, reads);
  EXPECT_EQ(last_bearer(), "Bearer sk-one");
  // The connection is kept as well.
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // An equal client port on both requests means that they came over the same connection.
  EXPECT_EQ(reqs[1].remote_port, reqs[0].remote_port);

  // A changed key is used on the very next turn.
  ASSERT_TRUE(store_.store("llm_api_key", "sk-two"));
  ASSERT_TRUE(cached_turn());
  EXPECT_EQ(last_bearer(), "Bearer sk-two");

  // So is a changed base URL.
  LoopbackServer other;
  other.reply(cloud_reply("elsewhere"));
  ASSERT_TRUE(store_.store("cloud_api_base_url", other.base()));
  auto moved = cached_turn();
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->content, "elsewhere");
  // Points back at the first server, so the request count compared below is the one the next turn
  // could have raised.
  ASSERT_TRUE(store_.store("cloud_api_base_url", server_.base()));

  // A deleted key ends the next turn before the network.
  ASSERT_TRUE(store_.remove("llm_api_key"));
  // Taken after the key is gone, so that an equal count later proves nothing was sent without it.
  const std::size_t sent = server_.request_count();
  auto none = cached_turn();
  ASSERT_FALSE(none);
  EXPECT_EQ(json::parse(none.error())["code"], "keychain");
  EXPECT_EQ(server_.request_count(), sent);
}

TEST_F(KeptBetweenTurns, AMissingKeyIsAskedForAgainAtEveryTurn) {
  store_.items.erase("llm_api_key");  // gone without a write through the store (a locked keyring)
  ASSERT_FALSE(cached_turn());
  // Put in place directly, so no write announces it. The turn finds it only because the earlier
  // absence was not kept.
  store_.items["llm_api_key"] = "sk-late";
  ASSERT_TRUE(cached_turn());
  EXPECT_EQ(last_bearer(), "Bearer sk-late");
}

TEST_F(KeptBetweenTurns, AFailedReadIsNotKept) {
  store_.get_error = "Failed to retrieve credential from system keychain: no bus";
  // The failure reaches the caller word for word, and a kept failure would repeat itself on the
  // turn after the error is cleared.
  EXPECT_EQ(cached_turn().error(), *store_.get_error);
  store_.get_error.reset();
  ASSERT_TRUE(cached_turn());
  EXPECT_EQ(last_bearer(), "Bearer sk-one");
}

// The commands' own path: the Secret Service behind the kept reads, changed through the
// credential commands.
TEST(LlmKeyring, AKeyChangedInSettingsCountsFromTheNextTurn) {
  WRENLY_REQUIRE_KEYRING();
  namespace keychain = wrenly::keychain;
  LoopbackServer server;
  server.reply({.body = R"({"choices":[{"message":{"content":"ok"}}]})"});
  ScopedEnv env(model_env_vars());
  env.clear_all();
  env.set("CLOUD_API_BASE_URL", server.base());
  AgentSettingsState settings{wrenly::agent_settings::default_settings()};
  EmbeddedLlmState embedded;
  // Passes no services, so the call takes the same default store and limits as the commands do.
  auto turn = [&] {
    llm::ChatRequest r;
    r.provider = "cloud";
    r.messages = {msg("user", "hi")};
    return llm::chat_completion_turn(std::move(r), settings, embedded);
  };
  auto bearer = [&] { return server.requests().back().headers["authorization"]; };

  ASSERT_TRUE(keychain::store_command(keychain::system_store(), "llm_api_key", "sk-ring-1"));
  ASSERT_TRUE(turn());
  EXPECT_EQ(bearer(), "Bearer sk-ring-1");
  // Another turn with the first key, so that there is something kept for the change below to
  // displace.
  ASSERT_TRUE(turn());
  ASSERT_TRUE(keychain::store_command(keychain::system_store(), "llm_api_key", "sk-ring-2"));
  ASSERT_TRUE(turn());
  EXPECT_EQ(bearer(), "Bearer sk-ring-2");
  ASSERT_TRUE(keychain::delete_command(keychain::system_store(), "llm_api_key"));
  auto none = turn();
  ASSERT_FALSE(none);
  EXPECT_EQ(json::parse(none.error())["code"], "keychain");
  // Three turns reached the server. The fourth, after the key was deleted, ended before the
  // network.
  EXPECT_EQ(server.request_count(), 3u);
}

// ---- local chat with the embedded model ----

class EmbeddedChat : public ModelClients {
protected:
  EmbeddedChat() {
    model_ = tmp_.path() / "m.gguf";
    // An empty file is enough, because these tests need the path to exist but never load a real
    // model.
    std::ofstream(model_) << "";
    (void)settings_.with([&](auto& s) {
      s.use_gguf_for_local_chat = true;
      // The spaces round the path are there to be trimmed; the engine test expects the plain path.
      s.command_planner_gguf_path = "  " + model_.string() + "  ";
    });
    // Any call that falls back to Ollama gets this text, which makes the fallback visible.
    server_.reply({.body = R"({"message":{"content":"from ollama"}})"});
  }
  TempDir tmp_;
  std::filesystem::path model_;
};

TEST_F(EmbeddedChat, WithoutAnEngineTheCallFailsAsNotEnabledAndNothingIsRecorded) {
  auto r = request("local");
  r.model = "embedded-gguf";
  auto out = chat(r);
  // With the file present and local chat switched on, a missing engine is an error for the user to
  // see. It does not fall back to Ollama, as the request count confirms.
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            R"({"code":"llm","message":"Embedded GGUF inference is not enabled in this build.","detail":"Rebuild with the embedded-llm feature enabled. Or use Ollama.","retryable":true})");
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(*embedded_.get(), std::nullopt);
}

TEST_F(EmbeddedChat, AnEngineGetsTheFlatPromptAndItsTrimmedReplyIsRecorded) {
  auto engine = std::make_shared<FakeEngine>([](const FakeEngine::Call&) { return std::string("  the reply \n"); });
  // The engine is installed through this object, which therefore has to stay alive during the
  // call.
  InstalledEngine installed(engine);
  auto r = request("local", {msg("user", "hi")});
  // The model name in the request plays no part: the file comes from the settings.
  r.model = "ignored";
  auto out = turn(r);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(llm::to_json(*out).dump(), R"({"content":"the reply","toolCalls":[]})");
  auto calls = engine->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].model, model_.string());
  EXPECT_EQ(calls[0].prompt, "### User:\nhi\n\n### Assistant:\n");
  EXPECT_EQ(calls[0].max_tokens, 1024u);
  // The path of the model in use is recorded, whereas the failed call in the test above leaves
  // this empty.
  EXPECT_EQ(*embedded_.get(), model_.string());
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(EmbeddedChat, AMissingFileOrAPoisonedSettingsLockSendsTheChatToOllama) {
  (void)settings_.with([&](auto& s) { s.command_planner_gguf_path = (tmp_.path() / "gone.gguf").string(); });
  // A configured file that does not exist is no error; the chat quietly goes to Ollama.
  auto missing = chat(request("local"));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, "from ollama");

  (void)settings_.with([&](auto& s) { s.command_planner_gguf_path = model_.string(); });
  // The valid path is restored before this, so the poisoned lock is the one remaining reason for
  // the second fallback.
  poison_settings();
  auto poisoned = chat(request("local"));
  ASSERT_TRUE(poisoned) << poisoned.error();
  EXPECT_EQ(*poisoned, "from ollama");
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(EmbeddedChat, TheEmbeddedChatItselfChecksItsSettings) {
  // Called directly, the embedded chat has no Ollama to turn to, so it reports the same conditions
  // as errors.
  const json messages = llm::build_api_messages({msg("user", "hi")}, {});
  (void)settings_.with([](auto& s) { s.use_gguf_for_local_chat = false; });
  EXPECT_EQ(llm::gguf_local_chat(settings_, embedded_, messages).error(),
            llm_error("Local GGUF chat is not configured. Enable it in Settings → Agent access and set a GGUF path."));
  // Comes last because the poisoned lock stays that way for the rest of the test.
  poison_settings();
  EXPECT_EQ(llm::gguf_local_chat(settings_, embedded_, messages).error(),
            R"({"code":"internal","message":"Agent settings lock poisoned.","detail":"poisoned lock: another task failed inside","retryable":true})");
}

// ---- the commands ----

TEST_F(ModelClients, CommandsRunAsyncAndAnswerInThePageShapes) {
  wrenly::host::CommandTable table;
  llm::register_commands(table);
  for (const char* name : {"chat_completion", "chat_completion_turn"})
    EXPECT_EQ(table.find(name)->lane, wrenly::host::Lane::Async) << name;

  wrenly::testing::FakeApp app;
  // The commands take both states from the application, so they have to be managed before the
  // first call. Key and base URL still come from the environment the fixture set.
  ASSERT_TRUE(app.states().manage(std::make_shared<AgentSettingsState>(wrenly::agent_settings::default_settings())));
  ASSERT_TRUE(app.states().manage(std::make_shared<EmbeddedLlmState>()));

  server_.reply({.body = R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"shell_run","arguments":"{\"command\":\"ls\"}"}}]}}]})"});
  // One message in each form, to show that a single list may mix them. The array form stops after
  // the call id, leaving out the call list.
  const json messages = json::parse(R"([{"role":"user","content":"list"},["tool","{}","call_0"]])");
  auto t = wrenly::testing::call_command(table, app, "chat_completion_turn",
                                         {{"provider", "cloud"}, {"model", ""}, {"messages", messages}, {"enableTools", nullptr}});
  ASSERT_TRUE(t.ok) << t.rejection();
  EXPECT_EQ(t.dump(), R"({"content":null,"toolCalls":[{"id":"call_1","name":"shell_run","arguments":"{\"command\":\"ls\"}"}]})");
  // A null enableTools counts as not given, which leaves the tools on.
  EXPECT_NE(server_.requests().back().body.find(R"("tool_choice":"auto")"), std::string::npos);

  server_.reply(cloud_reply("hi there"));
  auto c = wrenly::testing::call_command(table, app, "chat_completion",
                                         {{"provider", "cloud"}, {"model", "m"}, {"messages", messages}, {"systemContext", nullptr}});
  ASSERT_TRUE(c.ok) << c.rejection();
  // The plain chat answers with an object holding the text, not with a bare string.
  EXPECT_EQ(c.dump(), R"({"content":"hi there"})");

  server_.reply({.status = 401, .body = R"({"error":{"message":"bad key"}})"});
  auto rejected = wrenly::testing::call_command(table, app, "chat_completion",
                                                {{"provider", "cloud"}, {"model", "m"}, {"messages", messages}});
  ASSERT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.rejection(), llm_error("Cloud LLM API error (401): bad key"));

  auto bad = wrenly::testing::call_command(table, app, "chat_completion",
                                           {{"provider", "cloud"}, {"model", "m"}, {"messages", json::parse(R"([["user"]])")}});
  ASSERT_FALSE(bad.ok);
  // Arguments that cannot be decoded are rejected with plain text. Failures inside the client come
  // as the JSON error seen just above.
  EXPECT_EQ(bad.rejection(),
            "invalid args `messages` for command `chat_completion`: invalid length 1, expected struct ChatMessage with 4 elements");
}

}  // namespace
