/*
 * Keeps a folder of reference files under the program's data folder and offers it to the page as
 * commands. manifest.json is the register: a command that changes it loads it, alters it in
 * memory, saves it whole and then adds a log line to INDEX.md. Commands that work on the folder
 * start with init_knowledge_store, which makes the folders and seed files the rest relies on.
 * Paths read back from the manifest are resolved and compared with the folder before a file is
 * read or unlinked. Skill packs are copied in from the program's resources, and the context bundle
 * joins seeds and registered files into one text.
 */
#include "chats/knowledge.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "support/clock.hpp"
#include "support/fsutil.hpp"
#include "support/record_reader.hpp"
#include "support/siphash.hpp"
#include "support/unicode.hpp"

namespace wrenly::knowledge {
namespace fs = std::filesystem;
namespace sfs = support::fs;
namespace unicode = support::unicode;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Written only when the file is missing. append_user_preference later adds its notes at the end,
// so this text has to end in a section that can grow.
constexpr std::string_view kPreferencesSeed =
    "# Wrenly user preferences\n\nAgents read and update this file to remember how you like to "
    "work.\n\n## Notes\n\n- Add preferences by using Settings \xE2\x86\x92 Knowledge, or let Wrenly "
    "learn from your chats.\n\n";

constexpr std::string_view kIndexSeed =
    "# Wrenly knowledge base\n\nUpload skills, agent briefs, and reference files so models stay "
    "customized.\n\n| Folder | Purpose |\n|--------|---------|\n| `skills/` | Reusable skill "
    "instructions (`.md`, `.txt`) |\n| `agents/` | Agent personas and knowledge |\n| "
    "`preferences/` | Auto-updated user preferences |\n| `uploads/` | General reference files |\n\n";

constexpr std::string_view kNotUtf8 = "file content is not valid UTF-8";
constexpr std::string_view kSeparator = "\n\n---\n\n";

// The page keeps only the first 12,000 characters of the bundle. A piece of 12,000 characters
// or more already fills that part, so no piece needs more than four bytes per kept character.
constexpr std::size_t kBundleKeptChars = 12000;
// This makes 48,000 bytes; read_bounded_text cuts longer files there.
constexpr std::size_t kInlineBytes = 4 * kBundleKeptChars;

constexpr std::size_t kWholeFile = std::numeric_limits<std::size_t>::max();

// Exact, case-sensitive match against the fixed list; import_knowledge_files falls back to uploads
// when it fails.
bool is_category(std::string_view name) {
  return std::find(kCategories.begin(), kCategories.end(), name) != kCategories.end();
}

fs::path preferences_file(const fs::path& root) {
  return root / "preferences" / "user-preferences.md";
}

// ---- manifest reading ----

namespace record = support::record;

// Positions here are the indices in read_entry's switch. A new key needs a case there, a bit in
// `required` if it is mandatory, and new element counts below.
constexpr std::string_view kEntryKeys[] = {"id",         "name",       "category", "path",
                                           "size_bytes", "updated_at", "extension"};
constexpr record::Shape kEntryShape{
    .name = "struct KnowledgeFileEntry",
    .keys = kEntryKeys,
    .required = 0b1111111,
    .arrays = true,
    .min_elements = 7,
    .short_array = "struct KnowledgeFileEntry with 7 elements",
    .long_array = "struct KnowledgeFileEntry with 7 elements",
};

constexpr std::string_view kManifestKeys[] = {"version", "files"};
// `arrays` is false, so the manifest itself must be an object and needs no element counts,
// although its entries may be arrays.
constexpr record::Shape kManifestShape{
    .name = "struct KnowledgeManifest",
    .keys = kManifestKeys,
    .required = 0b11,
    .arrays = false,
};

constexpr std::string_view kPackKeys[] = {"id", "name", "description"};
constexpr record::Shape kPackShape{
    .name = "struct SkillPackManifest",
    .keys = kPackKeys,
    .required = 0b111,
    .arrays = true,
    .min_elements = 3,
    .short_array = "struct SkillPackManifest with 3 elements",
    .long_array = "struct SkillPackManifest with 3 elements",
};

template <class Source>
bool read_entry(record::Reader<Source>& in, KnowledgeFileEntry& e) {
  return in.record(kEntryShape, [&](std::size_t i) {
    switch (i) {
      case 0: return in.text(e.id);
      case 1: return in.text(e.name);
      case 2: return in.text(e.category);
      case 3: return in.text(e.path);
      case 4: return in.integer(e.size_bytes);
      case 5: return in.text(e.updated_at);
      default: return in.text(e.extension);
    }
  });
}

template <class Source>
bool read_manifest(record::Reader<Source>& in, KnowledgeManifest& m) {
  return in.record(kManifestShape, [&](std::size_t i) {
    if (i == 0) return in.integer(m.version);
    return in.list(m.files, [&](KnowledgeFileEntry& e) { return read_entry(in, e); });
  });
}

template <class Source>
bool read_pack(record::Reader<Source>& in, SkillPackManifest& p) {
  return in.record(kPackShape, [&](std::size_t i) {
    return in.text(i == 0 ? p.id : i == 1 ? p.name : p.description);
  });
}

// Assigns key by key, so with ordered_json the output follows this order, the same as in
// kEntryKeys.
template <class J>
J entry_json(const KnowledgeFileEntry& e) {
  J j = J::object();
  j["id"] = e.id;
  j["name"] = e.name;
  j["category"] = e.category;
  j["path"] = e.path;
  j["size_bytes"] = e.size_bytes;
  j["updated_at"] = e.updated_at;
  j["extension"] = e.extension;
  return j;
}

ordered_json entries_json(const std::vector<KnowledgeFileEntry>& entries) {
  ordered_json out = ordered_json::array();
  for (const auto& e : entries) out.push_back(to_json(e));
  return out;
}

// ---- confinement of manifest paths ----

// The canonical form of a registered path when it lies inside the knowledge folder, nullopt
// when it resolves elsewhere; an error when it cannot be resolved (missing, unreadable).
std::expected<std::optional<fs::path>, std::string> resolve_inside(const fs::path& root,
                                                                   const std::string& path_text) {
  std::error_code ec;
  // Both sides are made canonical, which resolves links and `..`; comparing the raw texts would
  // let a path such as root/../other pass as inside.
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(ec.message());
  fs::path canon = fs::canonical(fs::path(path_text), ec);
  if (ec) return std::unexpected(ec.message());
  // Resolving elsewhere is a value, not an error, so read_knowledge_file can give it a message of
  // its own while the bundle skips both cases.
  if (!sfs::strictly_inside(canon_root, canon)) return std::optional<fs::path>{};
  return std::optional<fs::path>{std::move(canon)};
}

// Unlinks a registered file when both its folder entry and what it resolves to are inside the
// knowledge folder; everything else is left alone. Failures are ignored.
void remove_inside(const fs::path& root, const std::string& path_text) {
  std::error_code ec;
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) return;
  const fs::path path(path_text);
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return;
  // Resolves the parent only and puts the last name back, so that a link is unlinked itself and
  // not the file it points to. A bare name is taken relative to the current folder.
  fs::path parent = fs::canonical(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
  if (ec) return;
  const fs::path link = parent / name;
  // Fails for a missing file or a dangling link, and then nothing is unlinked.
  fs::path target = fs::canonical(link, ec);
  if (ec) return;
  if (!sfs::strictly_inside(canon_root, link) || !sfs::strictly_inside(canon_root, target))
    return;
  ::unlink(link.c_str());
}

// A text file for the bundle, cut to kInlineBytes; nullopt when it is not UTF-8 text.
std::expected<std::optional<std::string>, std::string> read_bounded_text(const fs::path& path) {
  // One byte more than the limit shows whether the file is longer: 48,001 bytes back means it must
  // be cut, 48,000 or fewer means it is complete.
  auto data = sfs::read_prefix(path, kInlineBytes + 1);
  if (!data) return std::unexpected(data.error());
  if (data->size() > kInlineBytes) {
    data->resize(kInlineBytes);
    // Drop a character that the cut split; anything else invalid fails the check below.
    std::size_t start = data->size();
    while (start > 0 && data->size() - start < 3 &&
           (static_cast<unsigned char>((*data)[start - 1]) & 0xC0) == 0x80)
      --start;
    if (start > 0) {
      auto lead = static_cast<unsigned char>((*data)[start - 1]);
      std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      // Drops the last character if it needs more bytes than are left. With E2 86 at the end of
      // 48,000 bytes, start stops at 47,999; the lead byte at index 47,998 needs 3 bytes, only 2
      // are there, and the text is cut to 47,998.
      if (need > data->size() - (start - 1)) data->resize(start - 1);
    }
  }
  if (!unicode::is_valid_utf8(*data)) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(*data)};
}

