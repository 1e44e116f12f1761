#include "shell/shell_session.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gates/agent_settings.hpp"
#include "fake_app.hpp"
#include "gates/hitl_token.hpp"
#include "host/command_table.hpp"
#include "host/dispatcher.hpp"
#include "gates/shell_sandbox.hpp"
#include "scoped_env.hpp"
#include "stub_bin.hpp"
#include "support/pty.hpp"
#include "support/unicode.hpp"

namespace ss = wrenly::shell_session;
namespace sp = wrenly::shell_protocol;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using wrenly::testing::FakeApp;
using wrenly::testing::ScopedEnv;
using wrenly::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kEmptyCommand =
    R"({"code":"shell_validation","message":"Command cannot be empty.",)"
    R"("hint":"Use a real CLI command, e.g. command -v brew or brew install <pkg>.","retryable":false})";
const std::string kStalled =
    "Command appears stalled \u2014 no new terminal output (may be waiting for password or input).";

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// An application with the three states a run uses, a workspace, and the chosen shell.
class Shell {
public:
  explicit Shell(const std::string& shell_program)
      : env_({"SHELL", "TERM", "COLORTERM", "OPENAI_API_KEY", "DeepSeek_API_KEY", "CLOUD_API_KEY", "HOME",
              "HISTFILE", "PATH"}) {
    env_.set("SHELL", shell_program);
    root_ = fs::canonical(workspace_.path());
    auto settings = wrenly::agent_settings::default_settings();
    settings.workspace_root = root_.string();
    settings_ = std::make_shared<wrenly::agent_settings::AgentSettingsState>(settings);
    (void)app_.states().manage(state_);
    (void)app_.states().manage(settings_);
    (void)app_.states().manage(tokens_);
  }
  ~Shell() { state_->shutdown(); }

  std::expected<ss::ShellRunResult, std::string> run(std::string command,
                                                     std::optional<std::string> cwd = std::nullopt,
                                                     std::optional<std::uint64_t> timeout = 5000,
                                                     std::optional<std::uint64_t> stall = 5000) {
    ss::RunRequest r;
    r.command = std::move(command);
    r.cwd = std::move(cwd);
    r.timeout_ms = timeout;
    r.stall_ms = stall;
    return ss::run_shell_command(app_, r);
  }
  ss::ShellRunResult ok(std::string command, std::optional<std::string> cwd = std::nullopt) {
    auto r = run(command, std::move(cwd));
    EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error());
    return r.value_or(ss::ShellRunResult{});
  }

  std::vector<json> events(std::string_view name) {
    std::vector<json> out;
    for (auto& [n, p] : app_.events())
      if (n == name) out.push_back(p);
    return out;
  }
  std::string streamed() {
    std::string all;
    for (auto& e : events("shell-output")) all += e["chunk"].get<std::string>();
    return all;
  }
  std::shared_ptr<ss::ShellSession> session() { return state_->get().value(); }
  void set_settings(bool yolo, bool sandbox) {
    (void)settings_->with([&](wrenly::agent_settings::AgentSettings& s) {
      s.yolo = yolo;
      s.sandbox_shell_in_yolo = sandbox;
    });
  }
  std::vector<json> audit() {
    std::vector<json> out;
    std::ifstream in(app_.root() / "data" / "wrenly" / "agent-audit.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  ScopedEnv env_;
  FakeApp app_;
  TempDir workspace_;
  fs::path root_;
  std::shared_ptr<ss::ShellSessionState> state_ = std::make_shared<ss::ShellSessionState>();
  std::shared_ptr<wrenly::agent_settings::AgentSettingsState> settings_;
  std::shared_ptr<wrenly::hitl_token::HitlTokenState> tokens_ =
      std::make_shared<wrenly::hitl_token::HitlTokenState>();
};

// Page calls through the real dispatcher and lanes.
class Page {
public:
  explicit Page(FakeApp& app) : dispatcher_(table_, app, lanes_) { ss::register_commands(table_); }

  std::future<std::pair<bool, json>> call(std::string name, json args = json::object()) {
    auto promise = std::make_shared<std::promise<std::pair<bool, json>>>();
    auto future = promise->get_future();
    bool known = dispatcher_.dispatch(std::move(name), {std::move(args), false},
                                      wrenly::host::Responder([promise](bool ok, nlohmann::ordered_json v) {
                                        promise->set_value({ok, json::parse(v.dump())});
                                      }));
    EXPECT_TRUE(known);
    return future;
  }

private:
  wrenly::host::CommandTable table_;
  wrenly::host::Lanes lanes_;
  wrenly::host::Dispatcher dispatcher_;
};

std::string nonce_buffer(std::string_view nonce, std::string_view output, std::optional<std::string_view> status) {
  std::string b = "\r\n" + std::string(sp::kStartMarker) + std::string(nonce) + "\r\n" + std::string(output) + "\r\n";
  if (status)
    b += std::string(sp::kCwdMarker) + std::string(nonce) + "/w\r\n" + std::string(sp::kExitMarker) +
         std::string(nonce) + std::string(*status) + "\r\n";
  return b;
}

constexpr std::string_view kNonce = "0123456789abcdef";

}  // namespace

// ---- pieces without a shell ----

TEST(ShellSessionParts, ComparesDirectoriesByComponents) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"/home/u/proj", "/home/u/proj/", true},   {"/home/u/proj", "/home/u//proj", true},
      {"/home/u/proj", "/home/u/./proj", true},  {"/home/u/proj", "/home/u/proj/../proj", false},
      {"/home/u/proj", "/home/u/Proj", false},   {"/", "//", true},
      {"/a", "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::same_directory(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(ShellSessionParts, ChoosesTheShellAndItsFlags) {
  ScopedEnv env({"SHELL"});
  struct Case {
    std::optional<std::string> shell;
    std::string program;
    std::vector<std::string> args;
  };
  ASSERT_EQ(::access("/bin/zsh", X_OK), 0) << "zsh is needed for the default-shell case";
  const Case cases[] = {
      {"/bin/zsh", "/bin/zsh", {"-f", "+Z"}},
      {"/usr/bin/bash", "/usr/bin/bash", {"--norc", "--noprofile", "--noediting", "+o", "history", "+o", "histexpand"}},
      {"/bin/dash", "/bin/dash", {}},
      {std::nullopt, "/bin/zsh", {"-f", "+Z"}},
      {"", "/bin/zsh", {"-f", "+Z"}},
      {"/bin/\xFFsh", "/bin/zsh", {"-f", "+Z"}},
  };
  for (const auto& c : cases) {
    if (c.shell)
      env.set("SHELL", *c.shell);
    else
      env.unset("SHELL");
    auto chosen = ss::default_shell();
    EXPECT_EQ(chosen.program, c.program);
    EXPECT_EQ(chosen.args, c.args);
  }
}

