#pragma once
// The picture of the tray icon, distinct from the window icon.
#include <cstddef>
#include <cstdint>
#include <span>

namespace wrenly::config {

inline constexpr std::size_t kTrayIconSide = 32;
inline constexpr std::size_t kTrayIconBytes = kTrayIconSide * kTrayIconSide * 4;

// 32x32 RGBA pixels (straight alpha), rows top to bottom, in read-only data.
std::span<const std::uint8_t, kTrayIconBytes> tray_icon();

}  // namespace wrenly::config
