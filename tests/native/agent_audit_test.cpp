/*
 * Checks the audit log, a file with one JSON object per line, by writing entries through
 * log_action, log_shell_run or the registered command and reading the file back from disk. Each
 * FakeApp supplies its own data folder, and log_path() derives the file's place from it. Many
 * checks look at the raw text as well as the parsed object, because parsing hides key order and
 * line breaks.
 */
#include "shell/agent_audit.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_app.hpp"
#include "host/command_table.hpp"

namespace {

namespace audit = wrenly::agent_audit;
using nlohmann::json;
using wrenly::testing::FakeApp;

// Needs an app that has a data folder, since the result of app_data_dir() is dereferenced
// unchecked.
std::filesystem::path log_file(FakeApp& app) { return audit::log_path(*app.app_data_dir()); }

// A file that cannot be opened gives an empty list, so a missing log shows up as a wrong line
// count.
std::vector<std::string> raw_lines(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Keeps only the permission bits. If stat fails, the zeroed struct makes the result 0 after the
// failure is recorded.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(AgentAudit, FirstEntryCreatesPrivateFolderAndFile) {
  FakeApp app;
  audit::log_action(app, "tool", "fs_list {}");
  auto file = log_file(app);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  auto lines = raw_lines(file);
  ASSERT_EQ(lines.size(), 1u);
  // json sorts its keys when it parses, so the place of "ts" can only be seen in the raw text.
  EXPECT_TRUE(lines[0].starts_with("{\"ts\":")) << lines[0];
  auto j = json::parse(lines[0]);
  EXPECT_EQ(j.size(), 3u);
  EXPECT_EQ(j["kind"], "tool");
  EXPECT_EQ(j["detail"], "fs_list {}");
  EXPECT_GT(j["ts"].get<std::uint64_t>(), 1600000000u);
}

TEST(AgentAudit, ShellRunEntryHasFiveKeysInOrderAndCutsAt240Characters) {
  FakeApp app;
  audit::log_shell_run(app, std::string(300, 'a'), true, false);
  std::string two_byte;
  for (int i = 0; i < 240; ++i) two_byte += "\xC3\xA9";  // é
  // 240 two-byte characters are 480 bytes and come back whole, so the limit counts characters, not
  // bytes.
  audit::log_shell_run(app, two_byte, false, true);
  auto lines = raw_lines(log_file(app));
  ASSERT_EQ(lines.size(), 2u);
  // Starts at the "kind" key because the time before it differs on every run.
  EXPECT_EQ(lines[0].substr(lines[0].find(",\"kind\"")),
            ",\"kind\":\"shell_run\",\"detail\":\"" + std::string(240, 'a') + "\",\"sandboxed\":true,\"success\":false}");
  auto second = json::parse(lines[1]);
  EXPECT_EQ(second["detail"], two_byte);
  EXPECT_EQ(second["sandboxed"], false);
  EXPECT_EQ(second["success"], true);
}

TEST(AgentAudit, ControlCharactersAndLineBreaksStayOnOneLine) {
  FakeApp app;
  std::string detail = "a\"b\\c\nd\re\tf\x01g";
  audit::log_action(app, "k\nind", detail);
  auto lines = raw_lines(log_file(app));
  // A line break written unescaped would split the entry and raise this count.
  ASSERT_EQ(lines.size(), 1u);
  auto j = json::parse(lines[0]);
  EXPECT_EQ(j["detail"], detail);
  EXPECT_EQ(j["kind"], "k\nind");
}

TEST(AgentAudit, EntriesFollowTheFileWhenItIsRemovedOrTheFolderMoves) {
  FakeApp app;
  audit::log_action(app, "tool", "one");
  std::filesystem::remove(log_file(app));
  audit::log_action(app, "tool", "two");
  auto lines = raw_lines(log_file(app));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0])["detail"], "two");

  FakeApp other;  // another data folder
  audit::log_action(other, "tool", "three");
  audit::log_action(app, "tool", "four");
  EXPECT_EQ(raw_lines(log_file(other)).size(), 1u);
  // This log holds "two" and "four"; "one" went with the removed file, and "three" is in the other
  // folder.
  EXPECT_EQ(raw_lines(log_file(app)).size(), 2u);
}

TEST(AgentAudit, UnusableDataFolderIsIgnored) {
  FakeApp app;
  // A file where the folder must be: creating "wrenly" fails for every user, root included.
  auto blocker = app.root() / "blocked";
  std::ofstream(blocker) << "x";
  app.set_data_dir(blocker);
  audit::log_action(app, "tool", "x");  // must neither throw nor write
  EXPECT_FALSE(std::filesystem::exists(blocker / "wrenly"));
  app.set_data_dir({});  // no data folder at all
  audit::log_shell_run(app, "ls", false, true);
}

TEST(AgentAudit, ConcurrentLargeEntriesNeverInterleave) {
  FakeApp app;
  // log_action keeps its detail whole, unlike the 240-character cut of log_shell_run, so each
  // entry is over 100 KiB and two unguarded writers would have ample room to mix.
  const std::string big(100 * 1024, 'x');
  auto writer = [&](const char* kind) {
    for (int i = 0; i < 500; ++i) audit::log_action(app, kind, big);
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  auto lines = raw_lines(log_file(app));
  ASSERT_EQ(lines.size(), 1000u);
  for (const auto& line : lines) {
    auto j = json::parse(line);  // throws on a torn line
    ASSERT_EQ(j["detail"].get_ref<const std::string&>().size(), big.size());
  }
}

TEST(AgentAudit, CommandAppendsEntryWithEmptyTexts) {
  FakeApp app;
  wrenly::host::CommandTable table;
  audit::register_commands(table);
  const auto* spec = table.find("append_agent_audit");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->lane, wrenly::host::Lane::Command);
  wrenly::support::args::Payload payload{json{{"kind", ""}, {"detail", ""}}};
  auto decoded = wrenly::support::args::decode("append_agent_audit", spec->args, payload);
  ASSERT_TRUE(decoded);
  auto r = spec->handler(app, *decoded);
  ASSERT_TRUE(r);
  // The command reports success as a JSON null.
  EXPECT_TRUE(r->is_null());
  auto lines = raw_lines(log_file(app));
  ASSERT_EQ(lines.size(), 1u);
  auto j = json::parse(lines[0]);
  EXPECT_EQ(j["kind"], "");
  EXPECT_EQ(j["detail"], "");
}

}  // namespace
