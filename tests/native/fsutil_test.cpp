/*
 * Runs the file helpers against a real POSIX file system: atomic replacement, private folders,
 * stamped reads, copies, appends, path names and the sweep of temporary files left by dead
 * writers. Tests that touch the disk each work in their own TempDir, so they share no files. Some
 * failures are provoked through limits and signals of the process, which have to be put back or
 * confined to a forked child so that later tests do not feel them. Counting the entries of a
 * folder is the usual way to show that no temporary file stayed behind.
 */
#include "support/fsutil.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "test_files.hpp"

namespace fs = std::filesystem;
namespace sfs = wrenly::support::fs;
using wrenly::testing::mode_of;
using wrenly::testing::slurp;
using wrenly::testing::spit;
using wrenly::testing::TempDir;

namespace {

// Counts the direct children of any type, without going into subfolders. A leftover temporary next
// to the target would raise the count from 1 to 2.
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
  // The mode argument is for new files only: 0600 is passed here, yet the 0640 already on the file
  // must survive the replacement.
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
  // Writing past the limit raises SIGXFSZ, which by default kills the process. With the signal
  // ignored, the write fails with an error that the helper can report.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  struct rlimit tiny = saved;
  tiny.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  // The result is only stored here, and the checks wait until limit and handler are back. A failed
  // ASSERT returns at once and would leave the whole test program unable to write more than 4
  // bytes into a file.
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
  // A plain file in the middle of a path gives ENOTDIR, whose system text is looked for below.
  // This holds for root too, unlike a refusal based on permissions.
  auto result = sfs::write_file_atomic(dir.path() / "blocker" / "a.json", "data");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("Not a directory"), std::string::npos) << result.error();
}

TEST(CreatePrivateDirs, CreatesMissingFoldersPrivateAndLeavesExistingOnes) {
  TempDir dir;
  // TempDir makes its folder with mode 0700. Opening it to 0755 first is what lets the later check
  // tell an untouched folder from one that was set to 0700.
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
  // The result has two layers: the outer one says whether the attempt worked, the inner one
  // whether there was a file. A missing file is thus a success without a value.
  auto absent = sfs::read_file(dir.path() / "missing");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  // The explicit length of 3 keeps the NUL and the b; built from the literal alone, the string
  // would end after the a. The unnamed stream closes at the end of the statement, so the bytes are
  // in the file before it is read.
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

// A stamp vouches only for the file it was taken of, unchanged, and only when the content was
// known at a later clock tick than the file's last write.
TEST(FileStamp, VouchesOnlyForAnUnchangedSettledFile) {
  struct stat st{};
  st.st_dev = 1;
  st.st_ino = 2;
  st.st_size = 3;
  st.st_mtim = {100, 500};
  // Stamps the same file state with different times of knowledge, so each check below varies only
  // the clock.
  auto at = [&](struct timespec known) { return sfs::stamp_of(st, known); };
  // The last write was at 100 s and 500 ns, so knowledge from 501 ns is already late enough, while
  // 500 ns exactly is not.
  EXPECT_TRUE(sfs::vouches_for(at({100, 501}), st));
  EXPECT_TRUE(sfs::vouches_for(at({101, 0}), st));
  EXPECT_FALSE(sfs::vouches_for(at({100, 500}), st)) << "known within the tick of the last write";
  EXPECT_FALSE(sfs::vouches_for(at({99, 0}), st));
  // The unary plus turns each lambda into a plain function pointer, giving the list one common
  // type. Each function changes one field, and the known time of 200 s is late enough that only
  // this change can be the reason for the refusal.
  for (auto change : {+[](struct stat& s) { s.st_ino = 9; }, +[](struct stat& s) { s.st_dev = 9; },
                      +[](struct stat& s) { s.st_size = 9; }, +[](struct stat& s) { s.st_mtim.tv_nsec = 9; }}) {
    struct stat other = st;
    change(other);
    EXPECT_FALSE(sfs::vouches_for(at({200, 0}), other));
  }
  // Whole seconds only: a write later in the same second, or the next, could keep the time.
  st.st_mtim = {100, 0};
  // A nanosecond part of zero is taken as a clock that counts whole seconds, which calls for a
  // margin of two seconds: for a write at 100 s, 101.999999999 is still too early and 102 is
  // enough.
  EXPECT_FALSE(sfs::vouches_for(at({101, 999999999}), st));
  EXPECT_TRUE(sfs::vouches_for(at({102, 0}), st));
}

TEST(FileStamp, ReadsUnlessVouchedAndStampsWhatWasWritten) {
  TempDir dir;
  const fs::path f = dir.path() / "f";
  // A null stamp means nothing is known yet, so there is nothing that could be reported as
  // unchanged.
  auto absent = sfs::read_file_unless(f, nullptr);
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->what, sfs::FileRead::What::Absent);

  sfs::FileStamp written;
  // The stamp is filled in by the write itself, so a writer need not read its own file back. It
  // must describe the file now at the path, hence the comparison with a fresh stat.
  ASSERT_TRUE(sfs::write_file_atomic(f, "abc", 0600, &written));
  struct stat st{};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(written.ino, st.st_ino);
  EXPECT_EQ(written.size, 3);
  EXPECT_EQ(written.mtime.tv_sec, st.st_mtim.tv_sec);
  EXPECT_EQ(written.mtime.tv_nsec, st.st_mtim.tv_nsec);

  auto read = sfs::read_file_unless(f, nullptr);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->what, sfs::FileRead::What::Read);
  EXPECT_EQ(read->bytes, "abc");
  sfs::FileStamp settled = read->stamp;
  // The file was written a moment ago, so the stamp's own time may be too close to the write to
  // vouch. Moving it ten seconds past the write gives a settled stamp without sleeping.
  settled.known_at = {st.st_mtim.tv_sec + 10, 0};
  auto again = sfs::read_file_unless(f, &settled);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->what, sfs::FileRead::What::Unchanged);

  // Replaced by another file of the same size: read again.
  ASSERT_TRUE(sfs::write_file_atomic(f, "xyz"));
  // Both contents are 3 bytes long, so the size cannot give the change away; the stamp has to
  // differ in another field.
  auto replaced = sfs::read_file_unless(f, &settled);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->what, sfs::FileRead::What::Read);
  EXPECT_EQ(replaced->bytes, "xyz");
  EXPECT_FALSE(sfs::read_file_unless(dir.path(), nullptr)) << "a folder is no file to read";
}

