/*
 * Turns a plain-language intent into one shell command line by asking a language model, and
 * returns the line without running it. plan_shell_command() picks the route: an embedded GGUF
 * model when the path qualifies, otherwise an Ollama server. Both routes send the same system
 * prompt, pass the reply through extract_command_line(), and refuse an empty line or one that does
 * not look like shell syntax. Errors produced here are formatted by planner_err().
 */
#include "models/command_planner.hpp"

#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "gates/keychain.hpp"
#include "models/llm.hpp"
#include "models/local_inference.hpp"
#include "shell/shell_syntax.hpp"
#include "support/unicode.hpp"

namespace wrenly::command_planner {

using nlohmann::json;
namespace unicode = support::unicode;

// Models do not reliably keep to these rules, so both routes still strip fences and check the
// syntax of the reply. The embedded route puts this text in front of the intent; the Ollama route
// sends it as the system message.
const std::string_view PLANNER_SYSTEM_PROMPT =
    "You convert user intent into exactly ONE executable shell command for macOS/Linux.\n"
    "Rules:\n"
    "- Output ONLY the command line. No markdown, no quotes around the whole line, no explanation.\n"
    "- Use real CLI: brew, npm, command -v, ls, cat, git, etc.\n"
    "- Never output English prose like \"check if brew is installed\".\n"
    "Examples:\n"
    "- intent: check if homebrew is installed -> command -v brew\n"
    "- intent: install wget with brew -> brew install wget\n"
    "- intent: list files here -> ls -la\n";

namespace {

constexpr llm::OllamaTexts kPlannerTexts{
    "Failed to create HTTP client for planner.", "Planner Ollama request failed. Is `ollama serve` running?",
    "Failed to read planner response.",         "Planner Ollama error",
    "Invalid planner JSON.",                    "Unexpected planner response shape."};

// Lines split at "\n", a "\r" before it dropped; no empty last line for a final break.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The entries are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string quoted_head(std::string_view line) {
  return fmt::format("\"{}\"", unicode::first_chars(line, 120));
}

// A set path is used when it ends in ".gguf" exactly or names an existing regular file.
bool use_embedded(const std::optional<std::string>& gguf_path) {
  if (!gguf_path) return false;
  const std::string_view trimmed = unicode::trim(*gguf_path);
  if (trimmed.empty()) return false;
  const std::filesystem::path path{std::string(trimmed)};
  // Tested before the disk is touched, so a mistyped path ending in ".gguf" still takes the
  // embedded route instead of quietly switching to Ollama. "model.GGUF" fails this exact
  // comparison and has to exist as a regular file.
  if (path.extension() == ".gguf") return true;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::expected<std::string, std::string> plan_embedded(std::string_view gguf_path, std::string_view intent) {
  // use_embedded() trimmed its own view of the path, so the spaces have to be removed again here.
  const std::filesystem::path model{std::string(unicode::trim(gguf_path))};
  auto reply = local_inference::complete_with_gguf(model, embedded_prompt(intent), local_inference::kPlannerTokens);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const std::string text = unicode::lossy_utf8(*reply);
  const std::string line = extract_command_line(text);
  // The extracted line is empty, so the error carries the start of the whole reply to show what
  // the model answered.
  if (line.empty())
    return std::unexpected(
        planner_err("Embedded planner returned an empty command.", std::string(unicode::first_chars(text, 200))));
  if (!shell_syntax::looks_like_shell_command(line))
    return std::unexpected(planner_err(fmt::format("Embedded planner produced invalid shell syntax: {}. Try a small "
                                                   "coding GGUF (e.g. Qwen2.5-Coder 1.5B).",
                                                   quoted_head(line))));
  return line;
}

std::expected<std::string, std::string> plan_with_ollama(const PlanRequest& request, std::string_view intent,
                                                         const Services& services) {
  const std::string model(unicode::trim(request.model));
  if (model.empty())
    return std::unexpected(
        planner_err("Planner model name is not configured.", "Set a planner model in Settings → Agent access."));
  // A store supplied through Services takes precedence; a null pointer means the system one.
  keychain::CredentialStore& store = services.store ? *services.store : keychain::system_store();
  const std::string base = ollama_base(request.ollama_url, store);
  // In nlohmann::json a braced list of pairs that each start with a string becomes an object,
  // which is how each message is built. "stream": false asks Ollama for one complete reply instead
  // of a series of chunks.
  const json body = {
      {"messages", json::array({{{"content", PLANNER_SYSTEM_PROMPT}, {"role", "system"}},
                                {{"content", intent}, {"role", "user"}}})},
      {"model", model},
      {"options", {{"temperature", kTemperature}}},
      {"stream", false}};
  auto reply = llm::ollama_request(base, body, services.ollama_timeout, kPlannerTexts);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const std::string line = extract_command_line(*reply);
  if (line.empty()) return std::unexpected(planner_err("Planner returned an empty command."));
  if (!shell_syntax::looks_like_shell_command(line))
    return std::unexpected(planner_err(fmt::format("Planner produced invalid shell syntax: {}", quoted_head(line))));
  return line;
}

}  // namespace

std::string embedded_prompt(std::string_view trimmed_intent) {
  // Ending on "Shell command:" leads a text-completing model to continue with the command itself.
  return fmt::format("{}\n\nUser intent:\n{}\n\nShell command:", PLANNER_SYSTEM_PROMPT, trimmed_intent);
}

std::string planner_err(std::string message, std::optional<std::string> detail) {
  return error::into_invoke_err(error::llm(std::move(message), std::move(detail)));
}

std::string ollama_base(const std::optional<std::string>& url, keychain::CredentialStore& store) {
  return llm::ollama_base(url, store);
}

std::string extract_command_line(std::string_view reply) {
  std::string_view text = unicode::trim(reply);
  if (text.empty()) return {};
  // Declared outside the branch because `text` may view it until the function returns.
  std::string unfenced;
  if (text.starts_with("```")) {
    std::string_view rest = text;
    while (rest.starts_with('`')) rest.remove_prefix(1);
    auto lines = lines_of(rest);
    // Starts at 1 to drop the rest of the opening fence line, such as a language tag. "```bash\nls
    // -la\n```" leaves "ls -la\n```" here, and the cut below reduces that to "ls -la\n". A fenced
    // reply on a single line leaves nothing, which the callers report as an empty command.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (i > 1) unfenced.push_back('\n');
      unfenced.append(lines[i]);
    }
    // Cutting at the last fence also drops prose after it; without a closing fence the text is
    // kept to its end.
    if (auto fence = unfenced.rfind("```"); fence != std::string::npos) unfenced.resize(fence);
    text = unfenced;
  }
  for (std::string_view line : lines_of(text)) {
    std::string_view t = unicode::trim(line);
    // The first line that is neither blank nor a comment wins and later ones are ignored: "# list
    // files\nls -la\npwd" gives "ls -la".
    if (!t.empty() && !t.starts_with('#')) return std::string(t);
  }
  return {};
}

