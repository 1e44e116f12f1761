#pragma once
// Credentials in the desktop's Secret Service, one item per account under the program's service
// name, and the four credential commands with the accounts each accepts.
#include <expected>
#include <string>
#include <string_view>

#include "host/command_table.hpp"

namespace wrenly::keychain {

// Equal to the application identifier, but a constant of its own.
inline constexpr std::string_view kService = "com.dovazorezire.wrenly";

inline constexpr std::string_view kLlmApiKey = "llm_api_key";
inline constexpr std::string_view kOllamaUrl = "ollama_url";
inline constexpr std::string_view kCloudApiBaseUrl = "cloud_api_base_url";

// Module operations, for any account. Errors are plain sentences.
std::expected<void, std::string> store_credential(std::string_view account, std::string_view value);
// The stored text, or "" when there is no entry.
std::expected<std::string, std::string> get_credential_value(std::string_view account);
// Succeeds also when there is no entry.
std::expected<void, std::string> delete_credential(std::string_view account);

// The same three operations behind an interface, so callers can be given another store in tests.
class CredentialStore {
public:
  virtual ~CredentialStore() = default;
  virtual std::expected<std::string, std::string> get(std::string_view account) = 0;
  virtual std::expected<void, std::string> store(std::string_view account, std::string_view value) = 0;
  virtual std::expected<void, std::string> remove(std::string_view account) = 0;
};

// The Secret Service under kService.
CredentialStore& system_store();

// Command bodies over a given store; a refused account touches nothing.
host::CommandResult store_command(CredentialStore& store, std::string_view key, std::string_view value);
host::CommandResult get_command(CredentialStore& store, std::string_view key);
host::CommandResult has_command(CredentialStore& store, std::string_view key);
host::CommandResult delete_command(CredentialStore& store, std::string_view key);

// store_credential, get_credential, has_credential, delete_credential.
void register_commands(host::CommandTable& table);

}  // namespace wrenly::keychain