// Unlike a registered file, a seed that is not UTF-8 is an error, and it fails the whole bundle.
std::expected<std::string, std::string> read_seed_for_bundle(const fs::path& path) {
  auto text = read_bounded_text(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(std::string(kNotUtf8));
  return std::move(**text);
}

// Keeps a failed status call apart from a missing file, so init_knowledge_store does not write a
// seed over a file it could not look at.
std::expected<bool, std::string> present(const fs::path& path) {
  auto st = sfs::status(path);
  if (!st) return std::unexpected(st.error());
  return st->has_value();
}

// The pointer goes into m.files and is good only while that vector is unchanged; it is null when
// the id is unknown.
const KnowledgeFileEntry* find_entry(const KnowledgeManifest& m, std::string_view id) {
  for (const auto& e : m.files)
    if (e.id == id) return &e;
  return nullptr;
}

std::string stored_name(const fs::path& source, std::string_view fallback) {
  auto name = sfs::last_component(source);
  if (!name || !unicode::is_valid_utf8(*name)) return std::string(fallback);
  return safe_knowledge_name(*name);
}

// Copies `source` to `dest` unless they are already the same file.
std::expected<void, std::string> place_copy(const fs::path& source, const fs::path& dest) {
  // Importing a file that already is its own destination copies nothing, but the caller still
  // registers it anew.
  if (sfs::same_file(source, dest)) return {};
  return sfs::copy_file_atomic(source, dest);
}

}  // namespace

