// A writer killed with SIGKILL at random moments while it replaces a file again and again: the
// file must always be one whole version that its reader accepts. Each stored file the program
// rewrites is checked this way through its real save function, run in a forked child.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "chats/chat_history.hpp"
#include "chats/knowledge.hpp"
#include "fake_app.hpp"
#include "gates/agent_settings.hpp"
#include "gates/path_token.hpp"
#include "shell/agent_fs.hpp"
#include "support/fsutil.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wrenly;
using Clock = std::chrono::steady_clock;

constexpr int kTrials = 200;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One rewritten file: how to write either of its two versions, and whether a text reads back.
struct Subject {
  fs::path file;
  std::function<bool(int version)> write;  // version 0 or 1; false when the save failed
  std::function<bool(const std::string&)> parses;
  bool in_data_folder = true;  // cleaned of orphaned temporary files at start-up
};

// The temporary files (hidden names) of the writes that were cut short.
std::size_t leftovers(const fs::path& dir, const fs::path& file) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path() != file && e.path().filename().string().starts_with(".")) ++n;
  return n;
}

void torture(const std::string& what, const Subject& s) {
  ASSERT_TRUE(s.write(1));
  const std::string second = slurp(s.file);
  auto started = Clock::now();
  ASSERT_TRUE(s.write(0));
  auto one_write = Clock::now() - started;
  const std::string first = slurp(s.file);
  ASSERT_NE(first, second);
  ASSERT_TRUE(s.parses(first));
  ASSERT_TRUE(s.parses(second));

  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  // Kill moments spread over a few writes, so each step of a write gets hit.
  auto span_us = std::max<long>(200, 4 * std::chrono::duration_cast<std::chrono::microseconds>(one_write).count());
  std::uniform_int_distribution<long> delay_us(0, span_us);
  int mid_run = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A thread of its own draws temporary names from a fresh generator, as a restarted
      // program would, instead of repeating the parent's sequence.
      std::thread writer([&] {
        for (int version = 1;; version ^= 1)
          if (!s.write(version)) _exit(3);
      });
      writer.join();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << what << ": the writer failed before it was killed (seed " << seed << ")";
    std::string now = slurp(s.file);
    ASSERT_TRUE(now == first || now == second)
        << what << ": torn file after trial " << trial << " (seed " << seed << "), " << now.size() << " bytes";
    ASSERT_TRUE(s.parses(now)) << what;
    if (now == second) ++mid_run;
  }
  std::size_t left = leftovers(s.file.parent_path(), s.file);
  // What the next start does to them.
  std::size_t removed = s.in_data_folder ? support::fs::remove_orphaned_temp_files(s.file.parent_path()) : 0;
  std::cout << what << ": " << kTrials << " kills, the new version " << mid_run << " times, " << left
            << " temporary files left behind, " << removed << " removed by the start-up cleanup\n";
  ::testing::Test::RecordProperty("leftover_temp_files", static_cast<int>(left));
  if (s.in_data_folder) EXPECT_EQ(leftovers(s.file.parent_path(), s.file), 0u) << what;
}

class CrashInjection : public ::testing::Test {
protected:
  wrenly::testing::FakeApp app_;
};

TEST_F(CrashInjection, SettingsFile) {
  auto versions = [](int v) {
    auto s = agent_settings::default_settings();
    s.workspace_root = v ? "/srv/projects/second" : "/home/first";
    s.yolo = v == 1;
    s.command_planner_model = v ? "phi3" : "llama3.2:1b";
    return s;
  };
  auto path = agent_settings::settings_path(app_);
  ASSERT_TRUE(path);
  torture("settings", {*path, [&](int v) { return agent_settings::save_persisted(app_, versions(v)).has_value(); },
                       [](const std::string& t) { return agent_settings::parse_settings(t).has_value(); }});
}

TEST_F(CrashInjection, ChatStore) {
  auto versions = [](int v) {
    chat_history::ChatStore store;
    chat_history::ChatSession session;
    session.id = "chat-1";
    session.title = v ? "Second" : "First";
    session.created_at = 1;
    session.updated_at = 2 + v;
    // Big enough that a kill often lands inside the write itself.
    for (int i = 0; i < 200 + 50 * v; ++i)
      session.messages.push_back({i % 2 ? "assistant" : "user", std::string(1000, static_cast<char>('a' + i % 26)),
                                  std::nullopt, std::nullopt});
    store.active_id = session.id;
    store.sessions.push_back(std::move(session));
    return store;
  };
  fs::path dir = app_.root() / "chats";
  fs::create_directories(dir);
  torture("chat store", {dir / chat_history::kStoreFileName,
                         [&](int v) { return chat_history::save_store(dir, versions(v)).has_value(); },
                         [](const std::string& t) { return chat_history::parse_store(t).has_value(); }});
}

TEST_F(CrashInjection, KnowledgeManifest) {
  auto versions = [](int v) {
    knowledge::KnowledgeManifest m;
    for (int i = 0; i < 300 + 100 * v; ++i) {
      std::string name = "file-" + std::to_string(i) + ".md";
      m.files.push_back({"uploads-" + std::to_string(i), name, "uploads", "/k/uploads/" + name,
                         static_cast<std::uint64_t>(i), "1700000000", "md"});
    }
    return m;
  };
  fs::path root = app_.root() / "knowledge";
  fs::create_directories(root);
  torture("knowledge manifest", {root / "manifest.json",
                                 [&](int v) { return knowledge::save_manifest(root, versions(v)).has_value(); },
                                 [](const std::string& t) { return knowledge::parse_manifest(t).has_value(); }});
}

TEST_F(CrashInjection, FileToolWriteOverAnExistingFile) {
  fs::path ws = fs::canonical(app_.root()) / "ws";
  fs::create_directories(ws);
  auto settings = agent_settings::default_settings();
  settings.workspace_root = ws.string();
  agent_settings::AgentSettingsState settings_state(settings);
  path_token::PathTokenState tokens;
  gate_token::Deps deps{.now = [] { return std::int64_t{1700000000}; },
                        .random = [](std::size_t n) -> std::expected<std::string, std::string> {
                          return std::string(n, 'r');
                        }};
  agent_fs::Approval approval;
  approval.deps = &deps;
  const std::string contents[2] = {std::string(300000, 'o') + "old\n", std::string(200000, 'n') + "new\n"};
  torture("file tool write", {ws / "notes.txt",
                              [&](int v) {
                                auto done = agent_fs::fs_write_inner(app_, tokens, settings_state, "notes.txt",
                                                                     contents[v], approval);
                                if (!done) std::cerr << "write failed: " << done.error() << "\n";
                                return done.has_value();
                              },
                              [](const std::string&) { return true; }, false});
}

}  // namespace
