/*
 * Builds menu items as plain data, turns accelerator text into modifier bits plus a key name, and
 * checks a menu tree. parse_accelerator splits its text at '+' and looks up the last token with
 * key_of, the ones before it with modifier_of. validate_items walks submenus recursively and puts
 * the accelerator of an Item through that same parser. The first failure ends the work and comes
 * back as text.
 */
#include "host/menu.hpp"

#include <array>
#include <utility>

namespace wrenly::host {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Names compare without regard to ASCII case. "CmdOrCtrl" gives kControl, while plain "Cmd" gives
// kSuper. An empty token matches nothing, so "Ctrl++A" fails on its middle token.
std::optional<unsigned> modifier_of(std::string_view token) {
  static constexpr std::array<std::pair<std::string_view, unsigned>, 11> kNames{{
      {"cmdorctrl", kControl},
      {"commandorcontrol", kControl},
      {"ctrl", kControl},
      {"control", kControl},
      {"shift", kShift},
      {"alt", kAlt},
      {"option", kAlt},
      {"super", kSuper},
      {"meta", kSuper},
      {"cmd", kSuper},
      {"command", kSuper},
  }};
  std::string name = lower(token);
  for (const auto& [n, bit] : kNames)
    if (n == name) return bit;
  return std::nullopt;
}

// A one-character token is settled in the first branch and never reaches the named keys. "Q" and
// "q" both give "q"; an upper-case letter does not add kShift.
std::optional<std::string> key_of(std::string_view token) {
  if (token.size() == 1) {
    char c = token[0];
    if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return std::string(1, c);
    static constexpr std::array<std::pair<char, std::string_view>, 12> kPunct{{
        {',', "comma"}, {'.', "period"}, {'-', "minus"}, {'=', "equal"}, {'/', "slash"},
        {'\\', "backslash"}, {';', "semicolon"}, {'\'', "apostrophe"}, {'[', "bracketleft"},
        {']', "bracketright"}, {'`', "grave"}, {'+', "plus"},
    }};
    for (const auto& [p, name] : kPunct)
      if (p == c) return std::string(name);
    return std::nullopt;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kNamed{{
      {"space", "space"},       {"comma", "comma"},         {"period", "period"},
      {"minus", "minus"},       {"plus", "plus"},           {"equal", "equal"},
      {"slash", "slash"},       {"backslash", "backslash"}, {"semicolon", "semicolon"},
      {"quote", "apostrophe"},  {"tab", "Tab"},             {"enter", "Return"},
      {"return", "Return"},     {"escape", "Escape"},       {"esc", "Escape"},
      {"backspace", "BackSpace"}, {"delete", "Delete"},     {"insert", "Insert"},
      {"home", "Home"},         {"end", "End"},             {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"}, {"up", "Up"},              {"down", "Down"},
      {"left", "Left"},         {"right", "Right"},         {"arrowup", "Up"},
      {"arrowdown", "Down"},    {"arrowleft", "Left"},      {"arrowright", "Right"},
  }};
  std::string name = lower(token);
  for (const auto& [n, key] : kNamed)
    if (n == name) return std::string(key);
  // Function keys: "F5" is lowered to "f5", read as 5 and returned as "F5", and "f05" gives the
  // same. "F0" and "F25" are out of range and end as unknown keys. The length limit keeps the
  // number to two digits.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  return std::nullopt;
}

std::expected<void, std::string> validate_items(const Menu& items, bool top_level_submenus) {
  for (const auto& item : items) {
    if (top_level_submenus && item.kind != MenuItem::Kind::Submenu)
      return std::unexpected(std::string("the top level of an application menu holds only submenus"));
    switch (item.kind) {
      case MenuItem::Kind::Item:
        if (item.id.empty()) return std::unexpected("the menu item \"" + item.text + "\" has no id");
        if (item.accelerator)
          if (auto a = parse_accelerator(*item.accelerator); !a) return std::unexpected(a.error());
        break;
      case MenuItem::Kind::Submenu:
        if (item.text.empty()) return std::unexpected(std::string("a submenu has no text"));
        // Passing false lifts the submenus-only rule below the top level, so nested lists may mix
        // kinds. An error from any depth is handed up unchanged.
        if (auto r = validate_items(item.children, false); !r) return r;
        break;
      case MenuItem::Kind::About:
        // standard(Kind::About) leaves about unset, so such an item is refused here; about_item is
        // the factory that fills it.
        if (!item.about) return std::unexpected(std::string("an About item has no metadata"));
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace

MenuItem MenuItem::item(std::string id, std::string text, std::optional<std::string> accelerator) {
  MenuItem m;
  m.kind = Kind::Item;
  m.id = std::move(id);
  m.text = std::move(text);
  m.accelerator = std::move(accelerator);
  return m;
}

MenuItem MenuItem::separator() {
  MenuItem m;
  m.kind = Kind::Separator;
  return m;
}

MenuItem MenuItem::submenu(std::string text, std::vector<MenuItem> children) {
  MenuItem m;
  m.kind = Kind::Submenu;
  m.text = std::move(text);
  m.children = std::move(children);
  return m;
}

MenuItem MenuItem::standard(Kind kind) {
  MenuItem m;
  m.kind = kind;
  return m;
}

MenuItem MenuItem::about_item(std::string text, AboutMetadata metadata) {
  MenuItem m;
  m.kind = Kind::About;
  m.text = std::move(text);
  m.about = std::move(metadata);
  return m;
}

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  auto fail = [&](std::string_view reason) {
    return std::unexpected("invalid accelerator `" + std::string(text) + "`: " + std::string(reason));
  };
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      // The tail is pushed even when it is empty, so tokens holds at least one entry and back() is
      // valid below. Empty text and "Ctrl+" both end in an empty token and fail with "no key".
      tokens.push_back(text.substr(start));
      break;
    }
    tokens.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  // "Ctrl++" names the plus key: the split leaves two empty tokens at the end.
  if (tokens.size() >= 3 && tokens.back().empty() && tokens[tokens.size() - 2].empty()) {
    // For "Ctrl++" the tokens "Ctrl", "", "" become "Ctrl", "+". A lone "+" gives just two tokens,
    // so it is not rewritten and fails on an empty modifier; the name "plus" works there.
    tokens.pop_back();
    tokens.back() = "+";
  }
  Accelerator out;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto bit = modifier_of(tokens[i]);
    if (!bit) return fail("unknown modifier \"" + std::string(tokens[i]) + "\"");
    // Bits are or-ed together, so a repeated modifier such as "Ctrl+Control+A" changes nothing.
    out.modifiers |= *bit;
  }
  if (tokens.back().empty()) return fail("no key");
  auto key = key_of(tokens.back());
  if (!key) return fail("unknown key \"" + std::string(tokens.back()) + "\"");
  out.key = *key;
  return out;
}

std::expected<void, std::string> validate_menu(const Menu& menu, bool top_level_submenus) {
  return validate_items(menu, top_level_submenus);
}

}  // namespace wrenly::host
