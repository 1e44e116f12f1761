#pragma once
// The agent's workspace file tools: list, read, write and search, each behind the Path Gate.
// Paths are resolved (links included) and checked first; the file is then opened without
// following any link, so what is opened is what was checked.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenly::host { class AppHandle; class CommandTable; }
namespace wrenly::path_token { class PathTokenState; }
namespace wrenly::agent_settings { class AgentSettingsState; }
namespace wrenly::gate_token { struct Deps; }

namespace wrenly::agent_fs {

inline constexpr std::size_t kMaxReadBytes = 262144;
inline constexpr std::size_t kBinaryProbeBytes = 8192;
inline constexpr std::size_t kMaxMatches = 80;
inline constexpr std::size_t kMatchTextChars = 200;

struct FsEntry {
  std::string name;
  bool is_dir = false;  // the entry itself; a link is never a folder here
  std::uint64_t size = 0;
};

struct FsListResult {
  std::string path;
  std::vector<FsEntry> entries;
};

struct FsReadResult {
  std::string path;
  std::string content;
  bool truncated = false;
  bool binary = false;
};

struct FsWriteResult {
  std::string path;
  std::uint64_t bytes_written = 0;
};

struct FsSearchMatch {
  std::string path;
  std::uint64_t line = 0;
  std::string text;
};

struct FsSearchResult {
  std::string query;
  std::vector<FsSearchMatch> matches;
};

// The wire forms: camelCase keys in their fixed order.
nlohmann::ordered_json to_json(const FsEntry& entry);
nlohmann::ordered_json to_json(const FsListResult& result);
nlohmann::ordered_json to_json(const FsReadResult& result);
nlohmann::ordered_json to_json(const FsWriteResult& result);
nlohmann::ordered_json to_json(const FsSearchMatch& match);
nlohmann::ordered_json to_json(const FsSearchResult& result);

// The Path Gate inputs of one call.
struct Approval {
  std::optional<std::string> token;
  std::optional<bool> approved;  // the legacy flag; it only changes the wording of a refusal
  const gate_token::Deps* deps = nullptr;  // clock, randomness, secret; null for the system's
};

// Errors are payload texts ("path_policy", "fs") or plain operating-system texts.
std::expected<FsListResult, std::string> fs_list_inner(path_token::PathTokenState& tokens,
                                                       agent_settings::AgentSettingsState& settings,
                                                       const std::optional<std::string>& path,
                                                       const Approval& approval);
std::expected<FsReadResult, std::string> fs_read_inner(path_token::PathTokenState& tokens,
                                                       agent_settings::AgentSettingsState& settings,
                                                       std::string_view path, const Approval& approval);
std::expected<FsWriteResult, std::string> fs_write_inner(host::AppHandle& app, path_token::PathTokenState& tokens,
                                                         agent_settings::AgentSettingsState& settings,
                                                         std::string_view path, std::string_view content,
                                                         const Approval& approval);
std::expected<FsSearchResult, std::string> fs_search_inner(path_token::PathTokenState& tokens,
                                                           agent_settings::AgentSettingsState& settings,
                                                           std::string_view query,
                                                           const std::optional<std::string>& path,
                                                           const Approval& approval);

// agent_fs_list, agent_fs_read, agent_fs_write, agent_fs_search.
void register_commands(host::CommandTable& table);

namespace detail {
// Tests: open through the component-by-component walk even where openat2 is available.
void force_walk(bool on);
}  // namespace detail

}  // namespace wrenly::agent_fs