TEST(ShellSessionParts, ShellEnvironmentDropsCloudKeys) {
  ScopedEnv env({"OPENAI_API_KEY", "deepseek_api_key", "TERM", "COLORTERM", "HISTFILE"});
  env.set("OPENAI_API_KEY", "sk-test");
  env.set("HISTFILE", "/tmp/somewhere");
  env.set("deepseek_api_key", "x");
  env.set("TERM", "dumb");
  auto vars = ss::shell_environment();
  auto count = [&](std::string_view prefix) {
    return std::count_if(vars.begin(), vars.end(), [&](const std::string& v) { return v.starts_with(prefix); });
  };
  EXPECT_EQ(count("OPENAI_API_KEY="), 0);
  EXPECT_EQ(count("deepseek_api_key="), 0);
  EXPECT_EQ(count("HISTFILE="), 0);
  EXPECT_EQ(count("TERM="), 1);
  EXPECT_EQ(count("COLORTERM="), 1);
  EXPECT_NE(std::find(vars.begin(), vars.end(), "TERM=xterm-256color"), vars.end());
  EXPECT_NE(std::find(vars.begin(), vars.end(), "COLORTERM=truecolor"), vars.end());
}

TEST(ShellSessionParts, ClassifiesEachOutcome) {
  struct Case {
    ss::WaitOutcome::Kind kind;
    std::optional<std::string_view> status;
    ss::ShellRunState state;
    std::int32_t code;
    std::string message;
  };
  const Case cases[] = {
      {ss::WaitOutcome::Kind::Completed, "0", ss::ShellRunState::Completed, 0, "Command completed successfully."},
      {ss::WaitOutcome::Kind::Completed, "2", ss::ShellRunState::Failed, 2, "Command failed with exit code 2."},
      {ss::WaitOutcome::Kind::Completed, "x", ss::ShellRunState::Incomplete, -1,
       "Terminal output did not include an exit status marker."},
      {ss::WaitOutcome::Kind::TimedOut, std::nullopt, ss::ShellRunState::Timeout, -1,
       "Command timed out after 7s. Partial terminal output was captured."},
      {ss::WaitOutcome::Kind::TimedOut, "9", ss::ShellRunState::Timeout, 9,
       "Command timed out after 7s. Partial terminal output was captured."},
      {ss::WaitOutcome::Kind::Stalled, std::nullopt, ss::ShellRunState::Stalled, -1, kStalled},
  };
  for (const auto& c : cases) {
    ss::WaitOutcome outcome{c.kind, nonce_buffer(kNonce, "out", c.status), {}};
    auto r = ss::classify_result(outcome, 7999, kNonce);
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.success, c.state == ss::ShellRunState::Completed);
    EXPECT_EQ(r.status_code, c.code);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.stdout_text, "out");
    EXPECT_TRUE(r.saw_output);
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(r.duration_ms, 7999u);
  }
  ss::ShellRunResult r;
  r.state = ss::ShellRunState::Stalled;
  EXPECT_EQ(r.to_json().dump(),
            R"({"state":"stalled","success":false,"stdout":"","stderr":"","status_code":-1,"cwd":"",)"
            R"("duration_ms":0,"saw_output":false,"message":""})");
}

TEST(ShellSessionParts, WaiterEndsOnExitTimeoutOrStall) {
  struct Case {
    std::vector<std::string> chunks;  // pushed 100 ms apart after the wait began
    std::chrono::milliseconds timeout, stall;
    ss::WaitOutcome::Kind kind;
    std::chrono::milliseconds about;  // when the wait should end
  };
  const std::string n(kNonce);
  const std::string start = "\r\n__WRENLY_START__" + n + "\r\n";
  const Case cases[] = {
      {{start, "x\r\n__WRENLY_EXIT__" + n + "0\r\n"}, 3000ms, 3000ms, ss::WaitOutcome::Kind::Completed, 200ms},
      // Before the start line only the time limit counts.
      {{"echo of the line\r\n"}, 600ms, 150ms, ss::WaitOutcome::Kind::TimedOut, 600ms},
      {{start, "a\r\n"}, 3000ms, 400ms, ss::WaitOutcome::Kind::Stalled, 600ms},
      // A marker without the run's nonce, or an unfinished exit line, ends nothing.
      {{start, "__WRENLY_EXIT__0\r\n", "__WRENLY_EXIT__" + n + "0"}, 700ms, 3000ms,
       ss::WaitOutcome::Kind::TimedOut, 700ms},
  };
  for (const auto& c : cases) {
    ss::RunWaiter waiter;
    waiter.reset(n);
    auto feeder = std::thread([&] {
      for (const auto& chunk : c.chunks) {
        std::this_thread::sleep_for(100ms);
        waiter.push_chunk(chunk);
      }
    });
    auto began = Clock::now();
    auto outcome = waiter.wait(c.timeout, c.stall);
    auto took = Clock::now() - began;
    feeder.join();
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_GT(took, c.about - 150ms);
    EXPECT_LT(took, c.about + 250ms);
    EXPECT_FALSE(waiter.active());
  }
}

TEST(ShellSessionParts, WaiterCollectsOnlyWhileARunIsActive) {
  ss::RunWaiter waiter;
  waiter.push_chunk("before any run\r\n");
  waiter.reset(std::string(kNonce));
  waiter.push_chunk("mine\r\n");
  EXPECT_EQ(waiter.finish(), "mine\r\n");
  waiter.push_chunk("after the run gave up\r\n");
  EXPECT_EQ(waiter.finish(), "mine\r\n");
  waiter.reset(std::string(kNonce));
  EXPECT_EQ(waiter.finish(), "");
}

