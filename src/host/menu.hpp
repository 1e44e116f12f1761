#pragma once
// A neutral description of menus, tray icons and global shortcuts. The backend turns it into
// widgets; modules build it as plain data.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::host {

// What the standard About item shows in its dialog.
struct AboutMetadata {
  std::string name;
  std::string version;
  std::optional<std::string> short_version;
  std::string copyright;  // the credit line
  std::optional<std::string> credits;
  std::vector<std::string> authors;
  std::optional<std::string> comments;
  std::optional<std::string> license;
  std::optional<std::string> website;
  std::optional<std::string> website_label;
  bool operator==(const AboutMetadata&) const = default;
};

struct MenuItem {
  enum class Kind { Item, Separator, Submenu, About, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize };
  Kind kind = Kind::Item;
  std::string id;                          // Item: delivered to the menu-event handler
  std::string text;                        // Item, Submenu, About
  bool enabled = true;
  std::optional<std::string> accelerator;  // Item: e.g. "CmdOrCtrl+Shift+Space"
  std::vector<MenuItem> children;          // Submenu
  std::optional<AboutMetadata> about;      // About

  static MenuItem item(std::string id, std::string text, std::optional<std::string> accelerator = std::nullopt);
  static MenuItem separator();
  static MenuItem submenu(std::string text, std::vector<MenuItem> children);
  static MenuItem standard(Kind kind);
  static MenuItem about_item(std::string text, AboutMetadata metadata);

  bool operator==(const MenuItem&) const = default;
};

using Menu = std::vector<MenuItem>;

// Modifier bits of an accelerator.
enum Modifier : unsigned { kControl = 1u << 0, kShift = 1u << 1, kAlt = 1u << 2, kSuper = 1u << 3 };

struct Accelerator {
  unsigned modifiers = 0;
  std::string key;  // a key name the toolkit knows: "q", "space", "comma", "F5"
  bool operator==(const Accelerator&) const = default;
};

// Parses "CmdOrCtrl+Shift+Space"-style text: modifiers joined by '+', then exactly one key.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// Checks that a menu can be built: items have ids, submenus have text, accelerators parse.
// `top_level_submenus`: an application menu holds only submenus at its top level.
std::expected<void, std::string> validate_menu(const Menu& menu, bool top_level_submenus);

// One tray-icon event. Positions are physical pixels of the desktop.
struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
  double x = 0, y = 0;
};

class AppHandle;

struct TrayIconSpec {
  std::span<const std::uint8_t> icon_rgba;  // straight alpha, rows top to bottom
  int icon_size = 32;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = false;
  std::function<void(AppHandle&, const TrayEvent&)> on_event;
};

enum class ShortcutState { Pressed, Released };

}  // namespace wrenly::host
