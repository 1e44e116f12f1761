#include "chats/knowledge.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "support/fsutil.hpp"
#include "support/siphash.hpp"
#include "support/unicode.hpp"

namespace wrenly::knowledge {
namespace fs = std::filesystem;
namespace sfs = support::fs;
namespace unicode = support::unicode;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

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
constexpr std::size_t kInlineBytes = 4 * kBundleKeptChars;

constexpr std::size_t kWholeFile = std::numeric_limits<std::size_t>::max();

std::uint64_t now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

bool is_category(std::string_view name) {
  return std::find(kCategories.begin(), kCategories.end(), name) != kCategories.end();
}

fs::path preferences_file(const fs::path& root) {
  return root / "preferences" / "user-preferences.md";
}

// Code points that are Alphabetic without being letters (Lu, Ll, Lt, Lm, Lo) or Nl: vowel signs,
// nasalisation marks and circled letters, among others (Unicode 15.0).
struct Range {
  char32_t first, last;
};
constexpr Range kOtherAlphabetic[] = {
    {0x0345, 0x0345}, {0x05B0, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x0657},
    {0x0659, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06E1, 0x06E4},
    {0x06E7, 0x06E8}, {0x06ED, 0x06ED}, {0x0711, 0x0711}, {0x0730, 0x073F},
    {0x07A6, 0x07B0}, {0x0816, 0x0817}, {0x081B, 0x0823}, {0x0825, 0x0827},
    {0x0829, 0x082C}, {0x08D4, 0x08DF}, {0x08E3, 0x08E9}, {0x08F0, 0x0903},
    {0x093A, 0x093B}, {0x093E, 0x094C}, {0x094E, 0x094F}, {0x0955, 0x0957},
    {0x0962, 0x0963}, {0x0981, 0x0983}, {0x09BE, 0x09C4}, {0x09C7, 0x09C8},
    {0x09CB, 0x09CC}, {0x09D7, 0x09D7}, {0x09E2, 0x09E3}, {0x0A01, 0x0A03},
    {0x0A3E, 0x0A42}, {0x0A47, 0x0A48}, {0x0A4B, 0x0A4C}, {0x0A51, 0x0A51},
    {0x0A70, 0x0A71}, {0x0A75, 0x0A75}, {0x0A81, 0x0A83}, {0x0ABE, 0x0AC5},
    {0x0AC7, 0x0AC9}, {0x0ACB, 0x0ACC}, {0x0AE2, 0x0AE3}, {0x0AFA, 0x0AFC},
    {0x0B01, 0x0B03}, {0x0B3E, 0x0B44}, {0x0B47, 0x0B48}, {0x0B4B, 0x0B4C},
    {0x0B56, 0x0B57}, {0x0B62, 0x0B63}, {0x0B82, 0x0B82}, {0x0BBE, 0x0BC2},
    {0x0BC6, 0x0BC8}, {0x0BCA, 0x0BCC}, {0x0BD7, 0x0BD7}, {0x0C00, 0x0C04},
    {0x0C3E, 0x0C44}, {0x0C46, 0x0C48}, {0x0C4A, 0x0C4C}, {0x0C55, 0x0C56},
    {0x0C62, 0x0C63}, {0x0C81, 0x0C83}, {0x0CBE, 0x0CC4}, {0x0CC6, 0x0CC8},
    {0x0CCA, 0x0CCC}, {0x0CD5, 0x0CD6}, {0x0CE2, 0x0CE3}, {0x0CF3, 0x0CF3},
    {0x0D00, 0x0D03}, {0x0D3E, 0x0D44}, {0x0D46, 0x0D48}, {0x0D4A, 0x0D4C},
    {0x0D57, 0x0D57}, {0x0D62, 0x0D63}, {0x0D81, 0x0D83}, {0x0DCF, 0x0DD4},
    {0x0DD6, 0x0DD6}, {0x0DD8, 0x0DDF}, {0x0DF2, 0x0DF3}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E4D, 0x0E4D}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EB9},
    {0x0EBB, 0x0EBC}, {0x0ECD, 0x0ECD}, {0x0F71, 0x0F83}, {0x0F8D, 0x0F97},
    {0x0F99, 0x0FBC}, {0x102B, 0x1036}, {0x1038, 0x1038}, {0x103B, 0x103E},
    {0x1056, 0x1059}, {0x105E, 0x1060}, {0x1062, 0x1064}, {0x1067, 0x106D},
    {0x1071, 0x1074}, {0x1082, 0x108D}, {0x108F, 0x108F}, {0x109A, 0x109D},
    {0x1712, 0x1713}, {0x1732, 0x1733}, {0x1752, 0x1753}, {0x1772, 0x1773},
    {0x17B6, 0x17C8}, {0x1885, 0x1886}, {0x18A9, 0x18A9}, {0x1920, 0x192B},
    {0x1930, 0x1938}, {0x1A17, 0x1A1B}, {0x1A55, 0x1A5E}, {0x1A61, 0x1A74},
    {0x1ABF, 0x1AC0}, {0x1ACC, 0x1ACE}, {0x1B00, 0x1B04}, {0x1B35, 0x1B43},
    {0x1B80, 0x1B82}, {0x1BA1, 0x1BA9}, {0x1BAC, 0x1BAD}, {0x1BE7, 0x1BF1},
    {0x1C24, 0x1C36}, {0x1DE7, 0x1DF4}, {0x24B6, 0x24E9}, {0x2DE0, 0x2DFF},
    {0xA674, 0xA67B}, {0xA69E, 0xA69F}, {0xA802, 0xA802}, {0xA80B, 0xA80B},
    {0xA823, 0xA827}, {0xA880, 0xA881}, {0xA8B4, 0xA8C3}, {0xA8C5, 0xA8C5},
    {0xA8FF, 0xA8FF}, {0xA926, 0xA92A}, {0xA947, 0xA952}, {0xA980, 0xA983},
    {0xA9B4, 0xA9BF}, {0xA9E5, 0xA9E5}, {0xAA29, 0xAA36}, {0xAA43, 0xAA43},
    {0xAA4C, 0xAA4D}, {0xAA7B, 0xAA7D}, {0xAAB0, 0xAAB0}, {0xAAB2, 0xAAB4},
    {0xAAB7, 0xAAB8}, {0xAABE, 0xAABE}, {0xAAEB, 0xAAEF}, {0xAAF5, 0xAAF5},
    {0xABE3, 0xABEA}, {0xFB1E, 0xFB1E}, {0x10376, 0x1037A}, {0x10A01, 0x10A03},
    {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F}, {0x10D24, 0x10D27}, {0x10EAB, 0x10EAC},
    {0x11000, 0x11002}, {0x11038, 0x11045}, {0x11073, 0x11074}, {0x11080, 0x11082},
    {0x110B0, 0x110B8}, {0x110C2, 0x110C2}, {0x11100, 0x11102}, {0x11127, 0x11132},
    {0x11145, 0x11146}, {0x11180, 0x11182}, {0x111B3, 0x111BF}, {0x111CE, 0x111CF},
    {0x1122C, 0x11234}, {0x11237, 0x11237}, {0x1123E, 0x1123E}, {0x11241, 0x11241},
    {0x112DF, 0x112E8}, {0x11300, 0x11303}, {0x1133E, 0x11344}, {0x11347, 0x11348},
    {0x1134B, 0x1134C}, {0x11357, 0x11357}, {0x11362, 0x11363}, {0x11435, 0x11441},
    {0x11443, 0x11445}, {0x114B0, 0x114C1}, {0x115AF, 0x115B5}, {0x115B8, 0x115BE},
    {0x115DC, 0x115DD}, {0x11630, 0x1163E}, {0x11640, 0x11640}, {0x116AB, 0x116B5},
    {0x1171D, 0x1172A}, {0x1182C, 0x11838}, {0x11930, 0x11935}, {0x11937, 0x11938},
    {0x1193B, 0x1193C}, {0x11940, 0x11940}, {0x11942, 0x11942}, {0x119D1, 0x119D7},
    {0x119DA, 0x119DF}, {0x119E4, 0x119E4}, {0x11A01, 0x11A0A}, {0x11A35, 0x11A39},
    {0x11A3B, 0x11A3E}, {0x11A51, 0x11A5B}, {0x11A8A, 0x11A97}, {0x11C2F, 0x11C36},
    {0x11C38, 0x11C3E}, {0x11C92, 0x11CA7}, {0x11CA9, 0x11CB6}, {0x11D31, 0x11D36},
    {0x11D3A, 0x11D3A}, {0x11D3C, 0x11D3D}, {0x11D3F, 0x11D41}, {0x11D43, 0x11D43},
    {0x11D47, 0x11D47}, {0x11D8A, 0x11D8E}, {0x11D90, 0x11D91}, {0x11D93, 0x11D96},
    {0x11EF3, 0x11EF6}, {0x11F00, 0x11F01}, {0x11F03, 0x11F03}, {0x11F34, 0x11F3A},
    {0x11F3E, 0x11F40}, {0x16F4F, 0x16F4F}, {0x16F51, 0x16F87}, {0x16F8F, 0x16F92},
    {0x16FF0, 0x16FF1}, {0x1BC9E, 0x1BC9E}, {0x1E000, 0x1E006}, {0x1E008, 0x1E018},
    {0x1E01B, 0x1E021}, {0x1E023, 0x1E024}, {0x1E026, 0x1E02A}, {0x1E08F, 0x1E08F},
    {0x1E947, 0x1E947}, {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
};

