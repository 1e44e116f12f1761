/*
 * Stores, fetches and removes secrets through libsecret's synchronous calls, which block the
 * calling thread until the Secret Service answers. An item is found by its service and account, so
 * the three functions must pass the same pair to reach the same item. Failures come back as the
 * error's text, and a missing item is not a failure.
 */
#include "support/secret_store.hpp"

#include <libsecret/secret.h>

namespace wrenly::support::secret_store {
namespace {

// Lookups match on the two attributes alone, so items written by other Secret Service clients
// under the same attributes are the same items.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Takes ownership of the error and frees it, so the text is copied out first. A null error gives
// the general message.
std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                       std::string_view label, std::string_view secret) {
  // libsecret expects null-terminated strings, which a string_view need not be. The secret is
  // passed with its length instead, so null bytes inside it survive.
  std::string s(service), a(account), l(label);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  gboolean ok = secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, l.c_str(), value,
                                                  nullptr, &error, "service", s.c_str(), "account",
                                                  a.c_str(), nullptr);
  secret_value_unref(value);
  if (!ok || error) return std::unexpected(take_message(error));
  return {};
}

std::expected<std::optional<std::string>, std::string> lookup(std::string_view service,
                                                              std::string_view account) {
  std::string s(service), a(account);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(&kSchema, nullptr, &error, "service", s.c_str(),
                                                          "account", a.c_str(), nullptr);
  if (error) {
    if (value) secret_value_unref(value);
    return std::unexpected(take_message(error));
  }
  // No value and no error means that nothing matched, which callers see as an empty optional.
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // data belongs to value, so it must be copied before the unref below.
  std::optional<std::string> out(std::in_place, data ? data : "", data ? length : 0);
  secret_value_unref(value);
  return out;
}

std::expected<bool, std::string> clear(std::string_view service, std::string_view account) {
  std::string s(service), a(account);
  GError* error = nullptr;
  gboolean removed = secret_password_clear_sync(&kSchema, nullptr, &error, "service", s.c_str(), "account",
                                                a.c_str(), nullptr);
  if (error) return std::unexpected(take_message(error));
  // False without an error means there was no item to remove.
  return removed != FALSE;
}

}  // namespace wrenly::support::secret_store
