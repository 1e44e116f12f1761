/*
 * Drives the agent's tool runner from outside: a tool name and a JSON text go in, and a result or
 * an error string comes out. The fixture registers four shared states with a fake app before any
 * tool runs, and its workspace is a real folder, so the file and shell tools act on the disk and
 * in a real shell. Tests compare the reply with two side effects, the files left in the workspace
 * and the JSON lines in the audit log. The last test does without the fixture and checks how the
 * command is registered and how its arguments are decoded.
 */
#include "shell/agent_runtime.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/agent_audit.hpp"
#include "gates/agent_settings.hpp"
#include "core/error.hpp"
#include "fake_app.hpp"
#include "gates/hitl_token.hpp"
#include "host/command_table.hpp"
#include "gates/path_token.hpp"
#include "scoped_env.hpp"
#include "shell/shell_session.hpp"

namespace {

namespace rt = wrenly::agent_runtime;
namespace fs = std::filesystem;
using nlohmann::json;
using wrenly::testing::FakeApp;
using wrenly::testing::ScopedEnv;

// An output stream does not create missing folders, so they are made first. A failed open or write
// is not reported here and shows up only in a later check.
void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so an empty result does not prove that
// the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class AgentRuntime : public ::testing::Test {
protected:
  AgentRuntime() : env_({"SHELL"}) {
    env_.set("SHELL", "/bin/bash");
    // Tests compare paths as text, so symbolic links in the root are resolved first. canonical
    // needs an existing path, which is why ws is appended afterwards and created on the next line.
    ws_ = fs::canonical(app_.root()) / "ws";
    fs::create_directories(ws_);
    auto settings = wrenly::agent_settings::default_settings();
    settings.workspace_root = ws_.string();
    auto& s = app_.states();
    (void)s.manage(std::make_shared<wrenly::agent_settings::AgentSettingsState>(settings));
    (void)s.manage(std::make_shared<wrenly::path_token::PathTokenState>());
    (void)s.manage(std::make_shared<wrenly::hitl_token::HitlTokenState>());
    (void)s.manage(std::make_shared<wrenly::shell_session::ShellSessionState>());
  }
  // The destructor body runs before the members are destroyed, so the session ends while the app
  // and its states still exist.
  ~AgentRuntime() override { app_.states().get<wrenly::shell_session::ShellSessionState>().shutdown(); }

  // The five trailing fields stay value-initialised, so no call made through this helper carries
  // an approval, a token or a folder of its own.
  std::expected<rt::ToolExecutionResult, std::string> run(std::string name, std::string arguments) {
    return rt::agent_execute_tool(app_, rt::ToolCall{std::move(name), std::move(arguments), {}, {}, {}, {}, {}});
  }
  // Rereads the log on each call, oldest entry first. A log that does not exist gives an empty
  // list, and a line that is not JSON throws and fails the test.
  std::vector<json> audit() {
    std::ifstream in(wrenly::agent_audit::log_path(*app_.app_data_dir()));
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  ScopedEnv env_;
  FakeApp app_;
  fs::path ws_;
};

// Trimming comes before both the lookup and the audit entry, and case is not folded. So "
// fs_list\t" is found, while " FS_LIST " is refused but still logged, under its trimmed name.
TEST_F(AgentRuntime, NamesAreTrimmedAndCompareExactly) {
  put(ws_ / "a.txt", "a");
  auto r = run("  fs_list\t", "{}");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->tool, "fs_list");
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->data["entries"][0]["name"], "a.txt");

  auto unknown = run(" FS_LIST ", "{}");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), R"({"code":"internal","message":"Unknown agent tool: FS_LIST","retryable":true})");
  auto lines = audit();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["detail"], "fs_list {}");
  EXPECT_EQ(lines[1]["kind"], "tool");
  EXPECT_EQ(lines[1]["detail"], "FS_LIST {}");
}

