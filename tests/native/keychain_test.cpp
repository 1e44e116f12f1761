/*
 * Exercises the credential commands at three levels. The first tests hand a fake store straight to
 * the command functions through `call`, so store traffic can be counted and errors injected. The
 * fixture tests take the longer path of a registered command table, argument decoding and handler,
 * ending at the real Secret Service, whose entries outlive a test and are therefore deleted before
 * each one. The last tests run one checking function in a child process with the service down and
 * judge it by exit code.
 */
#include "gates/keychain.hpp"

#include <gtest/gtest.h>

#include "credential_fakes.hpp"
#include "gates/env_config.hpp"
#include "fake_app.hpp"
#include "scoped_env.hpp"
#include "secret_service_down.hpp"
#include "support/secret_store.hpp"

namespace keychain = wrenly::keychain;
using wrenly::testing::FakeStore;
using wrenly::testing::ServiceDown;

namespace {

enum class Cmd { Store, Get, Has, Delete };

wrenly::host::CommandResult call(keychain::CredentialStore& s, Cmd cmd, std::string_view key,
                                 std::string_view value = "v") {
  switch (cmd) {
    case Cmd::Store: return keychain::store_command(s, key, value);
    case Cmd::Get: return keychain::get_command(s, key);
    case Cmd::Has: return keychain::has_command(s, key);
    case Cmd::Delete: return keychain::delete_command(s, key);
  }
  // The switch covers each enumerator, but an enum object may hold another value, so the function
  // still needs a return after it.
  return std::unexpected(std::string("unreachable"));
}

TEST(Keychain, CommandsAcceptOnlyTheirAccounts) {
  struct Row {
    Cmd cmd;
    std::string key;
    bool accepted;
  };
  // Reading `llm_api_key` is refused although storing, testing and deleting it are accepted: a
  // caller may learn that the key exists, not what it is. Names match exactly, so an upper-case
  // form, a trailing space and an empty name are all refused.
  const std::vector<Row> rows = {
      {Cmd::Store, "llm_api_key", true},         {Cmd::Store, "ollama_url", true},
      {Cmd::Store, "cloud_api_base_url", true},  {Cmd::Store, "hitl-hmac-secret", false},
      {Cmd::Store, "path-gate-hmac-secret", false}, {Cmd::Store, "LLM_API_KEY", false},
      {Cmd::Store, "llm_api_key ", false},       {Cmd::Store, "", false},
      {Cmd::Get, "llm_api_key", false},          {Cmd::Get, "ollama_url", true},
      {Cmd::Get, "cloud_api_base_url", true},    {Cmd::Get, "hitl-hmac-secret", false},
      {Cmd::Get, "path-gate-hmac-secret", false}, {Cmd::Has, "llm_api_key", true},
      {Cmd::Has, "ollama_url", true},            {Cmd::Has, "cloud_api_base_url", true},
      {Cmd::Has, "hitl-hmac-secret", false},     {Cmd::Delete, "llm_api_key", true},
      {Cmd::Delete, "ollama_url", true},         {Cmd::Delete, "cloud_api_base_url", true},
      {Cmd::Delete, "hitl-hmac-secret", false},  {Cmd::Delete, "path-gate-hmac-secret", false},
  };
  for (const auto& row : rows) {
    // A fresh fake for each row keeps the call count of an accepted row from leaking into a
    // refused one.
    FakeStore fake;
    fake.items["hitl-hmac-secret"] = "kept";
    fake.items["path-gate-hmac-secret"] = "kept";
    auto r = call(fake, row.cmd, row.key);
    EXPECT_EQ(r.has_value(), row.accepted) << static_cast<int>(row.cmd) << " " << row.key;
    if (!row.accepted) {
      // A count of zero shows that the name is checked before the store is touched, not after a
      // read or write whose result is then thrown away.
      EXPECT_EQ(fake.calls(), 0) << row.key;
      EXPECT_EQ(r.error(), "Credential key \"" + row.key + "\" is not allowed for this command.");
    }
    EXPECT_EQ(fake.items["hitl-hmac-secret"], "kept");
    EXPECT_EQ(fake.items["path-gate-hmac-secret"], "kept");
  }
}

TEST(Keychain, CommandResultsAndPassThroughErrors) {
  FakeStore fake;
  // A missing entry reads as an empty string, not as an error.
  EXPECT_EQ(call(fake, Cmd::Get, "ollama_url").value(), "");
  EXPECT_EQ(call(fake, Cmd::Has, "llm_api_key").value(), false);
  // A blank value is stored byte for byte, yet the presence test that follows still answers false:
  // a value of only white space does not count as a credential.
  EXPECT_TRUE(call(fake, Cmd::Store, "llm_api_key", " \t ").value().is_null());
  EXPECT_EQ(fake.items["llm_api_key"], " \t ");
  EXPECT_EQ(call(fake, Cmd::Has, "llm_api_key").value(), false);
  // The outer spaces come back from the later read, so neither storing nor reading trims.
  EXPECT_TRUE(call(fake, Cmd::Store, "ollama_url", " http://x ").value().is_null());
  EXPECT_EQ(call(fake, Cmd::Get, "ollama_url").value(), " http://x ");
  EXPECT_EQ(call(fake, Cmd::Has, "ollama_url").value(), true);
  EXPECT_TRUE(call(fake, Cmd::Delete, "ollama_url").value().is_null());

  // The injected errors stay set for the rest of the test. The presence test must hand a failed
  // read on as an error, because answering false would look the same as "no key stored".
  fake.get_error = "Failed to retrieve credential from system keychain: down";
  EXPECT_EQ(call(fake, Cmd::Has, "llm_api_key").error(), *fake.get_error);
  EXPECT_EQ(call(fake, Cmd::Get, "ollama_url").error(), *fake.get_error);
  fake.store_error = "Failed to write credential to system keychain: locked";
  EXPECT_EQ(call(fake, Cmd::Store, "llm_api_key").error(), *fake.store_error);
}

TEST(Keychain, RegistersFourCommandsWithBorrowedTextKeys) {
  wrenly::host::CommandTable table;
  keychain::register_commands(table);
  EXPECT_EQ(table.size(), 4u);
  for (auto name : {"store_credential", "get_credential", "has_credential", "delete_credential"}) {
    auto* spec = table.find(name);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->lane, wrenly::host::Lane::Command);
    // Stops the test here when the list is empty, since the next check indexes its first element.
    ASSERT_FALSE(spec->args.empty());
    EXPECT_EQ(spec->args[0].key, "key");
    for (const auto& a : spec->args) {
      EXPECT_TRUE(a.borrowed);
      EXPECT_FALSE(a.optional);
    }
  }
  EXPECT_EQ(table.find("store_credential")->args.size(), 2u);
  EXPECT_EQ(table.find("store_credential")->args[1].key, "value");
}