bool is_alphabetic_or_numeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      break;
  }
  auto it = std::upper_bound(std::begin(kOtherAlphabetic), std::end(kOtherAlphabetic), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kOtherAlphabetic) && c <= std::prev(it)->last;
}

// ---- manifest reading ----

std::expected<std::string, std::string> string_value(const json& v, std::string_view key) {
  if (!v.is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
  return v.get<std::string>();
}

std::expected<std::uint64_t, std::string> unsigned_value(const json& v, std::string_view key,
                                                        std::uint64_t max) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
  if (v.is_number_integer() || v.is_number_unsigned())
    return std::unexpected(fmt::format("invalid value for `{}`: out of range", key));
  return std::unexpected(fmt::format("invalid type for `{}`: expected an unsigned integer", key));
}

constexpr std::array<std::string_view, 7> kEntryKeys = {
    "id", "name", "category", "path", "size_bytes", "updated_at", "extension"};

std::expected<KnowledgeFileEntry, std::string> entry_from_json(const json& v) {
  std::array<const json*, 7> fields{};
  if (v.is_object()) {
    for (std::size_t i = 0; i < kEntryKeys.size(); ++i) {
      auto it = v.find(kEntryKeys[i]);
      if (it == v.end()) return std::unexpected(fmt::format("missing field `{}`", kEntryKeys[i]));
      fields[i] = &*it;
    }
  } else if (v.is_array()) {
    if (v.size() != kEntryKeys.size())
      return std::unexpected(
          fmt::format("invalid length {}, expected a file entry with 7 elements", v.size()));
    for (std::size_t i = 0; i < kEntryKeys.size(); ++i) fields[i] = &v[i];
  } else {
    return std::unexpected(std::string("invalid type: expected a file entry"));
  }
  KnowledgeFileEntry e;
  std::string* texts[] = {&e.id, &e.name, &e.category, &e.path, nullptr, &e.updated_at, &e.extension};
  for (std::size_t i = 0; i < kEntryKeys.size(); ++i) {
    if (i == 4) {
      auto size = unsigned_value(*fields[i], kEntryKeys[i], std::numeric_limits<std::uint64_t>::max());
      if (!size) return std::unexpected(size.error());
      e.size_bytes = *size;
      continue;
    }
    auto text = string_value(*fields[i], kEntryKeys[i]);
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  return e;
}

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
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(ec.message());
  fs::path canon = fs::canonical(fs::path(path_text), ec);
  if (ec) return std::unexpected(ec.message());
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
  fs::path parent = fs::canonical(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
  if (ec) return;
  const fs::path link = parent / name;
  fs::path target = fs::canonical(link, ec);
  if (ec) return;
  if (!sfs::strictly_inside(canon_root, link) || !sfs::strictly_inside(canon_root, target))
    return;
  ::unlink(link.c_str());
}

// A text file for the bundle, cut to kInlineBytes; nullopt when it is not UTF-8 text.
std::expected<std::optional<std::string>, std::string> read_bounded_text(const fs::path& path) {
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
      if (need > data->size() - (start - 1)) data->resize(start - 1);
    }
  }
  if (!unicode::is_valid_utf8(*data)) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(*data)};
}

