/*
 * Runs store, lookup and clear against a real keyring, then against a Secret Service that is out
 * of reach. Each call returns either a value or an error text; a missing item is no error but
 * nullopt from lookup and false from clear. The keyring tests share one service name, use
 * different accounts and clear what they stored. The others run all_three_fail in a death-test
 * child, whose exit status carries the verdict.
 */
#include "support/secret_store.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "credential_fakes.hpp"
#include "secret_service_down.hpp"

namespace store = wrenly::support::secret_store;
using wrenly::testing::ServiceDown;

namespace {

constexpr std::string_view kService = "com.dovazorezire.wrenly.secret-store-test";

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buf[256];
  while (pipe && std::fgets(buf, sizeof buf, pipe.get())) out += buf;
  return out;
}

TEST(SecretStoreKeyring, StoreLookupClear) {
  WRENLY_REQUIRE_KEYRING();
  // This asserts only that the call worked, whether or not an earlier run left an item behind;
  // from here on the account is known to be empty.
  ASSERT_TRUE(store::clear(kService, "a"));
  EXPECT_EQ(store::lookup(kService, "a").value(), std::nullopt);
  EXPECT_EQ(store::clear(kService, "a").value(), false);

  ASSERT_TRUE(store::store(kService, "a", "label", "first"));
  ASSERT_TRUE(store::store(kService, "a", "label", "second"));  // replaces
  EXPECT_EQ(store::lookup(kService, "a").value(), "second");
  EXPECT_EQ(store::lookup(kService, "b").value(), std::nullopt);
  EXPECT_EQ(store::lookup("com.dovazorezire.wrenly.other", "a").value(), std::nullopt);

  EXPECT_EQ(store::clear(kService, "a").value(), true);
  EXPECT_EQ(store::lookup(kService, "a").value(), std::nullopt);
  EXPECT_EQ(store::clear(kService, "a").value(), false);
}

TEST(SecretStoreKeyring, KeepsValuesByteForByte) {
  WRENLY_REQUIRE_KEYRING();
  // The explicit length 10 keeps the text after the NUL. The empty value must come back as a
  // value, not as a missing item.
  for (const std::string& value : {std::string(), std::string("  blanks  "), std::string("nul\0inside", 10),
                                  std::string("caf\xC3\xA9 \xF0\x9F\x8D\x84"), std::string(5000, 'k')}) {
    ASSERT_TRUE(store::store(kService, "bytes", "label", value));
    auto back = store::lookup(kService, "bytes");
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, value);
  }
  ASSERT_TRUE(store::clear(kService, "bytes"));
}

TEST(SecretStoreKeyring, ItemsAreVisibleToOtherClientsByTheirAttributes) {
  WRENLY_REQUIRE_KEYRING();
  ASSERT_TRUE(store::store(kService, "shared", "label", "from-us"));
  EXPECT_EQ(run("secret-tool lookup service " + std::string(kService) + " account shared 2>/dev/null"), "from-us");
  ASSERT_EQ(std::system(("printf from-them | secret-tool store --label=x service " + std::string(kService) +
                         " account shared 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_EQ(store::lookup(kService, "shared").value(), "from-them");
  ASSERT_TRUE(store::clear(kService, "shared"));
}

bool all_three_fail() {
  auto s = store::store(kService, "a", "label", "secret-value");
  auto l = store::lookup(kService, "a");
  auto c = store::clear(kService, "a");
  bool ok = !s && !l && !c;
  // error() may only be read on a failed result, so a success gives a null pointer and is skipped.
  // No error text may repeat the secret.
  for (const std::string* e : {s ? nullptr : &s.error(), l ? nullptr : &l.error(), c ? nullptr : &c.error()}) {
    if (!e) continue;
    std::fprintf(stderr, "%s\n", e->c_str());
    ok = ok && !e->empty() && e->find("secret-value") == std::string::npos;
  }
  return ok;
}

TEST(SecretStoreUnreachable, FailsFastWithAnErrorText) {
  // This style starts the test binary afresh for the child instead of carrying on in a fork, so
  // the child does not inherit a D-Bus connection.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(wrenly::testing::run_with_service_down(ServiceDown::DeadSocket, all_three_fail),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(wrenly::testing::run_with_service_down(ServiceDown::NoBus, all_three_fail),
              ::testing::ExitedWithCode(0), "");
}

TEST(SecretStoreUnreachable, BusWithoutSecretService) {
  if (!wrenly::testing::on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expression is matched against the child's stderr, where all_three_fail prints its error
  // texts.
  EXPECT_EXIT(wrenly::testing::run_with_service_down(ServiceDown::NoSecretsName, all_three_fail),
              ::testing::ExitedWithCode(0), "org.freedesktop.secrets");
}

}  // namespace
