#pragma once
// The wall clock as the program's records keep it.
#include <cstdint>

namespace wrenly::support {

// Whole seconds since the Unix epoch; 0 when the clock reads earlier than the epoch.
std::uint64_t unix_seconds();

}  // namespace wrenly::support
