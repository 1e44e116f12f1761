#include "support/fsutil.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace wrenly::support::fs {
namespace {

std::string fail(std::string_view step, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", step, path.string(), std::strerror(err));
}

std::string random_suffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return fmt::format("{:016x}", gen());
}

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

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes, mode_t mode_for_new) {
  const std::filesystem::path dir =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  mode_t mode = mode_for_new & 07777;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::unexpected(fail("replace", path, EISDIR));
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return std::unexpected(fail("stat", path, errno));
  }

  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    // The process id keeps forked writers apart (they share the generator state).
    tmp = dir / fmt::format(".{}.{}.{}.tmp", path.filename().string(), ::getpid(), random_suffix());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return std::unexpected(fail("create", tmp, errno));
  }
  if (fd < 0) return std::unexpected(fail("create", tmp, EEXIST));

  auto abandon = [&](std::string_view step, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(fail(step, step == "rename" ? path : tmp, err));
  };

  int err = 0;
  if (::fchmod(fd, mode) != 0) return abandon("chmod", errno);
  if (!write_all(fd, bytes, err)) return abandon("write", err);
  if (::fsync(fd) != 0) return abandon("fsync", errno);
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return abandon("close", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon("rename", errno);

  // The new content is in place; syncing the folder entry is best effort (not every file system
  // supports it), so its failure does not turn a done replacement into a reported failure.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& path) {
  if (path.empty()) return {};
  std::filesystem::path current;
  for (const auto& part : path) {
    current /= part;
    if (part == current.root_path() || part.empty()) continue;
    if (::mkdir(current.c_str(), 0700) == 0) {
      ::chmod(current.c_str(), 0700);  // a narrow umask must not leave it unusable
      continue;
    }
    int err = errno;
    if (err != EEXIST) return std::unexpected(fail("create folder", current, err));
    struct stat st{};
    if (::stat(current.c_str(), &st) != 0) return std::unexpected(fail("stat", current, errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fail("create folder", current, ENOTDIR));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> read_file(
    const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(fail("open", path, errno));
  }
  std::string out;
  struct stat st{};
  std::size_t cap = (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
  out.resize(cap);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(fail("read", path, err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  ::close(fd);
  return std::optional<std::string>{std::move(out)};
}

}  // namespace wrenly::support::fs
