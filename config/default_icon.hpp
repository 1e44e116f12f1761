#pragma once
// The icon given to every window without one of its own.
#include <cstddef>
#include <cstdint>
#include <span>

namespace wrenly::config {

inline constexpr std::size_t kDefaultIconSide = 32;
inline constexpr std::size_t kDefaultIconBytes = kDefaultIconSide * kDefaultIconSide * 4;

// 32x32 RGBA pixels (straight alpha), rows top to bottom, in read-only data.
std::span<const std::uint8_t, kDefaultIconBytes> default_window_icon();

}  // namespace wrenly::config
