/*
 * Checks how the agent settings are loaded, changed, saved and reported. Fixture tests share a
 * temporary HOME, a fake app and one state object. Loading replaces the state with what the JSON
 * file holds, or with defaults if the file is unusable; a setter changes the state, saves it and
 * answers with the resulting settings. The tests follow values through state, file and reply, and
 * check that a failed save leaves both state and file as they were. HOME must be replaced before
 * the defaults are computed, since the default workspace root comes from it.
 */
#include "gates/agent_settings.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "host/command_table.hpp"
#include "support/json_args.hpp"
#include "test_files.hpp"

namespace fs = std::filesystem;
namespace as = wrenly::agent_settings;
using wrenly::testing::FakeApp;
using wrenly::testing::mode_of;
using wrenly::testing::slurp;
using wrenly::testing::spit;
using wrenly::testing::TempDir;

namespace {

// HOME belongs to the whole process, so these tests must not run at the same time as others in one
// process that read or change it.
class Settings : public ::testing::Test {
protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    ::setenv("HOME", home_.path().c_str(), 1);
    // Only the path is formed here. The program folder and the file stay absent until a test or a
    // save creates them.
    file_ = app_.root() / "data" / "wrenly" / "agent-settings.json";
    // The app and the test hold the same object, so a change made through a command is visible in
    // state_.
    state_ = std::make_shared<as::AgentSettingsState>(as::default_settings());
    ASSERT_TRUE(app_.states().manage(state_));
  }
  void TearDown() override {
    // An unset HOME and an empty one are different cases for default_workspace_root, so an absent
    // variable is removed again and not set to an empty string.
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1); else ::unsetenv("HOME");
  }
  // A state that differs from the defaults in every field.
  void scramble() {
    // Loading over these values shows that a load replaces everything: a field it forgot would
    // keep its odd value and fail the comparison.
    ASSERT_TRUE(state_->set({"/nowhere", "m", "g", true, true, true, true, true}));
  }
  // set_workspace_root stores the resolved path, so its results are compared with this form. The
  // default root keeps HOME as it was spelled, which is why other tests use home_.path() directly.
  std::string home() const { return fs::canonical(home_.path()).string(); }

  TempDir home_;
  std::optional<std::string> saved_home_;
  FakeApp app_;
  fs::path file_;
  std::shared_ptr<as::AgentSettingsState> state_;
};

// The root is put between quotes, but trust and model go in as raw JSON and must bring their own,
// so a row can also pass other types. Extra follows the last field and must start with its own
// comma. Nothing is escaped, and the doubled braces are how fmt writes a single one.
std::string record(std::string_view root, std::string_view extra = "",
                   std::string_view trust = "\"standard\"", std::string_view model = "\"llama3.2:1b\"") {
  return fmt::format(R"({{"workspaceRoot": "{}", "trustMode": {}, "homeDir": "/h",
    "commandPlannerEnabled": true, "commandPlannerModel": {}, "commandPlannerUseChatLocalModel": false,
    "commandPlannerGgufPath": " g.gguf "{}}})", root, trust, model, extra);
}

}  // namespace

// The state is scrambled first, so the defaults seen here can only come from the reload inside
// get_agent_settings. Reading must not create the program folder as a side effect.
TEST_F(Settings, DefaultsWithoutAFileAndNothingIsCreated) {
  scramble();
  auto dto = as::get_agent_settings(app_, *state_);
  ASSERT_TRUE(dto);
  EXPECT_EQ((*dto)["workspaceRoot"], home_.path().string());
  EXPECT_EQ((*dto)["homeDir"], home_.path().string());
  EXPECT_EQ((*dto)["trustMode"], "standard");
  EXPECT_EQ((*dto)["commandPlannerEnabled"], false);
  EXPECT_EQ((*dto)["commandPlannerModel"], "llama3.2:1b");
  EXPECT_EQ((*dto)["commandPlannerGgufPath"], "");
  EXPECT_EQ((*dto)["useGgufForLocalChat"], false);
  EXPECT_EQ((*dto)["sandboxShellInYolo"], false);
  // Either level is accepted, so the test does not depend on which one the current machine
  // reports.
  std::string level = (*dto)["sandboxLevel"];
  EXPECT_TRUE(level == "full" || level == "none");
  EXPECT_EQ(as::read_settings(*state_), as::default_settings());
  EXPECT_FALSE(fs::exists(file_.parent_path()));
}