std::expected<std::string, std::string> read_seed_for_bundle(const fs::path& path) {
  auto text = read_bounded_text(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(std::string(kNotUtf8));
  return std::move(**text);
}

std::expected<bool, std::string> present(const fs::path& path) {
  auto st = sfs::status(path);
  if (!st) return std::unexpected(st.error());
  return st->has_value();
}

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
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!doc.is_object()) return std::unexpected(std::string("invalid type: expected a manifest object"));
  auto version = doc.find("version");
  if (version == doc.end()) return std::unexpected(std::string("missing field `version`"));
  auto files = doc.find("files");
  if (files == doc.end()) return std::unexpected(std::string("missing field `files`"));
  KnowledgeManifest m;
  auto v = unsigned_value(*version, "version", std::numeric_limits<std::uint32_t>::max());
  if (!v) return std::unexpected(v.error());
  m.version = static_cast<std::uint32_t>(*v);
  if (!files->is_array()) return std::unexpected(std::string("invalid type for `files`: expected an array"));
  for (const auto& item : *files) {
    auto e = entry_from_json(item);
    if (!e) return std::unexpected(e.error());
    m.files.push_back(std::move(*e));
  }
  return m;
}

std::string serialize_manifest(const KnowledgeManifest& manifest) {
  ordered_json doc = ordered_json::object();
  doc["version"] = manifest.version;
  doc["files"] = ordered_json::array();
  for (const auto& e : manifest.files) doc["files"].push_back(entry_json<ordered_json>(e));
  return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::expected<fs::path, std::string> knowledge_root(const host::AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(fmt::format("app data dir: {}", data.error()));
  return *data / "wrenly" / "knowledge";
}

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
  if (!*text) return KnowledgeManifest{};
  return parse_manifest(**text);
}

