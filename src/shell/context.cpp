/*
 * Answers which window is active and what the clipboard holds by running small outside programs
 * and reading what they print. Everything goes through output_of, which separates a tool that
 * could not start from one that ran; that difference decides between fallback and real answer. No
 * state is kept, so each call starts the tools anew.
 */
#include "shell/context.hpp"

#include <optional>
#include <vector>

#include "host/command_table.hpp"
#include "support/subprocess.hpp"
#include "support/unicode.hpp"

namespace wrenly::context {
namespace {

namespace unicode = support::unicode;

// The tool's standard output decoded, or nothing when the tool could not be started. A tool
// that fails or is killed at the time limit still answers what it printed.
std::optional<std::string> output_of(const std::vector<std::string>& argv) {
  auto outcome = support::subprocess::run(argv, {.time_limit = kToolTimeLimit});
  // Exit status and timeout are deliberately not looked at here.
  if (!outcome) return std::nullopt;
  return unicode::lossy_utf8(outcome->out);
}

std::string xdotool_query(const char* what, const char* fallback) {
  auto out = output_of({"xdotool", "getactivewindow", what});
  if (!out) return fallback;
  // Trimming drops the newline that ends the tool's output.
  return std::string(unicode::trim(*out));
}

}  // namespace

nlohmann::ordered_json to_json(const ActiveWindowInfo& info) {
  return {{"app_name", info.app_name}, {"os", info.os}, {"window_title", info.window_title}};
}

ActiveWindowInfo get_active_window() {
  ActiveWindowInfo info;
  // Two separate xdotool runs, so a focus change in between can pair one window's class with
  // another's title.
  info.app_name = xdotool_query("getwindowclassname", kFallbackAppName);
  info.window_title = xdotool_query("getwindowname", kFallbackWindowTitle);
  return info;
}

std::expected<std::string, std::string> get_clipboard_text() {
  // Empty output moves on to xclip.
  if (auto wayland = output_of({"wl-paste"}); wayland && !wayland->empty()) return *wayland;
  // Empty output is accepted here, so an empty clipboard is a success with empty text.
  if (auto x11 = output_of({"xclip", "-o", "-selection", "clipboard"})) return *x11;
  return std::unexpected(std::string(kNoClipboardTool));
}

void register_commands(host::CommandTable& table) {
  table.add({.name = "get_active_window",
             .lane = host::Lane::Command,
             .args = {},
             .injected = {},
             .handler = [](host::AppHandle&, const support::args::Args&) -> host::CommandResult {
               return to_json(get_active_window());
             }});
  table.add({.name = "get_clipboard_text",
             .lane = host::Lane::Command,
             .args = {},
             .injected = {},
             .handler = [](host::AppHandle&, const support::args::Args&) -> host::CommandResult {
               auto text = get_clipboard_text();
               if (!text) return std::unexpected(text.error());
               return nlohmann::ordered_json(*text);
             }});
}

}  // namespace wrenly::context
