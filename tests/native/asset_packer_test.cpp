// Runs the build's page packer on small folders.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "test_files.hpp"

namespace fs = std::filesystem;
using wrenly::testing::slurp;
using wrenly::testing::spit;

namespace {

const fs::path kPacker = fs::path(WRENLY_BUILD_DIR) / "wrenly_asset_packer";

// exit_code is -1 when std::system reports no normal exit; err holds what the packer wrote to
// stderr.
struct PackResult {
  int exit_code;
  std::string err;
};

class AssetPacker : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("WRENLY_TEST_TMP");
    // The process id and test name keep test processes that run at the same time out of each
    // other's folders.
    dir_ = fs::path(base ? base : fs::temp_directory_path().string()) /
           ("asset_packer_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // SetUp does not create "gen", so the packer has to make the output folder itself.
    out_ = dir_ / "gen" / "embedded_assets.cpp";
  }
  void TearDown() override { fs::remove_all(dir_); }

  PackResult pack(const fs::path& dist) {
    const fs::path err = dir_ / "stderr.txt";
    // Single quotes stop the shell from splitting paths at spaces, and stderr goes to a file
    // because std::system hands back only a status.
    const std::string command = "'" + kPacker.string() + "' '" + dist.string() + "' '" +
                                out_.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(err)};
  }

  fs::path dir_;
  fs::path out_;
};

TEST_F(AssetPacker, RefusesAMissingFolderOrOneWithoutStartPage) {
  const PackResult missing = pack(dir_ / "no-such-dist");
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;

  // The folder now holds a file, so this refusal comes from the lacking start page and not from an
  // empty folder.
  spit(dir_ / "dist" / "assets" / "a.js", "x");
  const PackResult no_index = pack(dir_ / "dist");
  EXPECT_NE(no_index.exit_code, 0);
  EXPECT_NE(no_index.err.find("no index.html"), std::string::npos) << no_index.err;
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(AssetPacker, ListsEveryFileSortedAndRewritesOnlyOnChange) {
  const fs::path dist = dir_ / "dist";
  spit(dist / "index.html", "<!doctype html><title>t</title>");
  spit(dist / "assets" / "b.js", "export {}");
  spit(dist / "assets.txt", "sorts before the folder's files");
  spit(dist / "a" / "deep" / "c.css", "a{}");
  ASSERT_EQ(pack(dist).exit_code, 0);

  const std::string first = slurp(out_);
  const auto at = [&](const std::string& path) {
    // Matching the closing quote too keeps a longer path with the same beginning from being taken
    // for this one.
    const auto pos = first.find("{std::string_view(\"" + path + "\"");
    EXPECT_NE(pos, std::string::npos) << path;
    return pos;
  };
  // Byte order: "." (0x2e) sorts before "/" (0x2f).
  EXPECT_LT(at("/a/deep/c.css"), at("/assets.txt"));
  EXPECT_LT(at("/assets.txt"), at("/assets/b.js"));
  EXPECT_LT(at("/assets/b.js"), at("/index.html"));

  // Unchanged input leaves the file untouched, so nothing downstream rebuilds.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // An hour-old timestamp exposes a rewrite even if both runs fall within one tick of the file
  // system's clock.
  fs::last_write_time(out_, old_time);
  ASSERT_EQ(pack(dist).exit_code, 0);
  EXPECT_EQ(fs::last_write_time(out_), old_time);

  spit(dist / "assets" / "b.js", "export const changed = 1;");
  ASSERT_EQ(pack(dist).exit_code, 0);
  EXPECT_NE(slurp(out_), first);
  // After three successful runs the output must be the sole entry in its folder.
  for (const auto& entry : fs::directory_iterator(out_.parent_path())) {
    EXPECT_EQ(entry.path(), out_) << "temp file left behind";
  }
}

}  // namespace
