#pragma once
// Attachments: files picked for a message are copied into the staging folder, described as
// records for the page, rendered into the prompt's attached-files block and removed on request.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenly::host {
class AppHandle;
class CommandTable;
}  // namespace wrenly::host

namespace wrenly::attachments {

struct ChatAttachment {
  std::string id;    // "{index}_{size}", with "-{n}" when an earlier pick took that id
  std::string name;  // safe name of the source file
  std::string path;  // the staged copy
  std::string mime;
  std::string kind;  // "text", "image" or "file"
  std::uint64_t size_bytes = 0;
};

struct MimeKind {
  std::string_view mime;
  std::string_view kind;
};

inline constexpr std::size_t kMaxAttachments = 10;
// Text files longer than this many bytes are cut in the prompt block.
inline constexpr std::size_t kInlineLimitBytes = 48000;

nlohmann::ordered_json to_json(const ChatAttachment& attachment);

// MIME type and kind by extension (compared after Unicode lowercasing).
MimeKind mime_for_ext(std::string_view extension);
std::string safe_attachment_name(std::string_view name);
// Size in KB with one decimal, rounded to nearest with ties to even ("1.2" for 1280 bytes).
std::string format_kb(std::uint64_t bytes);

std::expected<std::filesystem::path, std::string> staging_dir(const host::AppHandle& app);

std::expected<std::vector<ChatAttachment>, std::string> stage_chat_attachments(
    host::AppHandle& app, const std::vector<std::string>& source_paths);
std::expected<std::string, std::string> format_attachments_for_prompt(
    const std::vector<std::string>& paths);
void remove_staged_attachments(const host::AppHandle& app, const std::vector<std::string>& paths);

void register_commands(host::CommandTable& table);

}  // namespace wrenly::attachments
