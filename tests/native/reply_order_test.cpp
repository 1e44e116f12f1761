// Replies keep their record's key order all the way to the page: each row runs a command through
// the full command table and the dispatcher, and compares the reply's keys with the field list of
// the record type it answers with; that field list is the IPC contract's record.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_call.hpp"
#include "core/lib.hpp"
#include "fake_app.hpp"
#include "gates/agent_settings.hpp"
#include "gates/command_safety.hpp"
#include "gates/env_config.hpp"
#include "scoped_env.hpp"
#include "support/record.hpp"
#include "test_files.hpp"

namespace wrenly {
namespace {

namespace record = support::record;
using testing::FakeApp;
using testing::ScopedEnv;
using testing::TempDir;

// Takes the ordered JSON type on purpose: the plain one sorts its keys, which would hide the order
// under test.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The name must be unique, as it names the test; the command may repeat, as it does for the two
// safety checks.
struct ReplyCase {
  std::string name;
  std::string command;
  // Built per run: some arguments name the test's own folders.
  std::function<nlohmann::json(const std::filesystem::path& home)> args;
  std::vector<std::string> record_keys;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// The record type serves only to supply its key list, so rows for different types fit into one
// table.
template <class Record>
ReplyCase reply(std::string name, std::string command,
                std::function<nlohmann::json(const std::filesystem::path&)> args) {
  return {std::move(name), std::move(command), std::move(args), record::keys<Record>()};
}

// Commands without arguments still get an object, an empty one, rather than null.
nlohmann::json no_args(const std::filesystem::path&) { return nlohmann::json::object(); }

class ReplyOrder : public ::testing::TestWithParam<ReplyCase> {
protected:
  void SetUp() override {
    // The cloud settings come from the environment only, so no Secret Service is asked.
    env_.set("HOME", home_.path().string());
    // Made-up values; names under .invalid never resolve, so no real service can be reached.
    env_.set("CLOUD_API_KEY", "sk-test");
    env_.set("CLOUD_API_BASE_URL", "https://models.invalid/v1");
    ASSERT_TRUE(app_.states().manage(
        std::make_shared<agent_settings::AgentSettingsState>(agent_settings::default_settings())));
    lib::register_commands(table_);
  }

  // Declared first and so destroyed last, after the folder, the app and the table.
  ScopedEnv env_{{"HOME", "CLOUD_API_KEY", "CLOUD_API_BASE_URL"}};
  TempDir home_;
  FakeApp app_;
  host::CommandTable table_;
};

// Parsed once, on first use, and then shared by the tests. The ordered type keeps the fields as
// the file lists them. If the file cannot be opened the text is empty and parse throws.
const nlohmann::ordered_json& contract() {
  static const nlohmann::ordered_json parsed = [] {
    std::ifstream in(WRENLY_CONTRACT_FILE);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::ordered_json::parse(text.str());
  }();
  return parsed;
}

TEST_P(ReplyOrder, TheRecordTypeListsTheContractsFields) {
  const auto& c = GetParam();
  // The contract is const, so looking up a key cannot add it: each command in the table has to be
  // in the contract.
  const auto& reply = contract()["commands"][c.command]["reply"];
  // The reply has to be the name of a record, because it is the key for the lookup in "records"
  // below.
  ASSERT_TRUE(reply.is_string()) << reply.dump();
  // A question mark at the end of a contract key is cut off before comparing, so "model?" would
  // count as "model".
  std::vector<std::string> fields;
  for (const auto& [key, type] : contract()["records"][reply.get<std::string>()]["fields"].items())
    fields.push_back(key.ends_with('?') ? key.substr(0, key.size() - 1) : key);
  EXPECT_EQ(c.record_keys, fields) << reply.get<std::string>();
}

TEST_P(ReplyOrder, KeysComeInTheRecordsOrder) {
  const auto& c = GetParam();
  // The arguments are built only now because the test's home folder does not exist when the table
  // is made.
  auto outcome = testing::call_command(table_, app_, c.command, c.args(home_.path()));
  ASSERT_TRUE(outcome.ok) << outcome.rejection();
  ASSERT_TRUE(outcome.value.is_object()) << outcome.dump();
  // Comparing whole lists checks presence as well as order: a key that is left out or added fails
  // too.
  EXPECT_EQ(keys_of(outcome.value), c.record_keys) << outcome.dump();
}

// Five rows share the settings record, because the commands that change settings answer with all
// of them. The two safety rows send a destructive and a harmless command to get both kinds of
// reply; only the keys are checked, not the verdict.
INSTANTIATE_TEST_SUITE_P(
    Records, ReplyOrder,
    ::testing::Values(
        reply<agent_settings::AgentSettingsDto>("get_agent_settings", "get_agent_settings", no_args),
        reply<agent_settings::AgentSettingsDto>(
            "set_workspace_root", "set_workspace_root",
            [](const std::filesystem::path& home) { return nlohmann::json{{"path", home.string()}}; }),
        reply<agent_settings::AgentSettingsDto>(
            "set_trust_mode", "set_trust_mode",
            [](const std::filesystem::path&) { return nlohmann::json{{"mode", "yolo"}}; }),
        reply<agent_settings::AgentSettingsDto>(
            "set_command_planner", "set_command_planner",
            [](const std::filesystem::path&) {
              return nlohmann::json{{"enabled", true}, {"model", "m"}, {"useChatLocalModel", false}, {"ggufPath", ""}};
            }),
        reply<agent_settings::AgentSettingsDto>(
            "set_agent_experimental_flags", "set_agent_experimental_flags",
            [](const std::filesystem::path&) {
              return nlohmann::json{{"useGgufForLocalChat", true}, {"sandboxShellInYolo", true}};
            }),
        reply<privilege::SafetyCheckResult>(
            "check_command_safety_blocked", "check_command_safety",
            [](const std::filesystem::path&) { return nlohmann::json{{"command", "rm -rf /"}}; }),
        reply<privilege::SafetyCheckResult>(
            "check_command_safety_safe", "check_command_safety",
            [](const std::filesystem::path&) { return nlohmann::json{{"command", "ls"}}; }),
        reply<env_config::EnvLlmConfig>("get_env_llm_config", "get_env_llm_config", no_args),
        reply<env_config::CloudApiConfig>("get_cloud_api_config", "get_cloud_api_config", no_args)),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// The settings file holds the same record, in the same order.
TEST_F(ReplyOrder, TheSettingsFileKeepsTheRecordsOrder) {
  // Uses the fixture without a row, so it runs once and must not call GetParam. The command is run
  // for the file it writes; its reply is only checked for success.
  auto outcome = testing::call_command(table_, app_, "set_trust_mode", {{"mode", "yolo"}});
  ASSERT_TRUE(outcome.ok) << outcome.rejection();
  auto text = testing::slurp(app_.root() / "data" / "wrenly" / agent_settings::kSettingsFileName);
  auto stored = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(keys_of(stored), record::keys<agent_settings::AgentSettingsDto>());
}

}  // namespace
}  // namespace wrenly
