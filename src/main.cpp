#include <cstdio>
#include <unistd.h>

#include "core/lib.hpp"

int main(int argc, char** argv) {
  int status = wrenly::lib::run(argc, argv);
  // Worker threads may still be parked; end without running their destructors.
  std::fflush(nullptr);
  _exit(status);
}
