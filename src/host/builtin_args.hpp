#pragma once
// The page's built-in calls as typed values: each built-in's argument table and the reading of
// its decoded arguments, with the refusal texts the page sees. Nothing here reaches the window
// system, so it runs (and is fuzzed) without a display.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json_args.hpp"

namespace wrenly::host {

struct FileFilterSpec {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, matched without regard to case
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;  // a folder to start in, or a file to preselect
  std::vector<FileFilterSpec> filters;
};

struct ListenCall {
  std::string event;
  std::uint64_t handler = 0;
};

struct UnlistenCall {
  std::string event;
  std::uint64_t event_id = 0;
};

enum class WindowAction { Minimize, ToggleMaximize, Hide, StartDragging };

struct WindowCall {
  WindowAction action = WindowAction::Minimize;
  std::string label;  // "main" when the page names none
};

struct OpenDialogCall {
  OpenDialogOptions options;  // the defaults when the page sends none
};

struct OpenUrlCall {
  std::string url;
};

using BuiltinCall = std::variant<ListenCall, UnlistenCall, WindowCall, OpenDialogCall, OpenUrlCall>;

struct BuiltinSpec {
  std::vector<support::args::ArgSpec> args;
  // Turns arguments decoded by `args` into the call, or answers the refusal text.
  std::expected<BuiltinCall, std::string> (*read)(const support::args::Args& args) = nullptr;
};

// The built-in of that name, or null when there is none.
const BuiltinSpec* find_builtin(std::string_view name);

// Every built-in's name, sorted.
std::vector<std::string> builtin_names();

// Decodes the arguments by the built-in's table and reads them into its call: a decoding failure
// answers the argument's rejection text, a bad value the built-in's own refusal.
std::expected<BuiltinCall, std::string> decode_builtin(std::string_view name, const BuiltinSpec& spec,
                                                       const support::args::Payload& payload);

// Input quoted in a refusal is cut to this many code points, with an ellipsis.
inline constexpr std::size_t kQuotedInputChars = 200;

}  // namespace wrenly::host
