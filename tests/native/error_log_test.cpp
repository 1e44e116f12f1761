/*
 * Checks the error log at three levels: the exact JSON text of one entry, the file that repeated
 * appends build up, and the registered command when the log cannot be written. The first works on
 * plain values; the other two each make their own FakeApp, so the log lands in a temporary folder
 * that goes away with the test.
 */
#include "core/error_log.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "host/dispatcher.hpp"
#include "test_files.hpp"

namespace {

using wrenly::error_log::ErrorLogEntry;
using wrenly::error_log::entry_line;
using wrenly::testing::slurp;

TEST(ErrorLogLine, KeysAndEscapes) {
  struct Case {
    // The fields are given in the order ts, code, message, detail, source. An absent optional
    // drops its key, while an empty string keeps it, as the third row shows with "detail":"".
    ErrorLogEntry entry;
    const char* line;
  } cases[] = {
      {{1700000000, "keychain", "No key.", std::nullopt, "chat"},
       R"({"ts":1700000000,"code":"keychain","message":"No key.","source":"chat"})"},
      {{5, "c", "m", std::nullopt, std::nullopt}, R"({"ts":5,"code":"c","message":"m"})"},
      {{5, "c", "m", "", "s"}, R"({"ts":5,"code":"c","message":"m","detail":"","source":"s"})"},
      {{0, "c", "two\nlines \"quoted\"", "d", std::nullopt},
       R"({"ts":0,"code":"c","message":"two\nlines \"quoted\"","detail":"d"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_line(c.entry), c.line);
}

TEST(ErrorLog, FirstCallCreatesFolderAndFileSecondAppends) {
  wrenly::testing::FakeApp app;
  wrenly::error_log::append_error_log(app, "llm", "first", std::nullopt, std::nullopt);
  wrenly::error_log::append_error_log(app, "llm", "second", "why", "chat");
  auto log = app.root() / "data" / "wrenly" / "error-log.jsonl";
  std::string text = slurp(log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  // The closing brace straight after the message proves that absent fields leave no key behind.
  EXPECT_NE(text.find(R"("message":"first"})"), std::string::npos);
  EXPECT_NE(text.find(R"("message":"second","detail":"why","source":"chat"})"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(log.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ErrorLog, UnwritableFolderStillSucceeds) {
  wrenly::testing::FakeApp app;
  // A file where the folder must be: creating it fails even for root.
  std::filesystem::create_directories(app.root() / "data");
  std::ofstream(app.root() / "data" / "wrenly") << "not a folder";
  wrenly::host::CommandTable table;
  wrenly::error_log::register_commands(table);
  // Starts empty so that a responder that was never called can be told from one that answered
  // false.
  std::optional<std::pair<bool, nlohmann::ordered_json>> settled;
  wrenly::host::Responder responder([&](bool ok, nlohmann::ordered_json v) { settled.emplace(ok, v); });
  wrenly::host::Dispatcher::run_now(*table.find("append_error_log"), app,
                                    {.json = {{"code", "c"}, {"message", "m"}}}, responder);
  ASSERT_TRUE(settled);
  EXPECT_TRUE(settled->first);
  EXPECT_TRUE(settled->second.is_null());
  EXPECT_EQ(slurp(app.root() / "data" / "wrenly"), "not a folder");
}

}  // namespace