TEST(Keychain, DecodingRejectsAWrongKind) {
  wrenly::host::CommandTable table;
  keychain::register_commands(table);
  auto* spec = table.find("store_credential");
  // `value` is valid, so the number given for `key` is the only thing that can fail. The expected
  // text names the argument, the command, the kind received and the kind wanted.
  auto decoded = wrenly::support::args::decode("store_credential", spec->args,
                                               {.json = {{"key", 5}, {"value", "x"}}, .bytes = false});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(),
            "invalid args `key` for command `store_credential`: invalid type: integer `5`, expected a borrowed string");
}

TEST(Keychain, EntryNeedsAnAccountName) {
  EXPECT_EQ(keychain::get_credential_value("").error(), "Failed to initialize keyring entry: the account name is empty");
  // The explicit length of 3 keeps the NUL inside the string. Built from the literal alone, the
  // string would end at the NUL and the name would be just "a".
  EXPECT_EQ(keychain::store_credential(std::string("a\0b", 3), "x").error(),
            "Failed to initialize keyring entry: the account name contains a NUL character");
}

// ---- against the real Secret Service ----

class KeychainKeyring : public ::testing::Test {
protected:
  // Deletes through the direct function, because the delete command refuses `hitl-hmac-secret`.
  // Each deletion must succeed even when the entry is absent, which is the normal state on a first
  // run.
  void SetUp() override {
    WRENLY_REQUIRE_KEYRING();
    for (auto a : {"llm_api_key", "ollama_url", "cloud_api_base_url", "hitl-hmac-secret"})
      ASSERT_TRUE(keychain::delete_credential(a));
  }
  // Follows the route of a real command: look up the spec, decode the JSON against its argument
  // list, then run its handler. A decoding failure is returned as the command's own error. The
  // table is local, so `spec` may be used only inside this function.
  wrenly::host::CommandResult invoke(std::string_view name, nlohmann::json args) {
    wrenly::host::CommandTable table;
    keychain::register_commands(table);
    auto* spec = table.find(name);
    auto decoded = wrenly::support::args::decode(name, spec->args, {.json = std::move(args), .bytes = false});
    if (!decoded) return std::unexpected(decoded.error());
    return spec->handler(app_, *decoded);
  }
  wrenly::testing::FakeApp app_;
};

