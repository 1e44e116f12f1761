/*
 * Keeps the agent's settings in a guarded in-memory state backed by a JSON file, and serves the
 * commands that read and change them. Each setter cleans its input and then goes through update,
 * which changes the state, saves it and answers with the settings as reloaded from disk. Loading
 * runs from init_agent_settings through parse_settings, with defaults taking over when the file is
 * missing or unreadable. settings_to_dto builds the one record used both for the file and for the
 * answers, so the two have the same shape.
 */
#include "gates/agent_settings.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "gates/shell_sandbox.hpp"
#include "support/fsutil.hpp"
#include "support/record_reader.hpp"
#include "support/unicode.hpp"

namespace wrenly::agent_settings {

namespace fs = std::filesystem;
namespace text = support::unicode;
using nlohmann::ordered_json;

namespace {

// The file's record: the first seven keys are required, null is no value for any of them, and
// the stored home folder and sandbox level are read only to be dropped.
constexpr std::string_view kFileKeys[] = {
    "workspaceRoot",          "trustMode",           "homeDir",
    "commandPlannerEnabled",  "commandPlannerModel", "commandPlannerUseChatLocalModel",
    "commandPlannerGgufPath", "useGgufForLocalChat", "sandboxShellInYolo",
    "sandboxLevel"};
// Bit i of required stands for kFileKeys[i], so the seven set bits cover workspaceRoot to
// commandPlannerGgufPath. The last three keys may be absent, which lets a file without them still
// load. Reordering the keys means changing this mask and the switch in parse_settings too.
constexpr support::record::Shape kFileShape{
    .name = "struct AgentSettingsDto",
    .keys = kFileKeys,
    .required = 0b1111111,
    .arrays = false,
};

bool is_yolo(std::string_view mode) { return support::unicode::ascii_iequals(mode, "yolo"); }

// Replaces only a blank name; any other text is returned untrimmed.
std::string planner_model_or_default(std::string_view model) {
  return text::trim(model).empty() ? std::string(kDefaultPlannerModel) : std::string(model);
}

// The setter protocol: change under the lock, save while holding it, put the old value back
// when the save fails, then answer with the reloaded settings.
template <class Change>
std::expected<ordered_json, std::string> update(host::AppHandle& app, AgentSettingsState& state,
                                                Change&& change) {
  // The result is nested: the outer level fails when the lock cannot be taken, the inner one when
  // the save fails. The reload waits until with has returned, because it goes through the same
  // guard again.
  auto saved = state.with([&](AgentSettings& s) -> std::expected<void, std::string> {
    AgentSettings before = s;
    change(s);
    auto result = save_persisted(app, s);
    if (!result) s = std::move(before);
    return result;
  });
  if (!saved) return std::unexpected(saved.error());
  if (!*saved) return std::unexpected(saved->error());
  return get_agent_settings(app, state);
}

}  // namespace

// The fallbacks are tried in order: HOME, USERPROFILE, the current directory, then "/". The result
// also serves as the home folder shown to the page and as the base for relative workspace paths.
std::string default_workspace_root() {
  if (const char* home = std::getenv("HOME")) return home;
  if (const char* profile = std::getenv("USERPROFILE")) return profile;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) return cwd.string();
  return "/";
}

AgentSettings default_settings() {
  AgentSettings s;
  s.workspace_root = default_workspace_root();
  return s;
}

std::expected<fs::path, std::string> settings_path(host::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(fmt::format("app data dir: {}", dir.error()));
  return *dir / "wrenly" / kSettingsFileName;
}

// Computed from whether the sandbox command exists on this machine, so a level stored in the file
// has no effect.
std::string default_sandbox_level() { return shell_sandbox::command_exists() ? "full" : "none"; }

// Text is made valid UTF-8 here because paths from the environment may hold arbitrary bytes. The
// home folder and sandbox level are worked out anew on each call and are not part of
// AgentSettings.
AgentSettingsDto settings_to_dto(const AgentSettings& s) {
  return {.workspace_root = text::lossy_utf8(s.workspace_root),
          .trust_mode = s.yolo ? "yolo" : "standard",
          .home_dir = text::lossy_utf8(default_workspace_root()),
          .command_planner_enabled = s.command_planner_enabled,
          .command_planner_model = text::lossy_utf8(s.command_planner_model),
          .command_planner_use_chat_local_model = s.command_planner_use_chat_local_model,
          .command_planner_gguf_path = text::lossy_utf8(s.command_planner_gguf_path),
          .use_gguf_for_local_chat = s.use_gguf_for_local_chat,
          .sandbox_shell_in_yolo = s.sandbox_shell_in_yolo,
          .sandbox_level = default_sandbox_level()};
}

