#pragma once
// Start-up and assembly of the application.
#include <optional>

#include "agent_settings.hpp"
#include "host/app.hpp"
#include "support/guarded.hpp"
#include "window_manager.hpp"

namespace wrenly::lib {

// The tray icon's last anchor.
class AppTrayState : public support::Guarded<std::optional<window_manager::TrayAnchor>> {
public:
  using Guarded::Guarded;
};

// Whether an exit request may go ahead (set by Quit only).
class AppLifecycleState : public support::Guarded<bool> {
public:
  using Guarded::Guarded;
};

// Registers the managed states in their fixed order; a duplicate type is an error.
std::expected<void, std::string> register_states(host::StateRegistry& states,
                                                agent_settings::AgentSettings settings_defaults);

// Adds every module's commands to the table.
void register_commands(host::CommandTable& table);

// Exit guard: lets an exit through only after Quit; otherwise refuses it and hides "main".
void handle_run_event(host::AppHandle& app, const host::RunEvent& event);

// Close requests of "main" only hide it.
void handle_window_event(host::AppHandle& app, host::Window& window, const host::WindowEvent& event);

// Runs the program; returns its exit status.
int run(int argc, char** argv);

}  // namespace wrenly::lib