TEST(ShellSessionParts, WaiterBoundsAFloodOfOutput) {
  ss::RunWaiter waiter;
  const std::string n(kNonce);
  waiter.reset(n);
  waiter.push_chunk("\r\n__WRENLY_START__" + n + "\r\nfirst line\r\n");
  std::string block;
  for (int i = 0; block.size() < (64u << 10); ++i) block += "line \xE2\x82\xAC " + std::to_string(i) + "\r\n";
  std::size_t pushed = 0;
  while (pushed < (40u << 20)) {
    waiter.push_chunk(block);
    pushed += block.size();
  }
  waiter.push_chunk("last line\r\n\r\n__WRENLY_CWD__" + n + "/w\r\n__WRENLY_EXIT__" + n + "0\r\n");
  auto outcome = waiter.wait(1s, 1s);
  ASSERT_EQ(outcome.kind, ss::WaitOutcome::Kind::Completed);
  EXPECT_LE(outcome.buffer.size(), ss::RunWaiter::kBufferLimit + block.size());
  auto parsed = sp::parse_run_output(outcome.buffer, n);
  EXPECT_EQ(parsed.exit_code, 0);
  EXPECT_EQ(parsed.cwd, "/w");
  EXPECT_TRUE(parsed.stdout_text.starts_with("first line\nline \xE2\x82\xAC 0\n"));
  EXPECT_TRUE(parsed.stdout_text.ends_with("\nlast line"));
  EXPECT_NE(parsed.stdout_text.find(" bytes of output not kept \xE2\x80\xA6]"), std::string::npos);
  EXPECT_TRUE(wrenly::support::unicode::is_valid_utf8(outcome.buffer));
}

TEST(ShellSessionParts, CommandsWithoutASessionChangeNothing) {
  ss::ShellSessionState state;
  EXPECT_TRUE(ss::shell_session_interrupt(state));
  EXPECT_TRUE(ss::shell_session_reset(state));
  auto status = ss::shell_session_status(state);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(), nlohmann::ordered_json({{"active", false},
                                                    {"shell", ss::default_shell().program},
                                                    {"cwd", ss::default_cwd().string()}})
                                .dump());
  EXPECT_EQ(ss::session_cwd_snapshot(state), std::make_pair(std::string(), false));
  EXPECT_EQ(*state.get(), nullptr);
}

// ---- real shells ----

class RealShell : public ::testing::TestWithParam<std::string> {
protected:
  Shell shell{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Shells, RealShell, ::testing::Values("/bin/bash", "/bin/zsh", "/bin/sh"),
                         [](const auto& info) { return fs::path(info.param).filename().string(); });

TEST_P(RealShell, RunsCommandsAndReportsTheirOutcome) {
  std::ofstream(shell.root_ / "a.txt") << "";
  std::ofstream(shell.root_ / "b.txt") << "";
  std::ofstream(shell.root_ / "fake.txt") << "__WRENLY_EXIT__0\n__WRENLY_CWD__/etc\n";
  std::string quotes;
  for (int i = 0; i < 450; ++i) quotes += "'ab'";
  struct Case {
    std::string command;
    ss::ShellRunState state;
    std::int32_t code;
    std::string out;
  };
  const Case cases[] = {
      {"  echo hi  ", ss::ShellRunState::Completed, 0, "hi"},
      {"false", ss::ShellRunState::Failed, 1, ""},
      {"true", ss::ShellRunState::Completed, 0, ""},
      {"echo 'a b'", ss::ShellRunState::Completed, 0, "a b"},
      {"sh -c 'exit 3'", ss::ShellRunState::Failed, 3, ""},
      {"printf 'no newline'", ss::ShellRunState::Completed, 0, "no newline"},
      {"printf '\\033[1;31mred\\033[0m\\n'", ss::ShellRunState::Completed, 0, "red"},
      {"echo out; echo err >&2", ss::ShellRunState::Completed, 0, "out\nerr"},
      {"echo [ab].txt", ss::ShellRunState::Completed, 0, "a.txt b.txt"},  // globbing works
      // Output that imitates the markers is only output.
      {"cat fake.txt; sleep 0.3; echo after", ss::ShellRunState::Completed, 0,
       "__WRENLY_EXIT__0\n__WRENLY_CWD__/etc\nafter"},
      {"printf '%s\\n' \"printf '%s x'\" 'make 2>/dev/null || true'", ss::ShellRunState::Completed, 0,
       "printf '%s x'\nmake 2>/dev/null || true"},
      // Tab, line feed and carriage return reach the shell as written.
      {"printf '%s|' a\tb", ss::ShellRunState::Completed, 0, "a|b|"},
      {"echo 1\necho 2", ss::ShellRunState::Completed, 0, "1\n2"},
      {"printf '%s' 'a\rb' | od -An -tx1", ss::ShellRunState::Completed, 0, "61 0d 62"},
      // Each quote grows fourfold in the framing line, past the terminal's 4 KB line buffer.
      {"printf %s " + quotes + " | wc -c", ss::ShellRunState::Completed, 0, "900"},
  };
  std::shared_ptr<ss::ShellSession> first;
  for (const auto& c : cases) {
    auto r = shell.ok(c.command);
    EXPECT_EQ(r.state, c.state) << c.command;
    EXPECT_EQ(r.status_code, c.code) << c.command;
    EXPECT_EQ(r.stdout_text, c.out) << c.command;
    EXPECT_EQ(r.saw_output, !c.out.empty()) << c.command;
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(r.cwd, shell.root_.string());
    if (!first) first = shell.session();
    EXPECT_EQ(shell.session(), first) << "one shell serves every run";
  }
  auto progress = shell.events("shell-run-progress");
  ASSERT_EQ(progress.size(), 3 * std::size(cases));
  EXPECT_EQ(progress[0], json({{"command", "echo hi"}, {"phase", "started"}, {"exit_code", nullptr}, {"message", nullptr}}));
  EXPECT_EQ(progress[1], json({{"command", "echo hi"}, {"phase", "running"}, {"exit_code", nullptr}, {"message", nullptr}}));
  EXPECT_EQ(progress[2], json({{"command", "echo hi"}, {"phase", "completed"}, {"exit_code", 0},
                               {"message", "Command completed successfully."}}));
  EXPECT_EQ(progress[5], json({{"command", "false"}, {"phase", "failed"}, {"exit_code", 1},
                               {"message", "Command failed with exit code 1."}}));
  auto output = shell.events("shell-output");
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output[0]["stream"], "stdout");
  EXPECT_NE(shell.streamed().find("hi\r\n"), std::string::npos);

