#pragma once
// Hexadecimal digits, shared by every encoder and decoder.
namespace wrenly::support::hex {

inline constexpr char kLowerDigits[] = "0123456789abcdef";

// The value of one hexadecimal digit in either case, or -1.
constexpr int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace wrenly::support::hex
