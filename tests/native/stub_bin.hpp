#pragma once
// A folder of stand-in programs for tests: small shell scripts named like the outside programs,
// each recording its arguments (one per line, then "--end--") in a log before doing its part.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_app.hpp"

namespace wrenly::testing {

class StubBin {
public:
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path log() const { return dir_.path() / "calls.log"; }

  // `body` is shell text run after the arguments are logged ("$@" holds them).
  void add(const std::string& name, const std::string& body) {
    auto p = dir_.path() / name;
    std::ofstream out(p, std::ios::trunc);
    out << "#!/bin/sh\n"
        << "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\" >> '" << log().string() << "'; done\n"
        << "printf -- '--end--\\n' >> '" << log().string() << "'\n"
        << body << "\n";
    out.close();
    ::chmod(p.c_str(), 0755);
  }

  // Every recorded call: program name (no folder) followed by its arguments.
  std::vector<std::vector<std::string>> calls() const {
    std::ifstream in(log());
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> current;
    for (std::string line; std::getline(in, line);) {
      if (line == "--end--") {
        out.push_back(std::move(current));
        current.clear();
      } else if (current.empty()) {
        current.push_back(std::filesystem::path(line).filename().string());
      } else {
        current.push_back(line);
      }
    }
    return out;
  }

private:
  TempDir dir_;
};

}  // namespace wrenly::testing
