/*
 * Checks how the session type is worked out from environment variables and how the platform report
 * follows from it. The variables belong to the whole process and are not put back, so each test
 * sets the ones it depends on.
 */
#include "core/platform.hpp"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace {

struct SessionCase {
  // nullopt stands for an unset variable, which set_or_unset keeps apart from one set to an empty
  // string.
  std::optional<const char*> session, wayland, display;
  const char* expected;
};

void set_or_unset(const char* name, std::optional<const char*> value) {
  if (value)
    setenv(name, *value, 1);
  else
    unsetenv(name);
}

class SessionType : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionType, FollowsTheEnvironment) {
  const auto& c = GetParam();
  set_or_unset("XDG_SESSION_TYPE", c.session);
  set_or_unset("WAYLAND_DISPLAY", c.wayland);
  set_or_unset("DISPLAY", c.display);
  EXPECT_EQ(wrenly::platform::linux_session_type(), c.expected);
  auto info = wrenly::platform::get_platform_info();
  bool wayland = std::string(c.expected) == "wayland";
  EXPECT_EQ(info["trayLeftClickOpensMenu"], wayland);
  EXPECT_EQ(info["linuxSessionType"], c.expected);
  EXPECT_EQ(info["trayTooltip"], wayland ? "Wrenly \u2014 left-click tray icon for menu (Wayland)"
                                         : "Wrenly \u2014 click to open from the system tray");
}

// A known session name wins over the display variables: "X11" beats wayland-0. Another name such
// as "tty" gives "unknown" even with both displays set. The display variables decide when no name
// is given, and also when the name is not valid UTF-8, as in the last row.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionType,
    ::testing::Values(SessionCase{"Wayland", std::nullopt, std::nullopt, "wayland"},
                      SessionCase{"WAYLAND", std::nullopt, ":0", "wayland"},
                      SessionCase{"X11", "wayland-0", std::nullopt, "x11"},
                      SessionCase{"tty", "wayland-0", ":0", "unknown"},
                      SessionCase{"", "", std::nullopt, "wayland"},
                      SessionCase{std::nullopt, std::nullopt, ":0", "x11"},
                      SessionCase{std::nullopt, std::nullopt, std::nullopt, "unknown"},
                      SessionCase{"\xff\xfe", std::nullopt, ":1", "x11"}));

TEST(PlatformInfo, KeysInTheirFixedOrder) {
  setenv("XDG_SESSION_TYPE", "x11", 1);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(wrenly::platform::get_platform_info().dump(),
            "{\"os\":\"linux\",\"trayRegionLabel\":\"System tray\",\"panelModeMenuLabel\":\"System Tray Panel\","
            "\"hideToTrayLabel\":\"Hide to System Tray\",\"trayTooltip\":\"Wrenly \u2014 click to open from the "
            "system tray\",\"usesOverlayTitlebar\":false,\"hideInAppTitlebarWhenWindowed\":true,"
            "\"supportsActiveWindowContext\":true,\"supportsClipboardContext\":true,"
            "\"supportsAccessibilitySettings\":false,\"linuxSessionType\":\"x11\",\"trayLeftClickOpensMenu\":false}");
}

}  // namespace
