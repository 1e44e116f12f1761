#pragma once
// Splitting one fuzzer input into the pieces a target needs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace wrenly::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first `sep` (moved past it), or all that is left.
inline std::string_view take_until(std::string_view& rest, char sep) {
  auto at = rest.find(sep);
  std::string_view head = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return head;
}

// Stops the run with a readable reason; libFuzzer saves the input.
[[noreturn]] inline void fail(const char* why) {
  std::fprintf(stderr, "property broken: %s\n", why);
  __builtin_trap();
}

}  // namespace wrenly::fuzz
