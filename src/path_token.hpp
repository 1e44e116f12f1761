#pragma once
// Path Gate tokens and the set of nonces already used.
#include <string>
#include <unordered_set>

#include "support/guarded.hpp"
#include "support/seeded_hash.hpp"

namespace wrenly::path_token {

using NonceSet = std::unordered_set<std::string, support::SeededHash>;

class PathTokenState : public support::Guarded<NonceSet> {
public:
  using Guarded::Guarded;
};

}  // namespace wrenly::path_token
