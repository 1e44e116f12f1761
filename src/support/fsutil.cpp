/*
 * Wraps POSIX file calls so that failures come back as values, either raw errnos or error texts,
 * and descriptors close themselves through Fd. Reads go through read_up_to, writes through
 * write_all. Both atomic writers hand a fill callback to replace_atomic, which works on a
 * temporary file beside the target and renames it into place. The name of that file carries the
 * writer's process id, which atomic_temp_owner parses back so that remove_orphaned_temp_files can
 * tell leftovers from files in use. File stamps let a reader skip content it already holds, and
 * the log appenders serialise their writes with a mutex.
 */
#include "support/fsutil.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <limits>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace wrenly::support::fs {
namespace {

std::string fail(std::string_view step, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", step, path.string(), errno_text(err));
}

// Each thread has its own generator, so no lock is needed. The zero padding matters:
// atomic_temp_owner accepts exactly 16 digits, so 0x2a must come out as 000000000000002a.
std::string random_suffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return fmt::format("{:016x}", gen());
}

// Used both to build the names and to recognise them; after a change here, temporary files left
// under the old suffix are no longer found by the clean-up.
constexpr std::string_view kTempSuffix = ".tmp";

// ".<target name>.<pid>." -- followed by random_suffix() and kTempSuffix.
std::string atomic_temp_prefix(const std::filesystem::path& dest) {
  return fmt::format(".{}.{}.", dest.filename().string(), ::getpid());
}

// Opens a regular file for reading without blocking on a FIFO; refuses anything else.
std::expected<int, std::string> open_regular(const std::filesystem::path& path, struct stat& st) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before its type could
  // be checked. The checks below use fstat on the descriptor, so they describe the very file that
  // will be read, even if the path is renamed meanwhile.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Not a regular file"));
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  // Ownership passes to the caller, which must wrap the number in an Fd; on the earlier returns
  // the local Fd closes it.
  return fd.release();
}

// The step of an atomic replacement that failed, the file it concerns, and the errno.
struct Failure {
  std::string_view step;
  std::filesystem::path where;
  int err;
};

// Replaces `dest` with a file of `mode` whose content `fill(fd)` writes (answering 0 or an
// errno): a temporary file beside `dest` is filled, synced and renamed over it, then the folder
// is synced. On failure `dest` is untouched and the temporary file is removed.
template <class Fill>
std::expected<void, Failure> replace_atomic(const std::filesystem::path& dest, mode_t mode,
                                            Fill fill) {
  // A bare name such as "notes.txt" has no parent path, yet the folder must be openable for the
  // final sync, so "." stands in. The temporary file goes in this same folder because rename
  // cannot cross file systems.
  const std::filesystem::path dir =
      dest.has_parent_path() ? dest.parent_path() : std::filesystem::path(".");
  // The process id keeps forked writers apart (they share the generator state).
  std::string tmp;
  auto created = create_temp_at(AT_FDCWD, (dir / atomic_temp_prefix(dest)).native(), kTempSuffix, 0600, tmp);
  if (!created) return std::unexpected(Failure{"create", tmp, created.error()});
  Fd out = std::move(*created);

  // Callers pass errno as an argument, so it is saved before the close and unlink here can
  // overwrite it. A failed rename is reported against the target, the other steps against the
  // temporary file.
  auto abandon = [&](std::string_view step, int err) {
    out.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(Failure{step, step == "rename" ? dest : std::filesystem::path(tmp), err});
  };
  // The mode given to open is narrowed by the umask, while fchmod sets it exactly.
  if (::fchmod(out.get(), mode) != 0) return abandon("chmod", errno);
  if (int err = fill(out.get())) return abandon("write", err);
  // The data must reach the disk before the rename; otherwise a crash could leave the target's
  // name on an empty or partial file.
  if (::fsync(out.get()) != 0) return abandon("fsync", errno);
  // Released first, so that the reset in abandon does not close the same number a second time,
  // when another thread may already have been given it.
  if (::close(out.release()) != 0) return abandon("close", errno);
  if (::rename(tmp.c_str(), dest.c_str()) != 0) return abandon("rename", errno);

  // The new content is in place: a failure to sync the folder does not turn a done replacement
  // into a reported failure.
  sync_folder_at(AT_FDCWD, dir);
  return {};
}

}  // namespace

