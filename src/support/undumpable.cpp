/*
 * Clears this process's dumpable flag through prctl and reports a failure as strerror's text.
 */
#include "support/undumpable.hpp"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

namespace wrenly::support {

std::expected<void, std::string> make_process_undumpable() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace wrenly::support