// Damage is handled at two levels. A text that is not a well-formed record is dropped whole and
// the defaults apply, while a sound record with a missing root or a blank model has only that
// field replaced. On loading, the root merely has to exist, so a regular file passes here although
// set_workspace_root would refuse it.
TEST_F(Settings, LoadsFileContents) {
  fs::path regular = home_.path() / "plain.txt";
  spit(regular, "x");
  const std::string ws = home_.path().string();
  struct Row {
    const char* name;
    std::string content;
    bool valid;
    std::string root;  // expected workspace root when valid
    bool yolo = false;
    std::string model = "llama3.2:1b";
  };
  // A second trustMode voids the file, but repeated names inside an unknown key are skipped along
  // with it. Trust mode ignores case but not blanks, so "YOLO" turns yolo on and " yolo" does not.
  std::vector<Row> rows = {
      {"plain", record(ws), true, ws},
      {"yolo in capitals", record(ws, "", "\"YOLO\""), true, ws, true},
      {"blank before yolo", record(ws, "", "\" yolo\""), true, ws, false},
      {"optional keys absent", record(ws), true, ws},
      {"unknown keys skipped", record(ws, R"(, "other": [1, {"a": 1, "a": 2}])"), true, ws},
      {"stored level dropped", record(ws, R"(, "sandboxLevel": "full")"), true, ws},
      {"relative root", record("rel/dir"), true, ws},
      {"missing root", record("/does/not/exist"), true, ws},
      {"regular file root", record(regular.string()), true, regular.string()},
      {"blank model", record(ws, "", "\"standard\"", "\"  \""), true, ws},
      {"model kept with blanks", record(ws, "", "\"standard\"", "\" m1 \""), true, ws, false, " m1 "},
      {"homeDir missing", R"({"workspaceRoot": "/", "trustMode": "yolo", "commandPlannerEnabled": true,
        "commandPlannerModel": "m", "commandPlannerUseChatLocalModel": false, "commandPlannerGgufPath": ""})",
       false, ""},
      {"null gguf path", R"({"workspaceRoot": "/", "trustMode": "yolo", "homeDir": "/", "commandPlannerEnabled": true,
        "commandPlannerModel": "m", "commandPlannerUseChatLocalModel": false, "commandPlannerGgufPath": null})",
       false, ""},
      {"flag of wrong type", record(ws, R"(, "sandboxShellInYolo": 1)"), false, ""},
      {"optional flag null", record(ws, R"(, "useGgufForLocalChat": null)"), false, ""},
      {"duplicate key", record(ws, R"(, "trustMode": "yolo")"), false, ""},
      {"trailing garbage", record(ws) + " x", false, ""},
      {"trailing blanks", record(ws) + " \n", true, ws},
      {"torn", record(ws).substr(0, 40), false, ""},
      {"not an object", "[]", false, ""},
      {"not UTF-8", record(ws, ", \"x\": \"\xff\""), false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Scrambling before each row keeps the result of one row from passing as that of the next.
    scramble();
    spit(file_, row.content);
    as::init_agent_settings(app_, *state_);
    as::AgentSettings got = as::read_settings(*state_);
    if (!row.valid) {
      EXPECT_EQ(got, as::default_settings());
      continue;
    }
    EXPECT_EQ(got.workspace_root, row.root);
    EXPECT_EQ(got.yolo, row.yolo);
    EXPECT_EQ(got.command_planner_model, row.model);
    // The default is false, so true proves that the record was used even in rows whose root or
    // model was replaced.
    EXPECT_TRUE(got.command_planner_enabled);
    // Loading keeps the blanks around this path. set_command_planner trims them before storing,
    // and local_gguf_chat_path trims on use.
    EXPECT_EQ(got.command_planner_gguf_path, " g.gguf ");
    EXPECT_FALSE(got.use_gguf_for_local_chat);
    EXPECT_FALSE(got.sandbox_shell_in_yolo);
  }
}

TEST_F(Settings, SettersSaveAPrivateFileAndAnswerTheReloadedSettings) {
  auto dto = as::set_trust_mode(app_, *state_, "YoLo");
  ASSERT_TRUE(dto) << dto.error();
  EXPECT_EQ((*dto)["trustMode"], "yolo");
  // The file and both folders above it must be closed to group and others.
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(mode_of(file_.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file_.parent_path().parent_path()), 0700u);

  // A blank model is replaced by the default name, and the path is stored without its outer
  // blanks, as the file text below shows.
  dto = as::set_command_planner(app_, *state_, true, "  ", true, "  /m/x.gguf  ");
  ASSERT_TRUE(dto) << dto.error();
  dto = as::set_agent_experimental_flags(app_, *state_, true, true);
  ASSERT_TRUE(dto) << dto.error();
  const std::string level = (*dto)["sandboxLevel"];
  // The whole text is compared, so key order, the indent of two spaces and the absence of a final
  // newline all count. The level is taken from the reply because it is not a fixed value.
  EXPECT_EQ(slurp(file_), fmt::format(R"({{
  "workspaceRoot": "{0}",
  "trustMode": "yolo",
  "homeDir": "{0}",
  "commandPlannerEnabled": true,
  "commandPlannerModel": "llama3.2:1b",
  "commandPlannerUseChatLocalModel": true,
  "commandPlannerGgufPath": "/m/x.gguf",
  "useGgufForLocalChat": true,
  "sandboxShellInYolo": true,
  "sandboxLevel": "{1}"
}})", home_.path().string(), level));
  EXPECT_EQ(dto->dump(), wrenly::support::record::to_json(as::settings_to_dto(as::read_settings(*state_))).dump());

  // A mode that is not recognised is no error: the call succeeds and falls back to standard. The
  // leading blank is enough to miss the match.
  dto = as::set_trust_mode(app_, *state_, " yolo");
  ASSERT_TRUE(dto);
  EXPECT_EQ((*dto)["trustMode"], "standard");
  dto = as::set_command_planner(app_, *state_, false, " phi3 ", false, "");
  ASSERT_TRUE(dto);
  EXPECT_EQ((*dto)["commandPlannerModel"], "phi3");
}

