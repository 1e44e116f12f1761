#pragma once
// The knowledge folder: category folders, manifest of registered files, read-me with change log,
// user preference notes, starter skill packs and the context bundle built from all of it.
// Nothing is kept in memory; every operation reads and rewrites what it needs.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenly::host {
class AppHandle;
class CommandTable;
}  // namespace wrenly::host

namespace wrenly::knowledge {

// The four categories, in the order every listing and the bundle use.
inline constexpr std::array<std::string_view, 4> kCategories = {"skills", "agents", "preferences",
                                                                "uploads"};

struct KnowledgeFileEntry {
  std::string id;
  std::string name;
  std::string category;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string updated_at;  // decimal Unix seconds
  std::string extension;
};

struct KnowledgeManifest {
  std::uint32_t version = 1;
  std::vector<KnowledgeFileEntry> files;
};

struct SkillPackManifest {
  std::string id;
  std::string name;
  std::string description;
};

struct SkillPackInfo {
  std::string id;
  std::string name;
  std::string description;
  std::uint32_t skill_count = 0;
};

nlohmann::ordered_json to_json(const KnowledgeFileEntry& entry);
nlohmann::ordered_json to_json(const SkillPackInfo& info);

// Store layout and records.
std::expected<std::filesystem::path, std::string> knowledge_root(const host::AppHandle& app);
std::expected<std::filesystem::path, std::string> init_knowledge_store(host::AppHandle& app);
std::expected<KnowledgeManifest, std::string> parse_manifest(std::string_view text);
std::expected<KnowledgeManifest, std::string> load_manifest(const std::filesystem::path& root);
std::string serialize_manifest(const KnowledgeManifest& manifest);
std::expected<void, std::string> save_manifest(const std::filesystem::path& root,
                                               const KnowledgeManifest& manifest);
KnowledgeFileEntry register_file(KnowledgeManifest& manifest, std::string_view category,
                                 const std::filesystem::path& stored);
std::expected<void, std::string> touch_index(const std::filesystem::path& root,
                                             std::string_view message);

// Name rules.
std::string safe_knowledge_name(std::string_view name);
std::string knowledge_file_id(std::string_view category, std::string_view path_text);

// Store commands.
std::expected<std::string, std::string> get_knowledge_root(host::AppHandle& app);
std::expected<std::vector<KnowledgeFileEntry>, std::string> list_knowledge_files(
    host::AppHandle& app, const std::optional<std::string>& category);
std::expected<std::vector<KnowledgeFileEntry>, std::string> import_knowledge_files(
    host::AppHandle& app, const std::vector<std::string>& source_paths, std::string_view category);
std::expected<std::string, std::string> read_knowledge_file(host::AppHandle& app,
                                                            std::string_view id);
std::expected<void, std::string> delete_knowledge_file(host::AppHandle& app, std::string_view id);
std::expected<void, std::string> append_user_preference(host::AppHandle& app,
                                                        std::string_view note,
                                                        const std::optional<std::string>& source);

// Starter skill packs. The packs root is "skill-packs" in the resource folder, else in the
// source tree's "resources" folder (uninstalled builds).
std::optional<std::filesystem::path> find_skill_packs_root(
    const std::filesystem::path& resource_dir, const std::filesystem::path& source_resources);
std::optional<std::filesystem::path> skill_packs_root(const host::AppHandle& app);
std::expected<SkillPackManifest, std::string> read_pack_manifest(
    const std::filesystem::path& pack_dir);
std::expected<std::vector<SkillPackInfo>, std::string> list_skill_packs(
    const std::optional<std::filesystem::path>& packs_root);
std::expected<std::vector<KnowledgeFileEntry>, std::string> install_skill_pack(
    host::AppHandle& app, const std::optional<std::filesystem::path>& packs_root,
    std::string_view pack_id);

// The context bundle: read-me, preference notes, then registered files by category.
std::expected<std::string, std::string> get_agent_context_bundle(host::AppHandle& app);

void register_commands(host::CommandTable& table);

}  // namespace wrenly::knowledge