std::expected<void, std::string> save_manifest(const fs::path& root,
                                               const KnowledgeManifest& manifest) {
  return sfs::write_file_atomic(root / "manifest.json", serialize_manifest(manifest), 0600);
}

std::string knowledge_file_id(std::string_view category, std::string_view path_text) {
  std::string bytes(path_text);
  bytes.push_back('\xFF');
  return fmt::format("{}-{:x}", category, support::siphash13(bytes));
}

KnowledgeFileEntry register_file(KnowledgeManifest& manifest, std::string_view category,
                                 const fs::path& stored) {
  KnowledgeFileEntry e;
  auto st = sfs::status(stored);
  e.size_bytes = st && *st ? static_cast<std::uint64_t>((*st)->st_size) : 0;
  auto last = sfs::last_component(stored);
  bool utf8 = last && unicode::is_valid_utf8(*last);
  e.name = utf8 ? *last : "file";
  if (utf8) {
    auto ext = sfs::extension_of(*last);
    if (ext) e.extension = unicode::to_lower(*ext);
  }
  e.path = unicode::lossy_utf8(stored.native());
  e.category = std::string(category);
  e.id = knowledge_file_id(category, e.path);
  e.updated_at = std::to_string(now_secs());
  std::erase_if(manifest.files, [&](const KnowledgeFileEntry& old) { return old.path == e.path; });
  manifest.files.push_back(e);
  return e;
}

std::expected<void, std::string> touch_index(const fs::path& root, std::string_view message) {
  return sfs::append(root / "INDEX.md", fmt::format("\n- **{}**: {}\n", now_secs(), message));
}

std::string safe_knowledge_name(std::string_view name) {
  std::string out;
  const std::string text = unicode::lossy_utf8(name);
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end) {
    const char* next = g_utf8_next_char(p);
    char32_t c = g_utf8_get_char(p);
    if (c == '-' || c == '.' || c == '_' || is_alphabetic_or_numeric(c))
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
  const std::string target = is_category(category) ? std::string(category) : "uploads";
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
    if (!*st) continue;
    const fs::path dest = folder / stored_name(source, "upload");
    if (auto copied = place_copy(source, dest); !copied) return std::unexpected(copied.error());
    added.push_back(register_file(*manifest, target, dest));
  }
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
  const KnowledgeFileEntry removed = *it;
  manifest->files.erase(it);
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
                                    fmt::format("\n### {} ({})\n\n{}\n", now_secs(), from, note));
      !written)
    return written;
  return touch_index(*root, fmt::format("Preference note added ({})", from));
}

// ---- skill packs ----

