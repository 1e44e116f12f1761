#pragma once
// File reads, appends and copies for user-supplied paths: bounded reads that refuse FIFOs and
// devices, appends of whole records, and copies that replace their target atomically.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wrenly::support::fileio {

// The operating system's text for an errno value ("No such file or directory").
std::string errno_text(int err);

// stat() (following links) or lstat(); nullopt when the path does not exist (ENOENT only).
std::expected<std::optional<struct stat>, std::string> status(const std::filesystem::path& path,
                                                             bool follow = true);

// Up to `max_bytes` of a regular file (following links). A folder, FIFO or device is refused
// without blocking.
std::expected<std::string, std::string> read_prefix(const std::filesystem::path& path,
                                                    std::size_t max_bytes);

// Appends `bytes` at the end of the file, creating it with `mode_for_new` when missing.
std::expected<void, std::string> append(const std::filesystem::path& path, std::string_view bytes,
                                        mode_t mode_for_new = 0600);

// Copies a regular file to `dest` through a temporary file in the same folder, synced and renamed
// over `dest`. The copy gets `mode`, or the source's permission bits when none is given.
std::expected<void, std::string> copy_file_atomic(const std::filesystem::path& source,
                                                  const std::filesystem::path& dest,
                                                  std::optional<mode_t> mode = std::nullopt);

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

}  // namespace wrenly::support::fileio
