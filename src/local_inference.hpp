#pragma once
// The embedded-model worker and its managed state.
#include <optional>
#include <string>

#include "support/guarded.hpp"

namespace wrenly::local_inference {

// The path of the model last used successfully by the embedded engine.
class EmbeddedLlmState : public support::Guarded<std::optional<std::string>> {
public:
  using Guarded::Guarded;
};

}  // namespace wrenly::local_inference
