#pragma once
// The cloud model's key and base URL from the environment, the two `.env` files and the Secret
// Service, and the four configuration queries of the page.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/command_table.hpp"
#include "gates/keychain.hpp"
#include "support/record.hpp"

namespace wrenly::env_config {

// In order of precedence.
inline constexpr std::array<std::string_view, 5> kKeyVars{
    "DeepSeek_API_KEY", "DEEPSEEK_API_KEY", "deepseek_api_key", "OPENAI_API_KEY", "CLOUD_API_KEY"};
inline constexpr std::array<std::string_view, 3> kBaseUrlVars{
    "CLOUD_API_BASE_URL", "OPENAI_BASE_URL", "OPENAI_API_BASE_URL"};

// The default provider's OpenAI-compatible root address, without a trailing slash.
std::string_view default_cloud_base_url();

// `.env` in the parent folder of the source folder the program was built from.
std::filesystem::path build_time_dotenv_path();

// The build-time file, then the first `.env` from the working directory upward; a variable that
// is already set keeps its value. Never fails, reports nothing. Call before any thread starts.
void load_dotenv_files();
void load_dotenv_files(const std::filesystem::path& build_time_file, const std::filesystem::path& start_dir);

// Takes the key variables out of the environment and keeps their values in this process only,
// so that no program started later (the web processes, which the agent's shell could read
// through /proc, included) inherits a key. env_value still finds them. Call at start-up after
// load_dotenv_files, before any thread starts.
void hold_key_variables();

// The first variable that is set (or held) with a valid UTF-8 value that is not blank, trimmed.
std::optional<std::string> env_value(std::span<const std::string_view> names);

// Base URL in force: environment, else the stored override, else the default; trailing '/' cut.
std::string resolved_cloud_api_base_url(keychain::CredentialStore& store = keychain::system_store());

// The cloud API key in force: a key variable (trimmed), else the stored key as stored ("" for
// none). Native callers only; no command hands it to the page.
std::expected<std::string, std::string> effective_cloud_api_key(
    keychain::CredentialStore& store = keychain::system_store());

// A key variable, else a stored key, else a stored Ollama address; store errors are returned.
std::expected<bool, std::string> has_llm_configured(keychain::CredentialStore& store = keychain::system_store());

struct EnvLlmConfig {
  bool deepseek_configured = false;
  std::optional<std::string> env_path;
  bool cloud_base_url_from_env = false;

  static constexpr auto fields() {
    namespace r = support::record;
    return std::tuple{r::field("deepseek_configured", &EnvLlmConfig::deepseek_configured),
                      r::field("env_path", &EnvLlmConfig::env_path),
                      r::field("cloud_base_url_from_env", &EnvLlmConfig::cloud_base_url_from_env)};
  }
};

struct CloudApiConfig {
  std::string base_url;
  bool is_default_deepseek = false;
  bool api_key_configured = false;
  bool base_url_from_env = false;

  static constexpr auto fields() {
    namespace r = support::record;
    return std::tuple{r::field("baseUrl", &CloudApiConfig::base_url),
                      r::field("isDefaultDeepseek", &CloudApiConfig::is_default_deepseek),
                      r::field("apiKeyConfigured", &CloudApiConfig::api_key_configured),
                      r::field("baseUrlFromEnv", &CloudApiConfig::base_url_from_env)};
  }
};

EnvLlmConfig get_env_llm_config();
EnvLlmConfig get_env_llm_config(const std::filesystem::path& build_time_file,
                                const std::optional<std::filesystem::path>& cwd);

// "env", "keychain" or "none" (a failed read counts as none).
std::string get_cloud_api_key_source(keychain::CredentialStore& store = keychain::system_store());

CloudApiConfig get_cloud_api_config(keychain::CredentialStore& store = keychain::system_store());

// has_llm_configured, get_env_llm_config, get_cloud_api_key_source, get_cloud_api_config.
void register_commands(host::CommandTable& table);

}  // namespace wrenly::env_config
