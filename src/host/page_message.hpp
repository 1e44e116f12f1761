#pragma once
// What the page posts to the bridge: one call, {cmd, args}, as JSON text.
#include <expected>
#include <string>
#include <string_view>

#include "support/json_args.hpp"

namespace wrenly::host {

struct PageCall {
  std::string cmd;
  support::args::Payload payload;  // the "args" value; an empty object when absent
};

inline constexpr std::string_view kInvalidMessageText = "Invalid IPC message: expected {cmd, args}.";

// Deeper messages are refused before anything that recurses over them (the reader, the
// commands, the JSON writer) sees them. The page's own calls nest a few levels.
inline constexpr std::size_t kMaxMessageNesting = 128;
inline constexpr std::string_view kTooDeepText = "Invalid IPC message: nested deeper than 128 levels.";

// The call in a message's JSON text, or kInvalidMessageText (kTooDeepText).
std::expected<PageCall, std::string> parse_page_call(std::string_view json_text);

}  // namespace wrenly::host
