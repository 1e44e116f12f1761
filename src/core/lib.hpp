#pragma once
// Start-up and assembly of the application.
#include <functional>
#include <optional>

#include "core/app_states.hpp"
#include "gates/agent_settings.hpp"
#include "host/app.hpp"

namespace wrenly::lib {

// Registers the managed states in their fixed order; a duplicate type is an error.
std::expected<void, std::string> register_states(host::StateRegistry& states,
                                                agent_settings::AgentSettings settings_defaults);

// Adds every module's commands to the table.
void register_commands(host::CommandTable& table);

// Exit guard: lets an exit through only after Quit; otherwise refuses it and hides "main".
void handle_run_event(host::AppHandle& app, const host::RunEvent& event);

// Close requests of "main" only hide it; a window taken out of fullscreen by the desktop becomes
// a floating window.
void handle_window_event(host::AppHandle& app, host::Window& window, const host::WindowEvent& event);

// A window's web process ended unasked and the page was loaded again: one error-log entry.
void handle_page_process_ended(host::AppHandle& app, std::string_view window_label, std::string_view reason);

// One activation of an item of the application menu or the tray menu.
void handle_menu_event(host::AppHandle& app, std::string_view id);

// Reads the .env files, moves the key variables out of the environment into memory, then routes
// file dialogs through the desktop portal. Runs before any thread starts: setenv must not race
// a reader.
void prepare_process_environment();

// The start-up services the setup step calls; replaceable for tests.
struct SetupServices {
  // Removes what writers killed mid-write left in the program's data folder.
  std::function<void(host::AppHandle&)> clean_data_folder;
  std::function<void(host::AppHandle&)> init_knowledge;
  std::function<void(host::AppHandle&)> init_settings;
};
SetupServices default_setup_services();

// The one-time start-up work on the main thread once "main" exists: knowledge folder, settings,
// global shortcut, application menu, tray icon, and the hidden window laid out as a panel. Only
// a menu or the tray icon that cannot be made is an error.
std::expected<void, std::string> setup_application(host::AppHandle& app,
                                                   const SetupServices& services = default_setup_services());

// Runs the program; returns its exit status.
int run(int argc, char** argv);

}  // namespace wrenly::lib