TEST(ReadPrefix, ReadsAtMostTheLimitAndRefusesWhatIsNoRegularFile) {
  TempDir dir;
  spit(dir.path() / "f", "0123456789");
  EXPECT_EQ(sfs::read_prefix(dir.path() / "f", 4), "0123");
  // A limit beyond the end is no error and yields the 10 bytes there are, and a limit of 0 yields
  // an empty success.
  EXPECT_EQ(sfs::read_prefix(dir.path() / "f", 100), "0123456789");
  EXPECT_EQ(sfs::read_prefix(dir.path() / "f", 0), "");

  // Opening a FIFO must not wait for a writer.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  // The pipe is refused in the helper's own words, while the folder and the missing path below
  // carry the system's texts for EISDIR and ENOENT.
  EXPECT_EQ(sfs::read_prefix(dir.path() / "pipe", 10).error(), "Not a regular file");
  EXPECT_EQ(sfs::read_prefix(dir.path(), 10).error(), "Is a directory");
  EXPECT_EQ(sfs::read_prefix(dir.path() / "missing", 10).error(), "No such file or directory");
}

TEST(CopyFileAtomic, CopiesWithTheSourceOrGivenModeAndLeavesNoTemporary) {
  TempDir dir;
  const std::string big(300'000, 'z');  // more than one read of the copy loop
  spit(dir.path() / "src", big);
  ASSERT_EQ(::chmod((dir.path() / "src").c_str(), 0640), 0);
  // The target exists beforehand, so the copy has to replace its content as well as its mode.
  spit(dir.path() / "out" / "dest", "old");

  ASSERT_TRUE(sfs::copy_file_atomic(dir.path() / "src", dir.path() / "out" / "dest"));
  EXPECT_EQ(slurp(dir.path() / "out" / "dest"), big);
  EXPECT_EQ(mode_of(dir.path() / "out" / "dest"), 0640u);
  // A given mode wins over both the source's 0640 and the mode already on the target. This differs
  // from write_file_atomic, which keeps the mode of an existing file.
  ASSERT_TRUE(sfs::copy_file_atomic(dir.path() / "src", dir.path() / "out" / "dest", 0600));
  EXPECT_EQ(mode_of(dir.path() / "out" / "dest"), 0600u);
  EXPECT_EQ(entries_in(dir.path() / "out"), 1u);

  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(sfs::copy_file_atomic(dir.path() / "pipe", dir.path() / "out" / "dest").error(),
            "Not a regular file");
  // The target's folder is not created on the way; the caller has to see to it.
  EXPECT_EQ(sfs::copy_file_atomic(dir.path() / "src", dir.path() / "none" / "dest").error(),
            "No such file or directory");
  // Neither failed copy may have touched the target.
  EXPECT_EQ(slurp(dir.path() / "out" / "dest"), big);
}

TEST(Append, CreatesWithTheModeThenAppends) {
  TempDir dir;
  const fs::path file = dir.path() / "log.md";
  ASSERT_TRUE(sfs::append(file, "a\n", 0640));
  // The file exists by now, so the 0600 passed here has no effect and the mode stays 0640.
  ASSERT_TRUE(sfs::append(file, "b\n", 0600));
  EXPECT_EQ(slurp(file), "a\nb\n");
  EXPECT_EQ(mode_of(file), 0640u);
  // Unlike LogFile, append does not create a missing parent folder.
  EXPECT_FALSE(sfs::append(dir.path() / "none" / "log.md", "x"));
}

TEST(PathNames, ComponentsExtensionsAndContainment) {
  EXPECT_EQ(sfs::last_component("/a/b.txt"), "b.txt");
  // Trailing slashes and a trailing dot are skipped to reach the last real name. A path ending in
  // two dots has none, since its name cannot be told from the text alone.
  EXPECT_EQ(sfs::last_component("/a/b//"), "b");
  EXPECT_EQ(sfs::last_component("/a/b/."), "b");
  EXPECT_EQ(sfs::last_component("b"), "b");
  for (const char* none : {"", "/", "/.", "a/..", ".."}) EXPECT_EQ(sfs::last_component(none), std::nullopt) << none;

  // Only the text after the last dot counts. "a." has an extension that is empty, whereas a
  // leading dot as in ".bashrc" starts a name and gives no extension at all.
  EXPECT_EQ(sfs::extension_of("a.tar.gz"), "gz");
  EXPECT_EQ(sfs::extension_of("a."), "");
  EXPECT_EQ(sfs::extension_of(".bashrc"), std::nullopt);
  EXPECT_EQ(sfs::extension_of("README"), std::nullopt);

  EXPECT_TRUE(sfs::strictly_inside("/w", "/w/a"));
  EXPECT_TRUE(sfs::strictly_inside("/w/", "/w/a/b"));
  EXPECT_FALSE(sfs::strictly_inside("/w", "/w"));
  EXPECT_FALSE(sfs::strictly_inside("/w", "/w/"));
  // "/w/a" is a prefix of "/w/ab" as text, so containment has to be decided by whole components.
  EXPECT_FALSE(sfs::strictly_inside("/w/a", "/w/ab"));
  EXPECT_FALSE(sfs::strictly_inside("/w", "/x/a"));
}

// The kept-open log writes what opening, appending and closing for every record writes.
TEST(LogFile, WritesWhatAFreshAppendWritesAndFollowsTheFileAtItsPath) {
  TempDir dir;
  const fs::path kept = dir.path() / "logs" / "kept.jsonl";
  const fs::path plain = dir.path() / "logs" / "plain.jsonl";
  sfs::LogFile log;
  // Covers a short line, one with an escaped line break inside and one of 70001 bytes, which must
  // arrive complete.
  const std::string lines[] = {"{\"a\":1}\n", "{\"b\":\"two\\nlines\"}\n", std::string(70000, 'x') + "\n"};
  for (const auto& line : lines) {
    // The kept log goes first, so it has to create the missing folder itself; append_line then
    // finds it in place.
    ASSERT_TRUE(log.append(kept, line));
    ASSERT_TRUE(sfs::append_line(plain, line));
  }
  EXPECT_EQ(slurp(kept), slurp(plain));
  EXPECT_EQ(mode_of(kept), 0600u);
  EXPECT_EQ(mode_of(kept.parent_path()), 0700u);

  // Removed, replaced, or its folder gone: the next record goes to the file now at the path.
  fs::remove(kept);
  // A descriptor kept open still refers to the removed file, and writing to it would succeed
  // without anyone seeing the record. The log therefore has to notice that the path no longer
  // leads to the file it holds.
  ASSERT_TRUE(log.append(kept, "after removal\n"));
  EXPECT_EQ(slurp(kept), "after removal\n");
  spit(dir.path() / "other", "other\n");
  fs::rename(dir.path() / "other", kept);
  ASSERT_TRUE(log.append(kept, "after replacement\n"));
  // The replacement keeps its own line: the log appends to whatever file it finds and does not
  // start it afresh.
  EXPECT_EQ(slurp(kept), "other\nafter replacement\n");
  fs::remove_all(kept.parent_path());
  ASSERT_TRUE(log.append(kept, "after the folder went\n"));
  EXPECT_EQ(slurp(kept), "after the folder went\n");
  EXPECT_EQ(mode_of(kept.parent_path()), 0700u);

  // Another path is opened on its own; a path that cannot be a file fails without harm.
  ASSERT_TRUE(log.append(plain, "to the other\n"));
  EXPECT_TRUE(slurp(plain).ends_with("to the other\n"));
  spit(dir.path() / "blocker", "x");
  EXPECT_FALSE(log.append(dir.path() / "blocker" / "log.jsonl", "nowhere\n"));
  // The failure just before must not leave the log stuck; it goes back to the earlier path and
  // continues the file there.
  ASSERT_TRUE(log.append(kept, "back\n"));
  EXPECT_EQ(slurp(kept), "after the folder went\nback\n");
}

TEST(PathNames, APathHoldingANulIsRefused) {
  using namespace std::string_literals;
  EXPECT_TRUE(sfs::refuse_nul("/home/ws"));
  EXPECT_TRUE(sfs::refuse_nul(""));
  // The s suffix keeps the bytes after the NUL, which a plain C string would lose. System calls
  // stop at the NUL, so "/home/ws\0/none" would quietly act on "/home/ws" if it were let through.
  for (const auto& bad : {"/home/ws\0/none"s, "\0"s, "note.txt\0.png"s}) {
    auto refused = sfs::refuse_nul(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sfs::kPathHasNul);
  }
  const std::vector<std::string> list = {"/a", "/b\0c"s};
  // One bad path is enough to refuse the whole list.
  EXPECT_FALSE(sfs::refuse_nul(list));
  EXPECT_TRUE(sfs::refuse_nul(std::vector<std::string>{"/a", "/b"}));
}

namespace {

// A process id that names no process: a child that has exited and been reaped.
pid_t gone_pid() {
  // The child leaves through _exit so that it neither runs the exit handlers nor flushes the
  // output buffers copied from the test program. The parent must wait for it: until it is reaped,
  // an exited child still occupies its process id.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace

TEST(OrphanedTempFiles, NamesOfAtomicReplacementsAreRecognised) {
  // A recognised name is a dot, the target's name, the writer's process id, 16 lowercase hex
  // digits and ".tmp", joined by dots. The target may hold dots itself:
  // ".a.b.c.12.0000000000000000.tmp" belongs to process 12 and the target "a.b.c". An id that is
  // zero, starts with a zero or does not fit the type is no owner.
  struct Case {
    const char* name;
    std::optional<pid_t> owner;
  } cases[] = {
      {".store.json.4242.0123456789abcdef.tmp", 4242},
      {".agent-settings.json.7.fedcba9876543210.tmp", 7},
      {".a.b.c.12.0000000000000000.tmp", 12},
      {"store.json.4242.0123456789abcdef.tmp", std::nullopt},   // no leading dot
      {"..4242.0123456789abcdef.tmp", std::nullopt},            // no target name
      {".store.json.4242.0123456789ABCDEF.tmp", std::nullopt},  // not our hex
      {".store.json.4242.0123456789abcde.tmp", std::nullopt},   // 15 digits
      {".store.json.0.0123456789abcdef.tmp", std::nullopt},
      {".store.json.042.0123456789abcdef.tmp", std::nullopt},
      {".store.json.x42.0123456789abcdef.tmp", std::nullopt},
      {".store.json.4242.0123456789abcdef.tmp~", std::nullopt},
      {".store.json.99999999999999999999.0123456789abcdef.tmp", std::nullopt},
      {"store.json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sfs::atomic_temp_owner(c.name), c.owner) << c.name;
}

TEST(OrphanedTempFiles, AWriterKilledMidWriteLeavesOneThatIsRemovedOnlyOnceItsProcessIsGone) {
  TempDir dir;
  const fs::path target = dir.path() / "chats" / "store.json";
  fs::create_directories(target.parent_path());
  ASSERT_TRUE(sfs::write_file_atomic(target, "whole"));

  // The child dies inside its rewrite: a file size limit kills it with SIGXFSZ mid-write.
  pid_t writer = ::fork();
  // The limit and the signal change apply to the child alone. Its 65536 bytes cross the 4-byte
  // limit, and the default action of SIGXFSZ ends it before any cleanup can run.
  if (writer == 0) {
    struct rlimit tiny{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    ::signal(SIGXFSZ, SIG_DFL);
    (void)sfs::write_file_atomic(target, std::string(1 << 16, 'x'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  // Had the write returned, the child would have left through _exit, and this check would stop the
  // test before it looks for a leftover.
  ASSERT_TRUE(WIFSIGNALED(status));

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(target.parent_path()))
    if (e.path().filename() != "store.json") left.push_back(e.path().filename());
  // The loop above skips the target itself, so exactly one other file may be there, and its name
  // must carry the child's process id.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(sfs::atomic_temp_owner(left[0]), writer) << left[0];

  // Files of running processes stay (this one, and the parent of this test); links and other
  // names are left alone.
  const auto named = [](const char* target_name, pid_t pid) {
    return fmt::format(".{}.{}.0123456789abcdef.tmp", target_name, pid);
  };
  spit(dir.path() / named("mine.json", ::getpid()), "x");
  spit(dir.path() / named("parent.json", ::getppid()), "x");
  spit(dir.path() / "notes.tmp", "x");
  spit(dir.path() / "elsewhere", "x");
  const pid_t dead = gone_pid();
  // The name alone would qualify, as its owner is dead, but the entry is a link. Both the link and
  // the file it points to must outlast the sweep.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / named("link.json", dead));
  // Lies two folders down to show that the sweep goes through subfolders.
  spit(dir.path() / "deep" / "er" / named("old.json", dead), "x");

  // The two are the killed writer's leftover in "chats" and old.json in "deep/er". The writer was
  // reaped by waitpid above, so its id no longer names a running process.
  EXPECT_EQ(sfs::remove_orphaned_temp_files(dir.path()), 2u);
  EXPECT_FALSE(fs::exists(target.parent_path() / left[0]));
  EXPECT_FALSE(fs::exists(dir.path() / "deep" / "er" / named("old.json", dead)));
  EXPECT_EQ(slurp(target), "whole");
  EXPECT_TRUE(fs::exists(dir.path() / named("mine.json", ::getpid())));
  EXPECT_TRUE(fs::exists(dir.path() / named("parent.json", ::getppid())));
  EXPECT_TRUE(fs::exists(dir.path() / "notes.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / named("link.json", dead)));
  EXPECT_EQ(slurp(dir.path() / "elsewhere"), "x");

  // A folder that does not exist counts as nothing to remove.
  EXPECT_EQ(sfs::remove_orphaned_temp_files(dir.path() / "missing"), 0u);
}
