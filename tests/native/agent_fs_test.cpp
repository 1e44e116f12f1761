/*
 * Runs the agent's file tools (list, read, write, search) against real files in a temporary
 * workspace and a sibling folder outside it. The fixture registers the settings and token states
 * that the tools look up, and supplies a fixed clock and predictable randomness for tokens. A call
 * goes through the path gate first and only then touches the file, so refusals come back either as
 * a path_policy payload, an fs payload or a plain system text. Every test runs once with openat2
 * and once with the component walk, and both must behave alike.
 */
#include "shell/agent_fs.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/agent_audit.hpp"
#include "gates/agent_settings.hpp"
#include "core/error.hpp"
#include "fake_app.hpp"
#include "host/command_table.hpp"
#include "gates/path_token.hpp"

namespace {

namespace afs = wrenly::agent_fs;
namespace fs = std::filesystem;
namespace pt = wrenly::path_token;
namespace err = wrenly::error;
using nlohmann::json;
using wrenly::agent_settings::AgentSettingsState;
using wrenly::testing::FakeApp;

// Creates missing parent folders and replaces an existing file. Writing by length keeps NUL bytes,
// which the binary tests depend on.
void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string, so tests that care whether a file exists ask fs::exists
// separately.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Builds the expected error with the program's own error functions, so a comparison covers the
// whole serialized payload and not just its message.
std::string fs_payload(std::string message, std::optional<std::string> detail = std::nullopt) {
  return err::into_invoke_err(err::fs(std::move(message), std::move(detail)));
}

// A workspace and an outside folder under one temporary root; the file tools run against the
// app's states. The parameter selects the component walk instead of openat2.
class AgentFs : public ::testing::TestWithParam<bool> {
protected:
  AgentFs() {
    afs::detail::force_walk(GetParam());
    // The tools report resolved paths. Without canonical(), a temporary folder reached through a
    // link would make every comparison with ws_ fail.
    ws_ = fs::canonical(app_.root()) / "ws";
    out_ = fs::canonical(app_.root()) / "outside";
    fs::create_directories(ws_);
    fs::create_directories(out_);
    auto settings = wrenly::agent_settings::default_settings();
    settings.workspace_root = ws_.string();
    (void)app_.states().manage(std::make_shared<AgentSettingsState>(settings));
    (void)app_.states().manage(std::make_shared<pt::PathTokenState>());
    deps_.now = [] { return std::int64_t{1700000000}; };
    // Each draw repeats a new byte value, so two tokens issued in one test differ even though the
    // clock stands still. The single-use check needs that: a second token must not look like the
    // one already spent.
    deps_.random = [this](std::size_t n) -> std::expected<std::string, std::string> {
      return std::string(n, static_cast<char>(++draws_));
    };
  }
  // The walk switch lives outside the fixture, so it is put back to keep the choice from leaking
  // into later tests.
  ~AgentFs() override { afs::detail::force_walk(false); }

  AgentSettingsState& settings() { return app_.states().get<AgentSettingsState>(); }
  pt::PathTokenState& tokens() { return app_.states().get<pt::PathTokenState>(); }
  void set_yolo(bool on) {
    (void)settings().with([&](auto& s) { s.yolo = on; });
  }
  // Holds a pointer to deps_, so an Approval must not outlive the fixture. Without a token it
  // stands for a plain call that nobody approved.
  afs::Approval approval() {
    afs::Approval a;
    a.deps = &deps_;
    return a;
  }
  afs::Approval approval(const std::string& token) {
    auto a = approval();
    a.token = token;
    return a;
  }
  // Issues a token for one path and one scope, "read" or "write", under the settings in force now.
  // The same deps_ serve for issuing and checking, so both sides see the same time. A failed issue
  // is recorded and gives an empty token.
  std::string token_for(const fs::path& p, std::string_view scope) {
    auto t = pt::issue_path_gate_token(p.string(), scope, wrenly::agent_settings::read_settings(settings()), deps_);
    EXPECT_TRUE(t) << (t ? "" : t.error());
    return t.value_or("");
  }

