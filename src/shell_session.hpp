#pragma once
// The persistent shell session and its managed state.
#include <memory>

#include "support/guarded.hpp"

namespace wrenly::shell_session {

class ShellSession;

class ShellSessionState : public support::Guarded<std::shared_ptr<ShellSession>> {
public:
  using Guarded::Guarded;
};

}  // namespace wrenly::shell_session