// Values go into locals first, so a record that fails halfway yields nullopt and no half-filled
// settings. The case numbers are indexes into kFileKeys; optional keys that are absent leave their
// flags false.
std::optional<AgentSettings> parse_settings(std::string_view content) {
  if (!text::is_valid_utf8(content)) return std::nullopt;
  std::string root, trust, home, model, gguf, level;
  bool planner_on = false, use_chat = false, gguf_chat = false, sandbox = false;
  auto read = support::record::read_text(content, [&](auto& in) {
    return in.record(kFileShape, [&](std::size_t i) {
      switch (i) {
        case 0: return in.text(root);
        case 1: return in.text(trust);
        case 2: return in.text(home);
        case 3: return in.flag(planner_on);
        case 4: return in.text(model);
        case 5: return in.flag(use_chat);
        case 6: return in.text(gguf);
        case 7: return in.flag(gguf_chat);
        case 8: return in.flag(sandbox);
        default: return in.text(level);
      }
    });
  });
  if (!read) return std::nullopt;

  AgentSettings s;
  fs::path stored(root);
  std::error_code ec;
  // A workspace root that is relative, holds a NUL or no longer exists is replaced alone; the
  // other stored settings survive. The NUL test comes before exists because system calls would
  // read the path just up to that byte.
  const bool usable = stored.is_absolute() && !support::fs::holds_nul(root) && fs::exists(stored, ec);
  s.workspace_root = usable ? root : default_workspace_root();
  s.yolo = is_yolo(trust);
  s.command_planner_enabled = planner_on;
  s.command_planner_model = planner_model_or_default(model);
  s.command_planner_use_chat_local_model = use_chat;
  s.command_planner_gguf_path = std::move(gguf);
  s.use_gguf_for_local_chat = gguf_chat;
  s.sandbox_shell_in_yolo = sandbox;
  return s;
}

std::expected<void, std::string> save_persisted(host::AppHandle& app, const AgentSettings& settings) {
  auto path = settings_path(app);
  if (!path) return std::unexpected(path.error());
  if (auto dirs = support::fs::create_private_dirs(path->parent_path()); !dirs)
    return std::unexpected(dirs.error());
  // The replace handler keeps dump from throwing on invalid UTF-8. Mode 0600 limits the file to
  // its owner.
  std::string body = support::record::to_json(settings_to_dto(settings))
                         .dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  return support::fs::write_file_atomic(*path, body, 0600);
}

// Overwrites the state with what the file holds. A failure to find, read or parse it gives the
// defaults in memory and leaves the file as it is, with no error reported.
void init_agent_settings(host::AppHandle& app, AgentSettingsState& state) {
  std::optional<AgentSettings> loaded;
  if (auto path = settings_path(app)) {
    if (auto content = support::fs::read_file(*path); content && *content)
      loaded = parse_settings(**content);
  }
  AgentSettings next = loaded ? std::move(*loaded) : default_settings();
  (void)state.set(std::move(next));  // a poisoned lock keeps the state as it was
}

// Works from memory without touching the file, and falls back to the defaults when the lock fails.
AgentSettings read_settings(AgentSettingsState& state) {
  auto copy = state.get();
  return copy ? std::move(*copy) : default_settings();
}

std::expected<ordered_json, std::string> get_agent_settings(host::AppHandle& app,
                                                            AgentSettingsState& state) {
  // Reloading first means edits made to the file by hand show up, and that the file wins over
  // whatever the state held.
  init_agent_settings(app, state);
  auto copy = state.get();
  if (!copy) return std::unexpected(copy.error());
  return support::record::to_json(settings_to_dto(*copy));
}

std::expected<ordered_json, std::string> set_workspace_root(host::AppHandle& app,
                                                            AgentSettingsState& state,
                                                            std::string_view path) {
  if (auto clean = support::fs::refuse_nul(path); !clean) return std::unexpected(clean.error());
  fs::path requested(std::string(text::trim(path)));
  // Relative text is resolved against the default root, not the current workspace: with
  // HOME=/home/u, "projects" means /home/u/projects and blank text means /home/u itself.
  if (!requested.is_absolute()) requested = fs::path(default_workspace_root()) / requested;
  std::error_code ec;
  // Resolves symbolic links and ".." and fails when the path does not exist, so the stored root is
  // absolute and real at this moment.
  fs::path canonical = fs::canonical(requested, ec);
  if (ec) return std::unexpected(fmt::format("Invalid workspace path: {}", ec.message()));
  if (!fs::is_directory(canonical, ec)) return std::unexpected("Workspace path must be an existing directory.");
  // Saving goes through lossy_utf8, which would alter such a path and leave the file naming a
  // different folder.
  if (!text::is_valid_utf8(canonical.native()))
    return std::unexpected("Workspace path must be valid UTF-8.");
  return update(app, state, [&](AgentSettings& s) { s.workspace_root = canonical.native(); });
}

