#pragma once
// The user's desktop as the agent sees it: the active window and the clipboard text, read
// through outside programs (xdotool, wl-paste, xclip), each killed past a short time limit.
#include <chrono>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace wrenly::host { class CommandTable; }

namespace wrenly::context {

inline constexpr std::chrono::milliseconds kToolTimeLimit{3000};

inline constexpr const char* kNoClipboardTool = "No clipboard utility found (wl-paste or xclip)";
inline constexpr const char* kFallbackAppName = "Active Linux App";
inline constexpr const char* kFallbackWindowTitle = "Active Linux Window";

struct ActiveWindowInfo {
  std::string app_name;
  std::string os = "linux";
  std::string window_title;
};

// Keys app_name, os, window_title.
nlohmann::ordered_json to_json(const ActiveWindowInfo& info);

// Never fails: a missing xdotool gives the fallback texts, a failing one empty texts.
ActiveWindowInfo get_active_window();

// wl-paste when it prints something, else xclip; kNoClipboardTool when neither can start.
std::expected<std::string, std::string> get_clipboard_text();

// get_active_window, get_clipboard_text.
void register_commands(host::CommandTable& table);

}  // namespace wrenly::context
