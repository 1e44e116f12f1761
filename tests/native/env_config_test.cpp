/*
 * Checks how the LLM settings are put together from .env files, environment variables and the
 * credential store. The fixture clears the variables involved before each test and supplies a
 * temporary folder and a fake store, so the results do not depend on the developer's machine.
 * Table tests set up one combination of sources and put it to several functions, which must agree
 * on where a value came from. The working directory and held keys belong to the whole process, so
 * tests that touch them need care.
 */
#include "gates/env_config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "credential_fakes.hpp"
#include "fake_app.hpp"
#include "scoped_env.hpp"
#include "test_files.hpp"

namespace env_config = wrenly::env_config;
using wrenly::testing::FakeStore;
using wrenly::testing::ScopedEnv;
using wrenly::testing::spit;
using wrenly::testing::TempDir;

namespace {

// Built from the production lists, so a variable added there is cleared here as well.
std::vector<std::string> config_vars() {
  std::vector<std::string> names;
  for (auto n : env_config::kKeyVars) names.emplace_back(n);
  for (auto n : env_config::kBaseUrlVars) names.emplace_back(n);
  return names;
}

class EnvConfig : public ::testing::Test {
protected:
  EnvConfig() : env_(all_vars()) { env_.clear_all(); }
  static std::vector<std::string> all_vars() {
    auto names = config_vars();
    for (auto n : {"WRENLY_T_BUILD", "WRENLY_T_BOTH", "WRENLY_T_CWD", "WRENLY_T_REAL", "WRENLY_T_FAR"})
      names.emplace_back(n);
    return names;
  }
  ScopedEnv env_;
  TempDir tmp_;
  FakeStore store_;
};

// Loading never replaces a value, so the order of the files is their precedence: WRENLY_T_BOTH
// comes from the build-time file, read first, and WRENLY_T_REAL keeps what was set beforehand. The
// search starts in c, finds nothing there or in b, and stops at a.
TEST_F(EnvConfig, LoadsBuildTimeFileFirstThenNearestUpwardWithoutOverriding) {
  auto build_env = tmp_.path() / "src-parent" / ".env";
  spit(build_env, "WRENLY_T_BUILD=build\nWRENLY_T_BOTH=build\nWRENLY_T_REAL=build\n");
  spit(tmp_.path() / "tree" / ".env", "WRENLY_T_FAR=far\n");
  spit(tmp_.path() / "tree" / "a" / ".env", "WRENLY_T_CWD=cwd\nWRENLY_T_BOTH=cwd\nWRENLY_T_REAL=cwd\n");
  auto start = tmp_.path() / "tree" / "a" / "b" / "c";
  std::filesystem::create_directories(start);
  env_.set("WRENLY_T_REAL", "real");

  env_config::load_dotenv_files(build_env, start);

  EXPECT_STREQ(std::getenv("WRENLY_T_BUILD"), "build");
  EXPECT_STREQ(std::getenv("WRENLY_T_BOTH"), "build");
  EXPECT_STREQ(std::getenv("WRENLY_T_CWD"), "cwd");
  EXPECT_STREQ(std::getenv("WRENLY_T_REAL"), "real");
  EXPECT_EQ(std::getenv("WRENLY_T_FAR"), nullptr);  // only the nearest file is read
}

TEST_F(EnvConfig, MissingOrBrokenFilesAreIgnored) {
  spit(tmp_.path() / "cwd" / ".env", "WRENLY_T_CWD=before\nthis line is broken\nWRENLY_T_FAR=after\n");
  std::filesystem::create_directories(tmp_.path() / "build" / ".env");  // a folder, not a file
  env_config::load_dotenv_files(tmp_.path() / "build" / ".env", tmp_.path() / "cwd");
  EXPECT_STREQ(std::getenv("WRENLY_T_CWD"), "before");
  EXPECT_EQ(std::getenv("WRENLY_T_FAR"), nullptr);

  // The working directory is gone: loading still returns quietly.
  auto gone = tmp_.path() / "gone";
  std::filesystem::create_directory(gone);
  // The process must stand in the folder before it is removed; asking for the working directory
  // then fails, and both calls below have to cope with that.
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  std::filesystem::remove(gone);
  env_config::load_dotenv_files();
  EXPECT_NO_THROW((void)env_config::get_env_llm_config());
}

TEST_F(EnvConfig, LoadsFromTheWorkingDirectoryUpward) {
  spit(tmp_.path() / ".env", "WRENLY_T_CWD=from-parent\n");
  std::filesystem::create_directories(tmp_.path() / "x" / "y");
  ASSERT_EQ(::chdir((tmp_.path() / "x" / "y").c_str()), 0);
  env_config::load_dotenv_files();
  EXPECT_STREQ(std::getenv("WRENLY_T_CWD"), "from-parent");
  // Found only in a parent: no env_path (unless the build-time file exists on this machine).
  auto cfg = env_config::get_env_llm_config(tmp_.path() / "no-build.env", tmp_.path() / "x" / "y");
  // Loading searches the parents, but env_path looks only in the folder it is given, so the file
  // in the parent is not reported.
  EXPECT_FALSE(cfg.env_path);
}

// Adds the files one at a time: with neither there is no path, then the one in the working folder
// is named, then the build-time file takes over. Empty files are enough, since only their presence
// counts.
TEST_F(EnvConfig, EnvPathPrefersTheBuildTimeFileAndSearchesNoParents) {
  auto build_env = tmp_.path() / "b" / ".env";
  auto cwd = tmp_.path() / "c";
  std::filesystem::create_directories(cwd);
  EXPECT_FALSE(env_config::get_env_llm_config(build_env, cwd).env_path);
  spit(cwd / ".env", "");
  EXPECT_EQ(env_config::get_env_llm_config(build_env, cwd).env_path, (cwd / ".env").string());
  spit(build_env, "");
  EXPECT_EQ(env_config::get_env_llm_config(build_env, cwd).env_path, build_env.string());
  // Compares the dumped text, so field names and their order are fixed too. With no working folder
  // given, only the build-time file is considered.
  EXPECT_EQ(wrenly::support::record::to_json(env_config::get_env_llm_config(build_env, std::nullopt)).dump(),
            R"({"deepseek_configured":false,"env_path":")" + build_env.string() +
                R"(","cloud_base_url_from_env":false})");
}