// The close may change errno, so a caller that needs the error of an earlier call has to read it
// before this runs.
void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string errno_text(int err) { return std::generic_category().message(err); }

std::expected<std::optional<struct stat>, std::string> status(const std::filesystem::path& path,
                                                             bool follow) {
  struct stat st{};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc == 0) return std::optional<struct stat>{st};
  // Only ENOENT counts as absent. A path that runs through a regular file, such as "file.txt/x",
  // fails with ENOTDIR and is reported as an error.
  if (errno == ENOENT) return std::optional<struct stat>{};
  return std::unexpected(errno_text(errno));
}

int read_up_to(int fd, std::size_t max, std::size_t hint, std::string& out) {
  // At least one byte of room, so that doubling can grow the buffer, but never more than max.
  // Callers pass the file size plus one: for 100 bytes the first read fills 100 of 101, and the
  // second finds the end in the spare byte without growing the buffer.
  out.resize(std::min(max, std::max<std::size_t>(hint, 1)));
  std::size_t got = 0;
  while (got < max) {
    // Comparing with half of max keeps the doubling from overflowing, since read_file_unless
    // passes the largest size_t as max.
    if (got == out.size()) out.resize(out.size() > max / 2 ? max : out.size() * 2);
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the unused room. After a failed read this line is not reached, so the content of out
  // must not be used then.
  out.resize(got);
  return 0;
}

std::expected<std::string, std::string> read_prefix(const std::filesystem::path& path,
                                                    std::size_t max_bytes) {
  struct stat st{};
  auto opened = open_regular(path, st);
  if (!opened) return std::unexpected(opened.error());
  Fd fd(*opened);
  std::string out;
  // The size is only a hint: a file that grew since the fstat is still read on, up to max_bytes.
  if (int err = read_up_to(fd.get(), max_bytes, static_cast<std::size_t>(st.st_size) + 1, out))
    return std::unexpected(errno_text(err));
  return out;
}

FileStamp stamp_of(const struct stat& st, const struct timespec& known_at) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, known_at};
}

struct timespec coarse_now() {
  struct timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

// Any difference in device, inode, size or modification time refuses the stamp. Even when all
// match, the content must have been known strictly later than the last write: with a modification
// time of 100.500 s, known_at 100.500 is refused and 100.504 accepted.
bool vouches_for(const FileStamp& stamp, const struct stat& st) {
  const auto& m = stamp.mtime;
  if (stamp.dev != st.st_dev || stamp.ino != st.st_ino || stamp.size != st.st_size ||
      m.tv_sec != st.st_mtim.tv_sec || m.tv_nsec != st.st_mtim.tv_nsec)
    return false;
  const auto& k = stamp.known_at;
  // No nanoseconds: a file system that keeps whole seconds, perhaps two.
  if (m.tv_nsec == 0) return k.tv_sec >= m.tv_sec + 2;
  return m.tv_sec < k.tv_sec || (m.tv_sec == k.tv_sec && m.tv_nsec < k.tv_nsec);
}

std::expected<FileRead, std::string> read_file_unless(const std::filesystem::path& path,
                                                      const FileStamp* known) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return FileRead{};
    return std::unexpected(fail("open", path, errno));
  }
  // The clock before the status: a write after it gets a later modification time.
  const struct timespec known_at = coarse_now();
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(fail("stat", path, errno));
  if (known && vouches_for(*known, st)) return FileRead{FileRead::What::Unchanged, {}, {}};
  FileRead out{FileRead::What::Read, {}, stamp_of(st, known_at)};
  // Only a regular file's size predicts how much there is to read; other kinds start with 64 KiB
  // and grow.
  const std::size_t hint = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
  if (int err = read_up_to(fd.get(), std::numeric_limits<std::size_t>::max(), hint, out.bytes))
    return std::unexpected(fail("read", path, err));
  return out;
}

std::expected<std::optional<std::string>, std::string> read_file(
    const std::filesystem::path& path) {
  // With no stamp to compare, Unchanged cannot come back, so anything that is not Absent was read.
  auto read = read_file_unless(path, nullptr);
  if (!read) return std::unexpected(std::move(read.error()));
  if (read->what == FileRead::What::Absent) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(read->bytes)};
}