std::expected<std::string, std::string> plan_shell_command(const PlanRequest& request, const Services& services) {
  const std::string intent(unicode::trim(request.intent));
  if (intent.empty()) return std::unexpected(planner_err("Intent cannot be empty."));
  // The choice is final: when the embedded model fails, its error is returned and Ollama is not
  // tried.
  if (use_embedded(request.gguf_path)) return plan_embedded(*request.gguf_path, intent);
  return plan_with_ollama(request, intent, services);
}

void register_commands(host::CommandTable& table) {
  namespace args = support::args;
  table.add({.name = "plan_shell_command",
             .lane = host::Lane::Async,
             .args = {args::text("intent"), args::text("model"), args::opt_text("ollamaUrl"), args::opt_text("ggufPath")},
             .injected = {},
             .handler = [](host::AppHandle&, const args::Args& a) -> host::CommandResult {
               // The keys read here must match the names declared in .args above; the two optional
               // ones stay unset when the caller leaves them out.
               PlanRequest request{a.text("intent"), a.text("model"), a.opt_text("ollamaUrl"), a.opt_text("ggufPath")};
               auto line = plan_shell_command(request);
               if (!line) return std::unexpected(std::move(line.error()));
               return nlohmann::ordered_json(std::move(*line));
             }});
}

}  // namespace wrenly::command_planner
