#pragma once
// Runs a program found through PATH with empty standard input, capturing both output streams.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace wrenly::support::subprocess {

struct Outcome {
  std::string out;  // raw bytes of standard output
  std::string err;  // raw bytes of standard error
  int exit_code = -1;   // valid when exited
  int signal = 0;       // the ending signal when not exited
  bool exited = false;
  bool timed_out = false;  // killed at the time limit
  bool success() const { return exited && exit_code == 0; }
};

struct Options {
  // Without a limit the call waits for as long as the program runs.
  std::optional<std::chrono::milliseconds> time_limit;
};

// argv[0] is looked up through PATH. The error is the errno of a start that failed.
std::expected<Outcome, int> run(const std::vector<std::string>& argv, const Options& options = {});

}  // namespace wrenly::support::subprocess