// ---- records ----

ordered_json to_json(const KnowledgeFileEntry& entry) { return entry_json<ordered_json>(entry); }

ordered_json to_json(const SkillPackInfo& info) {
  return ordered_json{{"id", info.id}, {"name", info.name}, {"description", info.description},
              {"skillCount", info.skill_count}};
}

std::expected<KnowledgeManifest, std::string> parse_manifest(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return std::unexpected(std::string(kNotUtf8));
  KnowledgeManifest m;
  auto read = record::read_text(text, [&](auto& in) { return read_manifest(in, m); });
  if (!read) return std::unexpected(std::move(read.error()));
  return m;
}

std::string serialize_manifest(const KnowledgeManifest& manifest) {
  ordered_json doc = ordered_json::object();
  doc["version"] = manifest.version;
  doc["files"] = ordered_json::array();
  for (const auto& e : manifest.files) doc["files"].push_back(entry_json<ordered_json>(e));
  // With `replace`, a string that is not valid UTF-8 is written with replacement characters; the
  // library's default handler would throw instead.
  return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::expected<fs::path, std::string> knowledge_root(const host::AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(fmt::format("app data dir: {}", data.error()));
  return *data / "wrenly" / "knowledge";
}

// Can run again and again: folders are created as needed and a seed is written only when missing,
// so the user's edits to both seed files survive. It stops at the first failure, and a later call
// completes what is still missing.
std::expected<fs::path, std::string> init_knowledge_store(host::AppHandle& app) {
  auto root = knowledge_root(app);
  if (!root) return root;
  if (auto made = sfs::create_private_dirs(*root); !made) return std::unexpected(made.error());
  for (auto category : kCategories)
    if (auto made = sfs::create_private_dirs(*root / category); !made)
      return std::unexpected(made.error());
  const std::pair<fs::path, std::string_view> seeds[] = {
      {preferences_file(*root), kPreferencesSeed}, {*root / "INDEX.md", kIndexSeed}};
  for (const auto& [path, text] : seeds) {
    auto found = present(path);
    if (!found) return std::unexpected(found.error());
    if (*found) continue;
    if (auto written = sfs::write_file_atomic(path, text, 0600); !written)
      return std::unexpected(written.error());
  }
  return root;
}

std::expected<KnowledgeManifest, std::string> load_manifest(const fs::path& root) {
  auto text = sfs::read_file(root / "manifest.json");
  if (!text) return std::unexpected(text.error());
  // No manifest yet means an empty one. A manifest that cannot be read or parsed is an error
  // instead, so the commands stop before a save could replace it.
  if (!*text) return KnowledgeManifest{};
  return parse_manifest(**text);
}

std::expected<void, std::string> save_manifest(const fs::path& root,
                                               const KnowledgeManifest& manifest) {
  return sfs::write_file_atomic(root / "manifest.json", serialize_manifest(manifest), 0600);
}

// The id depends on the category and the path text, not on the contents, so importing to the same
// path again keeps the id. The 0xFF byte, which cannot occur in UTF-8, ends the hashed path.
// Manifests store these ids, so a change to the hashing would give a file a different id when it
// is registered again.
std::string knowledge_file_id(std::string_view category, std::string_view path_text) {
  std::string bytes(path_text);
  bytes.push_back('\xFF');
  return fmt::format("{}-{:x}", category, support::siphash13(bytes));
}

// Describes the file as stored, so it must be called after the copy. It changes only the manifest
// in memory; the caller has to save it.
KnowledgeFileEntry register_file(KnowledgeManifest& manifest, std::string_view category,
                                 const fs::path& stored) {
  KnowledgeFileEntry e;
  auto st = sfs::status(stored);
  // A failed or empty status gives size 0 rather than an error.
  e.size_bytes = st && *st ? static_cast<std::uint64_t>((*st)->st_size) : 0;
  auto last = sfs::last_component(stored);
  bool utf8 = last && unicode::is_valid_utf8(*last);
  e.name = utf8 ? *last : "file";
  if (utf8) {
    auto ext = sfs::extension_of(*last);
    // Lower case here lets the bundle compare with `md` and `txt` directly: `NOTES.MD` gets the
    // extension `md`.
    if (ext) e.extension = unicode::to_lower(*ext);
  }
  // The manifest is JSON text, so the path is stored as UTF-8 even if that loses bytes; the id
  // below is computed from this same form.
  e.path = unicode::lossy_utf8(stored.native());
  e.category = std::string(category);
  e.id = knowledge_file_id(category, e.path);
  e.updated_at = std::to_string(support::unix_seconds());
  // An older entry for the same path is replaced, and the new one goes to the end of the list.
  std::erase_if(manifest.files, [&](const KnowledgeFileEntry& old) { return old.path == e.path; });
  manifest.files.push_back(e);
  return e;
}

std::expected<void, std::string> touch_index(const fs::path& root, std::string_view message) {
  return sfs::append(root / "INDEX.md", fmt::format("\n- **{}**: {}\n", support::unix_seconds(), message));
}

// Letters and digits of any script are kept along with `-`, `.` and `_`. Each other character
// gives one underscore, however many bytes it had: `my notes (v2).md` becomes `my_notes__v2_.md`.
std::string safe_knowledge_name(std::string_view name) {
  std::string out;
  // The g_utf8 calls below require valid UTF-8, which this conversion provides.
  const std::string text = unicode::lossy_utf8(name);
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end) {
    const char* next = g_utf8_next_char(p);
    char32_t c = g_utf8_get_char(p);
    if (c == '-' || c == '.' || c == '_' || unicode::is_alphanumeric(c))
      out.append(p, static_cast<std::size_t>(next - p));
    else
      out.push_back('_');
    p = next;
  }
  return out;
}