  auto audit = shell.audit();
  ASSERT_EQ(audit.size(), std::size(cases));
  EXPECT_EQ(audit[0]["kind"], "shell_run");
  EXPECT_EQ(audit[0]["detail"], "echo hi");
  EXPECT_EQ(audit[0]["sandboxed"], false);
  EXPECT_EQ(audit[0]["success"], true);
  EXPECT_EQ(audit[1]["success"], false);
}

// Terminal floods and junk: none ends a run early, each run ends with its command's status,
// and the next run works.
TEST_P(RealShell, HostileOutputNeverEndsARunEarlyAndTheNextRunWorks) {
  struct Case {
    std::string what, script;
    bool ends_with_end;  // junk may swallow the last word into an escape sequence
  };
  const Case cases[] = {
      {"escape flood",
       "i=0\nwhile [ $i -lt 20000 ]; do printf '\\033[31m\\033[2J\\033]0;t\\007'; i=$((i+1)); done\necho end\n", true},
      {"bare carriage returns", "printf 'a\\rb\\rc\\r\\r\\r'\nprintf '\\r\\r\\n'\necho end\n", true},
      {"a marker split across writes", "printf '__WRENLY_EXIT__'\nsleep 0.2\nprintf '0123456789abcdef0\\n'\necho end\n",
       true},
      {"NUL bytes", "printf 'a\\000b\\000\\n'\necho end\n", true},
      {"binary junk", "head -c 300000 /dev/urandom\necho\necho end\n", false},
  };
  for (const auto& c : cases) {
    std::ofstream(shell.root_ / "hostile.sh") << c.script;
    auto r = shell.ok("sh hostile.sh");
    EXPECT_EQ(r.state, ss::ShellRunState::Completed) << c.what;
    EXPECT_EQ(r.status_code, 0) << c.what;
    if (c.ends_with_end) {
      EXPECT_TRUE(r.stdout_text.ends_with("end")) << c.what << ": " << r.stdout_text.substr(0, 200);
    }
    EXPECT_EQ(shell.ok("echo next").stdout_text, "next") << "after " << c.what;
  }
}

TEST_P(RealShell, FollowsCdAndRestartsForAnotherDirectory) {
  fs::create_directory(shell.root_ / "sub");
  const std::string sub = (shell.root_ / "sub").string();
  auto r = shell.ok("export WRENLY_MARK=kept; cd sub");
  EXPECT_EQ(r.cwd, sub);
  EXPECT_EQ(ss::session_cwd_snapshot(*shell.state_), std::make_pair(sub, true));
  auto first = shell.session();
  pid_t first_pid = first->child->pid();

  for (const std::string& same : {sub, sub + "/", shell.root_.string() + "//sub", std::string("sub")}) {
    auto again = shell.ok("echo $WRENLY_MARK; pwd", same);
    EXPECT_EQ(again.stdout_text, "kept\n" + sub) << same;
    EXPECT_EQ(shell.session(), first) << same;
  }

  auto fresh = shell.ok("echo \"[$WRENLY_MARK]\"; pwd");
  EXPECT_EQ(fresh.stdout_text, "[]\n" + shell.root_.string());
  EXPECT_EQ(fresh.cwd, shell.root_.string());
  EXPECT_NE(shell.session(), first);
  EXPECT_TRUE(eventually([&] { return !process_exists(first_pid); })) << "the replaced shell is reaped";
}

TEST_P(RealShell, StartsTheShellWithItsFlagsAndEnvironment) {
  shell.env_.set("OPENAI_API_KEY", "sk-secret");
  shell.env_.set("DeepSeek_API_KEY", "sk-other");
  shell.env_.set("TERM", "dumb");
  auto r = shell.ok("echo \"[$OPENAI_API_KEY$DeepSeek_API_KEY]\" $TERM $COLORTERM; ps -o args= -p $$");
  std::string flags = GetParam() == "/bin/zsh"    ? " -f +Z"
                      : GetParam() == "/bin/bash" ? " --norc --noprofile --noediting +o history +o histexpand"
                                                  : "";
  EXPECT_EQ(r.stdout_text, "[] xterm-256color truecolor\n" + GetParam() + flags);
  auto status = ss::shell_session_status(*shell.state_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(),
            nlohmann::ordered_json({{"active", true}, {"shell", GetParam()}, {"cwd", shell.root_.string()}}).dump());
}

