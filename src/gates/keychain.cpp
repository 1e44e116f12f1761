/*
 * Reads, writes and deletes credentials in the Secret Service and offers the page four commands,
 * each limited to a fixed list of accounts. The free functions check the account name and call
 * support::secret_store, SecretServiceStore presents them as a CredentialStore, and the command
 * bodies check the key before they use the store they are given. Writes and deletes move one
 * process-wide counter, which the store reports as its revision. CachedReads compares that number
 * on each read to decide whether its kept values still hold.
 */
#include "gates/keychain.hpp"

#include <string.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <optional>

#include <fmt/format.h>

#include "support/secret_store.hpp"
#include "support/unicode.hpp"

namespace wrenly::keychain {
namespace {

namespace args = support::args;

// The page may write, test and remove these; it may read back only the last two.
constexpr std::array<std::string_view, 3> kWritable{kLlmApiKey, kOllamaUrl, kCloudApiBaseUrl};
// kLlmApiKey is left out, so the page can learn through has_command that a key is set but cannot
// fetch it.
constexpr std::array<std::string_view, 2> kReadable{kOllamaUrl, kCloudApiBaseUrl};

// Compares exactly, without trimming or case folding, so " ollama_url" is not listed.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& accounts, std::string_view key) {
  return std::find(accounts.begin(), accounts.end(), key) != accounts.end();
}

std::string refusal(std::string_view key) {
  return fmt::format("Credential key \"{}\" is not allowed for this command.", key);
}

// An entry handle needs a usable account name.
std::optional<std::string> entry_problem(std::string_view account) {
  if (account.empty()) return "the account name is empty";
  // A C string interface would stop at the NUL and take "a\0b" for "a", so such a name is turned
  // away before it reaches the store.
  if (account.find('\0') != std::string_view::npos) return "the account name contains a NUL character";
  return std::nullopt;
}

// Moved after each write or delete of the Secret Service through this module has finished.
std::atomic<std::uint64_t> g_writes{0};

// Counts in the destructor, so the number moves after the store call has returned, on failure as
// well as success. A failed call may still have changed the entry, and one move too many costs a
// cache no more than fresh reads. The release here pairs with the acquire in revision().
struct CountWrite {
  ~CountWrite() { g_writes.fetch_add(1, std::memory_order_release); }
};

std::string init_error(const std::string& why) {
  return fmt::format("Failed to initialize keyring entry: {}", why);
}

// Keeps no data of its own. Since it goes through the free functions, a direct call to
// store_credential moves the same revision that this store reports.
class SecretServiceStore : public CredentialStore {
public:
  std::expected<std::string, std::string> get(std::string_view account) override {
    return get_credential_value(account);
  }
  std::expected<void, std::string> store(std::string_view account, std::string_view value) override {
    return store_credential(account, value);
  }
  std::expected<void, std::string> remove(std::string_view account) override {
    return delete_credential(account);
  }
  std::optional<std::uint64_t> revision() const override { return g_writes.load(std::memory_order_acquire); }
};

// explicit_bzero is used because a plain memset on memory about to be freed may be optimised away.
// The string keeps its length, now filled with zero bytes, until the caller clears it.
void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
}

}  // namespace

std::expected<void, std::string> store_credential(std::string_view account, std::string_view value) {
  if (auto why = entry_problem(account)) return std::unexpected(init_error(*why));
  // Stands after the name check, so a rejected name does not move the revision, and before the
  // store call, so both returns below count.
  CountWrite counted;
  auto label = fmt::format("Wrenly: {}", account);
  auto r = support::secret_store::store(kService, account, label, value);
  if (!r) return std::unexpected(fmt::format("Failed to write credential to system keychain: {}", r.error()));
  return {};
}

std::expected<std::string, std::string> get_credential_value(std::string_view account) {
  if (auto why = entry_problem(account)) return std::unexpected(init_error(*why));
  auto r = support::secret_store::lookup(kService, account);
  if (!r)
    return std::unexpected(fmt::format("Failed to retrieve credential from system keychain: {}", r.error()));
  // A missing entry and a stored empty text both come back as "", so callers cannot tell them
  // apart; only a failed lookup is an error.
  return r->value_or(std::string());
}

std::expected<void, std::string> delete_credential(std::string_view account) {
  if (auto why = entry_problem(account)) return std::unexpected(init_error(*why));
  CountWrite counted;
  auto r = support::secret_store::clear(kService, account);
  if (!r)
    return std::unexpected(fmt::format("Failed to delete credential from system keychain: {}", r.error()));
  return {};
}

