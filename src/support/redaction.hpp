#pragma once
// Keeping a secret out of text that came from outside: a server may echo a request's
// Authorization header back, as it was or inside a JSON string with any of its characters
// escaped ("\u0042earer", "\u0073\u006b-...").
#include <string>
#include <string_view>

namespace wrenly::support {

inline constexpr std::string_view kRedacted = "***";

// Replaces with kRedacted every stretch of `text` that is `secret` or that a JSON string
// decoder would read as `secret`. An empty secret changes nothing.
void redact_secret(std::string& text, std::string_view secret);

}  // namespace wrenly::support
