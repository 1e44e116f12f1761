#pragma once
// String hash with a per-process random seed, for sets keyed by outside text.
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

namespace wrenly::support {

inline std::uint64_t process_hash_seed() {
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd();
  }();
  return seed;
}

struct SeededHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const {
    // FNV-1a over the seed bytes, then the text.
    std::uint64_t h = 1469598103934665603ull ^ process_hash_seed();
    for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

}  // namespace wrenly::support