// Blank text and valid JSON that is not an object both count as an empty set of arguments. Tools
// that can do without a path then use the workspace, and the others name the argument they lack.
TEST_F(AgentRuntime, ArgumentShapesThatHoldNoArguments) {
  for (std::string args : {"", "  \n", "[]", "5", "\"text\"", "null"}) {
    SCOPED_TRACE("arguments: " + args);
    auto listed = run("fs_list", args);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->data["path"], ws_.string());
    EXPECT_TRUE(run("workspace_info", args));
    EXPECT_EQ(run("fs_read", args).error(), "fs_read requires path");
    EXPECT_EQ(run("fs_write", args).error(), "fs_write requires path");
    EXPECT_EQ(run("fs_search", args).error(), "fs_search requires query");
    // Both names lead to the same tool, whose refusal says shell_run either way. A successful
    // reply keeps the name the caller used.
    EXPECT_EQ(run("shell", args).error(), "shell_run requires command");
    EXPECT_EQ(run("shell_run", args).error(), "shell_run requires command");
  }
}

// Unlike an unknown tool name, which is logged, arguments that do not parse stop the call before
// its audit entry is written.
TEST_F(AgentRuntime, InvalidJsonIsRejectedAndNotAudited) {
  for (std::string args : {"{", "{\"path\":}", "{'path':'x'}"}) {
    auto r = run("fs_list", args);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Invalid tool arguments JSON: ")) << r.error();
    // nlohmann::json starts its messages with a bracketed exception tag, which must be stripped
    // from the text handed back.
    EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
  }
  EXPECT_TRUE(audit().empty());
}

TEST_F(AgentRuntime, ArgumentsCountOnlyAsStrings) {
  EXPECT_EQ(run("fs_read", R"({"path":7})").error(), "fs_read requires path");
  EXPECT_EQ(run("fs_search", R"({"query":["x"]})").error(), "fs_search requires query");
  // A content that is not text is refused rather than written as an empty file.
  for (auto content : {"5", "{}", "true", "[\"a\"]"}) {
    // The content is spliced in as raw JSON, so the first round sends
    // {"path":"n.txt","content":5}.
    auto r = run("fs_write", std::string(R"({"path":"n.txt","content":)") + content + "}");
    EXPECT_EQ(r.error(), "fs_write content must be a string") << content;
  }
  EXPECT_FALSE(fs::exists(ws_ / "n.txt"));
  // Absent or null content is the empty text.
  ASSERT_TRUE(run("fs_write", R"({"path":"e1.txt"})"));
  ASSERT_TRUE(run("fs_write", R"({"path":"e2.txt","content":null})"));
  EXPECT_EQ(fs::file_size(ws_ / "e1.txt"), 0u);
  EXPECT_EQ(fs::file_size(ws_ / "e2.txt"), 0u);
}

TEST_F(AgentRuntime, DataKeysAreSortedAndErrorIsAlwaysNull) {
  put(ws_ / "r.txt", "hi");
  auto r = run("fs_read", R"({"path":"r.txt"})");
  ASSERT_TRUE(r) << r.error();
  // Comparing the dumped text also pins key order, which differs by level: the outer object keeps
  // tool, success, data, error, while the keys inside data are alphabetical.
  EXPECT_EQ(r->to_json().dump(),
            R"({"tool":"fs_read","success":true,"data":{"binary":false,"content":"hi","path":")" +
                (ws_ / "r.txt").string() + R"(","truncated":false},"error":null})");
  auto w = run("fs_write", R"({"path":"w.txt","content":"abc"})");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->to_json()["data"].dump(), R"({"bytesWritten":3,"path":")" + (ws_ / "w.txt").string() + "\"}");
  auto s = run("fs_search", R"({"query":"h"})");
  ASSERT_TRUE(s);
  // Nine characters are just enough to show that line is the first key and that counting starts at
  // 1. Only r.txt, holding "hi", contains the query.
  EXPECT_EQ(s->to_json()["data"]["matches"][0].dump().substr(0, 9), R"({"line":1)");
}

TEST_F(AgentRuntime, WriteLeavesTheToolEntryThenItsOwn) {
  std::string args = R"({"path":"deep/x.txt","content":")" + std::string(5000, 'z') + "\"}";
  ASSERT_TRUE(run("fs_write", args));
  auto lines = audit();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["kind"], "tool");
  EXPECT_EQ(lines[0]["detail"], "fs_write " + args);  // the whole arguments text
  EXPECT_EQ(lines[1]["kind"], "fs_write");
  EXPECT_EQ(lines[1]["detail"], (ws_ / "deep/x.txt").string() + " (5000 bytes)");
}

