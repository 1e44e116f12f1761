/*
 * Lets credential tests run without a system keychain, or skip when they need a real one. Tests
 * fill the public map and error fields of the fake directly, hand it to the code under test and
 * read its counters back. Its get, store and remove share one mutex, while the keyring probe
 * settles its answer once per process.
 */
#pragma once
// An in-memory credential store with failure injection, and the probe that tells whether a
// private Secret Service (tests/native/with_keyring.sh) is there to test against.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "gates/keychain.hpp"
#include "support/secret_store.hpp"

namespace wrenly::testing {

class FakeStore : public keychain::CredentialStore {
public:
  std::expected<std::string, std::string> get(std::string_view account) override {
    std::unique_lock lock(mutex_);
    ++gets;
    if (get_error) return std::unexpected(*get_error);
    auto it = items.find(std::string(account));
    std::string value = it == items.end() ? std::string() : it->second;
    // The value is copied before the lock is dropped, so a delayed get returns what it saw at its
    // start, and other calls can write meanwhile.
    lock.unlock();
    if (get_delay.count() > 0) std::this_thread::sleep_for(get_delay);
    return value;
  }
  std::expected<void, std::string> store(std::string_view account, std::string_view value) override {
    std::lock_guard lock(mutex_);
    ++stores;
    if (store_error) {
      // A failing store leaves writes_ alone, so revision() does not move even when this line
      // changes items.
      if (store_side_effect) items[std::string(account)] = *store_side_effect;
      return std::unexpected(*store_error);
    }
    items[std::string(account)] = std::string(value);
    ++writes_;
    return {};
  }
  std::expected<void, std::string> remove(std::string_view account) override {
    std::lock_guard lock(mutex_);
    ++removes;
    items.erase(std::string(account));
    // Counts as a write even when the account was absent.
    ++writes_;
    return {};
  }
  std::optional<std::uint64_t> revision() const override { return writes_.load(); }
  int calls() const { return gets + stores + removes; }

  std::map<std::string, std::string> items;
  std::optional<std::string> get_error, store_error;
  // A value that appears while a failing store runs (another writer won the race).
  std::optional<std::string> store_side_effect;
  std::chrono::milliseconds get_delay{0};
  int gets = 0, stores = 0, removes = 0;

private:
  std::mutex mutex_;
  std::atomic<std::uint64_t> writes_{0};
};

// True inside with_keyring.sh when the private keyring accepts a write.
inline bool keyring_available() {
  static const bool available = [] {
    // Checked first, so that without the variable no keyring is written to.
    if (!std::getenv("WRENLY_TEST_KEYRING")) return false;
    constexpr std::string_view service = "com.dovazorezire.wrenly.test-probe";
    if (!support::secret_store::store(service, "probe", "probe", "x")) return false;
    (void)support::secret_store::clear(service, "probe");
    return true;
  }();
  return available;
}

// GTEST_SKIP returns from the enclosing function, so use this directly in a test body; in a helper
// it would only leave the helper.
#define WRENLY_REQUIRE_KEYRING()                                                          \
  do {                                                                                    \
    if (!::wrenly::testing::keyring_available())                                          \
      GTEST_SKIP() << "no private Secret Service; run under tests/native/with_keyring.sh"; \
  } while (0)

}  // namespace wrenly::testing