// ---- store commands ----

std::expected<std::string, std::string> get_knowledge_root(host::AppHandle& app) {
  auto root = init_knowledge_store(app);
  if (!root) return std::unexpected(root.error());
  return unicode::lossy_utf8(root->native());
}

std::expected<std::vector<KnowledgeFileEntry>, std::string> list_knowledge_files(
    host::AppHandle& app, const std::optional<std::string>& category) {
  auto root = init_knowledge_store(app);
  if (!root) return std::unexpected(root.error());
  auto manifest = load_manifest(*root);
  if (!manifest) return std::unexpected(manifest.error());
  if (category) std::erase_if(manifest->files, [&](const auto& e) { return e.category != *category; });
  return std::move(manifest->files);
}

std::expected<std::vector<KnowledgeFileEntry>, std::string> import_knowledge_files(
    host::AppHandle& app, const std::vector<std::string>& source_paths, std::string_view category) {
  // A category outside the fixed list is not refused but becomes uploads.
  const std::string target = is_category(category) ? std::string(category) : "uploads";
  // Checked before anything is created: a NUL would end the path early in the system calls and so
  // name another file.
  if (auto clean = sfs::refuse_nul(source_paths); !clean) return std::unexpected(clean.error());
  auto root = init_knowledge_store(app);
  if (!root) return std::unexpected(root.error());
  const fs::path folder = *root / target;
  if (auto made = sfs::create_private_dirs(folder); !made) return std::unexpected(made.error());
  auto manifest = load_manifest(*root);
  if (!manifest) return std::unexpected(manifest.error());

  std::vector<KnowledgeFileEntry> added;
  for (const auto& text : source_paths) {
    const fs::path source(text);
    auto st = sfs::status(source);
    if (!st) return std::unexpected(st.error());
    // A source that does not exist is skipped, so the result can be shorter than the input; other
    // status failures stop the import.
    if (!*st) continue;
    const fs::path dest = folder / stored_name(source, "upload");
    if (auto copied = place_copy(source, dest); !copied) return std::unexpected(copied.error());
    added.push_back(register_file(*manifest, target, dest));
  }
  // One save after the loop covers all new entries. The log line follows it, so it is written only
  // once the manifest is saved.
  if (auto saved = save_manifest(*root, *manifest); !saved) return std::unexpected(saved.error());
  if (auto logged = touch_index(*root, fmt::format("Imported {} file(s) to `{}/`", added.size(), target));
      !logged)
    return std::unexpected(logged.error());
  return added;
}

