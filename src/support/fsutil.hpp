#pragma once
// File helpers: reads (bounded, or whole with "absent" told apart), appends, atomic replacement
// from bytes or by copying and the clean-up of what an interrupted one left, private folder
// creation, and tests on path names.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace wrenly::support::fs {

// An owned file descriptor, closed when dropped.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

private:
  int fd_ = -1;
};

// The operating system's text for an errno value ("No such file or directory").
std::string errno_text(int err);

// stat() (following links) or lstat(); nullopt when the path does not exist (ENOENT only).
std::expected<std::optional<struct stat>, std::string> status(const std::filesystem::path& path,
                                                             bool follow = true);

// ---- reading ----

// Reads to the end of the open file or `max` bytes into `out`, starting with room for `hint`
// bytes. Answers 0, or the errno of the read that failed.
int read_up_to(int fd, std::size_t max, std::size_t hint, std::string& out);

// Up to `max_bytes` of a regular file (following links). A folder, FIFO or device is refused
// without blocking. Errors are errno texts.
std::expected<std::string, std::string> read_prefix(const std::filesystem::path& path,
                                                    std::size_t max_bytes);

// The whole file; nullopt when it does not exist (ENOENT). Other failures are error texts that
// name the failing step and the path.
std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path);

// ---- files known by their status ----

// A file's identity and version as its status shows them, and when its content was known.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime{};
  struct timespec known_at{};  // the coarse real-time clock when the content was known
};

// The stamp of `st` for content known at `known_at`.
FileStamp stamp_of(const struct stat& st, const struct timespec& known_at);

// The coarse real-time clock: the one file systems take modification times from.
struct timespec coarse_now();

// True when `st` shows the file the stamp was taken of, not written since. A write within the
// same clock tick (or, on a file system that keeps whole seconds, the same two seconds) as an
// earlier one leaves the modification time as it was, so a stamp whose content was known that
// soon after the file's last write vouches for nothing.
bool vouches_for(const FileStamp& stamp, const struct stat& st);

// A file read through one descriptor, unless a stamp vouches for it.
struct FileRead {
  enum class What { Absent, Unchanged, Read } what = What::Absent;
  std::string bytes;  // Read only
  FileStamp stamp;    // Read only: the stamp of the bytes read
};

// Opens `path` and answers Absent when it does not exist (ENOENT), Unchanged when `known` vouches
// for what was opened, else its whole content with their stamp. Errors as read_file's.
std::expected<FileRead, std::string> read_file_unless(const std::filesystem::path& path,
                                                      const FileStamp* known);

// ---- writing ----

// Writes all of `bytes` to the open file. Answers 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

// Creates a new file `prefix` + 16 random hex digits + `suffix` relative to the folder `dirfd`
// (AT_FDCWD: the working directory), exclusively and never through a link, with `mode`; a name
// that is taken is tried again with another suffix. `name` is left holding the last name tried.
// Errors are errnos.
std::expected<Fd, int> create_temp_at(int dirfd, std::string_view prefix, std::string_view suffix,
                                      mode_t mode, std::string& name);

// Syncs the folder `dir` (relative to `dirfd`) so that a rename in it is durable; best effort,
// as not every file system supports it.
void sync_folder_at(int dirfd, const std::filesystem::path& dir);

// Appends `bytes` at the end of the file, creating it with `mode_for_new` when missing. Errors
// are errno texts.
std::expected<void, std::string> append(const std::filesystem::path& path, std::string_view bytes,
                                        mode_t mode_for_new = 0600);

// Appends one record `line` (its newline included) to a log file: missing folders are created
// as create_private_dirs does, a new file gets 0600, and the line goes in with O_APPEND, a short
// write finished, under a lock held across this process, so lines never interleave.
std::expected<void, std::string> append_line(const std::filesystem::path& path,
                                             std::string_view line);

// append_line for a log written often: the folders are made and the file opened once, and kept
// open; each record then costs one check that the path still names the open file and one write
// (append_line makes about 15 system calls for a path six folders deep). A file that was removed
// or replaced, or another path, is opened anew.
class LogFile {
public:
  std::expected<void, std::string> append(const std::filesystem::path& path, std::string_view line);

private:
  std::expected<void, std::string> open_locked(const std::filesystem::path& path);

  std::mutex mutex_;
  std::filesystem::path path_;
  Fd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Writes `bytes` to a temporary file beside `path`, syncs it, then renames it over `path` and
// syncs the folder. An existing file keeps its mode; a new one gets `mode_for_new`. On failure the
// old file is untouched and the temporary file is removed. The error text names the failing step.
// `written`, when given, receives the stamp of the new file.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes,
                                                   mode_t mode_for_new = 0600,
                                                   FileStamp* written = nullptr);

// The temporary file of an atomic replacement is named ".<target name>.<pid>.<16 hex>.tmp"
// beside its target. The process id of such a name; nullopt for any other name.
std::optional<pid_t> atomic_temp_owner(std::string_view file_name);

// Removes, in `dir` and the folders below it, the temporary files of atomic replacements whose
// process is gone: a writer killed mid-write leaves one behind. Links are not followed, and
// files of this process or of any running one stay. Answers how many were removed.
std::size_t remove_orphaned_temp_files(const std::filesystem::path& dir);

// Copies a regular file to `dest` the way write_file_atomic replaces a file. The copy gets
// `mode`, or the source's permission bits when none is given. A source that is no regular file
// is refused without blocking. Errors are errno texts.
std::expected<void, std::string> copy_file_atomic(const std::filesystem::path& source,
                                                  const std::filesystem::path& dest,
                                                  std::optional<mode_t> mode = std::nullopt);

// mkdir -p; folders this call creates get mode 0700. Fails if a part exists and is not a folder.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& path);

// ---- names ----

// The system reads a path only up to a NUL byte, so a path from outside that holds one would
// name another file: such a path is refused with this text.
inline constexpr std::string_view kPathHasNul = "Path contains a NUL character.";
bool holds_nul(std::string_view path);
// kPathHasNul when one of the paths holds a NUL.
std::expected<void, std::string> refuse_nul(std::string_view path);
std::expected<void, std::string> refuse_nul(std::span<const std::string> paths);

// True when both paths exist and name the same file (following links).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `path` lies strictly inside `root`; both must already be canonical.
bool strictly_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// The last component of a path as raw bytes, trailing slashes ignored; nullopt when the path
// has none (empty, "/", or ending in "..").
std::optional<std::string> last_component(const std::filesystem::path& path);

// The text after the last dot of a file name; nullopt when there is no dot or the only dot
// starts the name.
std::optional<std::string_view> extension_of(std::string_view name);

}  // namespace wrenly::support::fs