TEST_F(AgentRuntime, LoneSurrogateEscapeReadsAsReplacementCharacter) {
  ASSERT_TRUE(run("fs_write", R"({"path":"s.txt","content":"a\ud800b\udc00c\ud83d\ude00"})"));
  // The literal is split because b and c are hex digits and would otherwise be read as part of the
  // \xBD escape.
  EXPECT_EQ(slurp(ws_ / "s.txt"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xF0\x9F\x98\x80");
  // An escaped backslash before "u" is not an escape of a surrogate.
  ASSERT_TRUE(run("fs_write", R"({"path":"t.txt","content":"\\ud800"})"));
  EXPECT_EQ(slurp(ws_ / "t.txt"), "\\ud800");
}

TEST_F(AgentRuntime, PathOutsideWithoutTokenIsThePathGateRefusal) {
  auto r = run("fs_write", R"({"path":"/tmp/wrenly-never-written.txt","content":"x"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(json::parse(r.error())["code"], "path_policy");
  EXPECT_FALSE(fs::exists("/tmp/wrenly-never-written.txt"));
  EXPECT_EQ(audit().size(), 1u);  // only the tool entry
}

// The first query has to come before any shell run, because the session becomes active only with
// the first command.
TEST_F(AgentRuntime, WorkspaceInfoBeforeAndAfterAShellRun) {
  auto before = run("workspace_info", "");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->data.dump(),
            R"({"shellActive":false,"shellCwd":"","trustMode":"standard","workspaceRoot":")" + ws_.string() + "\"}");

  // A command that ran and failed is still a result, with success false; the error branch is for
  // calls that were refused. GNU ls exits with 2 when a path named on its command line is missing.
  auto failed = run("shell_run", R"({"command":"ls /nonexistent-wrenly-dir"})");
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->tool, "shell_run");
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->data["state"], "failed");
  EXPECT_EQ(failed->data["status_code"], 2);
  // The duration varies from run to run, so only the position of the keys is checked and not the
  // whole text.
  EXPECT_TRUE(failed->to_json().dump().find(R"("data":{"cwd":)") != std::string::npos);
  EXPECT_TRUE(failed->data.dump().find(R"(,"duration_ms":)") != std::string::npos);

  auto ok = run(" shell ", R"({"command":"echo hi"})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->tool, "shell");
  EXPECT_TRUE(ok->success);
  // The newline that echo prints is not part of the reported output.
  EXPECT_EQ(ok->data["stdout"], "hi");

  auto after = run("workspace_info", "{}");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->data["shellActive"], true);
  EXPECT_EQ(after->data["shellCwd"], ws_.string());

  // Entry 0 belongs to the first workspace_info. The failing command adds entry 1 from the runner
  // and entry 2 from the shell, and only the latter records the outcome checked here.
  auto lines = audit();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1]["kind"], "tool");
  EXPECT_EQ(lines[2]["kind"], "shell_run");
  EXPECT_EQ(lines[2]["detail"], "ls /nonexistent-wrenly-dir");
  EXPECT_EQ(lines[2]["success"], false);
}

TEST_F(AgentRuntime, ShellValidationErrorPassesThroughUnchanged) {
  auto r = run("shell_run", R"({"command":"please list all my files for me"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(json::parse(r.error())["code"], "shell_validation");
}

TEST(AgentRuntimeCommand, RunsOnTheRunLaneWithItsArguments) {
  wrenly::host::CommandTable table;
  rt::register_commands(table);
  const auto* spec = table.find("agent_execute_tool");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->lane, wrenly::host::Lane::Run);
  // Optional keys get a question mark, so one comparison covers spelling, order and which keys may
  // be left out.
  std::vector<std::string> keys;
  for (auto& a : spec->args) keys.push_back(a.key + (a.optional ? "?" : ""));
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "arguments", "hitlApproved?", "approvalToken?",
                                            "pathApprovalToken?", "pathApproved?", "cwd?"}));
  namespace args = wrenly::support::args;
  auto missing = args::decode("agent_execute_tool", spec->args, args::Payload{json{{"name", "fs_list"}}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("`arguments`"), std::string::npos);
}

}  // namespace
