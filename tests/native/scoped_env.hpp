/*
 * A test builds the guard from the names it will change; only those, and the working directory,
 * are restored by the destructor.
 */
#pragma once
// Saves environment variables and the working directory, and puts them back at scope end.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wrenly::testing {

class ScopedEnv {
public:
  explicit ScopedEnv(std::vector<std::string> names) {
    for (auto& n : names) {
      const char* v = std::getenv(n.c_str());
      // nullopt marks a variable that was unset, so it is unset again rather than left as an empty
      // string.
      saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::error_code ec;
    cwd_ = std::filesystem::current_path(ec);
  }
  ~ScopedEnv() {
    for (auto& [n, v] : saved_) {
      if (v)
        ::setenv(n.c_str(), v->c_str(), 1);
      else
        ::unsetenv(n.c_str());
    }
    std::error_code ec;
    // The path is empty when it could not be read at the start. The error_code form does not throw
    // on a failed change, which in a destructor would end the process.
    if (!cwd_.empty()) std::filesystem::current_path(cwd_, ec);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& n, const std::string& v) { ::setenv(n.c_str(), v.c_str(), 1); }
  void unset(const std::string& n) { ::unsetenv(n.c_str()); }
  void clear_all() {
    for (auto& [n, v] : saved_) ::unsetenv(n.c_str());
  }

private:
  std::map<std::string, std::optional<std::string>> saved_;
  std::filesystem::path cwd_;
};

}  // namespace wrenly::testing
