#pragma once
// File helpers: reads (bounded, or whole with "absent" told apart), appends, atomic replacement
// from bytes or by copying, private folder creation, and tests on path names.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wrenly::support::fs {

// The operating system's text for an errno value ("No such file or directory").
std::string errno_text(int err);

// stat() (following links) or lstat(); nullopt when the path does not exist (ENOENT only).
std::expected<std::optional<struct stat>, std::string> status(const std::filesystem::path& path,
                                                             bool follow = true);

// ---- reading ----

// Up to `max_bytes` of a regular file (following links). A folder, FIFO or device is refused
// without blocking. Errors are errno texts.
std::expected<std::string, std::string> read_prefix(const std::filesystem::path& path,
                                                    std::size_t max_bytes);

// The whole file; nullopt when it does not exist (ENOENT). Other failures are error texts that
// name the failing step and the path.
std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path);

// ---- writing ----

// Appends `bytes` at the end of the file, creating it with `mode_for_new` when missing. Errors
// are errno texts.
std::expected<void, std::string> append(const std::filesystem::path& path, std::string_view bytes,
                                        mode_t mode_for_new = 0600);

// Writes `bytes` to a temporary file beside `path`, syncs it, then renames it over `path` and
// syncs the folder. An existing file keeps its mode; a new one gets `mode_for_new`. On failure the
// old file is untouched and the temporary file is removed. The error text names the failing step.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes,
                                                   mode_t mode_for_new = 0600);

// Copies a regular file to `dest` the way write_file_atomic replaces a file. The copy gets
// `mode`, or the source's permission bits when none is given. A source that is no regular file
// is refused without blocking. Errors are errno texts.
std::expected<void, std::string> copy_file_atomic(const std::filesystem::path& source,
                                                  const std::filesystem::path& dest,
                                                  std::optional<mode_t> mode = std::nullopt);

// mkdir -p; folders this call creates get mode 0700. Fails if a part exists and is not a folder.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& path);

// ---- names ----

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