TEST_F(EnvConfig, BuildTimeFileSitsBesideTheSourceFolder) {
  // For a source folder /x/src this expects /x/.env.
  EXPECT_EQ(env_config::build_time_dotenv_path(),
            std::filesystem::path(WRENLY_SOURCE_DIR).parent_path() / ".env");
}

// source and configured take the store into account, while deepseek_configured reflects the
// environment alone. effective is the key text that a caller would get.
struct KeyCase {
  std::string what;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> stored_key;
  std::string source;
  bool configured;
  bool deepseek_configured;
  std::string effective;
};

// The order of the production list decides, not the order of setting: DeepSeek_API_KEY wins
// although the row sets it second. Environment values are trimmed, so " sk-1 " gives "sk-1", but a
// stored key comes back with its spaces. A blank stored key is still returned as it is, yet counts
// as not configured.
TEST_F(EnvConfig, KeyPrecedence) {
  const std::vector<KeyCase> cases = {
      {"nothing", {}, std::nullopt, "none", false, false, ""},
      {"first variable wins", {{"DEEPSEEK_API_KEY", "b"}, {"DeepSeek_API_KEY", "a"}, {"CLOUD_API_KEY", "e"}},
       std::nullopt, "env", true, true, "a"},
      {"blank variables do not count", {{"DeepSeek_API_KEY", "  \t"}, {"OPENAI_API_KEY", " sk-1 "}},
       std::nullopt, "env", true, true, "sk-1"},
      {"environment beats the store", {{"CLOUD_API_KEY", "env-key"}}, "stored", "env", true, true, "env-key"},
      {"stored key as stored", {}, " stored ", "keychain", true, false, " stored "},
      {"blank stored key", {}, "   ", "none", false, false, "   "},
      {"invalid UTF-8 does not count", {{"DeepSeek_API_KEY", "\xFF"}}, std::nullopt, "none", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows share the fixture, so each must clear what the one before it left in the environment
    // and the store.
    env_.clear_all();
    for (const auto& [k, v] : c.env) env_.set(k, v);
    store_.items.clear();
    if (c.stored_key) store_.items["llm_api_key"] = *c.stored_key;
    EXPECT_EQ(env_config::get_cloud_api_key_source(store_), c.source);
    EXPECT_EQ(env_config::get_cloud_api_config(store_).api_key_configured, c.configured);
    EXPECT_EQ(env_config::get_env_llm_config().deepseek_configured, c.deepseek_configured);
    EXPECT_EQ(env_config::effective_cloud_api_key(store_).value(), c.effective);
  }
}

// In a child process: what is held stays process-wide.
TEST_F(EnvConfig, HeldKeysAreFoundButNotInheritedByProgramsStartedLater) {
  // Holding moves the key variables out of the environment but keeps their values for env_value(),
  // trimmed, with OPENAI_API_KEY ahead of CLOUD_API_KEY. The grep must fail, because a match would
  // mean that a child process still sees a key. _exit() skips the normal shutdown, so output is
  // flushed by hand, and exit code 0 stands for every check having passed.
  EXPECT_EXIT(
      {
        env_.set("OPENAI_API_KEY", " sk-held ");
        env_.set("CLOUD_API_KEY", "sk-second");
        env_.set("CLOUD_API_BASE_URL", "http://example.test");
        env_config::hold_key_variables();
        bool ok = std::getenv("OPENAI_API_KEY") == nullptr && std::getenv("CLOUD_API_KEY") == nullptr &&
                  std::getenv("CLOUD_API_BASE_URL") != nullptr &&
                  env_config::env_value(env_config::kKeyVars) == std::optional<std::string>("sk-held") &&
                  env_config::get_cloud_api_key_source(store_) == "env" &&
                  env_config::get_env_llm_config().deepseek_configured;
        // A variable set later (as tests do) still comes first in its turn.
        env_.set("DeepSeek_API_KEY", "sk-later");
        ok = ok && env_config::env_value(env_config::kKeyVars) == std::optional<std::string>("sk-later");
        env_.unset("DeepSeek_API_KEY");
        // A started program sees no key variable at all.
        ok = ok && std::system("env | grep -q -e _API_KEY= -e _api_key=") != 0 &&
             std::system("test \"$CLOUD_API_BASE_URL\" = http://example.test") == 0;
        std::fflush(nullptr);
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// from_env tells whether a variable supplied the address, even when the result equals the default.
struct UrlCase {
  std::string what;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> stored;
  bool store_fails;
  std::string base;
  bool from_env;
};

TEST_F(EnvConfig, BaseUrlPrecedence) {
  const std::string def(env_config::default_cloud_base_url());
  const std::vector<UrlCase> cases = {
      {"default", {}, std::nullopt, false, def, false},
      {"environment, trimmed, slashes cut", {{"CLOUD_API_BASE_URL", "  https://e.example/v1// "}}, "https://s",
       false, "https://e.example/v1", true},
      {"first base variable wins", {{"OPENAI_API_BASE_URL", "https://c"}, {"OPENAI_BASE_URL", "https://b"}},
       std::nullopt, false, "https://b", true},
      {"stored override", {}, " https://s.example/ ", false, "https://s.example", false},
      {"stored empty text", {}, "", false, def, false},
      {"store failure", {}, std::nullopt, true, def, false},
      {"only slashes", {{"CLOUD_API_BASE_URL", "///"}}, std::nullopt, false, "", true},
      {"default spelled with a slash", {{"OPENAI_BASE_URL", def + "/"}}, std::nullopt, false, def, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    env_.clear_all();
    for (const auto& [k, v] : c.env) env_.set(k, v);
    store_.items.clear();
    // Without this reset the error from the store failure row would carry over into the rows after
    // it.
    store_.get_error.reset();
    if (c.stored) store_.items["cloud_api_base_url"] = *c.stored;
    // A store that cannot be read is treated like one with no override: the default is used and no
    // error surfaces.
    if (c.store_fails) store_.get_error = "Failed to retrieve credential from system keychain: down";
    EXPECT_EQ(env_config::resolved_cloud_api_base_url(store_), c.base);
    auto cfg = env_config::get_cloud_api_config(store_);
    EXPECT_EQ(cfg.base_url, c.base);
    // Judged by the final address, so the default spelled with a slash in a variable is both the
    // default and from the environment.
    EXPECT_EQ(cfg.is_default_deepseek, c.base == def);
    EXPECT_EQ(cfg.base_url_from_env, c.from_env);
    EXPECT_EQ(env_config::get_env_llm_config().cloud_base_url_from_env, c.from_env);
  }
  env_.clear_all();
  store_.get_error.reset();
  store_.items.clear();
  // This record uses camelCase names, unlike the snake_case of the other one, and the text
  // comparison fixes that.
  EXPECT_EQ(wrenly::support::record::to_json(env_config::get_cloud_api_config(store_)).dump(),
            R"({"baseUrl":")" + def + R"(","isDefaultDeepseek":true,"apiKeyConfigured":false,"baseUrlFromEnv":false})");
}

TEST_F(EnvConfig, HasLlmConfigured) {
  // The result can also carry an error, and comparing it with false fails on an error as well as
  // on true.
  EXPECT_EQ(env_config::has_llm_configured(store_), false);
  store_.items["ollama_url"] = "  ";
  // A blank address does not count as configured.
  EXPECT_EQ(env_config::has_llm_configured(store_), false);
  store_.items["ollama_url"] = "http://127.0.0.1:11434";
  EXPECT_EQ(env_config::has_llm_configured(store_), true);
  store_.items.clear();
  store_.items["llm_api_key"] = "k";
  EXPECT_EQ(env_config::has_llm_configured(store_), true);

  store_.get_error = "Failed to retrieve credential from system keychain: no bus";
  auto failed = env_config::has_llm_configured(store_);
  // Tests that there is an error, not that the answer is false.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to retrieve credential from system keychain: no bus");
  // The same failure is reported differently here: the source has no way to carry an error, so it
  // reads "none", although items still holds a key.
  EXPECT_EQ(env_config::get_cloud_api_key_source(store_), "none");

  // A key variable answers without asking the store.
  env_.set("OPENAI_API_KEY", "sk");
  // The injected error is still in place, so a lookup would fail; the unchanged count shows that
  // the store was not asked.
  int before = store_.calls();
  EXPECT_EQ(env_config::has_llm_configured(store_), true);
  EXPECT_EQ(store_.calls(), before);
}

TEST_F(EnvConfig, RegistersItsFourCommands) {
  wrenly::host::CommandTable table;
  env_config::register_commands(table);
  for (auto name : {"has_llm_configured", "get_env_llm_config", "get_cloud_api_key_source", "get_cloud_api_config"}) {
    auto* spec = table.find(name);
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->lane, wrenly::host::Lane::Command);
    EXPECT_TRUE(spec->args.empty());
  }
  // effective_cloud_api_key() returns the key itself, and this makes sure that it is not offered
  // as a command under this name. The exact size then catches any further command that gets
  // registered.
  EXPECT_EQ(table.find("get_effective_cloud_api_key"), nullptr);
  EXPECT_EQ(table.size(), 4u);
}

}  // namespace
