/*
 * Moves the window named "main" between its four modes and answers the page's window commands. A
 * change goes through apply_window_mode, which records the mode in the shared WindowRuntimeState,
 * leaves fullscreen, runs the steps of the new mode in order and emits an event. show_wrenly and
 * toggle_wrenly take the same path but drop its errors, while set_window_mode hands them back.
 * fit_window_to_content later reads the recorded mode and the user_resized flag to decide whether
 * content may resize the window. A missing main window counts as nothing to do, not as an error.
 */
#include "core/window_manager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/app_handle.hpp"
#include "host/command_table.hpp"

namespace wrenly::window_manager {
namespace {

constexpr const char* kMain = "main";

WindowRuntimeState& runtime(host::AppHandle& app) { return app.states().get<WindowRuntimeState>(); }

// Runs the steps in order; the first failure ends the run and is returned.
template <class... Steps>
host::Result<void> in_order(Steps&&... steps) {
  // The && fold stops calling steps once one has failed, so result still holds that step's error
  // at the end.
  host::Result<void> result;
  (void)((result = steps(), result.has_value()) && ...);
  return result;
}

// Nearest integer, halves away from zero, as a 32-bit position.
std::int32_t to_position(double v) {
  double r = std::round(v);
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  // The negated comparison also catches NaN, for which r >= lo is false; casting NaN or an
  // out-of-range double to an integer is undefined behaviour.
  if (!(r >= lo)) return std::numeric_limits<std::int32_t>::min();
  if (r > hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// The window's monitor, else the primary one; a failure to tell counts as none.
std::optional<host::Monitor> window_monitor(host::Window& window) {
  if (auto current = window.current_monitor(); current && *current) return *current;
  if (auto primary = window.primary_monitor(); primary && *primary) return *primary;
  return std::nullopt;
}

bool holds(const host::Monitor& m, double x, double y) {
  // Left and top edges are inside, right and bottom ones outside, so neighbours do not both claim
  // a point: on a monitor at x 0 with width 1920, 1919.5 is inside and 1920 is not.
  return x >= m.position.x && x < static_cast<double>(m.position.x) + m.size.width && y >= m.position.y &&
         y < static_cast<double>(m.position.y) + m.size.height;
}

// The monitor under the anchor, else the window's own.
std::optional<host::Monitor> anchor_monitor(host::Window& window, const TrayAnchor& anchor) {
  if (auto all = window.available_monitors())
    for (const auto& m : *all)
      if (holds(m, anchor.x, anchor.y)) return m;
  return window_monitor(window);
}

// Folds a missing anchor and one at the origin corner into the same nullopt: (0, 0) is dropped,
// while (1500, 0) is kept.
std::optional<TrayAnchor> usable(const std::optional<TrayAnchor>& anchor) {
  if (anchor && anchor->present()) return anchor;
  return std::nullopt;
}

// The order matters: the size is set before the place because the panel positioning reads the
// outer size to compute its coordinates. A step that fails leaves the later ones undone, so a
// window can end up with new decorations but its old size and place.
host::Result<void> mode_steps(host::Window& w, WindowMode mode, const std::optional<TrayAnchor>& anchor) {
  auto decorated = [&] { return w.set_decorations(true); };
  auto resizable = [&] { return w.set_resizable(true); };
  auto above = [&] { return w.set_always_on_top(true); };
  auto not_above = [&] { return w.set_always_on_top(false); };
  auto limits = [&] { return apply_min_max_size(w); };
  switch (mode) {
    case WindowMode::Panel:
      return in_order(decorated, resizable, above, limits, [&] { return w.set_size(kPanelSize); },
                      [&] { return position_panel(w, anchor); });
    case WindowMode::Floating:
      return in_order(decorated, resizable, above, limits, [&] { return w.set_size(kLargeSize); },
                      [&] { return anchor ? position_panel_near_tray(w, *anchor) : w.center(); });
    case WindowMode::Windowed:
      return in_order(decorated, resizable, not_above, limits, [&] { return w.set_size(kLargeSize); },
                      [&] { return w.center(); });
    case WindowMode::Fullscreen:
      // Lifts the kMaxSize limit left by an earlier mode before going fullscreen, since it could
      // hold the window below the size of a larger screen; the other modes set it again.
      return in_order(not_above, [&] { return w.set_max_size(std::nullopt); }, decorated, resizable,
                      [&] { return w.set_fullscreen(true); });
  }
  return {};
}

}  // namespace

const char* mode_name(WindowMode mode) {
  switch (mode) {
    case WindowMode::Panel: return "panel";
    case WindowMode::Floating: return "floating";
    case WindowMode::Windowed: return "windowed";
    case WindowMode::Fullscreen: return "fullscreen";
  }
  return "panel";
}

// Matching is case-sensitive and unknown text is no error: "Fullscreen" with a capital gives
// Panel.
WindowMode mode_from_text(std::string_view text) {
  if (text == "fullscreen") return WindowMode::Fullscreen;
  if (text == "floating") return WindowMode::Floating;
  if (text == "windowed") return WindowMode::Windowed;
  return WindowMode::Panel;
}

std::optional<host::PhysicalSize> nominal_size(WindowMode mode) {
  switch (mode) {
    case WindowMode::Panel: return kPanelSize;
    case WindowMode::Floating:
    case WindowMode::Windowed: return kLargeSize;
    case WindowMode::Fullscreen: return std::nullopt;
  }
  return std::nullopt;
}

// The state is recorded before the window is touched, so after a failed step the new mode stays
// recorded although no event was emitted. Clearing user_resized lets later content fits resize the
// window again. Without a main window the mode is returned with nothing recorded.
host::Result<WindowMode> apply_window_mode(host::AppHandle& app, WindowMode mode, std::optional<TrayAnchor> anchor) {
  host::Window* w = app.window(kMain);
  if (!w) return mode;
  auto& state = runtime(app);
  (void)state.user_resized.set(false);
  (void)state.mode.set(mode);
  (void)state.fullscreen_seen.set(false);

  // Fullscreen is left first so that the size and place steps act on an ordinary window.
  auto fullscreen = w->is_fullscreen();
  if (!fullscreen) return std::unexpected(fullscreen.error());
  if (*fullscreen)
    if (auto left = w->set_fullscreen(false); !left) return std::unexpected(left.error());

  if (auto steps = mode_steps(*w, mode, usable(anchor)); !steps) return std::unexpected(steps.error());

  sync_platform_shell(app, mode);
  app.emit("window-mode-changed", mode_name(mode));
  return mode;
}

host::Result<void> apply_min_max_size(host::Window& window) {
  return in_order([&] { return window.set_min_size(kMinSize); }, [&] { return window.set_max_size(kMaxSize); });
}

void sync_platform_shell(host::AppHandle& app, WindowMode mode) {
  if (mode != WindowMode::Windowed) return;
  host::Window* w = app.window(kMain);
  if (!w) return;
  (void)w->show();
  (void)w->set_focus();
}

host::Result<void> position_panel(host::Window& window, std::optional<TrayAnchor> anchor) {
  if (auto a = usable(anchor)) return position_panel_near_tray(window, *a);
  return position_panel_default(window);
}

host::Result<void> position_panel_default(host::Window& window) {
  auto monitor = window_monitor(window);
  if (!monitor) return window.center();
  auto size = window.outer_size();
  if (!size) return std::unexpected(size.error());
  // Keeps 12 px free on the right, but at least 8 px on the left: a 600 px window on a 1920 px
  // monitor gets 1920 - 600 - 12 = 1308, and on a 610 px monitor -2 is raised to 8.
  double x = std::max(static_cast<double>(monitor->size.width) - static_cast<double>(size->width) - 12.0, 8.0);
  return window.set_position({to_position(monitor->position.x + x), to_position(monitor->position.y + 8.0)});
}

host::Result<void> position_panel_near_tray(host::Window& window, const TrayAnchor& anchor) {
  auto monitor = anchor_monitor(window, anchor);
  if (!monitor) return {};
  auto size = window.outer_size();
  if (!size) return std::unexpected(size.error());
  double w = size->width;
  double origin_x = monitor->position.x, origin_y = monitor->position.y;
  // In the monitor's own coordinates; the upper bound is applied last.
  double x = (anchor.x - origin_x) + anchor.width * 0.5 - w / 2.0;
  // An anchor at x 1800, 22 wide, on a 1920 px monitor at origin 0 gives a 600 px window 1800 + 11
  // - 300 = 1511, which the upper bound cuts to 1312. That bound beats the left margin when space
  // is short: on a 610 px monitor x ends at 2.
  x = std::max(x, 8.0);
  x = std::min(x, static_cast<double>(monitor->size.width) - w - 8.0);
  double y = std::max((anchor.y - origin_y) + anchor.height + 4.0, 0.0);
  return window.set_position({to_position(origin_x + x), to_position(origin_y + y)});
}

void show_wrenly(host::AppHandle& app, WindowMode mode, std::optional<TrayAnchor> anchor) {
  host::Window* w = app.window(kMain);
  if (!w) return;
  (void)apply_window_mode(app, mode, anchor);
  // The mode's steps may have stopped before set_size and their error was dropped, so a differing
  // outer size gets another attempt here.
  if (auto nominal = nominal_size(mode)) {
    auto size = w->outer_size();
    if (size && *size != *nominal) (void)w->set_size(*nominal);
  }
  (void)w->show();
  (void)w->set_focus();
  app.emit("window-fit-requested", true);
}

void toggle_wrenly(host::AppHandle& app, std::optional<TrayAnchor> anchor) {
  host::Window* w = app.window(kMain);
  if (!w) return;
  auto visible = w->is_visible();
  if (visible && *visible) {
    (void)w->hide();
    return;
  }
  // Opening by toggle selects Panel, whatever mode was recorded before the window was hidden.
  show_wrenly(app, WindowMode::Panel, anchor);
}

void hide_main_window(host::AppHandle& app) {
  if (host::Window* w = app.window(kMain)) (void)w->hide();
}

host::Result<std::string> set_window_mode(host::AppHandle& app, const std::string& mode) {
  // The page never has a usable tray anchor: the panel goes to its corner, a floating window
  // to the centre.
  auto applied = apply_window_mode(app, mode_from_text(mode), std::nullopt);
  if (!applied) return std::unexpected(applied.error());
  return mode;
}

std::string get_window_mode(host::AppHandle& app) {
  auto mode = runtime(app).mode.get();
  return mode_name(mode.value_or(WindowMode::Panel));
}

host::Result<void> fit_window_to_content(host::AppHandle& app, std::uint32_t content_width,
                                         std::uint32_t content_height, bool force) {
  host::Window* w = app.window(kMain);
  if (!w) return {};
  if (auto fullscreen = w->is_fullscreen(); fullscreen && *fullscreen) return {};
  auto& state = runtime(app);
  // Covers a window whose fullscreen query failed or does not report fullscreen yet. force does
  // not override this check, unlike the next one.
  if (state.mode.get().value_or(WindowMode::Panel) == WindowMode::Fullscreen) return {};
  if (state.user_resized.get().value_or(false) && !force) return {};

  auto saturating_add = [](std::uint32_t a, std::uint32_t b) {
    std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
  };
  // Content of 700 x 300 becomes 716 x 344, then 716 x 420 after the clamp. A sum that wrapped
  // around would turn a huge width into a tiny one, hence the saturating addition.
  host::PhysicalSize target{std::clamp(saturating_add(content_width, 16), kMinSize.width, kMaxSize.width),
                            std::clamp(saturating_add(content_height, 44), kMinSize.height, kMaxSize.height)};
  // Only grows: compared with the size it sets, the inner one, so a second call with the same
  // content changes nothing.
  if (!force) {
    if (auto inner = w->inner_size()) {
      target.width = std::max(target.width, inner->width);
      target.height = std::max(target.height, inner->height);
    }
  }
  if (auto sized = w->set_size(target); !sized) return sized;
  // The panel sits against the right edge, so a new width needs a new x; other modes keep their
  // position.
  if (state.mode.get().value_or(WindowMode::Panel) == WindowMode::Panel) return position_panel_default(*w);
  return {};
}

// Blocks unforced fits until the next apply_window_mode clears the flag.
void mark_window_user_resized(host::AppHandle& app) { (void)runtime(app).user_resized.set(true); }

// The names read in each handler must match those declared in its args. An omitted "force" counts
// as false, and commands without a result answer null.
void register_commands(host::CommandTable& table) {
  namespace a = support::args;
  table.add({.name = "set_window_mode",
             .lane = host::Lane::Command,
             .args = {a::text("mode"), a::opt_flag("anchorTray")},
             .injected = {"app"},
             .handler = [](host::AppHandle& app, const a::Args& args) -> host::CommandResult {
               auto applied = set_window_mode(app, args.text("mode"));
               if (!applied) return std::unexpected(applied.error());
               return *applied;
             }});
  table.add({.name = "get_window_mode",
             .lane = host::Lane::Command,
             .args = {},
             .injected = {"WindowRuntimeState"},
             .handler = [](host::AppHandle& app, const a::Args&) -> host::CommandResult {
               return get_window_mode(app);
             }});
  table.add({.name = "fit_window_to_content",
             .lane = host::Lane::Command,
             .args = {a::u32("contentWidth"), a::u32("contentHeight"), a::opt_flag("force")},
             .injected = {"app", "WindowRuntimeState"},
             .handler = [](host::AppHandle& app, const a::Args& args) -> host::CommandResult {
               auto fitted = fit_window_to_content(app, args.u32("contentWidth"), args.u32("contentHeight"),
                                                   args.opt_flag("force").value_or(false));
               if (!fitted) return std::unexpected(fitted.error());
               return nullptr;
             }});
  table.add({.name = "mark_window_user_resized",
             .lane = host::Lane::Command,
             .args = {},
             .injected = {"WindowRuntimeState"},
             .handler = [](host::AppHandle& app, const a::Args&) -> host::CommandResult {
               mark_window_user_resized(app);
               return nullptr;
             }});
}

}  // namespace wrenly::window_manager