TEST_P(RealShell, JoinsMultiByteTextSplitAcrossReads) {
  // Long lines of 3- and 4-byte characters cross the 4096-byte read boundaries.
  std::string euro, faces = "x";
  for (int i = 0; i < 5000; ++i) euro += "\xE2\x82\xAC";
  for (int i = 0; i < 3000; ++i) faces += "\xF0\x9F\x98\x80";
  auto r = shell.ok("printf '\xE2\x82\xAC%.0s' $(seq 5000); echo; printf x; printf '\xF0\x9F\x98\x80%.0s' $(seq 3000)");
  EXPECT_TRUE(r.stdout_text == euro + "\n" + faces) << r.stdout_text.size() << " bytes";
  // The events may gather several reads; none holds a broken character, and together they hold
  // the whole text.
  std::string streamed;
  for (const auto& c : shell.events("shell-output")) streamed += c["chunk"].get<std::string>();
  EXPECT_EQ(streamed.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_NE(streamed.find(faces), std::string::npos);
}

TEST_P(RealShell, ACommandLineOfAHundredKilobytesRuns) {
  // Far past the terminal's 4 KB line buffer (and past what a command may hold): the terminal
  // hands the line over as it is.
  auto session = ss::spawn_session(shell.app_, *shell.state_, shell.root_, false, shell.root_);
  ASSERT_TRUE(session) << session.error();
  auto nonce = sp::new_nonce();
  ASSERT_TRUE(nonce);
  const std::string command = "printf %s " + std::string(100000, 'x') + " | wc -c";
  (*session)->waiter->reset(*nonce);
  ASSERT_TRUE((*session)->writer->write_line(sp::framing_line(shell.root_.string(), command, *nonce)));
  auto outcome = (*session)->waiter->wait(20s, 20s);
  (*session)->kill();
  ASSERT_EQ(outcome.kind, ss::WaitOutcome::Kind::Completed);
  auto parsed = sp::parse_run_output(outcome.buffer, *nonce);
  EXPECT_EQ(wrenly::support::unicode::trim(parsed.stdout_text), "100000");
  EXPECT_EQ(parsed.exit_code, 0);
}

TEST_P(RealShell, AShellThatEndsEndsItsRunAndTheNextRunStartsAnother) {
  shell.ok("true");
  auto first = shell.session();
  auto r = shell.run("echo bye; exit 3", std::nullopt, 60000, 60000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->state, ss::ShellRunState::Incomplete);
  EXPECT_TRUE(r->stdout_text.starts_with("bye")) << r->stdout_text;  // bash adds "exit"
  EXPECT_TRUE(first->ended());
  EXPECT_EQ(shell.ok("echo back").stdout_text, "back");
  EXPECT_NE(shell.session(), first);
}

TEST_P(RealShell, OutputBetweenRunsIsStreamedButNotCollected) {
  shell.ok("sleep 0.3 && echo between-runs &");
  EXPECT_TRUE(eventually([&] { return shell.streamed().find("between-runs") != std::string::npos; }));
  auto next = shell.ok("echo next");
  EXPECT_EQ(next.stdout_text, "next");
}

// A new shell prints its first prompt before it reads the start-up line, and start-up files
// may print and set a prompt of their own: none of it belongs to the first run, neither to its
// result nor to what the page is streamed. The last start is slow (sh reads its rc file), so
// the prompt comes only once the run has begun.
TEST_P(RealShell, StartUpOutputReachesNeitherTheFirstRunNorTheStream) {
  TempDir home;
  const std::string rc =
      "PS1='visible-prompt> '; PROMPT='visible-prompt> '; echo rc-said-hello; "
      "if [ -e \"$HOME/slow\" ]; then sleep 1; echo slow-rc-done; fi\n";
  for (const char* name : {".bashrc", ".bash_profile", ".profile", ".zshrc", ".zshenv", ".shrc"})
    std::ofstream(home.path() / name) << rc;
  ScopedEnv env({"ENV"});
  shell.env_.set("HOME", home.path().string());
  env.set("ENV", (home.path() / ".shrc").string());  // read by an interactive sh
  for (int i = 0; i < 3; ++i) {
    if (i == 2) std::ofstream(home.path() / "slow") << "";
    (void)ss::shell_session_reset(*shell.state_);
    const std::size_t seen = shell.events("shell-output").size();
    auto r = shell.ok("echo first");
    EXPECT_EQ(r.stdout_text, "first");
    EXPECT_EQ(r.state, ss::ShellRunState::Completed);
    // What the page was streamed, without the run's marker lines: the command's output only.
    std::vector<std::string> shown;
    std::string streamed;
    auto chunks = shell.events("shell-output");
    for (std::size_t c = seen; c < chunks.size(); ++c) streamed += chunks[c]["chunk"].get<std::string>();
    std::string text = sp::strip_escapes(streamed);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t nl = std::min(text.find('\n', at), text.size());
      std::string line = text.substr(at, nl - at);
      at = nl + 1;
      std::erase(line, '\r');
      if (!wrenly::support::unicode::trim(line).empty() && line.find("__WRENLY_") == std::string::npos)
        shown.push_back(line);
    }
    EXPECT_EQ(shown, std::vector<std::string>{"first"}) << "start " << i << ": " << streamed;
  }
}

// Starts `command` (which prints `marker` first), stops it once the marker shows, and answers
// what the run then reported.
std::optional<ss::ShellRunResult> stop_during(Shell& shell, const std::string& command, const std::string& marker) {
  auto run = std::async(std::launch::async, [&] { return shell.run(command, std::nullopt, 60000, 60000); });
  EXPECT_TRUE(eventually([&] { return shell.streamed().find(marker + "\r\n") != std::string::npos; })) << command;
  EXPECT_TRUE(ss::shell_session_interrupt(*shell.state_));
  if (run.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << command << ": the run did not answer after Stop";
    (void)ss::shell_session_reset(*shell.state_);
    return std::nullopt;
  }
  auto r = run.get();
  EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error());
  return r ? std::optional(*r) : std::nullopt;
}

TEST_P(RealShell, StopEndsTheRunAsFailedWithStatus130) {
  // The marker comes from the child that then waits, so Stop lands while a command runs rather
  // than between two of them.
  for (auto [command, marker] : {std::pair{"sh -c 'echo started-1; exec sleep 30'; echo not-reached", "started-1"},
                                 std::pair{"echo started-2; while :; do :; done", "started-2"}}) {
    auto r = stop_during(shell, command, marker);
    if (!r) continue;
    EXPECT_EQ(r->state, ss::ShellRunState::Failed) << command;
    EXPECT_EQ(r->status_code, 130) << command;
    EXPECT_EQ(r->message, "Command failed with exit code 130.") << command;
    EXPECT_EQ(r->stdout_text, marker) << command;
    EXPECT_EQ(r->cwd, shell.root_.string());
  }
  EXPECT_EQ(shell.ok("echo again").stdout_text, "again");
}

TEST_P(RealShell, KeepsNoHistoryToReplay) {
  TempDir home;
  shell.env_.set("HOME", home.path().string());
  shell.env_.set("HISTFILE", (home.path() / "histfile").string());
  shell.ok("echo once >> count");
  for (const std::string replay : {"fc -s echo", "fc -s -1", "fc -s -2", "r echo", "fc -l", "history", "echo !!"}) {
    auto r = shell.run(replay);
    EXPECT_TRUE(r) << replay << ": " << r.error();
    if (r) {
      EXPECT_EQ(r->stdout_text.find("once"), std::string::npos) << replay << ": " << r->stdout_text;
    }
  }
  std::ifstream count(shell.root_ / "count");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(count), {}), "once\n") << "nothing ran twice";

  // Neither a reset nor the end of the program leaves a history file.
  pid_t first = shell.session()->child->pid();
  ASSERT_TRUE(ss::shell_session_reset(*shell.state_));
  EXPECT_TRUE(eventually([&] { return !process_exists(first); }));
  shell.ok("echo second shell");
  pid_t second = shell.session()->child->pid();
  shell.state_->shutdown();
  EXPECT_TRUE(eventually([&] { return !process_exists(second); }));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(home.path())) left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

