#pragma once
// The two managed states owned by the application core.
#include <optional>

#include "core/window_manager.hpp"
#include "support/guarded.hpp"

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

}  // namespace wrenly::lib
