/*
 * Sends a conversation to one of three back ends and returns the model's text or tool calls, or a
 * ready error text. Both chat entry points reject an empty message list, build the API messages
 * once, then branch on the provider: local requests go to the embedded model or Ollama, the rest
 * to the cloud API. The cloud path resolves the key first, then the base URL, then posts. Both
 * HTTP paths share one lazily made client and one tolerant JSON lookup, so a missing field reads
 * as null instead of throwing. Each failure is turned into its final text where it happens, and
 * callers pass it up unchanged.
 */
#include "models/llm.hpp"

#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "gates/agent_settings.hpp"
#include "gates/env_config.hpp"
#include "core/error.hpp"
#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "gates/keychain.hpp"
#include "models/local_inference.hpp"
#include "support/blocking.hpp"
#include "support/http.hpp"
#include "support/json_text.hpp"
#include "support/redaction.hpp"
#include "support/unicode.hpp"

namespace wrenly::llm {

using nlohmann::json;
namespace unicode = support::unicode;
namespace http = support::http;

namespace {

std::string internal_err(std::string message, std::optional<std::string> detail = {}) {
  return error::into_invoke_err(error::internal(std::move(message), std::move(detail)));
}

std::string cut(std::string_view text, std::size_t chars) { return std::string(unicode::first_chars(text, chars)); }

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

bool blank(std::string_view text) { return unicode::trim(text).empty(); }

// A key copy that is wiped when it goes.
struct SecretText {
  std::string value;
  // Runs on every way out of the scope that holds the key, early error returns included.
  // explicit_bzero is used because a plain memset on memory about to be released may be dropped by
  // the optimizer.
  ~SecretText() {
    if (!value.empty()) explicit_bzero(value.data(), value.size());
  }
};

// A reply that quotes the key back (some APIs echo the request they refused) must not carry it
// into an error text or a reply: it is cut from the body as received, escaped or not, and from
// every text decoded out of it, which may hold it escaped once more.
std::string without_key(std::string text, std::string_view key) {
  // Works in place on the by-value parameter, so the caller's own text is left as it was unless it
  // was moved in.
  support::redact_secret(text, key);
  return text;
}

// One client for every model request, so that its connections outlive a turn.
std::expected<const http::Client*, std::string> shared_client() {
  // The lock covers only the creation and the check for it; requests run after it is released. The
  // returned pointer stays good because the static client is never reset or replaced once made.
  static std::mutex mutex;
  static std::optional<http::Client> client;
  std::lock_guard lock(mutex);
  if (!client) {
    auto made = http::Client::create(kCloudTimeout);
    // The optional stays empty on failure, so the next request tries again instead of keeping the
    // error.
    if (!made) return std::unexpected(std::move(made.error()));
    client.emplace(std::move(*made));
  }
  return &*client;
}

// The value at obj[key] when obj is an object holding it, else null.
const json& member(const json& obj, const char* key) {
  // A shared null gives the function something to refer to when the key is absent. This lets
  // lookups be chained without checks: member(member(reply, "error"), "message") is null when
  // either level is missing or is not an object. A found value is a reference into obj, so obj
  // must outlive it.
  static const json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

const json& first_message(const json& reply) {
  static const json null_value;
  const json& choices = member(reply, "choices");
  // The emptiness test must come before front(), which is undefined on an empty array.
  if (!choices.is_array() || choices.empty()) return null_value;
  return member(choices.front(), "message");
}

std::string cloud_body(std::string_view model, const json& messages, bool with_tools) {
  json body = {{"messages", messages}, {"model", model}, {"stream", false}};
  // Without tools both keys are left out altogether, not sent as null or as an empty list.
  if (with_tools) {
    body["tool_choice"] = "auto";
    body["tools"] = agent_tool_definitions();
  }
  return dump_compact(body);
}

// One cloud round trip up to a parsed 2xx reply; `text` keeps the decoded body for details.
struct CloudReply {
  json value;
  std::string text;
};

// The order matters: bytes are made valid UTF-8, the key is cut out, and only then are the status
// and the JSON looked at. Every error text below and the kept body therefore come from the
// redacted text.
std::expected<CloudReply, std::string> cloud_post(std::string_view base, std::string_view api_key,
                                                  const std::string& body, std::chrono::milliseconds timeout) {
  auto client = shared_client();
  if (!client) return std::unexpected(internal_err("Failed to create HTTP client.", client.error()));
  const std::string url = fmt::format("{}/chat/completions", base);
  auto response = (*client)->post_json(url, body, api_key, timeout);
  if (!response) {
    // The failure stage separates a reply that broke off while being read from a request that got
    // no response, so the user sees which one happened.
    if (response.error().stage == http::Failure::Stage::Read)
      return std::unexpected(llm_err("Failed to read cloud LLM response.", response.error().text));
    return std::unexpected(llm_err("Cloud LLM request failed.", response.error().text));
  }
  std::string text = without_key(unicode::lossy_utf8(response->body), api_key);
  // Anything outside 200 to 299 is an error, so a 302 that reaches this point is reported and its
  // body is not parsed as a chat reply.
  if (response->status < 200 || response->status > 299)
    return std::unexpected(cloud_api_error(response->status, text, api_key));
  auto parsed = parse_reply_json(text);
  if (!parsed)
    return std::unexpected(llm_err("Invalid cloud LLM JSON.", fmt::format("{}; body: {}", parsed.error(), cut(text, 200))));
  return CloudReply{std::move(*parsed), std::move(text)};
}

// A name of spaces counts as missing and gives the fallback; any other name is passed on
// untrimmed.
std::string model_or(std::string_view model, const char* fallback) {
  return blank(model) ? std::string(fallback) : std::string(model);
}

// The local branch: the embedded model when a GGUF chat path is configured, else Ollama.
std::expected<std::string, std::string> local_chat(const ChatRequest& request, const json& messages,
                                                   agent_settings::AgentSettingsState& settings,
                                                   local_inference::EmbeddedLlmState& embedded,
                                                   const Services& services) {
  std::optional<std::filesystem::path> gguf;
  // When the settings can't be read, gguf stays empty and the request goes on to Ollama instead of
  // failing.
  if (auto copy = settings.get()) gguf = agent_settings::local_gguf_chat_path(*copy);
  // gguf_local_chat reads the settings again for itself, so it can still report that no path is
  // configured if they change between the two reads.
  if (gguf) return gguf_local_chat(settings, embedded, messages);
  const std::string base = ollama_base(request.ollama_url, services.credentials());
  return ollama_chat(base, model_or(request.model, kDefaultOllamaModel), messages, services.ollama_timeout);
}

// An exact, case-sensitive match: any other provider text, the empty one included, takes the cloud
// path.
bool is_local(const ChatRequest& request) { return request.provider == "local"; }

// The sense is inverted: a value is the error to return, and nullopt means the request may go on.
std::optional<std::string> no_messages(const ChatRequest& request) {
  if (request.messages.empty()) return llm_err("No messages to send.");
  return std::nullopt;
}

ChatRequest request_from(const support::args::Args& a, bool turn) {
  ChatRequest r;
  r.provider = a.text("provider");
  r.model = a.text("model");
  r.messages = chat_messages_from(a.records("messages"));
  r.ollama_url = a.opt_text("ollamaUrl");
  r.system_context = a.opt_text("systemContext");
  // The flag is read just for the turn command, the one whose argument list declares it. An absent
  // flag means tools are on.
  if (turn) r.enable_tools = a.opt_flag("enableTools").value_or(true);
  return r;
}

}  // namespace

keychain::CredentialStore& Services::credentials() const { return store ? *store : keychain::system_store(); }

keychain::CredentialStore& Services::cloud_credentials() const {
  if (store) return *store;
  // Built on first use and then shared by every Services without its own store, which is what lets
  // cached reads survive from one turn to the next. A store given by the caller returns above and
  // bypasses the cache.
  static keychain::CachedReads cached(keychain::system_store());
  return cached;
}

std::string llm_err(std::string message, std::optional<std::string> detail) {
  return error::into_invoke_err(error::llm(std::move(message), std::move(detail)));
}

// Status 401 with {"error":{"message":"bad key"}} gives "Cloud LLM API error (401): bad key". A
// body that is not JSON, or whose message is not a string, falls through to the generic text. That
// fallback quotes the body as passed, so the caller must cut the key from it first, as cloud_post
// does.
std::string cloud_api_error(long status, std::string_view body, std::string_view key) {
  if (auto parsed = parse_reply_json(body)) {
    const json& message = member(member(*parsed, "error"), "message");
    if (message.is_string())
      return llm_err(
          fmt::format("Cloud LLM API error ({}): {}", status, without_key(message.get<std::string>(), key)));
  }
  return llm_err(fmt::format("Cloud LLM API error ({}).", status), cut(body, 300));
}

std::expected<std::string, std::string> cloud_api_key(keychain::CredentialStore& store) {
  // The environment is asked first and ends the search, so the secret store is not touched, and
  // cannot fail the call, when a key variable is set.
  if (auto from_env = env_config::env_value(env_config::kKeyVars)) return std::move(*from_env);
  auto stored = store.get(keychain::kLlmApiKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (blank(*stored))
    return std::unexpected(error::into_invoke_err(
        error::keychain("No cloud API key configured. Add an API key to .env or set one in Settings.")));
  return std::move(*stored);
}

std::string ollama_base(const std::optional<std::string>& url, keychain::CredentialStore& store) {
  if (url && !blank(*url)) return without_trailing_slashes(unicode::trim(*url));
  // A store that fails is treated like one with no value and leads to the default address. This
  // differs from cloud_api_key, where a store failure ends the request, because there is no
  // default key to fall back on.
  if (auto stored = store.get(keychain::kOllamaUrl); stored && !blank(*stored))
    return without_trailing_slashes(unicode::trim(*stored));
  return kDefaultOllamaBase;
}

std::expected<json, std::string> parse_reply_json(std::string_view text) {
  return support::json_text::parse_mended(text);
}

// The steps mirror cloud_post, but no key is sent and so nothing is redacted. The wording comes
// from texts, which lets callers with different messages share the same request code.
std::expected<std::string, std::string> ollama_request(std::string_view base, const json& body,
                                                       std::chrono::milliseconds timeout, const OllamaTexts& texts) {
  auto client = shared_client();
  if (!client) return std::unexpected(internal_err(texts.client, client.error()));
  const std::string url = fmt::format("{}/api/chat", base);
  auto response = (*client)->post_json(url, dump_compact(body), {}, timeout);
  if (!response) {
    if (response.error().stage == http::Failure::Stage::Read)
      return std::unexpected(llm_err(texts.read, response.error().text));
    // The URL goes into the detail because the address may come from the call, the store or the
    // default, and the user needs to see which one was tried.
    return std::unexpected(llm_err(texts.request, fmt::format("{}: {}", url, response.error().text)));
  }
  const std::string text = unicode::lossy_utf8(response->body);
  if (response->status < 200 || response->status > 299)
    return std::unexpected(
        llm_err(fmt::format("{} ({}).", texts.status, http::status_with_reason(response->status)), cut(text, 300)));
  auto parsed = parse_reply_json(text);
  if (!parsed)
    return std::unexpected(llm_err(texts.invalid_json, fmt::format("{}; body: {}", parsed.error(), cut(text, 200))));
  const json& content = member(member(*parsed, "message"), "content");
  // A missing message, a missing content and a content that is not a string all end here, since
  // member gives null for the first two. An empty string is accepted as a reply.
  if (!content.is_string()) return std::unexpected(llm_err(texts.shape, cut(text, 200)));
  return content.get<std::string>();
}

std::expected<std::string, std::string> ollama_chat(std::string_view base, std::string_view model,
                                                    const json& messages, std::chrono::milliseconds timeout) {
  return ollama_request(base, json{{"messages", messages}, {"model", model}, {"stream", false}}, timeout,
                        kOllamaChatTexts);
}

std::expected<std::string, std::string> openai_compat_chat(std::string_view base, std::string_view api_key,
                                                           std::string_view model, const json& messages,
                                                           std::chrono::milliseconds timeout) {
  auto reply = cloud_post(base, api_key, cloud_body(model, messages, false), timeout);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const json& content = member(first_message(reply->value), "content");
  // Content must be a string here, so a null content is an error. openai_compat_chat_turn accepts
  // the same reply, because there the answer may consist of tool calls alone.
  if (!content.is_string())
    return std::unexpected(llm_err("Unexpected cloud LLM response shape.", cut(reply->text, 200)));
  return without_key(content.get<std::string>(), api_key);
}

std::expected<ChatTurnResponse, std::string> openai_compat_chat_turn(std::string_view base, std::string_view api_key,
                                                                     std::string_view model, const json& messages,
                                                                     bool enable_tools,
                                                                     std::chrono::milliseconds timeout) {
  auto reply = cloud_post(base, api_key, cloud_body(model, messages, enable_tools), timeout);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Refers into reply->value or to the shared null, so reply has to stay alive until the turn is
  // filled.
  const json& message = first_message(reply->value);
  ChatTurnResponse turn;
  auto text_of = [&](const json& value) { return without_key(value.get<std::string>(), api_key); };
  // A content that is null or missing leaves turn.content at its default and is not an error.
  if (const json& content = member(message, "content"); content.is_string()) turn.content = text_of(content);
  if (const json& calls = member(message, "tool_calls"); calls.is_array()) {
    for (const auto& element : calls) {
      const json& id = member(element, "id");
      const json& function = member(element, "function");
      const json& name = member(function, "name");
      const json& arguments = member(function, "arguments");
      // An id that is not a string becomes empty and the call is kept. Arguments are expected as
      // JSON text inside a string; anything else, a bare object included, is replaced by "{}" so
      // that later code still gets parseable text.
      AgentToolCall call{id.is_string() ? text_of(id) : std::string(), name.is_string() ? text_of(name) : std::string(),
                         arguments.is_string() ? text_of(arguments) : std::string("{}")};
      // A call without a name can't be matched to a tool, so it is skipped while the others keep
      // their order. Of two calls where the first has only an id, just the second is returned.
      if (call.name.empty()) continue;
      turn.tool_calls.push_back(std::move(call));
    }
  }
  return turn;
}

std::expected<std::string, std::string> gguf_local_chat(agent_settings::AgentSettingsState& settings,
                                                        local_inference::EmbeddedLlmState& embedded,
                                                        const json& messages) {
  auto copy = settings.get();
  if (!copy) return std::unexpected(internal_err("Agent settings lock poisoned.", copy.error()));
  auto model = agent_settings::local_gguf_chat_path(*copy);
  if (!model)
    return std::unexpected(llm_err(
        "Local GGUF chat is not configured. Enable it in Settings → Agent access and set a GGUF path."));
  std::string prompt = build_gguf_chat_prompt(messages);
  // The path is copied into the task because it is needed again below for record_loaded; the
  // prompt is not, so it is moved.
  auto task = support::run_blocking([path = *model, prompt = std::move(prompt)] {
    return local_inference::complete_with_gguf(path, prompt, local_inference::kChatTokens);
  });
  // Two layers of failure: the outer one means the task itself did not complete, the inner one is
  // the inference error, whose text is passed on as it is.
  if (!task) return std::unexpected(internal_err("Embedded inference task failed.", task.error()));
  if (!*task) return std::unexpected(std::move(task->error()));
  local_inference::record_loaded(embedded, *model);
  return std::string(unicode::trim(**task));
}

std::expected<std::string, std::string> chat_completion(ChatRequest request,
                                                        agent_settings::AgentSettingsState& settings,
                                                        local_inference::EmbeddedLlmState& embedded,
                                                        const Services& services) {
  if (auto err = no_messages(request)) return std::unexpected(std::move(*err));
  // The messages are moved out of the by-value request, so the empty check has to come before this
  // line and request.messages must not be used after it. The model, URL and provider are still
  // intact.
  const json messages = build_api_messages(std::move(request.messages), request.system_context);
  if (is_local(request)) return local_chat(request, messages, settings, embedded, services);

  auto key = cloud_api_key(services.cloud_credentials());
  if (!key) return std::unexpected(std::move(key.error()));
  // Lives until the function returns, so the string_view handed to the client stays valid for the
  // whole request and the wipe follows it.
  SecretText secret{std::move(*key)};
  const std::string base = env_config::resolved_cloud_api_base_url(services.cloud_credentials());
  return openai_compat_chat(base, secret.value, model_or(request.model, kDefaultCloudModel), messages,
                            services.cloud_timeout);
}

std::expected<ChatTurnResponse, std::string> chat_completion_turn(ChatRequest request,
                                                                  agent_settings::AgentSettingsState& settings,
                                                                  local_inference::EmbeddedLlmState& embedded,
                                                                  const Services& services) {
  if (auto err = no_messages(request)) return std::unexpected(std::move(*err));
  const json messages = build_api_messages(std::move(request.messages), request.system_context);
  if (is_local(request)) {
    auto text = local_chat(request, messages, settings, embedded, services);
    if (!text) return std::unexpected(std::move(text.error()));
    // The local back ends return plain text, so the tool call list is empty and enable_tools has
    // no effect on this path.
    return ChatTurnResponse{std::move(*text), {}};
  }

  auto key = cloud_api_key(services.cloud_credentials());
  if (!key) return std::unexpected(std::move(key.error()));
  SecretText secret{std::move(*key)};
  const std::string base = env_config::resolved_cloud_api_base_url(services.cloud_credentials());
  return openai_compat_chat_turn(base, secret.value, model_or(request.model, kDefaultCloudModel), messages,
                                 request.enable_tools, services.cloud_timeout);
}

void register_commands(host::CommandTable& table) {
  namespace args = support::args;
  // The flag passed here must match the one given to request_from in the handler: only the list
  // built with true declares "enableTools", which request_from(a, true) reads.
  auto chat_args = [](bool turn) {
    std::vector<args::ArgSpec> specs = {args::text("provider"), args::text("model"),
                                        args::record_list("messages", read_chat_message), args::opt_text("ollamaUrl"),
                                        args::opt_text("systemContext")};
    if (turn) specs.push_back(args::opt_flag("enableTools"));
    return specs;
  };
  table.add({.name = "chat_completion",
             .lane = host::Lane::Async,
             .args = chat_args(false),
             .injected = {"AgentSettingsState", "EmbeddedLlmState"},
             .handler = [](host::AppHandle& app, const args::Args& a) -> host::CommandResult {
               auto text = chat_completion(request_from(a, false), app.states().get<agent_settings::AgentSettingsState>(),
                                           app.states().get<local_inference::EmbeddedLlmState>());
               if (!text) return std::unexpected(std::move(text.error()));
               // The text is wrapped in an object, so the page receives {"content": "..."} and not
               // a bare string.
               nlohmann::ordered_json reply = nlohmann::ordered_json::object();
               reply["content"] = std::move(*text);
               return reply;
             }});
  table.add({.name = "chat_completion_turn",
             .lane = host::Lane::Async,
             .args = chat_args(true),
             .injected = {"AgentSettingsState", "EmbeddedLlmState"},
             .handler = [](host::AppHandle& app, const args::Args& a) -> host::CommandResult {
               auto turn = chat_completion_turn(request_from(a, true),
                                                app.states().get<agent_settings::AgentSettingsState>(),
                                                app.states().get<local_inference::EmbeddedLlmState>());
               if (!turn) return std::unexpected(std::move(turn.error()));
               return to_json(*turn);
             }});
}

}  // namespace wrenly::llm
