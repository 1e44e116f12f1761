#include "support/blocking.hpp"

namespace wrenly::support {

ThreadPool& blocking_pool() {
  // Never destroyed: a blocking task may still wait on a worker when the process ends.
  static ThreadPool* pool = new ThreadPool(4, "wrenly-blocking");
  return *pool;
}

}  // namespace wrenly::support