std::expected<std::string, std::string> read_knowledge_file(host::AppHandle& app,
                                                            std::string_view id) {
  auto root = init_knowledge_store(app);
  if (!root) return std::unexpected(root.error());
  auto manifest = load_manifest(*root);
  if (!manifest) return std::unexpected(manifest.error());
  const KnowledgeFileEntry* entry = find_entry(*manifest, id);
  if (!entry) return std::unexpected(fmt::format("Unknown file id: {}", id));
  // The path comes from the manifest file, so it is resolved and compared with the folder first,
  // and the resolved path is the one opened.
  auto inside = resolve_inside(*root, entry->path);
  if (!inside) return std::unexpected(inside.error());
  if (!*inside) return std::unexpected(fmt::format("File is outside the knowledge folder: {}", entry->path));
  auto data = sfs::read_prefix(**inside, kWholeFile);
  if (!data) return std::unexpected(data.error());
  if (!unicode::is_valid_utf8(*data)) return std::unexpected(std::string(kNotUtf8));
  return std::move(*data);
}

std::expected<void, std::string> delete_knowledge_file(host::AppHandle& app, std::string_view id) {
  auto root = init_knowledge_store(app);
  if (!root) return std::unexpected(root.error());
  auto manifest = load_manifest(*root);
  if (!manifest) return std::unexpected(manifest.error());
  auto it = std::find_if(manifest->files.begin(), manifest->files.end(),
                         [&](const auto& e) { return e.id == id; });
  if (it == manifest->files.end()) return std::unexpected(fmt::format("Unknown file id: {}", id));
  // Copied because erase invalidates the iterator, while the path and the name are still needed
  // after it.
  const KnowledgeFileEntry removed = *it;
  manifest->files.erase(it);
  // Its outcome is not reported: an entry whose file is gone or lies outside the folder can still
  // be removed from the manifest.
  remove_inside(*root, removed.path);
  if (auto saved = save_manifest(*root, *manifest); !saved) return std::unexpected(saved.error());
  return touch_index(*root, fmt::format("Removed `{}`", removed.name));
}