  auto list(std::optional<std::string> p = std::nullopt) {
    return afs::fs_list_inner(tokens(), settings(), p, approval());
  }
  auto read(std::string_view p) { return afs::fs_read_inner(tokens(), settings(), p, approval()); }
  auto read(std::string_view p, const std::string& token) {
    return afs::fs_read_inner(tokens(), settings(), p, approval(token));
  }
  // Writing takes the app as well, because a successful write adds an entry to the audit log in
  // the app's data folder.
  auto write(std::string_view p, std::string_view content) {
    return afs::fs_write_inner(app_, tokens(), settings(), p, content, approval());
  }
  auto write(std::string_view p, std::string_view content, const std::string& token) {
    return afs::fs_write_inner(app_, tokens(), settings(), p, content, approval(token));
  }
  auto search(std::string_view q, std::optional<std::string> p = std::nullopt) {
    return afs::fs_search_inner(tokens(), settings(), q, p, approval());
  }
  // No log file gives an empty list, which is how the failure tests show that nothing was audited.
  // A line that is not whole JSON throws.
  std::vector<json> audit_lines() {
    std::ifstream in(wrenly::agent_audit::log_path(*app_.app_data_dir()));
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  FakeApp app_;
  fs::path ws_, out_;
  std::atomic<int> draws_{0};
  pt::Deps deps_;
};

// Gives each test two names, ending in "Openat2" and "Walk", so a failure tells which way of
// opening paths broke.
INSTANTIATE_TEST_SUITE_P(Open, AgentFs, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

// ---- list ----

TEST_P(AgentFs, ListsRootInByteOrderWithDotEntriesAndLinksAsThemselves) {
  put(ws_ / "alpha", "a");
  put(ws_ / "Zeta", "zz");
  put(ws_ / ".hidden", "");
  fs::create_directories(ws_ / "dir");
  fs::create_directory_symlink("dir", ws_ / "link_dir");
  // No path, ".", an empty path and a dot between blanks all mean the workspace root.
  for (auto arg : std::vector<std::optional<std::string>>{std::nullopt, ".", "", " . "}) {
    auto r = list(arg);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->path, ws_.string());
    std::vector<std::string> names;
    for (auto& e : r->entries) names.push_back(e.name);
    // Order is by byte value: "." is 0x2E, "Z" 0x5A and "a" 0x61, so capitals come before small
    // letters whatever the locale.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "Zeta", "alpha", "dir", "link_dir"}));
    EXPECT_TRUE(r->entries[3].is_dir);
    // The entry describes the link itself, so a link to a folder is not reported as a folder.
    EXPECT_FALSE(r->entries[4].is_dir);
    EXPECT_EQ(r->entries[4].size, 3u);  // the link's own size: its target text "dir"
    EXPECT_EQ(r->entries[1].size, 2u);
  }
  // Key order is part of the output, so the text is compared rather than a parsed object.
  EXPECT_EQ(afs::to_json(*list()).dump().substr(0, 9), "{\"path\":\"");
  EXPECT_EQ(afs::to_json(afs::FsEntry{"n", false, 1}).dump(), R"({"name":"n","isDir":false,"size":1})");
}

TEST_P(AgentFs, ListOfMissingFolderOrFileIsNotADirectory) {
  put(ws_ / "file.txt", "x");
  // A missing folder and a plain file give the same message, so the caller cannot tell them apart
  // from it.
  EXPECT_EQ(list("missing").error(), fs_payload("Not a directory: " + (ws_ / "missing").string()));
  EXPECT_EQ(list("file.txt").error(), fs_payload("Not a directory: " + (ws_ / "file.txt").string()));
}

TEST_P(AgentFs, OutsideWithoutTokenIsRefusedAndAReadTokenWorksOnce) {
  put(out_ / "secret.txt", "s");
  auto refused = list(out_.string());
  ASSERT_FALSE(refused);
  auto payload = json::parse(refused.error());
  EXPECT_EQ(payload["code"], "path_policy");
  EXPECT_EQ(payload["message"], "Path is outside workspace.");

  auto token = token_for(out_ / "secret.txt", "read");
  auto r = read((out_ / "secret.txt").string(), token);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->content, "s");
  // The first read spent the token, so the same path and scope are now refused.
  EXPECT_EQ(json::parse(read((out_ / "secret.txt").string(), token).error())["message"],
            "Path approval token was already used.");
  // A read token does not write.
  auto read_token = token_for(out_ / "new.txt", "read");
  // The gate can issue a token for a file that does not exist yet; here the path matches and only
  // the scope is wrong.
  EXPECT_EQ(json::parse(write((out_ / "new.txt").string(), "x", read_token).error())["message"],
            "Path approval token scope mismatch.");
  EXPECT_FALSE(fs::exists(out_ / "new.txt"));
  auto write_token = token_for(out_ / "new.txt", "write");
  ASSERT_TRUE(write((out_ / "new.txt").string(), "x", write_token));
  EXPECT_EQ(slurp(out_ / "new.txt"), "x");
}

TEST_P(AgentFs, YoloReachesOutside) {
  put(out_ / "a.txt", "hello");
  // With yolo on, the same kind of outside path needs no token.
  set_yolo(true);
  auto r = read((out_ / "a.txt").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->content, "hello");
}

// ---- read ----

TEST_P(AgentFs, ReadLimitsAndBinaryProbe) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t content_size;
    bool truncated, binary;
  };
  // The probe looks for a NUL in the first 8192 bytes, at offsets 0 to 8191. A NUL at 8191 makes
  // the file binary; one at 8192 is past the probe and the file is returned as text.
  std::string nul_at_8191(10000, 'a'), nul_at_8192(10000, 'a');
  nul_at_8191[8191] = '\0';
  nul_at_8192[8192] = '\0';
  // The content limit is 262144 bytes. A file of exactly that size is complete and not marked
  // truncated, so the reader has to learn whether more bytes follow instead of going by a full
  // buffer.
  std::vector<Case> cases = {
      {"big.txt", std::string(300000, 'x'), 262144, true, false},
      {"exact.txt", std::string(262144, 'y'), 262144, false, false},
      {"nul8191.bin", nul_at_8191, 0, false, true},
      {"nul8192.txt", nul_at_8192, 10000, false, false},
      {"empty.txt", "", 0, false, false},
  };
  for (const auto& c : cases) {
    put(ws_ / c.name, c.bytes);
    auto r = read(c.name);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->path, (ws_ / c.name).string());
    EXPECT_EQ(r->truncated, c.truncated) << c.name;
    EXPECT_EQ(r->binary, c.binary) << c.name;
    // A binary file's content is a placeholder sentence, so its length says nothing about the
    // file.
    if (!c.binary) {
      EXPECT_EQ(r->content.size(), c.content_size) << c.name;
    }
  }
  put(ws_ / "k.bin", std::string(1000, '\0'));
  EXPECT_EQ(read("k.bin")->content, "(binary file, 1000 bytes \u2014 not shown)");
  // A two-byte character cut by the limit ends in U+FFFD; invalid bytes are replaced.
  put(ws_ / "cut.txt", std::string(262143, 'a') + "\xC3\xA9");
  // The file is 262143 + 2 = 262145 bytes, so the limit keeps the first byte of the last character
  // and drops its second.
  EXPECT_TRUE(read("cut.txt")->content.ends_with("a\xEF\xBF\xBD"));
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  put(ws_ / "bad.txt", "a\xFF" "b");
  EXPECT_EQ(read("bad.txt")->content, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(afs::to_json(*read("bad.txt")).dump().find("{\"path\":"), 0u);
}

