/*
 * Runs one agent tool call from JSON text to a JSON record. The command handler packs its
 * arguments into a ToolCall, and agent_execute_tool parses the argument text, logs the call and
 * picks a branch by the trimmed name. Each branch checks its own required arguments before it
 * calls the shell runner or a file tool with state taken from the app. Results pass through one
 * key-sorting step into a ToolExecutionResult, while failures travel separately as error strings.
 */
#include "shell/agent_runtime.hpp"

#include <fmt/format.h>

#include "shell/agent_audit.hpp"
#include "shell/agent_fs.hpp"
#include "gates/agent_settings.hpp"
#include "core/error.hpp"
#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "gates/path_token.hpp"
#include "shell/shell_session.hpp"
#include "support/json_text.hpp"
#include "support/unicode.hpp"

namespace wrenly::agent_runtime {
namespace {

namespace unicode = support::unicode;
using nlohmann::json;

// An argument counts only as a JSON string; anything else is absent.
std::optional<std::string> text_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  // For example, {"path": 5} gives the same result as {}: a tool that requires path refuses the
  // call, while fs_list and fs_search run as if it had been omitted.
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A key that is present, not null and not a string.
bool mistyped(const json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  // {"content": 7} is mistyped, while {} and {"content": null} are not.
  return it != args.end() && !it->is_null() && !it->is_string();
}

// The record as a generic JSON value: every object's keys in ascending byte order.
std::expected<json, std::string> sorted(const nlohmann::ordered_json& record) {
  try {
    // The plain json type keeps object members in a sorted map, so the conversion itself does the
    // ordering, nested objects included.
    return json(record);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Overload resolution on T picks the matching agent_fs::to_json. A tool's error text passes
// through unchanged, and reaching the last line means success is true.
template <class T>
std::expected<ToolExecutionResult, std::string> wrap(const std::string& tool, const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  auto data = sorted(agent_fs::to_json(*r));
  if (!data) return std::unexpected(data.error());
  return ToolExecutionResult{tool, true, std::move(*data), std::nullopt};
}

nlohmann::ordered_json workspace_info(host::AppHandle& app) {
  auto settings = agent_settings::read_settings(app.states().get<agent_settings::AgentSettingsState>());
  auto [cwd, active] = shell_session::session_cwd_snapshot(app.states().get<shell_session::ShellSessionState>());
  // Each inner pair becomes one member, since a list made only of pairs that start with a string
  // is read as an object.
  return {{"shellActive", active},
          {"shellCwd", cwd},
          {"trustMode", settings.yolo ? "yolo" : "standard"},
          {"workspaceRoot", unicode::lossy_utf8(settings.workspace_root)}};
}

}  // namespace

nlohmann::ordered_json ToolExecutionResult::to_json() const {
  nlohmann::ordered_json j;
  j["tool"] = tool;
  j["success"] = success;
  // Copying into ordered_json inserts the members in the order json iterates them, so data stays
  // sorted inside the fixed outer order.
  j["data"] = data;
  j["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return j;
}

std::expected<json, std::string> parse_arguments(std::string_view text) {
  // Empty text is not valid JSON, so it is handled before the parser; this lets a tool such as
  // workspace_info be called with no arguments.
  if (unicode::trim(text).empty()) return json::object();
  return support::json_text::parse_mended(text);
}

std::expected<ToolExecutionResult, std::string> agent_execute_tool(host::AppHandle& app, const ToolCall& call) {
  const std::string name(unicode::trim(call.name));
  auto args = parse_arguments(call.arguments);
  if (!args) return std::unexpected(fmt::format("Invalid tool arguments JSON: {}", args.error()));

  // Logged before dispatch, so refused, failed and unknown calls are recorded too. Arguments that
  // did not parse have already returned above. The text logged is the raw one, not the parsed
  // value.
  agent_audit::log_action(app, "tool", name + " " + call.arguments);

  auto& states = app.states();
  // Filled by position; deps stays null, which selects the system clock, randomness and secret.
  const agent_fs::Approval approval{call.path_approval_token, call.path_approved};

  if (name == "shell_run" || name == "shell") {
    auto command = text_arg(*args, "command");
    if (!command) return std::unexpected(std::string("shell_run requires command"));
    shell_session::RunRequest request;
    request.command = std::move(*command);
    // The working directory comes from the call itself; a "cwd" key inside the arguments is not
    // read. The shell branch uses hitl_approved and approval_token, the file tools the path
    // approval pair.
    request.cwd = call.cwd;
    request.hitl_approved = call.hitl_approved;
    request.approval_token = call.approval_token;
    auto run = shell_session::run_shell_command(app, request);
    if (!run) return std::unexpected(run.error());
    auto data = sorted(run->to_json());
    if (!data) return std::unexpected(data.error());
    // A command that ran but failed is still a result, with success false; only a run that
    // returned an error takes the path above.
    return ToolExecutionResult{name, run->success, std::move(*data), std::nullopt};
  }
  if (name == "fs_list") {
    return wrap(name, agent_fs::fs_list_inner(states.get<path_token::PathTokenState>(),
                                              states.get<agent_settings::AgentSettingsState>(),
                                              text_arg(*args, "path"), approval));
  }
  if (name == "fs_read") {
    auto path = text_arg(*args, "path");
    if (!path) return std::unexpected(std::string("fs_read requires path"));
    return wrap(name, agent_fs::fs_read_inner(states.get<path_token::PathTokenState>(),
                                              states.get<agent_settings::AgentSettingsState>(), *path, approval));
  }
  if (name == "fs_write") {
    auto path = text_arg(*args, "path");
    if (!path) return std::unexpected(std::string("fs_write requires path"));
    // A content that is not text would otherwise become an empty file reported as written.
    if (mistyped(*args, "content")) return std::unexpected(std::string("fs_write content must be a string"));
    // Missing or null content gets past the type check and is written as empty text.
    auto content = text_arg(*args, "content").value_or("");
    return wrap(name, agent_fs::fs_write_inner(app, states.get<path_token::PathTokenState>(),
                                               states.get<agent_settings::AgentSettingsState>(), *path, content,
                                               approval));
  }
  if (name == "fs_search") {
    auto query = text_arg(*args, "query");
    if (!query) return std::unexpected(std::string("fs_search requires query"));
    return wrap(name, agent_fs::fs_search_inner(states.get<path_token::PathTokenState>(),
                                                states.get<agent_settings::AgentSettingsState>(), *query,
                                                text_arg(*args, "path"), approval));
  }
  if (name == "workspace_info") {
    auto data = sorted(workspace_info(app));
    if (!data) return std::unexpected(data.error());
    return ToolExecutionResult{name, true, std::move(*data), std::nullopt};
  }
  // Unlike the plain sentences for missing arguments, this error goes through the shared
  // invoke-error form.
  return std::unexpected(error::into_invoke_err(error::internal(fmt::format("Unknown agent tool: {}", name))));
}

void register_commands(host::CommandTable& table) {
  namespace a = support::args;
  table.add({.name = "agent_execute_tool",
             .lane = host::Lane::Run,
             .args = {a::text("name"), a::text("arguments"), a::opt_flag("hitlApproved"), a::opt_text("approvalToken"),
                      a::opt_text("pathApprovalToken"), a::opt_flag("pathApproved"), a::opt_text("cwd")},
             .injected = {"app", "ShellSessionState", "HitlTokenState", "PathTokenState", "AgentSettingsState"},
             .handler = [](host::AppHandle& app, const a::Args& args) -> host::CommandResult {
               // ToolCall is filled by position, so this order must match its fields. Swapping the
               // two optional tokens would still compile, yet send each to the wrong check.
               ToolCall call{args.text("name"),          args.text("arguments"),
                             args.opt_flag("hitlApproved"), args.opt_text("approvalToken"),
                             args.opt_text("pathApprovalToken"), args.opt_flag("pathApproved"),
                             args.opt_text("cwd")};
               auto result = agent_execute_tool(app, call);
               if (!result) return std::unexpected(result.error());
               // A shell run with success false also leaves here as a normal command result, so
               // the caller has to read the success field.
               return result->to_json();
             }});
}

}  // namespace wrenly::agent_runtime