TEST_F(KeychainKeyring, StoreReadTestDelete) {
  EXPECT_EQ(invoke("get_credential", {{"key", "ollama_url"}}).value(), "");
  EXPECT_EQ(invoke("has_credential", {{"key", "llm_api_key"}}).value(), false);

  EXPECT_TRUE(invoke("store_credential", {{"key", "llm_api_key"}, {"value", "  sk-test  "}}).value().is_null());
  EXPECT_EQ(invoke("has_credential", {{"key", "llm_api_key"}}).value(), true);
  // The command refuses to return this key, so the value is checked with the direct function and
  // then with a raw lookup under `kService`. The second read pins down the service and account
  // names used for the entry.
  EXPECT_EQ(keychain::get_credential_value("llm_api_key").value(), "  sk-test  ");
  EXPECT_EQ(wrenly::support::secret_store::lookup(keychain::kService, "llm_api_key").value(), "  sk-test  ");

  EXPECT_TRUE(invoke("store_credential", {{"key", "ollama_url"}, {"value", "http://a"}}).value().is_null());
  // A second store under the same name replaces the value; the read below sees only the later one.
  EXPECT_TRUE(invoke("store_credential", {{"key", "ollama_url"}, {"value", "http://b"}}).value().is_null());
  EXPECT_EQ(invoke("get_credential", {{"key", "ollama_url"}}).value(), "http://b");

  EXPECT_TRUE(invoke("delete_credential", {{"key", "llm_api_key"}}).value().is_null());
  // Repeating the deletion is a success, so callers need not test for presence first.
  EXPECT_TRUE(invoke("delete_credential", {{"key", "llm_api_key"}}).value().is_null());
  EXPECT_EQ(invoke("has_credential", {{"key", "llm_api_key"}}).value(), false);
}

TEST_F(KeychainKeyring, EmptyBaseUrlFallsBackToTheDefault) {
  // These variables are cleared so that a setting on the developer's machine cannot decide the
  // resolved URL in place of the stored value.
  wrenly::testing::ScopedEnv env({"CLOUD_API_BASE_URL", "OPENAI_BASE_URL", "OPENAI_API_BASE_URL"});
  env.clear_all();
  EXPECT_TRUE(invoke("store_credential", {{"key", "cloud_api_base_url"}, {"value", ""}}).value().is_null());
  EXPECT_EQ(invoke("get_credential", {{"key", "cloud_api_base_url"}}).value(), "");
  EXPECT_EQ(wrenly::env_config::resolved_cloud_api_base_url(), wrenly::env_config::default_cloud_base_url());
  EXPECT_TRUE(invoke("store_credential", {{"key", "cloud_api_base_url"}, {"value", "https://x.example/"}}).has_value());
  EXPECT_EQ(wrenly::env_config::resolved_cloud_api_base_url(), "https://x.example");
}