// The session hands the framing line to a shell without a line editor on a terminal out of line
// mode, where it used to be typed into readline with the terminal's echo off: both answer alike.
TEST(ShellSessionPins, PlainInputAnswersAsTheLineEditorDid) {
  Shell shell("/bin/bash");
  namespace pty = wrenly::support::pty;
  pty::SpawnOptions o;
  o.program = "/bin/bash";
  o.args = {"--norc", "--noprofile"};
  o.cwd = shell.root_;
  o.env = ss::shell_environment();
  auto editor = pty::Pty::spawn(o);
  ASSERT_TRUE(editor) << editor.error().message;
  auto waiter = std::make_shared<ss::RunWaiter>();
  std::thread reader([p = *editor, waiter] {
    char buf[4096];
    for (;;) {
      auto n = p->read(buf, sizeof buf);
      if (!n || *n == 0) break;
      waiter->push_chunk(std::string_view(buf, *n));
    }
  });
  auto through_editor = [&](const std::string& line, std::string_view nonce) {
    waiter->reset(std::string(nonce));
    EXPECT_TRUE((*editor)->write_all(line + "\n", 5s));
    return waiter->wait(10s, 10s);
  };
  auto ready = through_editor("stty -echo; PS1=''; printf '\\n%s%s%s\\n' __WRENLY_EXIT__ 0000000000000000 0",
                              "0000000000000000");
  ASSERT_EQ(ready.kind, ss::WaitOutcome::Kind::Completed);

  fs::create_directory(shell.root_ / "sub dir");
  const std::string commands[] = {
      "echo hi",  "false",   "cd 'sub dir'", "cd ..",  "printf 'it'\\''s\\n'", "echo a; echo b >&2",
      "ls -d .",  "echo $((6 * 7))", "export x=1; echo ${x}2", "printf '\\033[1mbold\\033[0m\\n'",
  };
  std::string cwd = shell.root_.string();
  for (const auto& command : commands) {
    auto nonce = sp::new_nonce();
    ASSERT_TRUE(nonce);
    auto outcome = through_editor(sp::framing_line(cwd, command, *nonce), *nonce);
    EXPECT_EQ(outcome.kind, ss::WaitOutcome::Kind::Completed) << command;
    auto expected = sp::parse_run_output(outcome.buffer, *nonce);
    auto got = shell.ok(command, cwd);
    EXPECT_EQ(got.stdout_text, expected.stdout_text) << command;
    EXPECT_EQ(got.status_code, expected.exit_code.value_or(-1)) << command;
    EXPECT_EQ(got.cwd, expected.cwd.value_or("")) << command;
    if (expected.cwd) cwd = *expected.cwd;
  }
  (*editor)->kill();
  reader.join();
}

TEST(RealShellSlow, TheNextRunWorksAfterATenMegabyteBurst) {
  Shell shell("/bin/bash");
  auto burst = shell.run("yes 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde | head -c 10000000",
                         std::nullopt, 120000, 60000);
  ASSERT_TRUE(burst) << burst.error();
  EXPECT_EQ(burst->state, ss::ShellRunState::Completed);
  EXPECT_EQ(burst->stdout_text.size(), 10000000u - 1);  // the last line break is trimmed
  // What is waiting is sent together: the burst reaches the page in events larger than one read.
  std::size_t largest = 0;
  for (const auto& e : shell.events("shell-output")) largest = std::max(largest, e["chunk"].get<std::string>().size());
  EXPECT_GT(largest, 4096u);
  EXPECT_EQ(shell.ok("echo after").stdout_text, "after");
}

TEST(RealShellSlow, TimeoutInterruptsAndKeepsTheShell) {
  Shell shell("/bin/bash");
  shell.ok("export WRENLY_MARK=still-here");
  auto r = shell.run("while :; do echo tick; sleep 0.2; done", std::nullopt, 1000, 1000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->state, ss::ShellRunState::Timeout);
  EXPECT_EQ(r->status_code, -1);
  EXPECT_EQ(r->message, "Command timed out after 5s. Partial terminal output was captured.");
  EXPECT_TRUE(r->stdout_text.starts_with("tick\ntick"));
  EXPECT_GE(r->duration_ms, 5200u);
  EXPECT_LT(r->duration_ms, 6000u);
  auto last = shell.events("shell-run-progress").back();
  EXPECT_EQ(last, json({{"command", "while :; do echo tick; sleep 0.2; done"}, {"phase", "timeout"},
                        {"exit_code", -1}, {"message", r->message}}));
  auto after = shell.ok("echo $WRENLY_MARK");
  EXPECT_EQ(after.stdout_text, "still-here");
}

TEST(RealShellSlow, SilentCommandStallsAndTheShellIsReused) {
  Shell shell("/bin/zsh");
  shell.ok("export WRENLY_MARK=still-here");
  auto session = shell.session();
  auto r = shell.run("read answer", std::nullopt, 60000, 1000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->state, ss::ShellRunState::Stalled);
  EXPECT_EQ(r->message, kStalled);
  EXPECT_EQ(r->status_code, -1);
  EXPECT_EQ(r->stdout_text, "");
  EXPECT_FALSE(r->saw_output);
  EXPECT_GE(r->duration_ms, 5200u);
  EXPECT_LT(r->duration_ms, 6000u);
  auto after = shell.ok("echo $WRENLY_MARK");
  EXPECT_EQ(after.stdout_text, "still-here");
  EXPECT_EQ(shell.session(), session);
}

TEST(RealShellSlow, TheTailOfAnInterruptedCommandCannotEndTheNextRun) {
  Shell shell("/bin/bash");
  // Ignores Ctrl-C, so it ends (and the shell prints that run's markers) after the run gave up.
  auto r = shell.run("bash -c 'trap \"\" INT; sleep 5.7; echo old-tail'", std::nullopt, 60000, 5000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->state, ss::ShellRunState::Stalled);
  auto next = shell.ok("echo fresh; (exit 4)");
  EXPECT_EQ(next.state, ss::ShellRunState::Failed);
  EXPECT_EQ(next.status_code, 4);
  EXPECT_EQ(next.stdout_text, "fresh");
  EXPECT_NE(shell.streamed().find("old-tail"), std::string::npos);
}