TEST_F(Settings, WorkspaceRootIsCanonicalAndMustBeAFolder) {
  fs::create_directories(home_.path() / "a" / "b");
  spit(home_.path() / "f.txt", "x");

  // An empty path means the home folder, and relative paths start there too, not at the current
  // folder of the process.
  auto dto = as::set_workspace_root(app_, *state_, "");
  ASSERT_TRUE(dto) << dto.error();
  EXPECT_EQ((*dto)["workspaceRoot"], home());

  // After trimming, a/b/../b/.. goes down to b, up to a, down to b and up again, which leaves a.
  dto = as::set_workspace_root(app_, *state_, "  a/b/../b/.. ");
  ASSERT_TRUE(dto) << dto.error();
  EXPECT_EQ((*dto)["workspaceRoot"], home() + "/a");
  EXPECT_EQ(as::read_settings(*state_).workspace_root, home() + "/a");

  // A path that exists but is no folder gets a fixed message, while one that cannot be resolved
  // carries the system's reason. Both refusals must keep the root set before.
  auto refused = as::set_workspace_root(app_, *state_, "f.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Workspace path must be an existing directory.");
  refused = as::set_workspace_root(app_, *state_, "/no/such/place");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid workspace path: No such file or directory");
  EXPECT_EQ(as::read_settings(*state_).workspace_root, home() + "/a");

  // A folder whose canonical name is not UTF-8 is refused, not widened to the home folder.
  fs::create_directory(home_.path() / "bad\xff");
  // The link's own name is valid UTF-8, and the bad byte appears only once the link is resolved,
  // so checking the text as typed would not catch it.
  fs::create_directory_symlink(home_.path() / "bad\xff", home_.path() / "link");
  refused = as::set_workspace_root(app_, *state_, (home_.path() / "link").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Workspace path must be valid UTF-8.");
  EXPECT_EQ(as::read_settings(*state_).workspace_root, home() + "/a");
}

TEST_F(Settings, FailedSaveRollsBackAndLeavesTheFileAlone) {
  // The program folder is a regular file: the save fails with ENOTDIR.
  spit(file_.parent_path(), "in the way");
  // After a failed save the state must equal this copy, or the program would run with a trust mode
  // that the file does not hold.
  auto before = as::read_settings(*state_);
  auto refused = as::set_trust_mode(app_, *state_, "yolo");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Not a directory"), std::string::npos) << refused.error();
  EXPECT_EQ(as::read_settings(*state_), before);
  EXPECT_FALSE(as::set_agent_experimental_flags(app_, *state_, true, true));
  EXPECT_EQ(as::read_settings(*state_), before);
  EXPECT_EQ(slurp(file_.parent_path()), "in the way");

  // No data folder at all.
  FakeApp bare;
  // This app shares the fixture's state, so a change left behind by the refused call would show in
  // the last comparison.
  bare.set_data_dir({});
  auto no_dir = as::set_trust_mode(bare, *state_, "yolo");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "app data dir: no data directory");
  EXPECT_EQ(as::read_settings(*state_), before);
}

TEST_F(Settings, ATornFileLoadsDefaultsAndSurvivesAFailedSave) {
  const std::string torn = record(home_.path().string()).substr(0, 30);
  spit(file_, torn);
  scramble();
  as::init_agent_settings(app_, *state_);
  EXPECT_EQ(as::read_settings(*state_), as::default_settings());

  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // A write past the size limit raises SIGXFSZ, which ends the process by default. Ignoring the
  // signal makes the write fail with EFBIG instead, so the save can report it.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // Only the soft limit is lowered, because a process without privileges could not raise the hard
  // limit again. Eight bytes are fewer than any settings record needs, so the save breaks off
  // partway.
  tiny.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  // The result is kept and checked only after the limit and the handler are restored, so that the
  // test framework's own output is not cut short.
  auto result = as::set_trust_mode(app_, *state_, "yolo");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(result);
  EXPECT_FALSE(as::read_settings(*state_).yolo);
  EXPECT_EQ(slurp(file_), torn);
  // A single entry means that only the torn file is left, with no temporary file from the failed
  // save beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1);
}