TEST_P(AgentFs, ReadErrors) {
  fs::create_directories(ws_ / "sub");
  EXPECT_EQ(read("sub").error(), fs_payload("Path is a directory; use fs_list."));
  // The general message and the system's reason are separate parts of the payload.
  EXPECT_EQ(read("nope.txt").error(), fs_payload("Failed to read file.", "No such file or directory"));
}

TEST_P(AgentFs, FifoAndDeviceAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo((ws_ / "pipe").c_str(), 0600), 0);
  // The device lies outside the workspace; yolo lets it past the gate so that the file type check
  // is what refuses it.
  set_yolo(true);
  // Opening a FIFO for reading normally waits for a writer, so the reads run on another thread
  // where a hang can be noticed.
  auto pending = std::async(std::launch::async, [&] {
    return std::pair{read("pipe"), read("/dev/zero")};
  });
  // The future's destructor waits for its task, so leaving with the reader still blocked would
  // hang the test instead of failing it.
  if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Unblock the reader so the test ends, then fail.
    int fd = ::open((ws_ / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "reading a FIFO blocked";
  }
  auto [fifo, dev] = pending.get();
  EXPECT_EQ(fifo.error(), fs_payload("Failed to read file.", "Not a regular file"));
  EXPECT_EQ(dev.error(), fs_payload("Failed to read file.", "Not a regular file"));
}

