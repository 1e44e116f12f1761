/*
 * Checks how a user's intent becomes one shell command line, through HTTP to a scripted loopback
 * server standing in for Ollama or through a fake in-process engine. A test scripts the reply
 * first, then calls the planner and compares the returned line or the serialized error text. The
 * server's request count shows which route ran, since the embedded route must leave it unchanged.
 * The last test goes through the registered command, which adds argument decoding and the settled
 * JSON value to the path.
 */
#include "models/command_planner.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "command_call.hpp"
#include "credential_fakes.hpp"
#include "core/error.hpp"
#include "fake_app.hpp"
#include "fake_engine.hpp"
#include "models/llm.hpp"
#include "loopback_http.hpp"

namespace planner = wrenly::command_planner;
namespace error = wrenly::error;
using namespace std::chrono_literals;
using nlohmann::json;
using wrenly::testing::FakeEngine;
using wrenly::testing::FakeStore;
using wrenly::testing::InstalledEngine;
using wrenly::testing::LoopbackServer;
using wrenly::testing::ScriptedReply;
using wrenly::testing::TempDir;

namespace {

// The planner returns its errors already serialized, so expectations go through the same
// conversion and are compared as whole strings, which covers message and detail together.
std::string llm_error(const std::string& message, std::optional<std::string> detail = {}) {
  return error::into_invoke_err(error::llm(message, std::move(detail)));
}

// The planner reads its text from message.content. Building the body with dump() escapes newlines
// in the content, so multi-line replies still arrive as valid JSON.
ScriptedReply ollama_says(const std::string& content) {
  return {.body = json{{"model", "m"}, {"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}}.dump()};
}

// GoogleTest builds a new fixture for each test, so request counts start at zero and no scripted
// reply carries over.
class Planner : public ::testing::Test {
protected:
  // The defaults lead to the Ollama route: a model name is set and no GGUF path is given. The
  // result holds either the command line or the serialized error.
  std::expected<std::string, std::string> plan(std::string intent, std::string model = "llama3.2:1b",
                                               std::optional<std::string> gguf = {},
                                               std::chrono::milliseconds limit = 5s) {
    planner::PlanRequest r{std::move(intent), std::move(model), server_.base(), std::move(gguf)};
    return planner::plan_shell_command(r, {.store = &store_, .ollama_timeout = limit});
  }
  LoopbackServer server_;
  FakeStore store_;
  TempDir tmp_;
};

TEST_F(Planner, SystemPromptAndEmbeddedPromptAreExact) {
  // The fixed length makes any edit to the prompt show up here, even one that leaves its last line
  // alone.
  EXPECT_EQ(planner::PLANNER_SYSTEM_PROMPT.size(), 466u);
  EXPECT_TRUE(planner::PLANNER_SYSTEM_PROMPT.ends_with("- intent: list files here -> ls -la\n"));
  const std::string prompt = planner::embedded_prompt("list files");
  EXPECT_EQ(prompt, std::string(planner::PLANNER_SYSTEM_PROMPT) + "\n\nUser intent:\nlist files\n\nShell command:");
  // The system prompt already ends in a newline and the separator adds two more, so three stand in
  // a row before the intent heading.
  EXPECT_NE(prompt.find("ls -la\n\n\nUser intent:\n"), std::string::npos);
}

TEST_F(Planner, OllamaRequestIsExactAndItsReplyBecomesOneCommandLine) {
  server_.reply(ollama_says("```bash\nls -la\n```"));
  // The padding and the extra slashes are deliberate: intent and model must be trimmed, and the
  // URL's trailing slashes dropped so that the path below is exactly /api/chat.
  planner::PlanRequest r{"  list files here  ", "  llama3.2:1b ", server_.base() + "///", std::nullopt};
  auto line = planner::plan_shell_command(r, {.store = &store_});
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "ls -la");

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/chat");
  // nlohmann::json keeps object keys sorted, so this text has "content" before "role" and
  // "messages" before "model" whatever order they are written in. The request must match it byte
  // for byte.
  const std::string body = json{{"messages",
                                 json::array({{{"content", planner::PLANNER_SYSTEM_PROMPT}, {"role", "system"}},
                                              {{"content", "list files here"}, {"role", "user"}}})},
                                {"model", "llama3.2:1b"},
                                {"options", {{"temperature", 0.1}}},
                                {"stream", false}}
                               .dump();
  EXPECT_EQ(reqs[0].body, body);
  // This looks at the expected text itself, to be sure that 0.1 is printed in its short form and
  // that the keys come out in the order the comparison relies on.
  EXPECT_NE(body.find(R"("model":"llama3.2:1b","options":{"temperature":0.1},"stream":false})"), std::string::npos);
  EXPECT_EQ(reqs[0].headers, server_.json_post_headers(body.size()));
}

// Takes the first line that is left once blank lines, lines starting with # and lines starting
// with three backticks are skipped. In the CRLF case the fence, "# list" and the empty line are
// passed over, and "ls -la\r" loses its carriage return. A one-line "```ls -la```" counts as a
// fence and gives nothing, while backticks inside a line stay.
TEST_F(Planner, ExtractsTheFirstCommandLine) {
  struct Case {
    const char* reply;
    const char* line;
  } cases[] = {
      {"ls -la", "ls -la"},
      {"  \n  git status  \n", "git status"},
      {"```bash\nls -la\n```", "ls -la"},
      {"```\r\n# list\r\n\r\nls -la\r\n```\r\n", "ls -la"},
      {"# a comment\npwd", "pwd"},
      {"```ls -la```", ""},
      {"```sh\necho a ``` b\n```", "echo a ``` b"},
      {"````\nwhoami", "whoami"},
      {"   ", ""},
      {"#only\n  # comments", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(planner::extract_command_line(c.reply), c.line) << c.reply;
}

TEST_F(Planner, RefusesWhatIsNotOneCommand) {
  // At 146 characters this is longer than the 120 that the error quotes, so the expected text also
  // checks the cut.
  const std::string prose = "Sure, you should first check whether the disk is full by looking at the usage of every "
                            "mounted file system and then decide what to remove from it.";
  struct Case {
    std::string reply;
    std::string expected;
  } cases[] = {
      {"```ls -la```", llm_error("Planner returned an empty command.")},
      {"", llm_error("Planner returned an empty command.")},
      {prose, llm_error("Planner produced invalid shell syntax: \"" + prose.substr(0, 120) + "\"")},
  };
  for (const auto& c : cases) {
    server_.reply(ollama_says(c.reply));
    auto line = plan("check the disk");
    ASSERT_FALSE(line) << c.reply;
    EXPECT_EQ(line.error(), c.expected);
  }
}

TEST_F(Planner, OllamaFailuresMapToThePlannerErrors) {
  // The body is 400 characters long, so the 404 case shows that the error detail stops after 300.
  const std::string long_body(400, 'x');
  // The parser supplies its own message here, so the expected text follows the JSON library's
  // wording instead of repeating it.
  const auto parse_error = [](const std::string& body) { return wrenly::llm::parse_reply_json(body).error(); };
  struct Case {
    ScriptedReply reply;
    std::string expected;
  } cases[] = {
      {{.status = 404, .body = long_body, .content_type = "text/plain"},
       llm_error("Planner Ollama error (404 Not Found).", long_body.substr(0, 300))},
      {{.body = "nope"}, llm_error("Invalid planner JSON.", parse_error("nope") + "; body: nope")},
      {{.body = R"({"message":{}})"}, llm_error("Unexpected planner response shape.", R"({"message":{}})")},
  };
  for (const auto& c : cases) {
    server_.reply(c.reply);
    auto line = plan("list files");
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error(), c.expected);
  }

  // The status has already arrived when the body breaks off, so this must be reported as a failed
  // read and not as a failed request. Only the message is compared, because the detail depends on
  // the transport.
  server_.reply({.body = std::string(50, 'a'), .cut_after = 5});
  EXPECT_EQ(json::parse(plan("list files").error())["message"], "Failed to read planner response.");

  // The reply is held back for 3 s against a limit of 300 ms, so the planner has to give up by
  // itself. A timeout shares its message with an unreachable server, and the detail must begin
  // with the full request URL.
  server_.reply({.body = "{}", .delay = 3s});
  auto slow = json::parse(plan("list files", "m", {}, 300ms).error());
  EXPECT_EQ(slow["message"], "Planner Ollama request failed. Is `ollama serve` running?");
  EXPECT_EQ(slow["detail"].get<std::string>().rfind(server_.base() + "/api/chat: ", 0), 0u);
}

TEST_F(Planner, BlankIntentAndBlankModelFailBeforeAnyRequest) {
  auto gguf = (tmp_.path() / "m.gguf").string();
  // A GGUF path is passed as well, which shows that the intent is checked before a route is
  // chosen.
  EXPECT_EQ(plan(" \n\t ", "m", gguf).error(), llm_error("Intent cannot be empty."));
  EXPECT_EQ(plan("list files", "   ").error(),
            llm_error("Planner model name is not configured.", "Set a planner model in Settings → Agent access."));
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Planner, TheEmbeddedBranchIsTakenForAGgufNameOrAnExistingFile) {
  server_.reply(ollama_says("ls"));
  // Written out literally to fix the serialized form, key order included. No engine is installed
  // in this test, so receiving this error is the sign that the embedded route was taken.
  const std::string not_enabled =
      R"({"code":"llm","message":"Embedded GGUF inference is not enabled in this build.","detail":"Rebuild with the embedded-llm feature enabled. Or use Ollama.","retryable":true})";
  const auto plain_file = tmp_.path() / "model-without-extension";
  // Opening the stream creates the file, and the temporary closes it at the end of the statement.
  // It stays empty, because mere existence must be enough to select the embedded route.
  std::ofstream(plain_file) << "";

  // A missing path with the extension in another case, or blank: Ollama.
  EXPECT_EQ(plan("list files", "m", (tmp_.path() / "X.GGUF").string()).value(), "ls");
  EXPECT_EQ(plan("list files", "m", "   ").value(), "ls");
  EXPECT_EQ(plan("list files", "m", (tmp_.path() / "missing").string()).value(), "ls");
  // The single scripted reply has answered three requests, one for each path that fell through to
  // Ollama.
  EXPECT_EQ(server_.request_count(), 3u);

  // A ".gguf" name (even missing) or an existing file: the worker, with no fallback.
  EXPECT_EQ(plan("list files", "m", (tmp_.path() / "missing.gguf").string()).error(), not_enabled);
  // The path is trimmed before the file is looked up, and an empty model name is no error here,
  // since only the Ollama route needs one.
  EXPECT_EQ(plan("list files", "", "  " + plain_file.string() + " ").error(), not_enabled);
  EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(Planner, TheEmbeddedModelGetsThePromptAndItsReplyIsChecked) {
  const std::string prose = "You would want to look at the list of files in this folder with a listing tool please.";
  std::string reply;
  // The lambda holds reply by reference, so assigning to it later changes what the same engine
  // answers.
  auto engine = std::make_shared<FakeEngine>([&](const FakeEngine::Call&) { return reply; });
  InstalledEngine installed(engine);
  const std::string gguf = (tmp_.path() / "coder.gguf").string();

  reply = "```sh\nls -la\n```";
  EXPECT_EQ(plan("  list files  ", "", " " + gguf + " ").value(), "ls -la");
  auto calls = engine->calls();
  ASSERT_EQ(calls.size(), 1u);
  // The engine receives the trimmed GGUF path as its model, not the request's model field, which
  // is empty here.
  EXPECT_EQ(calls[0].model, gguf);
  EXPECT_EQ(calls[0].prompt, planner::embedded_prompt("list files"));
  EXPECT_EQ(calls[0].max_tokens, 96u);

  // A comment line alone leaves no command. The detail then carries the raw reply, spaces and
  // newline included.
  reply = "  # nothing\n";
  EXPECT_EQ(plan("list files", "", gguf).error(),
            llm_error("Embedded planner returned an empty command.", "  # nothing\n"));
  // This prose has 86 characters, below the quoting limit, so it appears whole in the error.
  reply = prose;
  EXPECT_EQ(plan("list files", "", gguf).error(),
            llm_error("Embedded planner produced invalid shell syntax: \"" + prose +
                      "\". Try a small coding GGUF (e.g. Qwen2.5-Coder 1.5B)."));
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Planner, CommandAnswersWithTheLineAsAJsonString) {
  wrenly::host::CommandTable table;
  planner::register_commands(table);
  // call_command does not choose a lane, so the lane is read from the table entry.
  EXPECT_EQ(table.find("plan_shell_command")->lane, wrenly::host::Lane::Async);
  wrenly::testing::FakeApp app;
  server_.reply(ollama_says("df -h"));
  // The arguments use camelCase keys, and a null ggufPath counts as absent, which leads to Ollama.
  auto ok = wrenly::testing::call_command(
      table, app, "plan_shell_command",
      {{"intent", "disk usage"}, {"model", "m"}, {"ollamaUrl", server_.base()}, {"ggufPath", nullptr}});
  ASSERT_TRUE(ok.ok) << ok.rejection();
  // The quotes belong to the value: the command settles with a JSON string, not with bare text.
  EXPECT_EQ(ok.dump(), R"("df -h")");

  // Both model and ollamaUrl are left out, yet the rejection names only model. It comes from
  // argument decoding as plain text, not as a serialized planner error.
  auto missing = wrenly::testing::call_command(table, app, "plan_shell_command", {{"intent", "x"}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.rejection(),
            "invalid args `model` for command `plan_shell_command`: command plan_shell_command missing required key model");
}

}  // namespace
