/*
 * Takes a screenshot, clicks and types on a Linux desktop, and offers these actions as host
 * commands. Each action walks a list of routes and stops at the first that works. Screenshots go
 * through outside tools that write one fixed file in the app's cache directory. Clicks and typing
 * try libxdo in process, then outside programs; every attempt is reduced to a Route value, and
 * only NothingSent lets the next route run, so input is not delivered twice. Error texts collect
 * the reason of each route that was tried.
 */
#include "shell/automation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "support/subprocess.hpp"
#include "support/unicode.hpp"
#include "support/xdo_input.hpp"

namespace wrenly::automation {
namespace {

namespace stdfs = std::filesystem;
namespace subprocess = support::subprocess;

constexpr std::chrono::milliseconds kClickTimeLimit{20000};

// Typing takes time per character (xdotool waits 12 ms between keys).
std::chrono::milliseconds typing_time_limit(std::string_view text) {
  // The size is in bytes, so a multi-byte character earns more than 50 ms. A text of 1000 bytes
  // gets 20000 + 50 * 1000 = 70000 ms.
  return std::chrono::milliseconds(20000) + std::chrono::milliseconds(50) * text.size();
}

// mkdir -p; the folders it creates are private (0700). The error is the system's text.
std::expected<void, std::string> make_private_dirs(const stdfs::path& dir) {
  // Grows by one component a turn: for "/a/b" it is "/", then "/a", then "/a/b", so a parent
  // exists before its child is made.
  stdfs::path current;
  for (const auto& part : dir) {
    current /= part;
    // The root needs no mkdir, and a trailing slash yields an empty last part.
    if (part.empty() || part == current.root_path()) continue;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    // Saved at once, because the stat below may overwrite errno.
    int err = errno;
    struct stat st;
    // stat follows links, so a symbolic link to a directory is accepted. A directory that already
    // exists keeps its mode.
    if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // EEXIST here means something other than a usable directory holds the name, so it is reported
    // as ENOTDIR.
    return std::unexpected(std::string(std::strerror(err == EEXIST ? ENOTDIR : err)));
  }
  return {};
}

bool fresh_capture(const stdfs::path& target) {
  struct stat st;
  // lstat does not follow links, so a symbolic link at the target does not count as a capture;
  // neither does an empty file.
  return ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// How a route ended: done, failed before sending any input, or failed after it may have.
enum class Route { Done, NothingSent, MaybeSent };

struct RouteResult {
  Route route;
  std::string reason;
};

std::string describe(const std::expected<subprocess::Outcome, int>& r) {
  if (!r) return fmt::format("cannot be started: {}", std::strerror(r.error()));
  // Tested before the exit fields, so a run stopped at the limit reads as a timeout and not as a
  // signal or status.
  if (r->timed_out) return "timed out";
  if (r->exited) return fmt::format("exit status {}", r->exit_code);
  return fmt::format("ended by signal {}", r->signal);
}

// A fallback program: one that cannot start or exits with a failure status sent nothing (its
// failures come before any input); one killed at the time limit may have.
RouteResult run_route(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  auto r = subprocess::run(argv, {.time_limit = limit});
  if (r && r->success()) return {Route::Done, {}};
  // A program that never started leaves r without a value, which gives NothingSent. A timeout or
  // death by signal leaves open how far it got, which gives MaybeSent.
  bool maybe_sent = r && (r->timed_out || !r->exited);
  return {maybe_sent ? Route::MaybeSent : Route::NothingSent, describe(r)};
}

RouteResult xdo_click(int x, int y) {
  auto session = support::xdo::Session::open();
  if (!session) return {Route::NothingSent, session.error()};
  // No button has been pressed yet, so a failed move still leaves the fallback free to run.
  if (auto moved = session->move_pointer(x, y); !moved) return {Route::NothingSent, moved.error()};
  if (auto clicked = session->click(1); !clicked) return {Route::MaybeSent, clicked.error()};
  return {Route::Done, {}};
}

RouteResult xdo_type(std::string_view text) {
  auto session = support::xdo::Session::open();
  if (!session) return {Route::NothingSent, session.error()};
  // Typing can fail partway through the text, so from here on a failure counts as MaybeSent.
  if (auto typed = session->type(text); !typed) return {Route::MaybeSent, typed.error()};
  return {Route::Done, {}};
}

}  // namespace

std::expected<std::string, std::string> capture_screen(host::AppHandle& app) {
  auto dir = app.app_cache_dir();
  if (!dir) return std::unexpected(fmt::format("Failed to get app cache directory: {}", dir.error()));
  if (auto made = make_private_dirs(*dir); !made)
    return std::unexpected(fmt::format("Failed to create cache directory: {}", made.error()));
  const stdfs::path target = *dir / kScreenshotFile;
  // Only the returned text is made valid UTF-8; the tools and the file calls use the path's native
  // bytes.
  const std::string text = support::unicode::lossy_utf8(target.native());
  const std::vector<std::vector<std::string>> tools = {
      {"grim", target.native()},
      {"gnome-screenshot", "-f", target.native()},
      {"import", "-window", "root", target.native()},
  };
  // Tried in order, each starting with no file at the target. A tool that cannot start, fails,
  // runs out of time or leaves no usable file gives way to the next. The limit applies per tool,
  // so three timeouts add up to about 60 seconds.
  for (const auto& argv : tools) {
    // A file left by an earlier capture must never pass for this one.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) break;
    auto r = subprocess::run(argv, {.time_limit = kCaptureTimeLimit});
    if (r && r->success() && fresh_capture(target)) {
      ::chmod(target.c_str(), 0600);
      return text;
    }
  }
  return std::unexpected(std::string(kNoScreenshotTool));
}

std::expected<void, std::string> simulate_click(int x, int y) {
  auto layer = xdo_click(x, y);
  if (layer.route == Route::Done) return {};
  if (layer.route == Route::MaybeSent)
    return std::unexpected(fmt::format(
        "Click failed through the input-simulation layer (libxdo: {}); the xdotool fallback was not tried "
        "because the button may already have been pressed.",
        layer.reason));
  // "--" keeps a negative coordinate from being read as an option.
  auto fallback = run_route({"xdotool", "mousemove", "--", std::to_string(x), std::to_string(y), "click", "1"},
                            kClickTimeLimit);
  // No route follows this one, so NothingSent and MaybeSent end in the same error.
  if (fallback.route == Route::Done) return {};
  return std::unexpected(fmt::format(
      "Click failed through the input-simulation layer (libxdo: {}) and through the xdotool fallback ({}).",
      layer.reason, fallback.reason));
}

std::expected<void, std::string> simulate_typing(std::string_view text) {
  auto layer = xdo_type(text);
  if (layer.route == Route::Done) return {};
  if (layer.route == Route::MaybeSent)
    return std::unexpected(fmt::format(
        "Typing failed through the input-simulation layer (libxdo: {}); the wtype and xdotool fallbacks were "
        "not tried because part of the text may already be typed.",
        layer.reason));
  // Computed once but granted to each program separately, so wtype running long takes nothing from
  // xdotool.
  const auto limit = typing_time_limit(text);
  // The "--" makes a text such as "-h" be typed instead of read as an option.
  auto wtype = run_route({"wtype", "--", std::string(text)}, limit);
  if (wtype.route == Route::Done) return {};
  if (wtype.route == Route::MaybeSent)
    return std::unexpected(fmt::format(
        "Typing failed through the input-simulation layer (libxdo: {}) and through wtype ({}); the xdotool "
        "fallback was not tried because part of the text may already be typed.",
        layer.reason, wtype.reason));
  // Reached only when both libxdo and wtype ended as NothingSent, so the whole text is still to be
  // typed.
  auto xdotool = run_route({"xdotool", "type", "--", std::string(text)}, limit);
  if (xdotool.route == Route::Done) return {};
  return std::unexpected(fmt::format(
      "Typing failed through the input-simulation layer (libxdo: {}) and through both fallbacks (wtype: {}; "
      "xdotool: {}).",
      layer.reason, wtype.reason, xdotool.reason));
}

// Each handler adapts one function above to the command table: an error text is passed on as the
// command's error, and a success without a value becomes JSON null.
void register_commands(host::CommandTable& table) {
  namespace a = support::args;
  table.add({.name = "capture_screen",
             .lane = host::Lane::Command,
             .args = {},
             .injected = {"app"},
             .handler = [](host::AppHandle& app, const a::Args&) -> host::CommandResult {
               auto path = capture_screen(app);
               if (!path) return std::unexpected(path.error());
               return nlohmann::ordered_json(*path);
             }});
  table.add({.name = "simulate_click",
             .lane = host::Lane::Command,
             .args = {a::i32("x"), a::i32("y")},
             .injected = {},
             .handler = [](host::AppHandle&, const a::Args& args) -> host::CommandResult {
               auto done = simulate_click(args.i32("x"), args.i32("y"));
               if (!done) return std::unexpected(done.error());
               return nullptr;
             }});
  table.add({.name = "simulate_typing",
             .lane = host::Lane::Command,
             .args = {a::borrowed_text("text")},
             .injected = {},
             .handler = [](host::AppHandle&, const a::Args& args) -> host::CommandResult {
               auto done = simulate_typing(args.text("text"));
               if (!done) return std::unexpected(done.error());
               return nullptr;
             }});
  // Answers true without asking the system anything.
  table.add({.name = "check_accessibility_permissions",
             .lane = host::Lane::Command,
             .args = {},
             .injected = {},
             .handler = [](host::AppHandle&, const a::Args&) -> host::CommandResult { return true; }});
  // There is nothing to request, so it succeeds at once with null.
  table.add({.name = "request_accessibility_permissions",
             .lane = host::Lane::Command,
             .args = {},
             .injected = {},
             .handler = [](host::AppHandle&, const a::Args&) -> host::CommandResult { return nullptr; }});
}

}  // namespace wrenly::automation