std::optional<fs::path> find_skill_packs_root(const fs::path& resource_dir,
                                              const fs::path& source_resources) {
  for (const auto& base : {resource_dir, source_resources}) {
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

std::expected<SkillPackManifest, std::string> read_pack_manifest(const fs::path& pack_dir) {
  auto data = sfs::read_prefix(pack_dir / "pack.json", kWholeFile);
  if (!data) return std::unexpected(fmt::format("pack.json: {}", data.error()));
  if (!unicode::is_valid_utf8(*data)) return std::unexpected(fmt::format("pack.json: {}", kNotUtf8));
  json doc;
  try {
    doc = json::parse(*data);
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format("Invalid pack.json: {}", e.what()));
  }
  constexpr std::array<std::string_view, 3> keys = {"id", "name", "description"};
  std::array<const json*, 3> fields{};
  if (doc.is_object()) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto it = doc.find(keys[i]);
      if (it == doc.end()) return std::unexpected(fmt::format("Invalid pack.json: missing field `{}`", keys[i]));
      fields[i] = &*it;
    }
  } else if (doc.is_array() && doc.size() == keys.size()) {
    for (std::size_t i = 0; i < keys.size(); ++i) fields[i] = &doc[i];
  } else {
    return std::unexpected(std::string("Invalid pack.json: expected an object with id, name and description"));
  }
  SkillPackManifest m;
  std::string* out[] = {&m.id, &m.name, &m.description};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto text = string_value(*fields[i], keys[i]);
    if (!text) return std::unexpected(fmt::format("Invalid pack.json: {}", text.error()));
    *out[i] = std::move(*text);
  }
  return m;
}

namespace {

std::uint32_t count_skills(const fs::path& pack_dir) {
  std::uint32_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator it(pack_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (!unicode::is_valid_utf8(name)) continue;
    auto ext = sfs::extension_of(name);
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
    auto st = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_directory(st)) continue;
    auto manifest = read_pack_manifest(it->path());
    if (!manifest) continue;
    packs.push_back({manifest->id, manifest->name, manifest->description, count_skills(it->path())});
  }
  if (ec) return std::unexpected(ec.message());
  std::stable_sort(packs.begin(), packs.end(),
                   [](const SkillPackInfo& a, const SkillPackInfo& b) { return a.name < b.name; });
  return packs;
}

std::expected<std::vector<KnowledgeFileEntry>, std::string> install_skill_pack(
    host::AppHandle& app, const std::optional<fs::path>& packs_root, std::string_view pack_id) {
  if (pack_id.empty() || pack_id.find("..") != std::string_view::npos ||
      pack_id.find_first_of("/\\") != std::string_view::npos)
    return std::unexpected(std::string("Invalid skill pack id."));
  if (!packs_root) return std::unexpected(std::string("Skill packs not bundled."));
  const fs::path pack_dir = *packs_root / pack_id;
  std::error_code ec;
  if (!fs::is_directory(pack_dir, ec)) return std::unexpected(fmt::format("Skill pack not found: {}", pack_id));
  auto pack = read_pack_manifest(pack_dir);
  if (!pack) return std::unexpected(pack.error());

  auto root = init_knowledge_store(app);
  if (!root) return std::unexpected(root.error());
  const fs::path skills = *root / "skills";
  if (auto made = sfs::create_private_dirs(skills); !made) return std::unexpected(made.error());
  auto manifest = load_manifest(*root);
  if (!manifest) return std::unexpected(manifest.error());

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
  for (auto category : kCategories) {
    bool any = false;
    for (const auto& e : manifest->files) {
      if (e.category != category) continue;
      if (!any) out += fmt::format("## Category: {}\n\n", category);
      any = true;
      if (e.extension != "md" && e.extension != "txt") {
        out += fmt::format("- {} ({} bytes)\n", e.name, e.size_bytes);
        continue;
      }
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
  auto as_result = [](auto&& value) -> CommandResult {
    if (!value) return std::unexpected(value.error());
    if constexpr (std::is_void_v<typename std::decay_t<decltype(value)>::value_type>)
      return ordered_json(nullptr);
    else if constexpr (std::is_same_v<typename std::decay_t<decltype(value)>::value_type, std::string>)
      return ordered_json(*value);
    else
      return entries_json(*value);
  };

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
