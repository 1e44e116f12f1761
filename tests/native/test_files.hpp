#pragma once
// File helpers for tests: whole-file reads and writes, permission bits.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace wrenly::testing {

// The file's bytes; "" when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the file's content with `bytes`, creating missing parent folders first.
inline void spit(const std::filesystem::path& p, std::string_view bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The permission bits (with set-id and sticky bits) of an existing file.
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// An empty folder of its own for the running test, under WRENLY_TEST_TMP when set.
inline std::filesystem::path fresh_dir(const std::string& prefix) {
  const char* base = std::getenv("WRENLY_TEST_TMP");
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
             (prefix + "_" + std::to_string(::getpid()) + "_" + (info ? info->name() : "x"));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace wrenly::testing