TEST_P(AgentFs, HugeSparseFileIsReadAndSearchedWithinBounds) {
  auto p = ws_ / "huge.txt";
  put(p, std::string(300000, 'q') + "\nneedle\n");
  // Extends the file to 4 GiB with a hole that takes almost no disk space. The off_t operand keeps
  // the shift from overflowing an int.
  ASSERT_EQ(::truncate(p.c_str(), off_t{4} << 30), 0);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  auto r = read("huge.txt");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->content.size(), 262144u);
  auto s = search("needle");
  ASSERT_TRUE(s) << s.error();
  // "needle" is really in the file, but the file is over the search's size limit and is skipped
  // whole.
  EXPECT_TRUE(s->matches.empty());
  getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is the process's peak, so this bounds its growth to 64 MiB; loading the whole 4 GiB
  // would exceed that by far.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // kilobytes
}

// ---- write ----

TEST_P(AgentFs, WriteCreatesFoldersCountsBytesAndAudits) {
  auto r = write("a/b/c.txt", "\xC3\xA9\xC3\xA9");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, (ws_ / "a/b/c.txt").string());
  // Two characters of two bytes each: the count is bytes, the same number that goes into the audit
  // line.
  EXPECT_EQ(r->bytes_written, 4u);
  EXPECT_EQ(slurp(ws_ / "a/b/c.txt"), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(afs::to_json(*r).dump(), R"({"path":")" + (ws_ / "a/b/c.txt").string() + R"(","bytesWritten":4})");

  // Empty content is a valid write: it empties the existing file and is audited like any other.
  auto empty = write("a/b/c.txt", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes_written, 0u);
  EXPECT_EQ(slurp(ws_ / "a/b/c.txt"), "");

  auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["kind"], "fs_write");
  EXPECT_EQ(lines[0]["detail"], (ws_ / "a/b/c.txt").string() + " (4 bytes)");
  EXPECT_EQ(lines[1]["detail"], (ws_ / "a/b/c.txt").string() + " (0 bytes)");
  EXPECT_EQ(lines[0].size(), 3u);
}

TEST_P(AgentFs, OverwriteIsAtomicAndKeepsTheMode) {
  auto p = ws_ / "keep.sh";
  put(p, "old content");
  ::chmod(p.c_str(), 0751);
  struct stat before{};
  ::stat(p.c_str(), &before);
  ASSERT_TRUE(write("keep.sh", "new"));
  struct stat after{};
  ::stat(p.c_str(), &after);
  // The wider mask also covers the set-id and sticky bits. Since the file is replaced by a new
  // one, its mode has to be carried over on purpose.
  EXPECT_EQ(after.st_mode & 07777, 0751u);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not rewritten in place
  EXPECT_EQ(slurp(p), "new");
  // No temporary file is left beside it.
  std::size_t n = 0;
  for (auto& e : fs::directory_iterator(ws_)) n += e.path().filename().string().starts_with(".wrenly") ? 1 : 0;
  EXPECT_EQ(n, 0u);
}

// Unlike the read errors, these come back as bare text and not as an fs payload, so they are
// compared without fs_payload().
TEST_P(AgentFs, WriteFailuresArePlainTextsAndWriteNothing) {
  fs::create_directories(ws_ / "folder");
  EXPECT_EQ(write("folder", "x").error(), "Is a directory");
  put(ws_ / "file", "f");
  EXPECT_EQ(write("file/child.txt", "x").error(), "Not a directory");
  ASSERT_EQ(::mkfifo((ws_ / "pipe").c_str(), 0600), 0);
  // The target's type is checked, so writing to a FIFO with no reader returns an error instead of
  // waiting.
  EXPECT_EQ(write("pipe", "x").error(), "Not a regular file: " + (ws_ / "pipe").string());
  // Only a completed write is audited; none of the three failures leaves an entry.
  EXPECT_TRUE(audit_lines().empty());
  EXPECT_EQ(slurp(ws_ / "file"), "f");
}