std::expected<void, std::string> append_user_preference(host::AppHandle& app,
                                                        std::string_view note,
                                                        const std::optional<std::string>& source) {
  auto root = init_knowledge_store(app);
  if (!root) return std::unexpected(root.error());
  const std::string from = source.value_or("user");
  if (auto written = sfs::append(preferences_file(*root),
                                    fmt::format("\n### {} ({})\n\n{}\n", support::unix_seconds(), from, note));
      !written)
    return written;
  return touch_index(*root, fmt::format("Preference note added ({})", from));
}

// ---- skill packs ----

std::optional<fs::path> find_skill_packs_root(const fs::path& resource_dir,
                                              const fs::path& source_resources) {
  // The first base that has a skill-packs folder wins; the two are not merged.
  for (const auto& base : {resource_dir, source_resources}) {
    // An empty base would turn into the relative path `skill-packs` and be looked up in the
    // current folder.
    if (base.empty()) continue;
    std::error_code ec;
    fs::path candidate = base / "skill-packs";
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> skill_packs_root(const host::AppHandle& app) {
#ifdef WRENLY_SOURCE_DIR
  const fs::path source_resources = fs::path(WRENLY_SOURCE_DIR) / "resources";
#else
  const fs::path source_resources;
#endif
  return find_skill_packs_root(app.resource_dir(), source_resources);
}

// Read and encoding failures are prefixed with the file name, and record failures with `Invalid
// pack.json`, so the caller can pass the text on as it is.
std::expected<SkillPackManifest, std::string> read_pack_manifest(const fs::path& pack_dir) {
  auto data = sfs::read_prefix(pack_dir / "pack.json", kWholeFile);
  if (!data) return std::unexpected(fmt::format("pack.json: {}", data.error()));
  if (!unicode::is_valid_utf8(*data)) return std::unexpected(fmt::format("pack.json: {}", kNotUtf8));
  SkillPackManifest m;
  auto read = record::read_text(*data, [&](auto& in) { return read_pack(in, m); });
  if (!read) return std::unexpected(fmt::format("Invalid pack.json: {}", read.error()));
  return m;
}

namespace {

std::uint32_t count_skills(const fs::path& pack_dir) {
  std::uint32_t count = 0;
  std::error_code ec;
  // increment(ec) reports errors without throwing. An error here just ends the count, and a folder
  // that cannot be opened counts 0.
  for (fs::directory_iterator it(pack_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (!unicode::is_valid_utf8(name)) continue;
    auto ext = sfs::extension_of(name);
    // Setting bit 0x20 folds ASCII case: `M` (0x4D) becomes `m` (0x6D), so `md`, `MD` and `Md` all
    // count.
    if (ext && ext->size() == 2 && (((*ext)[0] | 0x20) == 'm') && (((*ext)[1] | 0x20) == 'd')) ++count;
  }
  return count;
}

}  // namespace

std::expected<std::vector<SkillPackInfo>, std::string> list_skill_packs(
    const std::optional<fs::path>& packs_root) {
  if (!packs_root) return std::unexpected(std::string("Skill packs not bundled."));
  std::vector<SkillPackInfo> packs;
  std::error_code ec;
  for (fs::directory_iterator it(*packs_root, ec), end; !ec && it != end; it.increment(ec)) {
    // Does not follow links, so a link to a folder is not listed as a pack.
    auto st = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_directory(st)) continue;
    auto manifest = read_pack_manifest(it->path());
    // One pack with a missing or broken pack.json does not hide the others.
    if (!manifest) continue;
    packs.push_back({manifest->id, manifest->name, manifest->description, count_skills(it->path())});
  }
  // Set when the iterator or the status call failed; a partial list is not returned.
  if (ec) return std::unexpected(ec.message());
  // Names compare byte by byte, so ASCII upper case sorts before lower case; packs with equal
  // names keep the folder's order.
  std::stable_sort(packs.begin(), packs.end(),
                   [](const SkillPackInfo& a, const SkillPackInfo& b) { return a.name < b.name; });
  return packs;
}

std::expected<std::vector<KnowledgeFileEntry>, std::string> install_skill_pack(
    host::AppHandle& app, const std::optional<fs::path>& packs_root, std::string_view pack_id) {
  // The id becomes one folder name below packs_root, so separators and `..` are refused before the
  // path is built. This also refuses a name like `a..b`.
  if (pack_id.empty() || pack_id.find("..") != std::string_view::npos ||
      pack_id.find_first_of("/\\") != std::string_view::npos)
    return std::unexpected(std::string("Invalid skill pack id."));
  if (!packs_root) return std::unexpected(std::string("Skill packs not bundled."));
  const fs::path pack_dir = *packs_root / pack_id;
  std::error_code ec;
  if (!fs::is_directory(pack_dir, ec)) return std::unexpected(fmt::format("Skill pack not found: {}", pack_id));
  // Read before the knowledge folder is touched, so a pack with a broken pack.json changes nothing
  // there.
  auto pack = read_pack_manifest(pack_dir);
  if (!pack) return std::unexpected(pack.error());

  auto root = init_knowledge_store(app);
  if (!root) return std::unexpected(root.error());
  const fs::path skills = *root / "skills";
  if (auto made = sfs::create_private_dirs(skills); !made) return std::unexpected(made.error());
  auto manifest = load_manifest(*root);
  if (!manifest) return std::unexpected(manifest.error());

  // The list is completed before the first copy, so an error while reading the pack folder stops
  // the install with no skill copied.
  std::vector<fs::path> files;
  for (fs::directory_iterator it(pack_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    auto ext = sfs::extension_of(name);
    if (!ext || *ext != "md") continue;
    auto st = sfs::status(it->path());  // a dangling link is no regular file
    if (!st) return std::unexpected(st.error());
    if (*st && S_ISREG((*st)->st_mode)) files.push_back(it->path());
  }
  if (ec) return std::unexpected(ec.message());

  std::vector<KnowledgeFileEntry> added;
  for (const auto& source : files) {
    const fs::path dest = skills / stored_name(source, "skill.md");
    if (auto copied = place_copy(source, dest); !copied) return std::unexpected(copied.error());
    added.push_back(register_file(*manifest, "skills", dest));
  }
  if (auto saved = save_manifest(*root, *manifest); !saved) return std::unexpected(saved.error());
  if (auto logged = touch_index(
          *root, fmt::format("Installed skill pack `{}` ({} skills)", pack->name, added.size()));
      !logged)
    return std::unexpected(logged.error());
  return added;
}

// ---- context bundle ----

std::expected<std::string, std::string> get_agent_context_bundle(host::AppHandle& app) {
  auto root = init_knowledge_store(app);
  if (!root) return std::unexpected(root.error());
  std::string out = "# Wrenly agent context bundle\n\n";

  // The seeds come before the registered files, so they are the last to lose text when the page
  // cuts the bundle.
  const std::pair<fs::path, std::string_view> seeds[] = {
      {*root / "INDEX.md", ""}, {preferences_file(*root), "## User preferences\n\n"}};
  for (const auto& [path, heading] : seeds) {
    auto found = present(path);
    if (!found) return std::unexpected(found.error());
    if (!*found) continue;
    auto text = read_seed_for_bundle(path);
    if (!text) return std::unexpected(text.error());
    out += heading;
    out += *text;
    out += kSeparator;
  }

  auto manifest = load_manifest(*root);
  if (!manifest) return std::unexpected(manifest.error());
  // Grouped in the order of kCategories and, inside a group, in manifest order; an entry with
  // another category does not appear.
  for (auto category : kCategories) {
    bool any = false;
    for (const auto& e : manifest->files) {
      if (e.category != category) continue;
      if (!any) out += fmt::format("## Category: {}\n\n", category);
      any = true;
      // Other kinds are named with their size only; their contents are not opened.
      if (e.extension != "md" && e.extension != "txt") {
        out += fmt::format("- {} ({} bytes)\n", e.name, e.size_bytes);
        continue;
      }
      // A registered file that is missing, outside the folder, unreadable or not UTF-8 is left out
      // without failing the bundle.
      auto inside = resolve_inside(*root, e.path);
      if (!inside || !*inside) continue;
      auto text = read_bounded_text(**inside);
      if (!text || !*text) continue;
      out += fmt::format("### {}\n\n{}\n\n", e.name, **text);
    }
  }
  return out;
}

// ---- command table ----

void register_commands(host::CommandTable& table) {
  namespace args = support::args;
  using host::CommandResult;
  auto add = [&](std::string name, std::vector<args::ArgSpec> specs, host::CommandHandler handler) {
    table.add({std::move(name), host::Lane::Command, std::move(specs), {"app"}, std::move(handler)});
  };
  // Turns three result types into JSON: no value becomes null, a string stays a string, and a file
  // list goes through entries_json. The branches are `if constexpr` because the untaken ones would
  // not compile, for example `*value` passed to entries_json when the result is void.
  auto as_result = [](auto&& value) -> CommandResult {
    if (!value) return std::unexpected(value.error());
    if constexpr (std::is_void_v<typename std::decay_t<decltype(value)>::value_type>)
      return ordered_json(nullptr);
    else if constexpr (std::is_same_v<typename std::decay_t<decltype(value)>::value_type, std::string>)
      return ordered_json(*value);
    else
      return entries_json(*value);
  };

  // The handlers are kept in the table and run after this function has returned, so they capture
  // by value.
  add("append_user_preference", {args::text("note"), args::opt_text("source")},
      [=](host::AppHandle& app, const args::Args& a) {
        return as_result(append_user_preference(app, a.text("note"), a.opt_text("source")));
      });
  add("delete_knowledge_file", {args::text("id")}, [=](host::AppHandle& app, const args::Args& a) {
    return as_result(delete_knowledge_file(app, a.text("id")));
  });
  add("get_agent_context_bundle", {}, [=](host::AppHandle& app, const args::Args&) {
    return as_result(get_agent_context_bundle(app));
  });
  add("get_knowledge_root", {}, [=](host::AppHandle& app, const args::Args&) {
    return as_result(get_knowledge_root(app));
  });
  add("import_knowledge_files", {args::text_list("sourcePaths"), args::text("category")},
      [=](host::AppHandle& app, const args::Args& a) {
        return as_result(import_knowledge_files(app, a.text_list("sourcePaths"), a.text("category")));
      });
  add("install_skill_pack", {args::text("packId")}, [=](host::AppHandle& app, const args::Args& a) {
    return as_result(install_skill_pack(app, skill_packs_root(app), a.text("packId")));
  });
  add("list_knowledge_files", {args::opt_text("category")},
      [=](host::AppHandle& app, const args::Args& a) {
        return as_result(list_knowledge_files(app, a.opt_text("category")));
      });
  // Converts its own result, since as_result would hand the list to entries_json, which takes file
  // entries and not packs.
  add("list_skill_packs", {}, [](host::AppHandle& app, const args::Args&) -> CommandResult {
    auto packs = list_skill_packs(skill_packs_root(app));
    if (!packs) return std::unexpected(packs.error());
    ordered_json out = ordered_json::array();
    for (const auto& p : *packs) out.push_back(to_json(p));
    return out;
  });
  add("read_knowledge_file", {args::text("id")}, [=](host::AppHandle& app, const args::Args& a) {
    return as_result(read_knowledge_file(app, a.text("id")));
  });
}

}  // namespace wrenly::knowledge
