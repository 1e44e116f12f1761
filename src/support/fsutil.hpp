#pragma once
// Small file helpers: atomic replace, private folder creation, reading with "absent" told apart.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wrenly::support::fs {

// Writes `bytes` to a temporary file beside `path`, syncs it, then renames it over `path` and
// syncs the folder. An existing file keeps its mode; a new one gets `mode_for_new`. On failure the
// old file is untouched and the temporary file is removed. The error text names the failing step.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes,
                                                   mode_t mode_for_new = 0600);

// mkdir -p; folders this call creates get mode 0700. Fails if a part exists and is not a folder.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& path);

// The whole file; nullopt when it does not exist (ENOENT). Other failures are error texts.
std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path);

}  // namespace wrenly::support::fs