TEST_P(AgentFs, LinksAreResolvedBeforeTheGateAndNeverFollowedPastIt) {
  // A link inside pointing inside: the target is written, the link stays.
  put(ws_ / "real.txt", "r");
  fs::create_symlink("real.txt", ws_ / "alias.txt");
  auto via_alias = write("alias.txt", "through alias");
  ASSERT_TRUE(via_alias) << via_alias.error();
  // The result names the resolved target, so the caller sees which file really changed.
  EXPECT_EQ(via_alias->path, (ws_ / "real.txt").string());
  EXPECT_TRUE(fs::is_symlink(ws_ / "alias.txt"));
  EXPECT_EQ(slurp(ws_ / "real.txt"), "through alias");

  // Dangling links: one to the outside is refused and creates nothing; one inside creates its target.
  fs::create_symlink(out_ / "created-by-agent.txt", ws_ / "dangling_out");
  // The folder "later" does not exist either, so the write has to resolve the link first and then
  // create the missing parent.
  fs::create_symlink(ws_ / "later/new.txt", ws_ / "dangling_in");
  // The gate judges where the link points, even though nothing exists there yet.
  EXPECT_EQ(json::parse(write("dangling_out", "x").error())["code"], "path_policy");
  EXPECT_FALSE(fs::exists(out_ / "created-by-agent.txt"));
  ASSERT_TRUE(write("dangling_in", "y"));
  EXPECT_EQ(slurp(ws_ / "later/new.txt"), "y");

  // A folder link to the outside: reading and listing through it are refused.
  put(out_ / "secret.txt", "outside secret");
  fs::create_directory_symlink(out_, ws_ / "out_link");
  EXPECT_EQ(json::parse(read("out_link/secret.txt").error())["code"], "path_policy");
  EXPECT_EQ(json::parse(list("out_link").error())["code"], "path_policy");
}

TEST_P(AgentFs, FolderSwappedForALinkAfterTheCheckIsNotFollowed) {
  // "sub" flips between a real folder and a link to the outside; a read that was checked while it
  // was a folder must never come back with the outside file.
  put(ws_ / "sub/secret.txt", "inside");
  put(out_ / "secret.txt", "OUTSIDE");
  fs::create_directory_symlink(out_, ws_ / "sub_alt");
  std::atomic<bool> stop{false};
  // RENAME_EXCHANGE swaps the two names in one step, so "sub" exists at every moment, either as
  // the folder or as the link. That aims the race at the gap between the check and the open.
  std::thread swapper([&] {
    while (!stop.load())
      ::renameat2(AT_FDCWD, (ws_ / "sub").c_str(), AT_FDCWD, (ws_ / "sub_alt").c_str(), RENAME_EXCHANGE);
  });
  int inside = 0, refused = 0, leaked = 0;
  for (int i = 0; i < 3000; ++i) {
    auto r = read("sub/secret.txt");
    // A refusal is a correct answer whenever the link was in place, so refusals are counted but
    // not limited.
    if (!r)
      ++refused;
    else if (r->content == "inside")
      ++inside;
    else
      ++leaked;
    // The write runs the same race. Its text differs from the outside file's, so a write that
    // followed the link would show in the last check below.
    auto w = write("sub/secret.txt", "inside");
    (void)w;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0) << inside << " inside, " << refused << " refused";
  EXPECT_EQ(slurp(out_ / "secret.txt"), "OUTSIDE");
}

// ---- search ----