TEST_F(KeychainKeyring, GateSecretsStayOutOfReach) {
  // Planted with the direct function, which has no list of permitted names. The last read proves
  // that neither the refused store of "page" nor the refused deletion changed it.
  ASSERT_TRUE(keychain::store_credential("hitl-hmac-secret", "gate-secret"));
  EXPECT_FALSE(invoke("get_credential", {{"key", "hitl-hmac-secret"}}));
  EXPECT_FALSE(invoke("get_credential", {{"key", "llm_api_key"}}));
  EXPECT_FALSE(invoke("store_credential", {{"key", "hitl-hmac-secret"}, {"value", "page"}}));
  EXPECT_FALSE(invoke("delete_credential", {{"key", "hitl-hmac-secret"}}));
  EXPECT_EQ(keychain::get_credential_value("hitl-hmac-secret").value(), "gate-secret");
}


// ---- with no Secret Service ----

bool sentences_name_the_operation() {
  // Runs in the child process, where gtest assertions would not reach the parent's report, so the
  // outcome is one bool. Results are collected first and judged together at the end.
  auto s = keychain::store_credential("llm_api_key", "secret-value");
  auto g = keychain::get_credential_value("llm_api_key");
  auto d = keychain::delete_credential("llm_api_key");
  auto has = keychain::has_command(keychain::system_store(), "llm_api_key");
  // With no key in the environment, `has_llm_configured` has to ask the keychain and so meets its
  // failure.
  wrenly::testing::ScopedEnv env(
      {"DeepSeek_API_KEY", "DEEPSEEK_API_KEY", "deepseek_api_key", "OPENAI_API_KEY", "CLOUD_API_KEY"});
  env.clear_all();
  auto configured = wrenly::env_config::has_llm_configured();
  auto source = wrenly::env_config::get_cloud_api_key_source();
  auto cfg = wrenly::env_config::get_cloud_api_config();
  // A success counts as wrong here. The error must start with the sentence for its operation, be
  // longer than it so that a cause follows, and not repeat the value being stored. Each error is
  // printed to help diagnose a failed run.
  auto starts = [](const auto& r, std::string_view prefix) {
    if (r) return false;
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return r.error().starts_with(prefix) && r.error().size() > prefix.size() &&
           r.error().find("secret-value") == std::string::npos;
  };
  // The same outage shows up in two ways: `has_llm_configured` returns the error, while the key
  // source reports "none" and the configuration falls back to the default URL with no key. `&&`
  // stops at the first mismatch, so later errors are then not printed.
  return starts(s, "Failed to write credential to system keychain: ") &&
         starts(g, "Failed to retrieve credential from system keychain: ") &&
         starts(d, "Failed to delete credential from system keychain: ") &&
         starts(has, "Failed to retrieve credential from system keychain: ") &&
         starts(configured, "Failed to retrieve credential from system keychain: ") && source == "none" &&
         !cfg.api_key_configured && cfg.base_url == wrenly::env_config::default_cloud_base_url();
}

TEST(KeychainUnreachable, EveryOperationFailsWithItsSentence) {
  // This style starts the test binary anew for the child instead of only forking, so the child
  // does not inherit threads or state left by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern matches any output, which leaves the exit code as the only verdict.
  EXPECT_EXIT(wrenly::testing::run_with_service_down(ServiceDown::DeadSocket, sentences_name_the_operation),
              ::testing::ExitedWithCode(0), "");
}

TEST(KeychainUnreachable, BusWithoutSecretService) {
  // This variant needs a bus daemon to start, so a machine without one skips the test instead of
  // failing it.
  if (!wrenly::testing::on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(wrenly::testing::run_with_service_down(ServiceDown::NoSecretsName, sentences_name_the_operation),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
