/*
 * Small POSIX file helpers that report failures as the system's error text, followed by purely
 * lexical path functions. Reading and copying both go through open_regular, so they work on
 * regular files only, and descriptors are held by Fd, which closes them on early returns.
 * copy_file_atomic builds the whole copy under a temporary name beside the destination and renames
 * it last, so the destination shows either its old content or the finished copy. The path
 * functions from strictly_inside on never touch the disk.
 */
#include "support/fileio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace wrenly::support::fileio {
namespace {

// Sole owner of a descriptor; copying is disabled because two owners would close the same number
// twice. After release() the caller has to close it.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_;
};

// write may take only part of the bytes, so the loop goes on with the rest. On failure `err` is
// set, and some bytes may already be written.
bool write_all(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Opens a regular file for reading without blocking on a FIFO; refuses anything else.
std::expected<int, std::string> open_regular(const std::filesystem::path& path, struct stat& st) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  // The type is taken from the open descriptor, not from the path, so the file checked is the file
  // read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Not a regular file"));
  // O_NONBLOCK was needed only for the open; the caller gets an ordinary blocking descriptor.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd.release();
}

std::string temp_name(const std::filesystem::path& dest) {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return fmt::format(".{}.{:016x}.part", dest.filename().string(), gen());
}

}  // namespace

std::string errno_text(int err) { return std::generic_category().message(err); }

std::expected<std::optional<struct stat>, std::string> status(const std::filesystem::path& path,
                                                             bool follow) {
  struct stat st{};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc == 0) return std::optional<struct stat>{st};
  // A missing file is an answer, not an error: success holding an empty optional. With `follow`, a
  // dangling link ends here too.
  if (errno == ENOENT) return std::optional<struct stat>{};
  return std::unexpected(errno_text(errno));
}

std::expected<std::string, std::string> read_prefix(const std::filesystem::path& path,
                                                    std::size_t max_bytes) {
  struct stat st{};
  auto opened = open_regular(path, st);
  if (!opened) return std::unexpected(opened.error());
  Fd fd(*opened);
  std::string out;
  // st_size is only a hint for the reservation; the loop stops at the end of the file or at
  // max_bytes, even if the file has grown since.
  out.reserve(std::min<std::size_t>(max_bytes, static_cast<std::size_t>(st.st_size) + 1));
  std::vector<char> buf(1 << 16);
  while (out.size() < max_bytes) {
    std::size_t want = std::min(buf.size(), max_bytes - out.size());
    ssize_t n = ::read(fd.get(), buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<void, std::string> append(const std::filesystem::path& path, std::string_view bytes,
                                        mode_t mode_for_new) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, mode_for_new));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  int err = 0;
  if (!write_all(fd.get(), bytes, err)) return std::unexpected(errno_text(err));
  // Closed by hand because close can report a late write error, which the destructor would
  // swallow; release() keeps Fd from closing it again.
  if (::close(fd.release()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> copy_file_atomic(const std::filesystem::path& source,
                                                  const std::filesystem::path& dest,
                                                  std::optional<mode_t> mode) {
  struct stat st{};
  auto opened = open_regular(source, st);
  if (!opened) return std::unexpected(opened.error());
  Fd in(*opened);

  // The temporary file must share the destination's folder, as rename cannot cross file systems. A
  // bare file name means the current directory.
  const std::filesystem::path dir = dest.has_parent_path() ? dest.parent_path() : ".";
  std::filesystem::path tmp;
  int tmp_fd = -1;
  for (int attempt = 0; attempt < 8 && tmp_fd < 0; ++attempt) {
    tmp = dir / temp_name(dest);
    // O_EXCL guarantees a new file, and a name already taken leads to another random one, up to 8
    // tries. Mode 0600 keeps the partial copy private until fchmod.
    tmp_fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (tmp_fd < 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
  }
  if (tmp_fd < 0) return std::unexpected(errno_text(EEXIST));
  Fd out(tmp_fd);

  // Takes the error by value, so that close and unlink cannot overwrite errno before its text is
  // made.
  auto abandon = [&](int err) -> std::expected<void, std::string> {
    ::close(out.release());
    ::unlink(tmp.c_str());
    return std::unexpected(errno_text(err));
  };

  std::vector<char> buf(1 << 18);
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    if (n == 0) break;
    int err = 0;
    if (!write_all(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)), err))
      return abandon(err);
  }
  // An explicit mode may carry the setuid, setgid and sticky bits; the source's own mode is
  // reduced to its permission bits, so 04755 becomes 0755. fchmod is not subject to the umask.
  if (::fchmod(out.get(), mode ? (*mode & 07777) : (st.st_mode & 0777)) != 0) return abandon(errno);
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (::fsync(out.get()) != 0) return abandon(errno);
  if (::close(out.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(errno_text(err));
  }
  if (::rename(tmp.c_str(), dest.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(errno_text(err));
  }
  // Syncing the folder makes the rename itself durable. Errors are ignored because the copy is
  // already in place.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa{}, sb{};
  // stat follows links, so a link and its target count as the same file; a path that cannot be
  // examined gives false.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool strictly_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  // Compares whole components, so "/a/bc" is not inside "/a/b". Links and ".." are not resolved;
  // callers needing that must resolve both paths first.
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing slash on the root
    if (p == path.end() || *p != *r) return false;
  }
  // Something real must remain after the root: "/a" and "/a/" are both not inside "/a", as a
  // trailing slash leaves only an empty component.
  for (; p != path.end(); ++p)
    if (!p->empty()) return true;
  return false;
}

std::optional<std::string> last_component(const std::filesystem::path& path) {
  std::string_view s = path.native();
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    // Trailing "/." parts are peeled off together with slashes, so "/a/b/./" yields "b", while
    // "/a/.." yields nothing.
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

std::optional<std::string_view> extension_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".profile" has none, "a.tar.gz" has "gz",
  // and "a." has an empty one. The result points into the caller's `name`.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace wrenly::support::fileio
