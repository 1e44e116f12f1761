#include "core/lib.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "shell/agent_audit.hpp"
#include "shell/agent_fs.hpp"
#include "shell/agent_runtime.hpp"
#include "gates/agent_settings.hpp"
#include "chats/attachments.hpp"
#include "shell/automation.hpp"
#include "chats/chat_history.hpp"
#include "models/command_planner.hpp"
#include "config/app_config.hpp"
#include "shell/context.hpp"
#include "gates/env_config.hpp"
#include "core/error_log.hpp"
#include "gates/hitl_token.hpp"
#include "gates/keychain.hpp"
#include "chats/knowledge.hpp"
#include "models/llm.hpp"
#include "models/local_inference.hpp"
#include "core/menu_shell.hpp"
#include "gates/path_token.hpp"
#include "core/platform.hpp"
#include "gates/privilege.hpp"
#include "shell/shell_session.hpp"
#include "core/updater.hpp"
#include "core/window_manager.hpp"
#include "support/fsutil.hpp"
#include "support/undumpable.hpp"

namespace wrenly::lib {
namespace {

constexpr std::size_t kContextStack = 8u << 20;  // 8 MiB

// Builds the application context on its own thread with a large stack and waits for it.
// A thread that cannot start, and a building that fails, end the process.
config::AppContext build_context_on_thread() {
  struct Job {
    std::optional<config::AppContext> context;
    std::string failure;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  auto body = +[](void* p) -> void* {
    auto* job = static_cast<Job*>(p);
    pthread_setname_np(pthread_self(), "wrenly-context");
    try {
      auto built = config::build_context(host::embedded_assets());
      if (built)
        job->context.emplace(std::move(*built));
      else
        job->failure = built.error();
    } catch (const std::exception& e) {
      job->failure = e.what();
    } catch (...) {
      job->failure = "unknown failure";
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::fflush(nullptr);
    _exit(101);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated context panicked during creation: %s\n", job.failure.c_str());
    std::fflush(nullptr);
    _exit(101);
  }
  return std::move(*job.context);
}

host::ShellContext shell_context_of(const config::AppContext& ctx, const char* argv0) {
  host::ShellContext shell;
  shell.product_name = ctx.config.product_name;
  shell.version = ctx.config.version;
  shell.identifier = ctx.config.identifier;
  for (const auto& w : ctx.config.windows) {
    host::WindowSettings s;
    s.label = w.label;
    s.url = w.url;
    s.title = w.title;
    s.width = static_cast<int>(w.width);
    s.height = static_cast<int>(w.height);
    s.min_width = static_cast<int>(w.min_width);
    s.min_height = static_cast<int>(w.min_height);
    s.max_width = static_cast<int>(w.max_width);
    s.max_height = static_cast<int>(w.max_height);
    s.visible = w.visible;
    s.always_on_top = w.always_on_top;
    s.decorations = w.decorations;
    s.resizable = w.resizable;
    s.focus = w.focus;
    s.maximized = w.maximized;
    s.fullscreen = w.fullscreen;
    s.skip_taskbar = w.skip_taskbar;
    s.incognito = w.incognito;
    shell.windows.push_back(std::move(s));
  }
  shell.asset_scope = ctx.config.security.asset_scope;
  shell.assets = ctx.assets;
  shell.default_icon_rgba = ctx.default_icon;
  shell.permissions = ctx.permissions;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) exe = std::filesystem::absolute(argv0, ec);
  shell.resource_dir = config::resource_dir_for(exe.parent_path(), std::getenv("APPDIR"), ctx.config.product_name);
  return shell;
}

}  // namespace

std::expected<void, std::string> register_states(host::StateRegistry& states,
                                                agent_settings::AgentSettings settings_defaults) {
  auto all = {
      states.manage(std::make_shared<AppTrayState>()),
      states.manage(std::make_shared<AppLifecycleState>(false)),
      states.manage(std::make_shared<window_manager::WindowRuntimeState>()),
      states.manage(std::make_shared<shell_session::ShellSessionState>()),
      states.manage(std::make_shared<agent_settings::AgentSettingsState>(std::move(settings_defaults))),
      states.manage(std::make_shared<hitl_token::HitlTokenState>()),
      states.manage(std::make_shared<path_token::PathTokenState>()),
      states.manage(std::make_shared<local_inference::EmbeddedLlmState>()),
  };
  for (const auto& r : all)
    if (!r) return r;
  return {};
}

void register_commands(host::CommandTable& table) {
  agent_audit::register_commands(table);
  agent_fs::register_commands(table);
  agent_runtime::register_commands(table);
  agent_settings::register_commands(table);
  attachments::register_commands(table);
  automation::register_commands(table);
  chat_history::register_commands(table);
  command_planner::register_commands(table);
  context::register_commands(table);
  env_config::register_commands(table);
  error_log::register_commands(table);
  hitl_token::register_commands(table);
  keychain::register_commands(table);
  knowledge::register_commands(table);
  llm::register_commands(table);
  local_inference::register_commands(table);
  path_token::register_commands(table);
  platform::register_commands(table);
  privilege::register_commands(table);
  shell_session::register_commands(table);
  updater::register_commands(table);
  window_manager::register_commands(table);
}

void handle_run_event(host::AppHandle& app, const host::RunEvent& event) {
  if (event.kind != host::RunEvent::Kind::ExitRequested) return;
  auto allowed = app.states().get<AppLifecycleState>().get();
  if (allowed && *allowed) return;
  event.exit_prevented = true;
  window_manager::hide_main_window(app);
}

namespace {

// Follows the desktop when it takes a fullscreen window out of fullscreen: the window becomes
// floating. Only a window that did report fullscreen counts, not one still on its way in.
void follow_fullscreen_exit(host::AppHandle& app, host::Window& window) {
  using window_manager::WindowMode;
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen || *fullscreen) return;
  auto& state = app.states().get<window_manager::WindowRuntimeState>();
  if (!state.fullscreen_seen.get().value_or(false)) return;
  auto recorded = state.mode.get();
  if (!recorded || *recorded != WindowMode::Fullscreen) return;
  (void)state.mode.set(WindowMode::Floating);
  app.emit("window-mode-changed", window_manager::mode_name(WindowMode::Floating));
  (void)window_manager::apply_window_mode(app, WindowMode::Floating, std::nullopt);
}

}  // namespace

void handle_window_event(host::AppHandle& app, host::Window& window, const host::WindowEvent& event) {
  using Kind = host::WindowEvent::Kind;
  if (window.label() != "main") return;
  switch (event.kind) {
    case Kind::Resized:
      follow_fullscreen_exit(app, window);
      break;
    case Kind::FullscreenChanged:
      if (event.fullscreen)
        (void)app.states().get<window_manager::WindowRuntimeState>().fullscreen_seen.set(true);
      else
        follow_fullscreen_exit(app, window);
      break;
    case Kind::CloseRequested:
      event.close_prevented = true;
      (void)window.hide();
      break;
    default:
      break;
  }
}

void handle_page_process_ended(host::AppHandle& app, std::string_view window_label, std::string_view reason) {
  error_log::append_error_log(app, "internal",
                              "The page of window " + std::string(window_label) + " " + std::string(reason) +
                                  " and was loaded again.",
                              std::nullopt, std::string("web_view"));
}

void handle_menu_event(host::AppHandle& app, std::string_view id) {
  menu_shell::handle_menu_action(app, app.states().get<AppTrayState>(), id);
}

void prepare_process_environment() {
  env_config::load_dotenv_files();
  env_config::hold_key_variables();
  // After the .env files: a value from them does not win.
  ::setenv("GTK_USE_PORTAL", "1", 1);
}

SetupServices default_setup_services() {
  return {
      .clean_data_folder =
          [](host::AppHandle& app) {
            if (auto data = app.app_data_dir()) (void)support::fs::remove_orphaned_temp_files(*data / "wrenly");
          },
      .init_knowledge = [](host::AppHandle& app) { (void)knowledge::init_knowledge_store(app); },
      .init_settings =
          [](host::AppHandle& app) {
            agent_settings::init_agent_settings(app, app.states().get<agent_settings::AgentSettingsState>());
          },
  };
}

std::expected<void, std::string> setup_application(host::AppHandle& app, const SetupServices& services) {
  // The .env files and GTK_USE_PORTAL were handled before any thread started.
  if (services.clean_data_folder) services.clean_data_folder(app);
  if (services.init_knowledge) services.init_knowledge(app);
  if (services.init_settings) services.init_settings(app);

  // No shortcut when the combination is taken or the desktop has none: nothing to report.
  (void)app.register_global_shortcut(menu_shell::kGlobalShortcut);

  host::Menu menu = menu_shell::app_menu();
  if (auto valid = host::validate_menu(menu, true); !valid) return valid;
  if (auto installed = app.set_app_menu(menu); !installed) return installed;

  auto info = platform::get_platform_info();
  host::TrayIconSpec tray;
  tray.menu = menu_shell::tray_menu(info["trayRegionLabel"].get<std::string>());
  if (auto valid = host::validate_menu(tray.menu, false); !valid) return valid;
  tray.icon_rgba = menu_shell::tray_icon_rgba();
  tray.icon_size = 32;
  tray.tooltip = info["trayTooltip"].get<std::string>();
  tray.menu_on_left_click = platform::linux_session_type() == "wayland";
  tray.on_event = menu_shell::handle_tray_event;
  if (auto created = app.create_tray(std::move(tray)); !created) return created;

  (void)window_manager::apply_window_mode(app, window_manager::WindowMode::Panel, std::nullopt);
  return {};
}

int run(int argc, char** argv) {
  // First, before a key is read from the environment, a .env file or the Secret Service: the
  // agent's shell runs as the same user and must not read this process's memory or environment.
  if (auto closed = support::make_process_undumpable(); !closed)
    std::fprintf(stderr, "could not make the process undumpable: %s\n", closed.error().c_str());
  // The gate secrets live in this process only; a draw that fails here is tried again, and
  // reported, when a token is first issued or checked.
  (void)hitl_token::load_or_create_secret();
  (void)path_token::load_or_create_secret();

  // Before any thread starts: the settings defaults, then the .env files, then the portal switch
  // (a value from a .env file does not win).
  auto defaults = agent_settings::default_settings();
  prepare_process_environment();
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") automation = true;

  auto builder_ptr = std::make_unique<host::AppBuilder>();
  host::AppBuilder& builder = *builder_ptr;
  if (auto registered = register_states(builder.states, std::move(defaults)); !registered) {
    std::fprintf(stderr, "%s\n", registered.error().c_str());
    return 101;
  }
  register_commands(builder.commands);
  builder.on_global_shortcut = menu_shell::handle_global_shortcut;
  builder.on_menu_event = handle_menu_event;
  builder.on_window_event = handle_window_event;
  builder.on_run_event = handle_run_event;
  builder.on_page_process_ended = handle_page_process_ended;
  builder.setup = [](host::AppHandle& app) { return setup_application(app); };

  config::AppContext context = build_context_on_thread();
  try {
    return host::run_application(std::move(builder_ptr), shell_context_of(context, argv[0]), {.automation = automation});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running the application: %s\n", e.what());
    return 101;
  }
}

}  // namespace wrenly::lib
