#include "support/fsutil.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "fake_app.hpp"

namespace fs = std::filesystem;
namespace sfs = wrenly::support::fs;
using wrenly::testing::TempDir;

namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(WriteFileAtomic, CreatesWithModeAndKeepsAnExistingMode) {
  TempDir dir;
  fs::path file = dir.path() / "a.json";
  ASSERT_TRUE(sfs::write_file_atomic(file, "first"));
  EXPECT_EQ(slurp(file), "first");
  EXPECT_EQ(mode_of(file), 0600u);

  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(sfs::write_file_atomic(file, "second", 0600));
  EXPECT_EQ(slurp(file), "second");
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_EQ(entries_in(dir.path()), 1u);  // no temporary file left behind
}

TEST(WriteFileAtomic, FailureLeavesTheOldFileWholeAndNoTemporary) {
  TempDir dir;
  fs::path file = dir.path() / "a.json";
  ASSERT_TRUE(sfs::write_file_atomic(file, "old content"));

  // A file size limit stands in for a full disk (root is not stopped by permissions).
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  tiny.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto result = sfs::write_file_atomic(file, std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("write"), std::string::npos) << result.error();
  EXPECT_EQ(slurp(file), "old content");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(WriteFileAtomic, RefusesWhenTheFolderIsAFile) {
  TempDir dir;
  std::ofstream(dir.path() / "blocker") << "x";
  auto result = sfs::write_file_atomic(dir.path() / "blocker" / "a.json", "data");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("Not a directory"), std::string::npos) << result.error();
}

TEST(CreatePrivateDirs, CreatesMissingFoldersPrivateAndLeavesExistingOnes) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  fs::path deep = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(sfs::create_private_dirs(deep));
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_EQ(mode_of(dir.path()), 0755u);
  EXPECT_TRUE(sfs::create_private_dirs(deep));  // again: nothing to do

  std::ofstream(dir.path() / "file") << "x";
  auto blocked = sfs::create_private_dirs(dir.path() / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("Not a directory"), std::string::npos) << blocked.error();
}

TEST(ReadFile, TellsAbsentFromFailure) {
  TempDir dir;
  auto absent = sfs::read_file(dir.path() / "missing");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  std::ofstream(dir.path() / "f", std::ios::binary) << std::string("a\0b", 3);
  auto present = sfs::read_file(dir.path() / "f");
  ASSERT_TRUE(present && present->has_value());
  EXPECT_EQ(**present, std::string("a\0b", 3));

  // Only ENOENT means absent: a path through a file is an error.
  auto through_file = sfs::read_file(dir.path() / "f" / "x");
  EXPECT_FALSE(through_file);
  auto folder = sfs::read_file(dir.path());
  EXPECT_FALSE(folder);
}
