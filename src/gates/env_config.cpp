/*
 * Resolves the cloud key and base URL by trying environment variables first and the credential
 * store second, with a built-in default for the URL alone. Start-up fills the environment from the
 * `.env` files and then moves the key variables into a private map, in that order, so that keys
 * from those files are moved too. Later lookups go through one function that reads both the
 * environment and the map, and the page's queries are built on it.
 */
#include "gates/env_config.hpp"

#include <cstdlib>
#include <map>
#include <system_error>

#include "support/dotenv.hpp"
#include "support/unicode.hpp"

#ifndef WRENLY_DEFAULT_CLOUD_BASE_URL
// A build may define its own value. It should carry no trailing slash, since the default check
// compares it with an address whose slashes have been cut.
#define WRENLY_DEFAULT_CLOUD_BASE_URL "https://api.deepseek.com"
#endif

namespace wrenly::env_config {
namespace {

namespace unicode = support::unicode;

// The error_code overload makes a path that cannot be examined count as "not a regular file"
// instead of throwing.
bool is_regular(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

std::string cut_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Written once at start-up, before any thread; read-only afterwards.
std::map<std::string, std::string, std::less<>>& held_variables() {
  // The transparent comparator std::less<> lets env_value search by string_view without building a
  // string.
  static std::map<std::string, std::string, std::less<>> held;
  return held;
}

bool stored_value_set(keychain::CredentialStore& store, std::string_view account) {
  auto v = store.get(account);
  // A failed read and a blank value both give false, so callers cannot tell a store error from a
  // missing key.
  return v && !unicode::trim(*v).empty();
}

}  // namespace

std::string_view default_cloud_base_url() { return WRENLY_DEFAULT_CLOUD_BASE_URL; }

std::filesystem::path build_time_dotenv_path() {
  std::filesystem::path source = std::filesystem::path(WRENLY_SOURCE_DIR).lexically_normal();
  // "/a/b/" has no filename, and its parent_path is "/a/b"; without this step the next line would
  // give "/a/b/.env" instead of "/a/.env".
  if (!source.has_filename()) source = source.parent_path();  // drop a trailing separator
  return source.parent_path() / ".env";
}

void load_dotenv_files(const std::filesystem::path& build_time_file, const std::filesystem::path& start_dir) {
  // Loaded first, so its values win over those of the file found upward, because variables already
  // set are kept.
  if (is_regular(build_time_file)) (void)support::dotenv::load_file(build_time_file);
  if (start_dir.empty()) return;
  if (auto found = support::dotenv::find_upward(start_dir)) (void)support::dotenv::load_file(*found);
}

void load_dotenv_files() {
  try {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    // An unreadable working directory is passed as an empty path, which skips the upward search
    // but still loads the build-time file.
    load_dotenv_files(build_time_dotenv_path(), ec ? std::filesystem::path() : cwd);
  } catch (...) {
    // Loading is best effort: nothing here may stop start-up.
  }
}

void hold_key_variables() {
  for (auto name : kKeyVars) {
    const std::string n(name);
    const char* raw = std::getenv(n.c_str());
    if (!raw) continue;
    // The value is copied before unsetenv, since the pointer from getenv must not be used once the
    // variable is removed.
    held_variables().insert_or_assign(n, std::string(raw));
    ::unsetenv(n.c_str());
  }
}

std::optional<std::string> env_value(std::span<const std::string_view> names) {
  const auto& held = held_variables();
  for (auto name : names) {
    const char* raw = std::getenv(std::string(name).c_str());
    // The held value is used only when the variable is absent from the environment; one that is
    // present but blank is not replaced by it.
    if (!raw)
      if (auto it = held.find(name); it != held.end()) raw = it->second.c_str();
    // An unusable value moves on to the next name instead of ending the search: with
    // DEEPSEEK_API_KEY blank and OPENAI_API_KEY " k ", the answer is "k".
    if (!raw || !unicode::is_valid_utf8(raw)) continue;
    auto trimmed = unicode::trim(raw);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::string resolved_cloud_api_base_url(keychain::CredentialStore& store) {
  if (auto from_env = env_value(kBaseUrlVars)) return cut_trailing_slashes(*from_env);
  // A store error is treated like a missing override and falls through to the default, so this
  // function has no error to report.
  if (auto stored = store.get(keychain::kCloudApiBaseUrl)) {
    auto trimmed = unicode::trim(*stored);
    if (!trimmed.empty()) return cut_trailing_slashes(trimmed);
  }
  return std::string(default_cloud_base_url());
}

std::expected<std::string, std::string> effective_cloud_api_key(keychain::CredentialStore& store) {
  if (auto from_env = env_value(kKeyVars)) return *from_env;
  return store.get(keychain::kLlmApiKey);
}

std::expected<bool, std::string> has_llm_configured(keychain::CredentialStore& store) {
  // An environment key answers at once without touching the store, so a store that fails matters
  // only when no such key exists.
  if (env_value(kKeyVars)) return true;
  auto key = store.get(keychain::kLlmApiKey);
  if (!key) return std::unexpected(key.error());
  if (!unicode::trim(*key).empty()) return true;
  auto ollama = store.get(keychain::kOllamaUrl);
  if (!ollama) return std::unexpected(ollama.error());
  return !unicode::trim(*ollama).empty();
}

EnvLlmConfig get_env_llm_config(const std::filesystem::path& build_time_file,
                                const std::optional<std::filesystem::path>& cwd) {
  EnvLlmConfig out;
  // Reports a file that exists now, preferring the build-time one; the second test looks in `cwd`
  // itself and does not search upward.
  if (is_regular(build_time_file))
    out.env_path = unicode::lossy_utf8(build_time_file.string());
  else if (cwd && is_regular(*cwd / ".env"))
    out.env_path = unicode::lossy_utf8((*cwd / ".env").string());
  out.deepseek_configured = env_value(kKeyVars).has_value();
  out.cloud_base_url_from_env = env_value(kBaseUrlVars).has_value();
  return out;
}

EnvLlmConfig get_env_llm_config() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return get_env_llm_config(build_time_dotenv_path(),
                            ec ? std::nullopt : std::optional<std::filesystem::path>(cwd));
}

std::string get_cloud_api_key_source(keychain::CredentialStore& store) {
  if (env_value(kKeyVars)) return "env";
  if (stored_value_set(store, keychain::kLlmApiKey)) return "keychain";
  return "none";
}

CloudApiConfig get_cloud_api_config(keychain::CredentialStore& store) {
  CloudApiConfig out;
  out.base_url = resolved_cloud_api_base_url(store);
  out.is_default_deepseek = cut_trailing_slashes(unicode::trim(out.base_url)) == default_cloud_base_url();
  out.api_key_configured = env_value(kKeyVars).has_value() || stored_value_set(store, keychain::kLlmApiKey);
  out.base_url_from_env = env_value(kBaseUrlVars).has_value();
  return out;
}

void register_commands(host::CommandTable& table) {
  using host::AppHandle;
  using host::Lane;
  namespace args = support::args;
  table.add({.name = "has_llm_configured",
             .lane = Lane::Command,
             .args = {},
             .injected = {},
             .handler = [](AppHandle&, const args::Args&) -> host::CommandResult {
               auto r = has_llm_configured();
               if (!r) return std::unexpected(r.error());
               // Parentheses matter here: brace initialisation of nlohmann::json can produce a
               // one-element array instead of a plain boolean.
               return nlohmann::json(*r);
             }});
  table.add({.name = "get_env_llm_config",
             .lane = Lane::Command,
             .args = {},
             .injected = {},
             .handler = [](AppHandle&, const args::Args&) -> host::CommandResult {
               return support::record::to_json(get_env_llm_config());
             }});
  table.add({.name = "get_cloud_api_key_source",
             .lane = Lane::Command,
             .args = {},
             .injected = {},
             .handler = [](AppHandle&, const args::Args&) -> host::CommandResult {
               return get_cloud_api_key_source();
             }});
  table.add({.name = "get_cloud_api_config",
             .lane = Lane::Command,
             .args = {},
             .injected = {},
             .handler = [](AppHandle&, const args::Args&) -> host::CommandResult {
               return support::record::to_json(get_cloud_api_config());
             }});
}

}  // namespace wrenly::env_config
