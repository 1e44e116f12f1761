// Saves onto a full disk: the data folder and the workspace live on a small tmpfs in a private
// mount namespace, which is filled up before the save. Each save goes through its real command,
// as the page calls it, and must be refused with the system's own "No space left on device"
// text, leave the previous file as it was, and leave no temporary file behind.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <memory>
#include <string>

#include "command_call.hpp"
#include "core/lib.hpp"
#include "fake_app.hpp"
#include "gates/agent_settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wrenly;
using nlohmann::json;

// This is the text the C library gives for ENOSPC. It is searched for inside the rejection, so the
// wording around it may differ between commands.
constexpr std::string_view kNoSpace = "No space left on device";

// A file that can't be opened reads as an empty string, so callers that compare contents must
// first rule out empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Temporary files are recognised by a leading dot in their name. The iterator skips "." and "..",
// so a folder without leftovers counts 0.
std::size_t hidden_files(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".")) ++n;
  return n;
}

class FullDisk : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip or a failed ASSERT here keeps the test body from running, but TearDown still runs,
    // which is why mounted_ is tracked.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    // A new namespace inherits the propagation type of its mounts. Where "/" is shared, the tmpfs
    // below would also appear on the host without this step.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    disk_ = app_.root() / "disk";
    fs::create_directories(disk_);
    ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=1m,mode=0700"), 0) << std::strerror(errno);
    mounted_ = true;
    // The data and workspace folders are set up only after the mount. Anything created in disk_
    // earlier would be hidden beneath the tmpfs.
    app_.set_data_dir(disk_ / "data");
    fs::create_directories(disk_ / "ws");
    ASSERT_TRUE(lib::register_states(app_.states(), agent_settings::default_settings()));
    lib::register_commands(table_);
  }
  void TearDown() override {
    // MNT_DETACH takes the mount out of the tree even if some file on it is still open.
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
  }

  wrenly::testing::CallOutcome call(const std::string& name, json args = json::object()) {
    return wrenly::testing::call_command(table_, app_, name, std::move(args));
  }
  // The ASSERT leaves only this helper. A failed step is reported, but the calling test carries
  // on.
  void expect_ok(const std::string& name, json args = json::object()) {
    auto out = call(name, std::move(args));
    ASSERT_TRUE(out.ok) << name << ": " << out.rejection();
  }
  // Takes every free block of the tmpfs.
  void fill_disk() {
    // The 1 MiB disk holds at most 16 of these 64 KiB blocks, so the loop soon ends on a failed
    // write.
    std::ofstream filler(disk_ / "filler", std::ios::binary);
    std::string block(64 * 1024, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    filler.close();
    // The failed stream accepts no more writes, so a second file takes what is left, byte by byte.
    // The flush sends each byte to the disk, where a buffered put alone would still succeed.
    std::ofstream last(disk_ / "filler-tail", std::ios::binary);
    while (last.put('f') && last.flush()) {
    }
  }
  // The save is refused with the disk's error, and the file and its folder are as before.
  void expect_refused_and_intact(const std::string& name, json args, const fs::path& file) {
    std::string before = slurp(file);
    // Without this, a wrong path would read as empty before and after and pass as intact.
    ASSERT_FALSE(before.empty()) << file;
    fill_disk();
    auto out = call(name, std::move(args));
    EXPECT_FALSE(out.ok) << name;
    std::cout << name << " refused: " << out.rejection() << "\n";
    EXPECT_NE(out.rejection().find(kNoSpace), std::string::npos) << name << ": " << out.rejection();
    EXPECT_EQ(slurp(file), before) << name;
    EXPECT_EQ(hidden_files(file.parent_path()), 0u) << name << " left a temporary file";
  }

  wrenly::testing::FakeApp app_;
  host::CommandTable table_;
  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(FullDisk, ChatStore) {
  auto created = call("create_chat_session");
  ASSERT_TRUE(created.ok) << created.rejection();
  std::string id = created.value["id"];
  expect_ok("save_chat_session", {{"id", id}, {"messages", json::array({{{"role", "user"}, {"text", "first"}}})}});
  json big = json::array();
  // The messages hold 50 * 40000 = 2,000,000 bytes, more than the whole 1,048,576-byte disk.
  for (int i = 0; i < 50; ++i) big.push_back({{"role", "user"}, {"text", std::string(40000, 'x')}});
  expect_refused_and_intact("save_chat_session", {{"id", id}, {"messages", big}},
                            disk_ / "data" / "wrenly" / "chats" / "store.json");
  // Loading through the command shows that the refused messages are not served from memory either.
  auto loaded = call("load_chat_session", {{"id", id}});
  ASSERT_TRUE(loaded.ok) << loaded.rejection();
  EXPECT_EQ(loaded.value["messages"][0]["text"], "first");
}

TEST_F(FullDisk, SettingsFile) {
  expect_ok("set_command_planner", {{"enabled", true}, {"model", "phi3"}, {"useChatLocalModel", false},
                                    {"ggufPath", ""}});
  auto path = agent_settings::settings_path(app_);
  ASSERT_TRUE(path);
  expect_refused_and_intact("set_command_planner",
                            {{"enabled", false}, {"model", std::string(4000, 'm')}, {"useChatLocalModel", true},
                             {"ggufPath", ""}},
                            *path);
  // The settings in memory stay those of the file.
  auto now = call("get_agent_settings");
  ASSERT_TRUE(now.ok) << now.rejection();
  EXPECT_EQ(now.value["commandPlannerModel"], "phi3");
}

TEST_F(FullDisk, KnowledgeManifest) {
  // The source files lie beside the tmpfs, not on it, so filling the disk leaves them readable.
  fs::path source = app_.root() / "source.md";
  // The unnamed stream is closed at the end of this statement, so the content is written out
  // before the import reads it.
  std::ofstream(source) << "# notes\n";
  expect_ok("import_knowledge_files", {{"sourcePaths", {source.string()}}, {"category", "uploads"}});
  fs::path big = app_.root() / "big.md";
  std::ofstream(big) << std::string(300000, 'b');
  expect_refused_and_intact("import_knowledge_files", {{"sourcePaths", {big.string()}}, {"category", "uploads"}},
                            disk_ / "data" / "wrenly" / "knowledge" / "manifest.json");
  auto listed = call("list_knowledge_files", {{"category", "uploads"}});
  ASSERT_TRUE(listed.ok) << listed.rejection();
  // The count stays at 1: the refused import of big.md adds no entry.
  EXPECT_EQ(listed.value.size(), 1u) << listed.dump();
}

TEST_F(FullDisk, FileToolWriteOverAnExistingFile) {
  expect_ok("set_workspace_root", {{"path", (disk_ / "ws").string()}});
  // The path is relative to the workspace root set above, which puts the file on the tmpfs.
  expect_ok("agent_fs_write", {{"path", "notes.txt"}, {"content", "old notes\n"}});
  expect_refused_and_intact("agent_fs_write", {{"path", "notes.txt"}, {"content", std::string(300000, 'n')}},
                            disk_ / "ws" / "notes.txt");
}

}  // namespace