TEST_P(AgentFs, SearchIsCaseInsensitiveAndKeepsTheLine) {
  put(ws_ / "log.txt", "first\n  An Error here\r\nerror two\nno\nERROR");
  // The match starts at character 250, past the 200 characters that are returned, so the whole
  // line has to be searched before it is cut.
  put(ws_ / "long.txt", std::string(250, 'e') + "rror" + std::string(246, 'z'));
  auto r = search("  Error ");
  ASSERT_TRUE(r) << r.error();
  // The query is trimmed before use and reported that way.
  EXPECT_EQ(r->query, "Error");
  // Grouping by path keeps the test independent of the order in which files are visited.
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::string>>> by_file;
  for (auto& m : r->matches) by_file[m.path].push_back({m.line, m.text});
  auto log = by_file[(ws_ / "log.txt").string()];
  ASSERT_EQ(log.size(), 3u);
  // Leading blanks stay, while the carriage return at the end is dropped.
  EXPECT_EQ(log[0], (std::pair<std::uint64_t, std::string>{2, "  An Error here"}));
  EXPECT_EQ(log[1].first, 3u);
  EXPECT_EQ(log[2], (std::pair<std::uint64_t, std::string>{5, "ERROR"}));
  auto lng = by_file[(ws_ / "long.txt").string()];
  ASSERT_EQ(lng.size(), 1u);
  EXPECT_EQ(lng[0].second, std::string(200, 'e'));
  EXPECT_EQ(afs::to_json(r->matches[0]).begin().key(), "path");
}

TEST_P(AgentFs, SearchStopsAtEightyMatchesMidFile) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "hit\n";
  put(ws_ / "many.txt", text);
  auto r = search("hit");
  ASSERT_TRUE(r);
  // The limit holds inside one file: 200 lines match, and the search stops at the 80th.
  ASSERT_EQ(r->matches.size(), 80u);
  EXPECT_EQ(r->matches.back().line, 80u);
}

TEST_P(AgentFs, SearchSkipsHiddenBuildAndLargeOrBinaryFiles) {
  // Names are skipped at any depth and for files as well as folders: "src/target" is a plain file.
  // The explicit length 7 keeps the NUL that makes bin.dat binary.
  for (auto p : {".git/x.txt", "target/x.txt", "node_modules/pkg/x.txt", "src/.env", "src/target", "bin.dat"})
    put(ws_ / p, p == std::string_view("bin.dat") ? std::string("needle\0", 7) : "needle");
  put(ws_ / "src/ok.txt", "needle");
  // The first file is exactly 262144 bytes and is searched; the next is one byte longer and is
  // skipped.
  put(ws_ / "max.txt", "needle" + std::string(262144 - 6, ' '));
  put(ws_ / "over.txt", "needle" + std::string(262145 - 6, ' '));
  auto r = search("needle");
  ASSERT_TRUE(r);
  std::set<std::string> files;
  for (auto& m : r->matches) files.insert(m.path);
  EXPECT_EQ(files, (std::set<std::string>{(ws_ / "src/ok.txt").string(), (ws_ / "max.txt").string()}));
  // A skipped name as the root itself is searched.
  auto inside = search("needle", "node_modules");
  ASSERT_TRUE(inside);
  ASSERT_EQ(inside->matches.size(), 1u);
  EXPECT_EQ(inside->matches[0].path, (ws_ / "node_modules/pkg/x.txt").string());
}

TEST_P(AgentFs, SearchErrors) {
  put(ws_ / "file.txt", "x");
  EXPECT_EQ(search(" \t ").error(), fs_payload("Search query cannot be empty."));
  EXPECT_EQ(json::parse(search("   ", out_.string()).error())["code"], "path_policy");  // the path first
  // These are plain system texts, whereas the empty query above gives an fs payload.
  EXPECT_EQ(search("x", "file.txt").error(), "Not a directory");
  EXPECT_EQ(search("x", "missing").error(), "No such file or directory");
}

TEST_P(AgentFs, SearchFollowsOnlyLinksThatStayInsideAndSkipsLoops) {
  put(ws_ / "docs/a.txt", "needle in docs");
  put(out_ / "b.txt", "needle outside");
  fs::create_directory_symlink("/", ws_ / "root_link");
  fs::create_directory_symlink(out_, ws_ / "out_link");
  fs::create_symlink(out_ / "b.txt", ws_ / "out_file");
  fs::create_directory_symlink("docs", ws_ / "docs_link");
  // Points back to the workspace root, so a walk that did not remember visited folders would go
  // round without end.
  fs::create_directory_symlink(ws_, ws_ / "docs" / "loop");
  fs::create_symlink("nowhere", ws_ / "dangling");
  auto r = search("needle");
  ASSERT_TRUE(r) << r.error();
  // A multiset keeps repeats, so a file reported twice is not hidden.
  std::multiset<std::string> files;
  for (auto& m : r->matches) files.insert(m.path);
  // docs is reached once directly; the link to it is the same folder and is not walked twice.
  EXPECT_EQ(files.count((ws_ / "docs/a.txt").string()) + files.count((ws_ / "docs_link/a.txt").string()), 1u);
  for (auto& f : files) EXPECT_EQ(f.find("outside"), std::string::npos) << f;
  // A match found through out_link or out_file would carry the link's name and pass the path check
  // above; the total of one rules that out.
  EXPECT_EQ(r->matches.size(), 1u);
}