std::expected<ordered_json, std::string> set_trust_mode(host::AppHandle& app,
                                                        AgentSettingsState& state,
                                                        std::string_view mode) {
  // Text other than "yolo" in some letter case selects standard mode without an error.
  bool yolo = is_yolo(mode);
  return update(app, state, [&](AgentSettings& s) { s.yolo = yolo; });
}

std::expected<ordered_json, std::string> set_command_planner(host::AppHandle& app,
                                                             AgentSettingsState& state,
                                                             bool enabled, std::string_view model,
                                                             bool use_chat_local_model,
                                                             std::string_view gguf_path) {
  // The model path is checked for NUL but not for existence; local_gguf_chat_path tests the file
  // when it is wanted. All four planner values are replaced together, and a blank model name
  // becomes the default.
  if (auto clean = support::fs::refuse_nul(gguf_path); !clean) return std::unexpected(clean.error());
  std::string_view trimmed_model = text::trim(model);
  std::string next_model = trimmed_model.empty() ? kDefaultPlannerModel : std::string(trimmed_model);
  std::string next_gguf(text::trim(gguf_path));
  return update(app, state, [&](AgentSettings& s) {
    s.command_planner_enabled = enabled;
    s.command_planner_model = next_model;
    s.command_planner_use_chat_local_model = use_chat_local_model;
    s.command_planner_gguf_path = next_gguf;
  });
}

std::expected<ordered_json, std::string> set_agent_experimental_flags(
    host::AppHandle& app, AgentSettingsState& state, bool use_gguf_for_local_chat,
    bool sandbox_shell_in_yolo) {
  return update(app, state, [&](AgentSettings& s) {
    s.use_gguf_for_local_chat = use_gguf_for_local_chat;
    s.sandbox_shell_in_yolo = sandbox_shell_in_yolo;
  });
}

// Gives the planner's GGUF path for chat, or nullopt when the flag is off, the path is blank or
// holds a NUL, or no regular file is there. The disk is asked on each call, so a file deleted
// later stops being offered.
std::optional<fs::path> local_gguf_chat_path(const AgentSettings& settings) {
  if (!settings.use_gguf_for_local_chat) return std::nullopt;
  std::string_view trimmed = text::trim(settings.command_planner_gguf_path);
  if (trimmed.empty() || support::fs::holds_nul(trimmed)) return std::nullopt;
  fs::path p{std::string(trimmed)};
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

namespace {

using support::args::Args;
namespace args = support::args;

host::CommandResult reply(std::expected<ordered_json, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return std::move(*r);
}

AgentSettingsState& settings_of(host::AppHandle& app) {
  return app.states().get<AgentSettingsState>();
}

}  // namespace

// The handlers look arguments up by the names declared beside them, so both must change together.
// Each command, setters included, answers with the full settings record or an error text.
void register_commands(host::CommandTable& table) {
  const std::vector<std::string> injected = {"app", "AgentSettingsState"};
  table.add({"get_agent_settings", host::Lane::Command, {}, injected,
             [](host::AppHandle& app, const Args&) {
               return reply(get_agent_settings(app, settings_of(app)));
             }});
  table.add({"set_workspace_root", host::Lane::Command, {args::text("path")}, injected,
             [](host::AppHandle& app, const Args& a) {
               return reply(set_workspace_root(app, settings_of(app), a.text("path")));
             }});
  table.add({"set_trust_mode", host::Lane::Command, {args::text("mode")}, injected,
             [](host::AppHandle& app, const Args& a) {
               return reply(set_trust_mode(app, settings_of(app), a.text("mode")));
             }});
  table.add({"set_command_planner", host::Lane::Command,
             {args::flag("enabled"), args::text("model"), args::flag("useChatLocalModel"),
              args::text("ggufPath")},
             injected,
             [](host::AppHandle& app, const Args& a) {
               return reply(set_command_planner(app, settings_of(app), a.flag("enabled"),
                                                a.text("model"), a.flag("useChatLocalModel"),
                                                a.text("ggufPath")));
             }});
  table.add({"set_agent_experimental_flags", host::Lane::Command,
             {args::flag("useGgufForLocalChat"), args::flag("sandboxShellInYolo")}, injected,
             [](host::AppHandle& app, const Args& a) {
               return reply(set_agent_experimental_flags(app, settings_of(app),
                                                         a.flag("useGgufForLocalChat"),
                                                         a.flag("sandboxShellInYolo")));
             }});
}

}  // namespace wrenly::agent_settings