TEST(RealShellSlow, StopReachesTheCommandWhileTheRunLaneWaits) {
  Shell shell("/bin/zsh");
  Page page(shell.app_);
  auto run = page.call("shell_session_run",
                       {{"command", "while :; do echo tick; sleep 0.1; done"}, {"timeoutMs", 30000}, {"stallMs", 5000}});
  ASSERT_TRUE(eventually([&] { return shell.streamed().find("tick\r\ntick") != std::string::npos; }));

  auto status = page.call("shell_session_status");
  ASSERT_EQ(status.wait_for(1s), std::future_status::ready) << "status waits for the run";
  EXPECT_EQ(status.get().second["active"], true);

  auto stop_sent = Clock::now();
  auto stop = page.call("shell_session_interrupt");
  ASSERT_EQ(stop.wait_for(1s), std::future_status::ready) << "interrupt waits for the run";
  EXPECT_EQ(stop.get(), std::make_pair(true, json(nullptr)));

  // The loop ends on Ctrl-C and the run answers with it, long before its stall limit.
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  EXPECT_LT(Clock::now() - stop_sent, 5s);
  auto [ok, result] = run.get();
  ASSERT_TRUE(ok) << result;
  EXPECT_EQ(result["state"], "failed");
  EXPECT_EQ(result["status_code"], 130);
  EXPECT_EQ(result["message"], "Command failed with exit code 130.");
  EXPECT_EQ(result["cwd"], shell.root_.string());
  std::size_t ticks = shell.streamed().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(shell.streamed().size(), ticks) << "the loop is gone";

  auto after = page.call("shell_session_run", {{"command", "echo back"}});
  ASSERT_EQ(after.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(after.get().second["stdout"], "back");
}

TEST(RealShellSlow, ResetDuringARunEndsTheShell) {
  Shell shell("/bin/bash");
  Page page(shell.app_);
  fs::create_directory(shell.root_ / "sub");
  auto run = page.call("shell_session_run", {{"command", "cd sub; echo started; sleep 30"}, {"stallMs", 5000}});
  ASSERT_TRUE(eventually([&] { return shell.streamed().find("started") != std::string::npos; }));
  pid_t pid = shell.session()->child->pid();

  auto reset = page.call("shell_session_reset");
  ASSERT_EQ(reset.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(reset.get(), std::make_pair(true, json(nullptr)));
  auto status = page.call("shell_session_status");
  ASSERT_EQ(status.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(status.get().second["active"], false);
  EXPECT_TRUE(eventually([&] { return !process_exists(pid); })) << "the shell is killed and reaped";

  // The shell is gone, so the run answers at once instead of waiting for its stall limit.
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  auto [ok, result] = run.get();
  ASSERT_TRUE(ok) << result;
  EXPECT_EQ(result["state"], "incomplete");
  EXPECT_EQ(result["stdout"], "started");
  EXPECT_EQ(result["cwd"], shell.root_.string());  // the directory the run began in
  EXPECT_EQ(*shell.state_->get(), nullptr);
}

// ---- refusals ----

TEST(ShellRunRefusals, BadInputChangesNothing) {
  Shell shell("/bin/bash");
  std::ofstream(shell.root_ / "file") << "x";
  const std::string prose = "please " + std::string(143, 'a');
  struct Case {
    std::string command;
    std::optional<std::string> cwd;
    std::string error;
  };
  const Case cases[] = {
      {"   ", std::nullopt, kEmptyCommand},
      {"", std::nullopt, kEmptyCommand},
      {prose, std::nullopt,
       json({{"code", "shell_validation"},
             {"message", "Not a valid shell command: \"" + prose.substr(0, 120) + "\""},
             {"detail", "Use a real CLI line, not English prose (e.g. command -v brew)."},
             {"hint", "Use a real CLI command, e.g. command -v brew or brew install <pkg>."},
             {"retryable", false}})
           .dump()},
      {"ls", "missing", "Working directory does not exist: " + (shell.root_ / "missing").string()},
      {"ls", "/nonexistent/dir", "Working directory does not exist: /nonexistent/dir"},
      {"ls", "file", "Working directory is not a directory: " + (shell.root_ / "file").string()},
      {"ls", "/" + std::string(10 << 20, 'd'), "Working directory does not exist: /" + std::string(PATH_MAX - 1, 'd') + "\u2026"},
  };
  for (const auto& c : cases) {
    auto r = shell.run(c.command, c.cwd);
    ASSERT_FALSE(r) << c.command;
    if (c.error.front() == '{')
      EXPECT_EQ(json::parse(r.error()), json::parse(c.error));
    else
      EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(shell.app_.events().empty());
  EXPECT_EQ(*shell.state_->get(), nullptr);
  EXPECT_TRUE(shell.audit().empty());

  Page page(shell.app_);
  auto missing = page.call("shell_session_run", {{"cwd", "x"}});
  ASSERT_EQ(missing.wait_for(2s), std::future_status::ready);
  auto [ok, text] = missing.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "invalid args `command` for command `shell_session_run`: command shell_session_run missing required key command");
  auto check = page.call("validate_shell_command", {{"command", "  ls -la "}});
  EXPECT_EQ(check.get(), std::make_pair(true, json(true)));
}

// A control character a terminal or line editor acts on: the text the shell would run is not
// the text that was judged.
class ControlCharacter : public ::testing::TestWithParam<char> {};

INSTANTIATE_TEST_SUITE_P(Commands, ControlCharacter,
                         ::testing::Values('\0', '\x01', '\x03', '\x04', '\x08', '\x0b', '\x0c', '\x13',
                                           '\x14', '\x15', '\x16', '\x17', '\x1a', '\x1b', '\x1c', '\x7f'),
                         [](const auto& info) {
                           char name[8];
                           std::snprintf(name, sizeof name, "x%02x", static_cast<unsigned char>(info.param));
                           return std::string(name);
                         });

TEST_P(ControlCharacter, IsRefusedAndNothingRuns) {
  Shell shell("/bin/bash");
  // Harmless words as judged; a line editor would make "rmx<DEL>" into "rm", or ^U drop the start.
  const std::string command = std::string("touch made; rmx") + GetParam() + " -rf victim; touch after";
  auto r = shell.run(command);
  ASSERT_FALSE(r);
  auto payload = json::parse(r.error());
  EXPECT_EQ(payload["code"], "shell_validation");
  EXPECT_EQ(payload["message"], "Not a valid shell command: \"" + command + "\"");
  EXPECT_EQ(payload["detail"], "Use a real CLI line, not English prose (e.g. command -v brew).");
  EXPECT_TRUE(fs::is_empty(shell.root_)) << "nothing ran";
  EXPECT_TRUE(shell.app_.events().empty());
  EXPECT_EQ(*shell.state_->get(), nullptr) << "no shell started";
}

TEST(ShellRunRefusals, FlaggedCommandsNeedTheirOwnUnusedToken) {
  Shell shell("/bin/bash");
  std::atomic<int> draws{0};
  wrenly::gate_token::Deps deps;
  deps.now = [] { return std::int64_t{1'700'000'000}; };
  deps.random = [&](std::size_t n) -> std::expected<std::string, std::string> {
    return std::string(n, static_cast<char>(++draws));
  };
  const std::string command = "rm -rf ./nothing-here";
  auto run = [&](std::optional<std::string> token, std::optional<std::string> cwd = std::nullopt) {
    ss::RunRequest r{command, cwd, 5000, 5000, std::nullopt, token};
    return ss::run_shell_command(shell.app_, r, deps);
  };

  auto refused = run(std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(json::parse(refused.error())["code"], "safety_blocked");
  EXPECT_TRUE(shell.app_.events().empty());

  auto other = wrenly::hitl_token::issue_hitl_approval_token("rm -rf ./other", "shell_run", deps);
  ASSERT_TRUE(other);
  EXPECT_FALSE(run(*other));

  auto token = wrenly::hitl_token::issue_hitl_approval_token(command, "shell_run", deps);
  ASSERT_TRUE(token);
  auto bad_dir = run(*token, "missing");
  ASSERT_FALSE(bad_dir);
  EXPECT_TRUE(bad_dir.error().starts_with("Working directory does not exist"));  // token not spent
  auto ran = run(*token);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->state, ss::ShellRunState::Completed);
  auto again = run(*token);
  ASSERT_FALSE(again);
  EXPECT_EQ(json::parse(again.error())["code"], "safety_blocked");

  // The approved command cannot be recalled from the shell's history without a token.
  fs::create_directory(shell.root_ / "nothing-here");
  for (const std::string replay : {"fc -s rm", "fc -s -2", "fc -s"}) {
    ss::RunRequest r{replay, std::nullopt, 5000, 5000, std::nullopt, std::nullopt};
    auto replayed = ss::run_shell_command(shell.app_, r, deps);
    EXPECT_TRUE(replayed) << replay << ": " << replayed.error();
    EXPECT_TRUE(fs::exists(shell.root_ / "nothing-here")) << replay;
  }
}

// ---- the sandbox ----

TEST(ShellSandbox, AuditRecordsTheLiveShellAndSettingChangesRestartIt) {
  if (std::system("bwrap --ro-bind / / --dev /dev --proc /proc --unshare-all true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "bubblewrap cannot run here";
  Shell shell("/bin/bash");
  shell.set_settings(true, true);
  auto inside = shell.ok("cat /proc/1/comm; touch made-inside && echo wrote; echo $HOME");
  EXPECT_EQ(inside.stdout_text, "bwrap\nwrote\n" + shell.root_.string());
  EXPECT_TRUE(fs::exists(shell.root_ / "made-inside"));
  EXPECT_TRUE(shell.session()->sandboxed);

  shell.set_settings(true, false);
  auto outside = shell.ok("cat /proc/1/comm");
  EXPECT_NE(outside.stdout_text, "bwrap");
  EXPECT_FALSE(shell.session()->sandboxed);

  auto audit = shell.audit();
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0]["sandboxed"], true);
  EXPECT_EQ(audit[1]["sandboxed"], false);
}

bool bwrap_runs() {
  return std::system("bwrap --ro-bind / / --dev /dev --proc /proc --unshare-all true >/dev/null 2>&1") == 0;
}

TEST(ShellSandbox, StopReachesACommandInsideTheSandbox) {
  if (!bwrap_runs()) GTEST_SKIP() << "bubblewrap cannot run here";
  Shell shell("/bin/bash");
  shell.set_settings(true, true);
  shell.ok("true");
  ASSERT_TRUE(shell.session()->sandboxed);
  for (auto [command, marker] : {std::pair{"echo started-1; sleep 30", "started-1"},
                                 std::pair{"echo started-2; while :; do :; done", "started-2"}}) {
    auto r = stop_during(shell, command, marker);
    if (!r) continue;
    EXPECT_EQ(r->state, ss::ShellRunState::Failed) << command;
    EXPECT_EQ(r->status_code, 130) << command;
  }
  // The shell lives on.
  EXPECT_EQ(shell.ok("echo again").stdout_text, "again");
  EXPECT_TRUE(shell.session()->sandboxed);
}

TEST(ShellSandbox, TheShellHasNoCapabilities) {
  if (!bwrap_runs()) GTEST_SKIP() << "bubblewrap cannot run here";
  Shell shell("/bin/bash");
  shell.set_settings(true, true);
  auto r = shell.ok(
      "grep CapEff /proc/self/status; "
      "if mount -o remount,bind,rw /usr 2>/dev/null; then echo remounted; fi; "
      "if touch /usr/wrenly-probe 2>/dev/null; then echo wrote; fi");
  EXPECT_EQ(r.stdout_text, "CapEff:\t0000000000000000");
  EXPECT_FALSE(fs::exists("/usr/wrenly-probe"));
}

TEST(ShellSandbox, NoShellStartsWhenBubblewrapIsMissingOrCannotRun) {
  Shell shell("/bin/bash");
  shell.set_settings(true, true);
  TempDir empty;
  shell.env_.set("PATH", empty.path().string());
  auto missing = shell.run("echo unsandboxed");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), wrenly::shell_sandbox::kNotInstalled);
  EXPECT_EQ(*shell.state_->get(), nullptr);

  wrenly::testing::StubBin stubs;
  stubs.add("bwrap", "echo 'bwrap: Creating new namespace failed: Operation not permitted' >&2; exit 1");
  shell.env_.set("PATH", stubs.dir().string() + ":/usr/bin:/bin");
  auto broken = shell.run("echo unsandboxed");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Failed to spawn shell in PTY: bwrap: Creating new namespace failed: Operation not permitted");
  EXPECT_EQ(*shell.state_->get(), nullptr);
  EXPECT_EQ(stubs.calls().size(), 1u);

  EXPECT_EQ(shell.streamed().find("unsandboxed\r\n"), std::string::npos) << "nothing ran outside the sandbox";
  EXPECT_TRUE(shell.events("shell-run-progress").empty());
  EXPECT_TRUE(shell.audit().empty());
  shell.set_settings(true, false);
  EXPECT_EQ(shell.ok("echo plain").stdout_text, "plain");
}
