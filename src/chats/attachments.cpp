/*
 * Copies picked files into a staging folder, renders files into a text block for the prompt, and
 * deletes staged copies. Staging names each copy "{id}_{name}" and returns records whose path the
 * page can pass back to the other two commands. The id is recovered from those file names on the
 * next call, so the folder itself is the only record of ids in use. Rendering takes paths from
 * anywhere, while removal acts only on regular files directly inside the staging folder.
 */
#include "chats/attachments.hpp"

#include <unistd.h>

#include <charconv>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "support/fsutil.hpp"
#include "support/unicode.hpp"

namespace wrenly::attachments {
namespace fs = std::filesystem;
namespace sfs = support::fs;
namespace unicode = support::unicode;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kImageLine =
    "[Image attached \xE2\x80\x94 describe or analyze based on the user's message; vision may be "
    "limited on this model.]";
constexpr std::string_view kBinaryLine = "[Binary file attached \xE2\x80\x94 content not inlined.]";
constexpr std::string_view kTruncatedNote = "\n\xE2\x80\xA6(file truncated)";
constexpr std::string_view kFence = "```";

// Empty text is not a number here, so names such as "_12_a" or "0__a" yield no id.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The id part of a staged name: "{index}_{size}" or "{index}_{size}-{n}", followed by "_".
std::optional<std::string> staged_id(std::string_view name) {
  std::size_t first = name.find('_');
  if (first == std::string_view::npos || !all_digits(name.substr(0, first))) return std::nullopt;
  std::size_t second = name.find('_', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(first + 1, second - first - 1);
  std::size_t dash = rest.find('-');
  // Without a dash the whole of rest is checked, since substr accepts npos as its length.
  // "0_1280-2_notes.md" gives rest "1280-2" and the id "0_1280-2"; "notes_old.md" fails earlier
  // because "notes" is not digits.
  if (!all_digits(rest.substr(0, dash))) return std::nullopt;
  if (dash != std::string_view::npos && !all_digits(rest.substr(dash + 1))) return std::nullopt;
  return std::string(name.substr(0, second));
}

// Ids of the copies already staged, so that a new pick never shares one.
std::set<std::string> staged_ids(const fs::path& dir) {
  std::set<std::string> ids;
  std::error_code ec;
  // The error_code forms keep a folder that can't be read from throwing; the scan then ends with
  // the ids found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (auto id = staged_id(it->path().filename().native())) ids.insert(std::move(*id));
  return ids;
}

std::string unique_id(std::set<std::string>& taken, std::size_t index, std::uint64_t size) {
  std::string id = fmt::format("{}_{}", index, size);
  // The suffix starts at 2: with "0_1280" taken, the next file at index 0 with 1280 bytes becomes
  // "0_1280-2", then "0_1280-3". The chosen id joins the set so later files of the same call see
  // it too.
  for (unsigned n = 2; taken.contains(id); ++n) id = fmt::format("{}_{}-{}", index, size, n);
  taken.insert(id);
  return id;
}

bool is_text_like(const MimeKind& mk) {
  return mk.mime.starts_with("text/") || mk.mime.find("json") != std::string_view::npos ||
         mk.mime.find("xml") != std::string_view::npos || mk.kind == "text";
}

}  // namespace

ordered_json to_json(const ChatAttachment& a) {
  return ordered_json{{"id", a.id},     {"name", a.name}, {"path", a.path},
              {"mime", a.mime}, {"kind", a.kind}, {"sizeBytes", a.size_bytes}};
}

MimeKind mime_for_ext(std::string_view extension) {
  const std::string ext = unicode::to_lower(extension);
  struct Row {
    std::string_view ext, mime, kind;
  };
  // The returned views point into string literals, so a MimeKind stays valid after the call. The
  // keys must be lowercase because the extension is lowercased before the comparison.
  static constexpr Row kTable[] = {
      {"md", "text/plain", "text"},        {"markdown", "text/plain", "text"},
      {"txt", "text/plain", "text"},       {"csv", "text/csv", "text"},
      {"json", "application/json", "text"}, {"xml", "application/xml", "text"},
      {"htm", "text/html", "text"},        {"html", "text/html", "text"},
      {"png", "image/png", "image"},       {"jpg", "image/jpeg", "image"},
      {"jpeg", "image/jpeg", "image"},     {"gif", "image/gif", "image"},
      {"webp", "image/webp", "image"},     {"heic", "image/heic", "image"},
      {"pdf", "application/pdf", "file"},
  };
  for (const auto& row : kTable)
    if (row.ext == ext) return {row.mime, row.kind};
  // Unknown and missing extensions both end here, and the prompt block then names the file without
  // its content.
  return {"application/octet-stream", "file"};
}

std::string safe_attachment_name(std::string_view name) {
  std::string out;
  // Lossy conversion comes first because the loop takes each character's length from its lead byte
  // and relies on well-formed UTF-8.
  const std::string text = unicode::lossy_utf8(name);
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.');
    // One underscore replaces a whole character, not each of its bytes: "résumé 1.pdf" becomes
    // "r_sum__1.pdf". Slashes are replaced as well, so the result is a single path component.
    out.push_back(keep ? static_cast<char>(c) : '_');
    i += len;
  }
  return out;
}

