/*
 * Reads the system clock in whole seconds, clamping negative counts to 0 so the unsigned cast
 * cannot wrap.
 */
#include "support/clock.hpp"

#include <chrono>

namespace wrenly::support {

std::uint64_t unix_seconds() {
  using namespace std::chrono;
  const auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace wrenly::support