TEST_P(AgentFs, SearchSkipsFoldersItCannotReadButNotAnUnreadableRoot) {
  // Permissions do not bind root: the search runs in a child as "nobody".
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  // Only the test's own folders are opened up; /tmp above them is searchable by everyone already.
  ::chmod(fs::canonical(app_.root()).c_str(), 0755);
  ::chmod(ws_.c_str(), 0755);
  put(ws_ / "open/a.txt", "needle");
  put(ws_ / "locked/b.txt", "needle");
  ::chmod((ws_ / "open/a.txt").c_str(), 0644);
  ::chmod((ws_ / "open").c_str(), 0755);
  ::chmod((ws_ / "locked").c_str(), 0000);
  // The child drops its rights for good, so the test process itself stays root and can clean up.
  // It reports through its exit code, as its gtest failures would not reach the parent.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
    auto all = search("needle");
    // The locked folder is passed over quietly and the readable one is still searched.
    if (!all || all->matches.size() != 1 || all->matches[0].path != (ws_ / "open/a.txt").string()) ::_exit(11);
    auto locked = search("needle", "locked");
    // As the search root, the same folder gives an error, since an empty result would look like
    // "no match". _exit ends the child without running the fixture's teardown.
    if (locked || locked.error() != "Permission denied") ::_exit(12);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod((ws_ / "locked").c_str(), 0755);
  // A child killed by a signal has no exit code, so this is checked first. Codes 10, 11 and 12
  // tell which step failed.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_P(AgentFs, SearchFollowsALinkToAFileInside) {
  put(ws_ / "deep/real.txt", "needle");
  fs::create_symlink(ws_ / "deep/real.txt", ws_ / "shortcut.txt");
  auto r = search("needle");
  ASSERT_TRUE(r);
  std::set<std::string> files;
  for (auto& m : r->matches) files.insert(m.path);
  // A linked file is reported under both names, unlike a linked folder, which is walked only once.
  EXPECT_TRUE(files.contains((ws_ / "shortcut.txt").string()));
  EXPECT_TRUE(files.contains((ws_ / "deep/real.txt").string()));
}

// ---- commands ----

TEST_P(AgentFs, CommandsDecodeTheirArguments) {
  wrenly::host::CommandTable table;
  afs::register_commands(table);
  namespace args = wrenly::support::args;
  auto call = [&](const char* name, json payload) -> wrenly::host::CommandResult {
    const auto* spec = table.find(name);
    EXPECT_NE(spec, nullptr) << name;
    auto decoded = args::decode(name, spec->args, args::Payload{std::move(payload)});
    // The prefix separates a refusal by the argument decoder from an error of the handler.
    if (!decoded) return std::unexpected("decode: " + decoded.error());
    return spec->handler(app_, *decoded);
  };
  // A null pathApproved counts as left out, so the write runs without a token.
  auto w = call("agent_fs_write", {{"path", "n.txt"}, {"content", "abc"}, {"pathApproved", nullptr}});
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ((*w)["bytesWritten"], 3);
  auto missing = call("agent_fs_write", {{"path", "m.txt"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("decode: invalid args `content` for command `agent_fs_write`"))
      << missing.error();
  // Decoding failed before the handler ran, so nothing was created.
  EXPECT_FALSE(fs::exists(ws_ / "m.txt"));
  EXPECT_EQ((*call("agent_fs_read", {{"path", "n.txt"}}))["content"], "abc");
  EXPECT_EQ((*call("agent_fs_list", json::object()))["entries"][0]["name"], "n.txt");
  EXPECT_EQ((*call("agent_fs_search", {{"query", "B"}, {"path", nullptr}}))["matches"][0]["line"], 1);
}

}  // namespace
