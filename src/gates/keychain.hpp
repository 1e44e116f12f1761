#pragma once
// Credentials in the desktop's Secret Service, one item per account under the program's service
// name, and the four credential commands with the accounts each accepts.
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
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
  // A number that moves once a write through this store has finished, when the store can tell.
  virtual std::optional<std::uint64_t> revision() const { return std::nullopt; }
};

// The Secret Service under kService. Its revision counts the writes and deletes made through
// this module (the credential commands included), not those of other programs.
CredentialStore& system_store();

// What another store answered, kept until that store's revision moves. Passes through when the
// store reports none. A blank "llm_api_key" is asked again each time: it may have come from a
// keyring that was locked at the time. Safe to share between threads.
class CachedReads : public CredentialStore {
public:
  explicit CachedReads(CredentialStore& inner) : inner_(inner) {}
  ~CachedReads() override;
  std::expected<std::string, std::string> get(std::string_view account) override;
  std::expected<void, std::string> store(std::string_view account, std::string_view value) override {
    return inner_.store(account, value);
  }
  std::expected<void, std::string> remove(std::string_view account) override { return inner_.remove(account); }
  std::optional<std::uint64_t> revision() const override { return inner_.revision(); }

private:
  void forget_all();  // with mutex_ held
  CredentialStore& inner_;
  std::mutex mutex_;
  std::uint64_t seen_ = 0;
  std::map<std::string, std::string, std::less<>> values_;
};

// Command bodies over a given store; a refused account touches nothing.
host::CommandResult store_command(CredentialStore& store, std::string_view key, std::string_view value);
host::CommandResult get_command(CredentialStore& store, std::string_view key);
host::CommandResult has_command(CredentialStore& store, std::string_view key);
host::CommandResult delete_command(CredentialStore& store, std::string_view key);

// store_credential, get_credential, has_credential, delete_credential.
void register_commands(host::CommandTable& table);

}  // namespace wrenly::keychain
