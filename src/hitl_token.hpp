#pragma once
// Sudo Gate approval tokens and the set of nonces already used.
#include <string>
#include <unordered_set>

#include "support/guarded.hpp"
#include "support/seeded_hash.hpp"

namespace wrenly::hitl_token {

using NonceSet = std::unordered_set<std::string, support::SeededHash>;

class HitlTokenState : public support::Guarded<NonceSet> {
public:
  using Guarded::Guarded;
};

}  // namespace wrenly::hitl_token