CredentialStore& system_store() {
  // Built on the first call, which the language makes thread-safe, and shared by all callers.
  static SecretServiceStore store;
  return store;
}

// Takes no lock: by the time of destruction no other thread may be using the object.
CachedReads::~CachedReads() { forget_all(); }

void CachedReads::forget_all() {
  // Wiping has to come before clear(), which frees the strings with their contents still in
  // memory.
  for (auto& [account, value] : values_) wipe(value);
  values_.clear();
}

std::expected<std::string, std::string> CachedReads::get(std::string_view account) {
  // Read before the store is asked: a write that ends meanwhile moves it past what is kept.
  const auto revision = inner_.revision();
  // Without a revision a change could not be noticed, so nothing is kept.
  if (!revision) return inner_.get(account);
  {
    // The lock is released before the store is asked, so a slow lookup does not hold up readers of
    // kept values. Two threads that miss together may both ask the store.
    std::lock_guard lock(mutex_);
    // The number does not say which account was written, so a change drops every kept value.
    if (*revision != seen_) {
      forget_all();
      seen_ = *revision;
    }
    if (auto it = values_.find(account); it != values_.end()) return it->second;
  }
  auto value = inner_.get(account);
  if (!value) return value;
  // This applies to the one account only; a blank URL is kept like other values.
  if (account == kLlmApiKey && support::unicode::trim(*value).empty()) return value;
  std::lock_guard lock(mutex_);
  // Suppose revision 4 was read above and a write ends during the lookup. If another reader has
  // moved seen_ to 5, the value is returned but not kept. If none has, it is kept under 4 and
  // dropped by the next read, which sees 5.
  if (seen_ == *revision) values_.insert_or_assign(std::string(account), *value);
  return value;
}

host::CommandResult store_command(CredentialStore& store, std::string_view key, std::string_view value) {
  if (!listed(kWritable, key)) return std::unexpected(refusal(key));
  auto r = store.store(key, value);
  if (!r) return std::unexpected(r.error());
  return nlohmann::json(nullptr);
}

host::CommandResult get_command(CredentialStore& store, std::string_view key) {
  if (!listed(kReadable, key)) return std::unexpected(refusal(key));
  auto r = store.get(key);
  if (!r) return std::unexpected(r.error());
  return nlohmann::json(*r);
}

// Works for each writable account, including the one get_command refuses. A missing entry or a
// value of only whitespace gives false, while a failed lookup is an error and not false.
host::CommandResult has_command(CredentialStore& store, std::string_view key) {
  if (!listed(kWritable, key)) return std::unexpected(refusal(key));
  auto r = store.get(key);
  if (!r) return std::unexpected(r.error());
  return nlohmann::json(!support::unicode::trim(*r).empty());
}

host::CommandResult delete_command(CredentialStore& store, std::string_view key) {
  if (!listed(kWritable, key)) return std::unexpected(refusal(key));
  auto r = store.remove(key);
  if (!r) return std::unexpected(r.error());
  return nlohmann::json(nullptr);
}

void register_commands(host::CommandTable& table) {
  using host::AppHandle;
  using host::Lane;
  table.add({.name = "store_credential",
             .lane = Lane::Command,
             .args = {args::borrowed_text("key"), args::borrowed_text("value")},
             .injected = {},
             .handler = [](AppHandle&, const args::Args& a) {
               // The commands use the system store directly, not a CachedReads, so they see the
               // current entry; their writes still move the revision that caches compare.
               return store_command(system_store(), a.text("key"), a.text("value"));
             }});
  table.add({.name = "get_credential",
             .lane = Lane::Command,
             .args = {args::borrowed_text("key")},
             .injected = {},
             .handler = [](AppHandle&, const args::Args& a) { return get_command(system_store(), a.text("key")); }});
  table.add({.name = "has_credential",
             .lane = Lane::Command,
             .args = {args::borrowed_text("key")},
             .injected = {},
             .handler = [](AppHandle&, const args::Args& a) { return has_command(system_store(), a.text("key")); }});
  table.add({.name = "delete_credential",
             .lane = Lane::Command,
             .args = {args::borrowed_text("key")},
             .injected = {},
             .handler = [](AppHandle&, const args::Args& a) {
               return delete_command(system_store(), a.text("key"));
             }});
}

}  // namespace wrenly::keychain