// One write may take only part of the data: if 4 of 10 bytes go in, the loop carries on with the
// other 6. On failure the bytes already written stay in the file.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::expected<Fd, int> create_temp_at(int dirfd, std::string_view prefix, std::string_view suffix,
                                      mode_t mode, std::string& name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = fmt::format("{}{}{}", prefix, random_suffix(), suffix);
    // O_EXCL makes a taken name fail with EEXIST instead of opening someone's file. Only that
    // error is worth another name; others, such as a missing folder, return at once.
    int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

void sync_folder_at(int dirfd, const std::filesystem::path& dir) {
  Fd folder(::openat(dirfd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
}

std::expected<void, std::string> append(const std::filesystem::path& path, std::string_view bytes,
                                        mode_t mode_for_new) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, mode_for_new));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  if (int err = write_all(fd.get(), bytes)) return std::unexpected(errno_text(err));
  // Closed by hand because some file systems report a failed write only at close, and the Fd
  // destructor would drop that error.
  if (::close(fd.release()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> append_line(const std::filesystem::path& path,
                                             std::string_view line) {
  if (auto made = create_private_dirs(path.parent_path()); !made) return made;
  // One lock serves all paths. The folders are made before it is taken, which is fine because
  // create_private_dirs accepts a folder that another thread has just made.
  static std::mutex lock;
  std::lock_guard held(lock);
  return append(path, line, 0600);
}

std::expected<void, std::string> LogFile::append(const std::filesystem::path& path,
                                                std::string_view line) {
  std::lock_guard held(mutex_);
  struct stat st{};
  // Compares the file the path names now with the one held open. After a log rotation the path is
  // missing or has another inode, and without this check lines would keep going into the old file.
  const bool current = fd_.get() >= 0 && path == path_ && ::stat(path.c_str(), &st) == 0 &&
                       st.st_dev == dev_ && st.st_ino == ino_;
  if (!current) {
    if (auto opened = open_locked(path); !opened) return opened;
  }
  if (int err = write_all(fd_.get(), line)) return std::unexpected(errno_text(err));
  return {};
}

// The caller must hold mutex_. The old descriptor is dropped first and the fields are set only
// after each step has succeeded, so after a failure fd_ is empty and the next append tries again.
std::expected<void, std::string> LogFile::open_locked(const std::filesystem::path& path) {
  fd_.reset();
  if (auto made = create_private_dirs(path.parent_path()); !made) return made;
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  path_ = path;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  fd_ = std::move(fd);
  return {};
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes, mode_t mode_for_new,
                                                   FileStamp* written) {
  mode_t mode = mode_for_new & 07777;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::unexpected(fail("replace", path, EISDIR));
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return std::unexpected(fail("stat", path, errno));
  }
  // The stamp stays valid after the rename, which keeps inode, size and modification time. It is
  // filled in before the sync and rename, so the caller may use it only when the whole call
  // succeeds. If the clock has not ticked since the write, vouches_for refuses it and the next
  // read simply reads the file.
  auto done = replace_atomic(path, mode, [&](int fd) {
    if (int err = write_all(fd, bytes)) return err;
    if (!written) return 0;
    // Still the temporary file, which no one else writes: the stamp is of exactly these bytes.
    struct stat st{};
    if (::fstat(fd, &st) != 0) return errno;
    *written = stamp_of(st, coarse_now());
    return 0;
  });
  if (!done) return std::unexpected(fail(done.error().step, done.error().where, done.error().err));
  return {};
}

std::expected<void, std::string> copy_file_atomic(const std::filesystem::path& source,
                                                  const std::filesystem::path& dest,
                                                  std::optional<mode_t> mode) {
  struct stat st{};
  auto opened = open_regular(source, st);
  if (!opened) return std::unexpected(opened.error());
  Fd in(*opened);
  auto copy = [&](int out) {
    std::vector<char> buf(1 << 18);
    for (;;) {
      ssize_t n = ::read(in.get(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      if (int err = write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(n))))
        return err;
    }
  };
  // Permission bits taken from the source lose setuid, setgid and sticky, so 04755 becomes 0755; a
  // mode given explicitly keeps them.
  auto done = replace_atomic(dest, mode ? (*mode & 07777) : (st.st_mode & 0777), copy);
  if (!done) return std::unexpected(errno_text(done.error().err));
  return {};
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& path) {
  if (path.empty()) return {};
  std::filesystem::path current;
  for (const auto& part : path) {
    current /= part;
    // "/a/b/" splits into "/", "a", "b" and an empty part; the root and the empty part need no
    // folder.
    if (part == current.root_path() || part.empty()) continue;
    if (::mkdir(current.c_str(), 0700) == 0) {
      ::chmod(current.c_str(), 0700);  // a narrow umask must not leave it unusable
      continue;
    }
    int err = errno;
    // EEXIST may mean a folder, a link to one, or something else, so stat decides. Folders that
    // were already there keep their mode.
    if (err != EEXIST) return std::unexpected(fail("create folder", current, err));
    struct stat st{};
    if (::stat(current.c_str(), &st) != 0) return std::unexpected(fail("stat", current, errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fail("create folder", current, ENOTDIR));
  }
  return {};
}

std::optional<pid_t> atomic_temp_owner(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kTempSuffix)) return std::nullopt;
  name.remove_prefix(1);
  name.remove_suffix(kTempSuffix.size());
  // Parsed from the right, because the target name may itself contain dots:
  // ".notes.txt.4242.0123456789abcdef.tmp" gives the hex part, then 4242, and leaves "notes.txt".
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view random = name.substr(dot + 1);
  if (random.size() != 16 ||
      !std::all_of(random.begin(), random.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  name = name.substr(0, dot);
  dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;  // no target name
  std::string_view digits = name.substr(dot + 1);
  pid_t pid = 0;
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The whole part must be a positive number that fits pid_t. A leading zero is refused because
  // the writer never prints one.
  if (err != std::errc() || end != digits.data() + digits.size() || digits.empty() || digits.front() == '0' || pid <= 0)
    return std::nullopt;
  return pid;
}

// Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH proves it gone;
// a refusal for lack of permission means that it is still there.
std::size_t remove_orphaned_temp_files(const std::filesystem::path& dir) {
  namespace stdfs = std::filesystem;
  std::size_t removed = 0;
  std::error_code ec;
  stdfs::recursive_directory_iterator it(dir, stdfs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    auto owner = atomic_temp_owner(it->path().filename().native());
    // Another thread of this process may be filling its file right now.
    if (!owner || *owner == ::getpid()) continue;
    std::error_code type_ec;
    if (!stdfs::is_regular_file(it->symlink_status(type_ec)) || type_ec) continue;
    // A process id that is taken, by any process, keeps its file.
    if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::expected<void, std::string> refuse_nul(std::string_view path) {
  if (holds_nul(path)) return std::unexpected(std::string(kPathHasNul));
  return {};
}

std::expected<void, std::string> refuse_nul(std::span<const std::string> paths) {
  for (const auto& p : paths)
    if (auto ok = refuse_nul(p); !ok) return ok;
  return {};
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa{}, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Compares whole components, not characters, so "/a/bc" is not inside "/a/b". After the root has
// matched, at least one non-empty component must remain: "/a/b" and "/a/b/" are not strictly
// inside "/a/b".
bool strictly_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing slash on the root
    if (p == path.end() || *p != *r) return false;
  }
  for (; p != path.end(); ++p)
    if (!p->empty()) return true;
  return false;
}

std::optional<std::string> last_component(const std::filesystem::path& path) {
  std::string_view s = path.native();
  // Repeats because removing one ending can expose another: "/a/b/./" becomes "/a/b/.", then
  // "/a/b", which gives "b".
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    if (s.size() >= 2 && s.ends_with("/.")) {
      s.remove_suffix(2);
      if (s.empty()) return std::nullopt;  // "/."
      continue;
    }
    break;
  }
  std::size_t slash = s.rfind('/');
  std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

// "archive.tar.gz" gives "gz", and "name." gives an empty extension rather than nullopt. The
// result points into the caller's characters and must not outlive them.
std::optional<std::string_view> extension_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace wrenly::support::fs