// An exception thrown inside with marks the state as poisoned for good. Setters and
// get_agent_settings then answer with an error, while init_agent_settings and read_settings must
// still return normally.
TEST_F(Settings, PoisonedLock) {
  EXPECT_THROW((void)state_->with([](as::AgentSettings&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  auto refused = as::set_trust_mode(app_, *state_, "yolo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
  // The refusal comes before anything is written.
  EXPECT_FALSE(fs::exists(file_));
  as::init_agent_settings(app_, *state_);  // must not throw
  EXPECT_EQ(as::read_settings(*state_), as::default_settings());
  auto dto = as::get_agent_settings(app_, *state_);
  ASSERT_FALSE(dto);
  EXPECT_EQ(dto.error(), "poisoned lock: another task failed inside");
}

// HOME wins whenever it is set, even to an empty string. USERPROFILE counts only when HOME is
// unset, and the current folder only when both are.
TEST(DefaultWorkspaceRoot, FallsBackInOrder) {
  std::optional<std::string> home, profile;
  if (const char* h = std::getenv("HOME")) home = h;
  if (const char* p = std::getenv("USERPROFILE")) profile = p;

  ::setenv("HOME", "", 1);
  ::setenv("USERPROFILE", "/p", 1);
  // EXPECT lets the test go on after a mismatch, so the lines that restore the variables are still
  // reached.
  EXPECT_EQ(as::default_workspace_root(), "");
  ::unsetenv("HOME");
  EXPECT_EQ(as::default_workspace_root(), "/p");
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(as::default_workspace_root(), fs::current_path().string());

  // Both variables are unset by now, so one that was absent at the start needs no further step.
  if (home) ::setenv("HOME", home->c_str(), 1);
  if (profile) ::setenv("USERPROFILE", profile->c_str(), 1);
}

TEST(LocalGgufChatPath, OnlyARegularFileWithTheFlagOn) {
  TempDir dir;
  spit(dir.path() / "m.gguf", "x");
  as::AgentSettings s;
  s.use_gguf_for_local_chat = true;
  s.command_planner_gguf_path = " " + (dir.path() / "m.gguf").string() + " ";
  EXPECT_EQ(as::local_gguf_chat_path(s), dir.path() / "m.gguf");
  // These stand for a blank path, a folder and a missing file. Each gives no path even though the
  // flag is on.
  for (std::string p : {std::string("  "), dir.path().string(), (dir.path() / "none.gguf").string()}) {
    s.command_planner_gguf_path = p;
    EXPECT_FALSE(as::local_gguf_chat_path(s)) << p;
  }
  s.command_planner_gguf_path = (dir.path() / "m.gguf").string();
  s.use_gguf_for_local_chat = false;
  EXPECT_FALSE(as::local_gguf_chat_path(s));
}

TEST_F(Settings, CommandsDecodeTheirArgumentsAndReplyWithTheSettings) {
  wrenly::host::CommandTable table;
  as::register_commands(table);
  EXPECT_EQ(table.size(), 5u);
  // Takes the same steps as a real call: look up the command, decode the body, run the handler. A
  // decoding error is returned as if the handler had failed, so the checks below treat both alike.
  auto call = [&](const char* name, nlohmann::json body) -> wrenly::host::CommandResult {
    const auto* spec = table.find(name);
    EXPECT_NE(spec, nullptr) << name;
    auto decoded = wrenly::support::args::decode(name, spec->args, {std::move(body)});
    if (!decoded) return std::unexpected(decoded.error());
    EXPECT_EQ(spec->lane, wrenly::host::Lane::Command);
    return spec->handler(app_, *decoded);
  };
  auto r = call("set_trust_mode", {{"mode", "yolo"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["trustMode"], "yolo");
  // The required enabled key is missing, so decoding fails and the handler never runs.
  r = call("set_command_planner", {{"model", "x"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`enabled`"), std::string::npos) << r.error();
  r = call("set_agent_experimental_flags", {{"useGgufForLocalChat", true}, {"sandboxShellInYolo", false}});
  ASSERT_TRUE(r) << r.error();
  r = call("set_workspace_root", {{"path", "/no/such"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid workspace path: No such file or directory");
  // The two refused calls in between must not undo the earlier successful ones, so both changes
  // are still there.
  r = call("get_agent_settings", nlohmann::json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["useGgufForLocalChat"], true);
  EXPECT_EQ((*r)["trustMode"], "yolo");
}