std::string format_kb(std::uint64_t bytes) {
  // Tenths of a KB: bytes * 10 / 1024, exact, with ties going to the even tenth.
  std::uint64_t tenths = bytes / 1024 * 10 + bytes % 1024 * 10 / 1024;
  std::uint64_t rest = bytes % 1024 * 10 % 1024;
  // For 1792 bytes, tenths is 17 and rest is 512, an exact tie; 17 is odd, so it rises to 18 and
  // prints "1.8".
  if (rest * 2 > 1024 || (rest * 2 == 1024 && (tenths & 1))) ++tenths;
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

std::expected<fs::path, std::string> staging_dir(const host::AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(fmt::format("app data dir: {}", data.error()));
  // Only builds the path. Staging creates the folder, and removal treats its absence as nothing to
  // do.
  return *data / "wrenly" / "chat-staging";
}

std::expected<std::vector<ChatAttachment>, std::string> stage_chat_attachments(
    host::AppHandle& app, const std::vector<std::string>& source_paths) {
  std::vector<ChatAttachment> staged;
  if (source_paths.empty()) return staged;
  // Checked before any disk work, so an oversized pick copies nothing; exactly 10 files pass. The
  // number in the message is written out and must follow kMaxAttachments.
  if (source_paths.size() > kMaxAttachments)
    return std::unexpected(std::string("Attach at most 10 files at once."));
  // C file calls stop at a NUL byte, so a path holding one would name a different file from the
  // text given.
  if (auto clean = sfs::refuse_nul(source_paths); !clean) return std::unexpected(clean.error());
  auto dir = staging_dir(app);
  if (!dir) return std::unexpected(dir.error());
  if (auto made = sfs::create_private_dirs(*dir); !made) return std::unexpected(made.error());
  // The folder is scanned once per call; unique_id then keeps the set current.
  std::set<std::string> taken = staged_ids(*dir);

  for (std::size_t index = 0; index < source_paths.size(); ++index) {
    const fs::path source(source_paths[index]);
    auto st = sfs::status(source);
    if (!st) return std::unexpected(st.error());
    // Folders and other non-regular files are passed over, while a failed status ends the call.
    // index still advances, so a folder picked second of three leaves ids starting with 0 and 2.
    if (!*st || !S_ISREG((*st)->st_mode)) continue;
    const auto size = static_cast<std::uint64_t>((*st)->st_size);
    auto last = sfs::last_component(source);
    // A name that is missing or not UTF-8 becomes "file_{index}", for example "file_3".
    const std::string safe = last && unicode::is_valid_utf8(*last) ? safe_attachment_name(*last)
                                                                   : fmt::format("file_{}", index);
    auto ext = sfs::extension_of(safe);
    const MimeKind mk = mime_for_ext(ext ? *ext : std::string_view{});
    const std::string id = unique_id(taken, index, size);
    // The underscore after the id is what staged_id looks for: "0_1280" and "notes.md" give
    // "0_1280_notes.md".
    const fs::path dest = *dir / fmt::format("{}_{}", id, safe);
    if (auto copied = sfs::copy_file_atomic(source, dest, 0600); !copied)
      return std::unexpected(fmt::format("Failed to copy {}: {}", safe, copied.error()));
    staged.push_back({id, safe, unicode::lossy_utf8(dest.native()), std::string(mk.mime),
                      std::string(mk.kind), size});
  }
  return staged;
}

std::expected<std::string, std::string> format_attachments_for_prompt(
    const std::vector<std::string>& paths) {
  // No paths means an empty string, without the header and footer lines.
  if (paths.empty()) return std::string();
  if (auto clean = sfs::refuse_nul(paths); !clean) return std::unexpected(clean.error());
  std::string out = "--- Attached files ---";
  for (const auto& text : paths) {
    const fs::path path(text);
    auto st = sfs::status(path);
    if (!st) return std::unexpected(st.error());
    // An empty status result drops this path from the block; a status error abandons the whole
    // block.
    if (!*st) continue;
    auto last = sfs::last_component(path);
    const std::string name = last && unicode::is_valid_utf8(*last) ? *last : "attachment";
    std::optional<std::string_view> ext;
    if (last) ext = sfs::extension_of(*last);
    // The extension must be valid text for the lowercasing in mime_for_ext; otherwise the file
    // counts as having none.
    if (ext && !unicode::is_valid_utf8(*ext)) ext.reset();
    const MimeKind mk = mime_for_ext(ext ? *ext : std::string_view{});
    const auto size = static_cast<std::uint64_t>((*st)->st_size);

    // The size is that of the whole file even when the text below is cut: 60000 bytes show as 58.6
    // KB above the first 48000 bytes.
    std::string part = fmt::format("\n### {} ({}, {} KB)\n", name, mk.mime, format_kb(size));
    if (mk.kind == "image") {
      part += kImageLine;
    } else if (is_text_like(mk)) {
      // One byte past the limit tells a cut file from one of exactly the limit.
      auto data = sfs::read_prefix(path, kInlineLimitBytes + 1);
      if (!data) return std::unexpected(data.error());
      part += kFence;
      part += '\n';
      if (data->size() > kInlineLimitBytes) {
        // The limit counts bytes and may split a character, so the conversion runs after the cut
        // to repair the broken end.
        part += unicode::lossy_utf8(std::string_view(*data).substr(0, kInlineLimitBytes));
        part += kTruncatedNote;
      } else {
        part += unicode::lossy_utf8(*data);
      }
      part += '\n';
      part += kFence;
    } else {
      part += kBinaryLine;
    }
    // Each part also begins with a line break, which leaves a blank line before its heading.
    out += '\n';
    out += part;
  }
  out += "\n\n--- End attachments ---";
  return out;
}

void remove_staged_attachments(const host::AppHandle& app, const std::vector<std::string>& paths) {
  auto dir = staging_dir(app);
  if (!dir) return;
  std::error_code ec;
  // Resolved once so that parents can be compared with links and ".." already worked out. If the
  // folder doesn't exist this fails and nothing is removed.
  const fs::path staging = fs::canonical(*dir, ec);
  if (ec) return;
  for (const auto& text : paths) {
    if (sfs::holds_nul(text)) continue;  // names no staged file
    const fs::path path(text);
    const fs::path name = path.filename();
    // These names would make the joined target a folder instead of an entry in one.
    if (name.empty() || name == "." || name == "..") continue;
    // Only the parent is resolved. The last component stays as given, so unlink removes the entry
    // itself and not what a link there points to.
    fs::path parent = fs::canonical(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
    // Requires the immediate parent to match, so files in subfolders of the staging folder are
    // left alone.
    if (ec || parent != staging) continue;
    const fs::path target = parent / name;
    auto st = sfs::status(target);
    if (!st || !*st || !S_ISREG((*st)->st_mode)) continue;
    ::unlink(target.c_str());
  }
}

// Failures of formatting and staging reach the page as plain strings. Removal replies null in
// every case, including when paths were skipped.
void register_commands(host::CommandTable& table) {
  namespace args = support::args;
  using host::CommandResult;
  table.add({"format_attachments_for_prompt", host::Lane::Command, {args::text_list("paths")}, {},
             [](host::AppHandle&, const args::Args& a) -> CommandResult {
               auto block = format_attachments_for_prompt(a.text_list("paths"));
               if (!block) return std::unexpected(block.error());
               return ordered_json(*block);
             }});
  table.add({"remove_staged_attachments", host::Lane::Command, {args::text_list("paths")}, {},
             [](host::AppHandle& app, const args::Args& a) -> CommandResult {
               remove_staged_attachments(app, a.text_list("paths"));
               return ordered_json(nullptr);
             }});
  table.add({"stage_chat_attachments", host::Lane::Command, {args::text_list("sourcePaths")},
             {"app"}, [](host::AppHandle& app, const args::Args& a) -> CommandResult {
               auto staged = stage_chat_attachments(app, a.text_list("sourcePaths"));
               if (!staged) return std::unexpected(staged.error());
               ordered_json out = ordered_json::array();
               for (const auto& s : *staged) out.push_back(to_json(s));
               return out;
             }});
}

}  // namespace wrenly::attachments
