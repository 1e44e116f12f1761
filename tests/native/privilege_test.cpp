/*
 * Exercises the gate in front of commands that run as root. A command is classed by its text; a
 * flagged one needs a signed, single-use token, unfit ones are refused, and the rest is split into
 * words and handed to pkexec without a shell. Most execution tests put a stub pkexec on PATH and
 * read back what it recorded. The last test runs the real pkexec in a forked child with a bus and
 * polkitd of its own.
 */
#include "gates/privilege.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_app.hpp"
#include "gates/hitl_token.hpp"
#include "host/command_table.hpp"
#include "support/json_args.hpp"
#include "support/subprocess.hpp"

namespace fs = std::filesystem;
namespace pv = wrenly::privilege;
namespace ht = wrenly::hitl_token;
using nlohmann::json;
using wrenly::testing::TempDir;

namespace {

constexpr const char* kAdmin = "Administrative privilege escalation requested.";
constexpr const char* kDelete = "Destructive file deletion (rm -rf/rm -f) detected.";
constexpr const char* kDisk = "Low-level partition or disk write operation detected.";
constexpr const char* kPerm = "Permission/ownership override detected.";
constexpr const char* kSysDir = "Moving files into core system directories detected.";

struct SafetyRow {
  std::string command;
  bool hitl;
  bool admin;
  const char* reason;  // null: none
  // True in the rows that write files by redirection, tee, sed -i, cp, mv or touch.
  bool suggest_fs = false;
};

}  // namespace

TEST(CheckCommandSafety, ClassesAndSuggestions) {
  // Commands are judged by segment. "rm -rf a; sudo ls" gives the privilege reason and "sudo ls;
  // rm -rf a" the deletion one, so the later flagged segment supplies the reason, while the admin
  // flag stays set once a segment has raised it. Case does not matter, and names match as whole
  // words: "teeth" is not tee.
  const SafetyRow rows[] = {
      {"ls -la", false, false, nullptr},
      {"", false, false, nullptr},
      {"SUDO apt install x", true, true, kAdmin},
      {"echo ok && sudo reboot", true, true, kAdmin},
      {"cat notes.txt | sudo tee /etc/motd", true, true, kAdmin, true},
      {"rm -rf build", true, false, kDelete},
      {"rm -R build", true, false, kDelete},
      {"rm -fr build", false, false, nullptr},
      {"rm --recursive build", false, false, nullptr},
      {"chmod 777 file", true, false, kPerm},
      {"chown root file", true, false, kPerm},
      {"chmod -R 755 dir", true, false, kPerm},
      {"chmod +x file", false, false, nullptr},
      {"mv a.conf /etc", true, true, kSysDir, true},
      {"mv a.conf /etc/", false, false, nullptr, true},
      {"dd if=in.img of=out.img", true, true, kDisk},
      {"sudo rm -rf /tmp/x", true, true, kAdmin},
      {"rm -f sudo", true, true, kDelete},
      {"rm -rf a; sudo ls", true, true, kAdmin},
      {"sudo ls; rm -rf a", true, true, kDelete},
      {"brew services start x", false, false, nullptr},
      {"brew-services start x", true, true, kAdmin},
      {"apt install curl", false, false, nullptr},
      {"mkfs.ext4 /dev/sdb1", false, false, nullptr},
      {"/usr/bin/sudo ls", false, false, nullptr},
      {"echo hi > out.txt", false, false, nullptr, true},
      {"sed -i s/a/b/ f", false, false, nullptr, true},
      {"cp a b", false, false, nullptr, true},
      {"  TOUCH f", false, false, nullptr, true},
      {"teeth", false, false, nullptr},
      {"tee", false, false, nullptr},
      {"echo x | tee -a log", false, false, nullptr, true},
      {"P\u212AEXEC ls", true, true, kAdmin},  // KELVIN SIGN lowercases to 'k'
      {"ls\u3000-la", false, false, nullptr},
      // Line breaks start a new segment, as a shell would run them.
      {"echo ok\nrm -rf ~", true, false, kDelete},
      {"echo ok\rsudo reboot", true, true, kAdmin},
      {"echo ok\r\nmkfs /dev/sda", true, true, kDisk},
      {"ls\n\n", false, false, nullptr},
  };
  for (const auto& row : rows) {
    // Dumping as JSON escapes line breaks and other control characters, so the trace shows exactly
    // which row failed.
    SCOPED_TRACE(json(row.command).dump());
    auto v = pv::check_command_safety(row.command);
    // A flagged command still has is_safe set: the verdict asks for approval and does not forbid.
    // Callers have to look at the other fields.
    EXPECT_TRUE(v.is_safe);
    EXPECT_EQ(v.requires_hitl_approval, row.hitl);
    EXPECT_EQ(v.requires_admin, row.admin);
    // A null reason must become nullopt by hand, because building a std::string from a null
    // pointer is undefined.
    EXPECT_EQ(v.danger_reason, row.reason ? std::optional<std::string>(row.reason) : std::nullopt);
    EXPECT_EQ(v.suggest_agent_fs, row.suggest_fs);
  }
}

TEST(CheckCommandSafety, JsonShape) {
  // The reason is written as null when there is none, so the key is present in both shapes.
  EXPECT_EQ(pv::to_json(pv::check_command_safety("ls")).dump(),
            R"({"is_safe":true,"requires_hitl_approval":false,"requires_admin":false,"danger_reason":null,"suggest_agent_fs":false})");
  EXPECT_EQ(pv::to_json(pv::check_command_safety("rm -rf x")).dump(),
            R"({"is_safe":true,"requires_hitl_approval":true,"requires_admin":false,"danger_reason":")" +
                std::string(kDelete) + R"(","suggest_agent_fs":false})");
}

TEST(ElevationCommandRejected, Rules) {
  const std::string chain = "Elevated commands cannot chain operators (;, &&, ||, |). Run one command at a time.";
  const std::string subst = "Elevated commands cannot contain command substitution.";
  const std::string newline = "Elevated commands cannot contain newlines.";
  // nullopt means accepted. The length counts after trimming: 4000 letters between two spaces
  // pass, 4001 do not. A NUL is treated like a newline. A single ">" and "$HOME" are let through
  // because no shell reads the words, so they reach the program as plain text.
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"apt-get install -y curl", std::nullopt},
      {"  ", "Command cannot be empty."},
      {" " + std::string(4000, 'a') + " ", std::nullopt},
      {std::string(4001, 'a'), "Command is too long for elevated execution."},
      {"ls\nid", newline},
      {"ls\rid", newline},
      {std::string("ls\0id", 5), newline},
      {"apt-get install $(cat list)", subst},
      {"echo `id`", subst},
      {"echo ${HOME}", subst},
      {"diff <(a) b", subst},
      {"tee >(a)", subst},
      {"systemctl restart nginx; rm x", chain},
      {"cat a | sudo tee b", chain},
      {"a && b", chain},
      {"a || b", chain},
      {"echo hi > /etc/motd", std::nullopt},
      {"echo $HOME", std::nullopt},
  };
  for (const auto& [command, reason] : rows)
    EXPECT_EQ(pv::elevation_command_rejected(command), reason) << json(command.substr(0, 40)).dump();
}

namespace {

// A `pkexec` first on PATH that records its arguments and standard input, prints what the
// environment tells it and exits with the given code.
class StubPkexec : public ::testing::Test {
protected:
  void SetUp() override {
    // Copied at once, because the setenv calls below may invalidate the pointer that getenv
    // returned.
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
    log_ = bin_.path() / "argv.log";
    const fs::path script = bin_.path() / "pkexec";
    // The script empties its log, then writes one argument per line, so an argument with a newline
    // would read back as two. Its own output and exit code come from the environment, which lets
    // one script serve all the tests. It needs cat, so the old PATH stays behind the stub's
    // directory.
    std::ofstream(script) << "#!/bin/sh\n"
                             ": > \"$STUB_LOG\"\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$STUB_LOG\"; done\n"
                             "cat > \"$STUB_LOG.stdin\"\n"
                             "printf '%s' \"$STUB_OUT\"\n"
                             "printf '%s' \"$STUB_ERR\" >&2\n"
                             "exit \"${STUB_CODE:-0}\"\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", (bin_.path().string() + ":" + saved_path_).c_str(), 1);
    ::setenv("STUB_LOG", log_.c_str(), 1);
    // The default is a silent success; a test that needs more calls stub again before it runs a
    // command.
    stub("", "", 0);
    deps_.now = [this] { return now_; };
    deps_.random = [this](std::size_t n) -> std::expected<std::string, std::string> {
      // Each draw repeats the next byte value, so tokens are predictable and their nonces differ.
      return std::string(n, static_cast<char>(++counter_));
    };
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    for (const char* v : {"STUB_LOG", "STUB_OUT", "STUB_ERR", "STUB_CODE"}) ::unsetenv(v);
  }
  // Sets the next result and removes the log of earlier runs, so that recorded_argv speaks for
  // later runs alone. The error_code overload keeps a log that does not exist from throwing.
  void stub(const std::string& out, const std::string& err, int code) {
    ::setenv("STUB_OUT", out.c_str(), 1);
    ::setenv("STUB_ERR", err.c_str(), 1);
    ::setenv("STUB_CODE", std::to_string(code).c_str(), 1);
    std::error_code ec;
    fs::remove(log_, ec);
  }
  // A log that does not exist gives an empty list, which the tests take as the sign that pkexec
  // was not started.
  std::vector<std::string> recorded_argv() {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string token(const std::string& command, const std::string& scope) {
    auto t = ht::issue_hitl_approval_token(command, scope, deps_);
    EXPECT_TRUE(t) << (t ? "" : t.error());
    return t ? *t : "";
  }
  // Every run in a test shares tokens_, so a nonce spent by one call is known to the next.
  std::expected<std::string, std::string> run(const std::string& command, std::optional<std::string> tok,
                                              std::optional<bool> legacy = std::nullopt) {
    return pv::execute_elevated_command(tokens_, command, tok, legacy, deps_);
  }
  static json parsed(const std::string& payload) { return json::parse(payload); }

  TempDir bin_;
  fs::path log_;
  std::string saved_path_;
  wrenly::gate_token::Deps deps_;
  // Tests move this forward by hand to let a token expire without waiting.
  std::int64_t now_ = 1'700'000'000;
  int counter_ = 0;
  ht::HitlTokenState tokens_;
};

}  // namespace

TEST_F(StubPkexec, RunsTheWordsThroughPkexecWithATokenAndSpendsIt) {
  stub("installed\n", "", 0);
  // The command is split at whitespace with no regard to quotes, so the lone quote stays part of
  // the last word and the runs of spaces vanish.
  const std::string command = "  apt-get   install -y \"curl  ";
  const std::string t = token(command, "elevated");
  // Spaces and a newline around the token are tolerated. The command must match the one the token
  // was issued for, so the same string is passed to both.
  auto out = run(command, "  " + t + "\n");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "installed\n");
  EXPECT_EQ(recorded_argv(), (std::vector<std::string>{"apt-get", "install", "-y", "\"curl"}));
  std::ifstream stdin_log(log_.string() + ".stdin");
  // The program gets no input: one that reads standard input meets the end at once instead of
  // waiting for the caller.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stdin_log), {}), "");

  // The first run spent the nonce, so the same token with the same command is now refused.
  auto again = run(command, t);
  ASSERT_FALSE(again);
  EXPECT_EQ(parsed(again.error())["message"], "Approval token was already used.");
}

TEST_F(StubPkexec, AnUnflaggedCommandRunsWithoutAToken) {
  stub("Success\n", "", 0);
  // The classing does not flag this command, so no token is asked for. It still goes through
  // pkexec, as the recorded words show.
  auto out = run("echo Success", std::nullopt);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "Success\n");
  EXPECT_EQ(recorded_argv(), (std::vector<std::string>{"echo", "Success"}));
}

TEST_F(StubPkexec, FailuresOfTheRun) {
  // On failure the error carries standard error, and "partial" from standard output does not
  // appear. The byte \xff is not valid UTF-8 and becomes U+FFFD, so the error can still be written
  // as JSON.
  stub("partial", "Not authorized\n\xff", 127);
  auto failed = run("ls /root", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(parsed(failed.error()),
            json::parse(R"({"code":"shell_execution","message":"Elevated command failed.",)"
                        R"("detail":"Not authorized\n\ufffd","retryable":true})"));

  // With an empty directory as the whole PATH, pkexec cannot even be started. That gives the code
  // "internal" and the system's text, unlike a command that ran and failed. TearDown restores
  // PATH.
  TempDir empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  auto missing = run("ls", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(parsed(missing.error()),
            json::parse(R"({"code":"internal","message":"Failed to trigger pkexec.",)"
                        R"("detail":"No such file or directory","retryable":true})"));
}

TEST_F(StubPkexec, ARefusedCommandKeepsItsTokenUnspent) {
  const std::string command = "systemctl restart nginx; rm x";
  const std::string t = token(command, "elevated");
  // The token is valid for this very command, so the refusal shows that approval does not lift the
  // rule against chaining.
  auto refused = run(command, t);
  ASSERT_FALSE(refused);
  EXPECT_EQ(parsed(refused.error()),
            json({{"code", "safety_blocked"},
                  {"message", "Elevated commands cannot chain operators (;, &&, ||, |). Run one command at a time."},
                  {"detail", command},
                  {"hint", "Prefer fs_write in the agent, or run elevated commands manually in Terminal."},
                  {"retryable", false}}));
  EXPECT_TRUE(recorded_argv().empty());
  // The token was not consumed by the refusal: its nonce is still free.
  auto tokens_used = tokens_.get();
  ASSERT_TRUE(tokens_used);
  EXPECT_TRUE(tokens_used->empty());

  // Long commands are cut to 200 characters in the detail.
  const std::string long_cmd = "sudo ls " + std::string(300, 'e') + " | x";
  auto cut = run(long_cmd, token(long_cmd, "elevated"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(parsed(cut.error())["detail"], long_cmd.substr(0, 200));
}

TEST_F(StubPkexec, TokenChecksComeFirst) {
  // Wrong scope, no token, legacy flag: the Sudo Gate's texts, and pkexec never starts.
  auto shell_token = run("sudo ls", token("sudo ls", "shell_run"));
  ASSERT_FALSE(shell_token);
  EXPECT_EQ(parsed(shell_token.error())["message"], "Approval token scope mismatch.");
  // Without a token the message is the reason given by the classing, so the user learns why
  // approval is needed.
  auto none = run("sudo ls", std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(parsed(none.error())["message"], "Administrative privilege escalation requested.");
  // The old flag alone is no approval; it changes just the text of the refusal.
  auto legacy = run("sudo ls", std::nullopt, true);
  ASSERT_FALSE(legacy);
  EXPECT_EQ(parsed(legacy.error())["message"], "Unsigned HITL approval is not accepted.");
  auto empty = run("   ", std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(parsed(empty.error())["message"], "Command cannot be empty.");
  EXPECT_EQ(parsed(empty.error())["code"], "safety_blocked");
  const std::string t = token("sudo ls", "elevated");
  // The token was issued before the clock moved, and 121 seconds are enough to outlive it.
  now_ += 121;
  auto expired = run("sudo ls", t);
  ASSERT_FALSE(expired);
  EXPECT_EQ(parsed(expired.error())["message"], "Approval token expired.");
  EXPECT_TRUE(recorded_argv().empty());
}

TEST_F(StubPkexec, CommandsAreRegisteredWithTheirLanesAndArguments) {
  wrenly::host::CommandTable table;
  pv::register_commands(table);
  ASSERT_EQ(table.size(), 2u);
  const auto* check = table.find("check_command_safety");
  const auto* elevated = table.find("execute_elevated_command");
  ASSERT_TRUE(check && elevated);
  // The check just inspects text, while the other command waits for an external program, so the
  // two are registered on different lanes.
  EXPECT_EQ(check->lane, wrenly::host::Lane::Command);
  EXPECT_EQ(elevated->lane, wrenly::host::Lane::Run);

  namespace args = wrenly::support::args;
  // A wrong type is caught while decoding, so the handler can count on getting a string.
  auto bad = args::decode("check_command_safety", check->args, {json{{"command", 5}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `command` for command `check_command_safety`: invalid type: integer `5`, expected a borrowed string");
  wrenly::testing::FakeApp app;
  auto decoded = args::decode("check_command_safety", check->args, {json{{"command", "sudo ls"}}});
  ASSERT_TRUE(decoded);
  auto verdict = check->handler(app, *decoded);
  ASSERT_TRUE(verdict);
  EXPECT_EQ((*verdict)["requires_admin"], true);

  // The elevated handler takes its nonce state from the app, so it has to be managed before the
  // call. The check handler above ran without it.
  ASSERT_TRUE(app.states().manage(std::make_shared<ht::HitlTokenState>()));
  stub("id-output\n", "", 0);
  // A JSON null for an optional argument counts as not given. No deps can be passed in here, but
  // the stub is still found, because PATH belongs to the process.
  decoded = args::decode("execute_elevated_command", elevated->args,
                         {json{{"command", "id"}, {"approvalToken", nullptr}, {"hitlApproved", nullptr}}});
  ASSERT_TRUE(decoded) << decoded.error();
  auto out = elevated->handler(app, *decoded);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "id-output\n");
}

// ---- a real pkexec against a private system bus and polkitd ----
//
// A forked child enters its own mount namespace, mounts a private /run, starts a system bus and
// polkitd there, runs the elevated commands and reports back; nothing is visible
// to the rest of the machine. The daemons are ended by their process ids.

namespace {

// Starts a program with its standard streams on /dev/null and returns its pid; the caller has to
// end and reap it. If exec fails, _exit(127) keeps the forked copy from running on into the test
// code.
pid_t start_daemon(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  // The parent-death signal makes the kernel kill the daemon when its parent goes, so none is left
  // behind if the parent crashes.
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    // execvp wants an array of writable pointers that ends in null. They point into argv, which
    // lives until exec replaces the process.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Asks the bus whether polkit's name has an owner. A running process is not enough, since polkitd
// can answer only once it has claimed the name. A failed or timed-out call counts as not ready, so
// the caller can simply ask again.
bool polkit_on_bus() {
  auto r = wrenly::support::subprocess::run(
      {"dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
       "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.PolicyKit1"},
      {.time_limit = std::chrono::seconds(2)});
  return r && r->success() && r->out.find("boolean true") != std::string::npos;
}

// Runs in the child; the answer is one JSON document.
json run_in_private_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) return {{"skip", "unshare failed"}};
  // A new namespace can still share mount events with the old one. Marking the tree private has to
  // come before /run is mounted, or that mount could show up on the host.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return {{"skip", "mount private failed"}};
  struct passwd* bus_user = ::getpwnam("messagebus");
  if (!bus_user) return {{"skip", "no messagebus user"}};
  // A private /run holds the bus socket where pkexec looks for it.
  if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=755") != 0) return {{"skip", "cannot mount /run"}};
  // The directory goes to messagebus, the account that the system bus usually runs as.
  if (::mkdir("/run/dbus", 0755) != 0 || ::chown("/run/dbus", bus_user->pw_uid, 0) != 0)
    return {{"skip", "cannot prepare /run/dbus"}};

  json report;
  // --nofork keeps the daemon at the pid that start_daemon returned; otherwise the kill and
  // waitpid below would miss it.
  pid_t bus = start_daemon({"dbus-daemon", "--system", "--nofork", "--nopidfile"});
  // Waits at most 100 times 20 ms, about two seconds, for the socket. polkitd connects to the bus
  // as it starts, so it must come second.
  for (int i = 0; i < 100 && !fs::exists("/run/dbus/system_bus_socket"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pid_t polkit = start_daemon({"/usr/lib/polkit-1/polkitd", "--no-debug"});
  report["pids"] = {bus, polkit};
  bool ready = false;
  // The assignment inside the condition keeps the last answer for the test below. There are at
  // most 50 probes with 100 ms between them, but a probe may itself take up to two seconds.
  for (int i = 0; i < 50 && !(ready = polkit_on_bus()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!ready) {
    report["skip"] = "polkitd did not come up";
  } else {
    ht::HitlTokenState tokens;
    // Turns success and failure alike into JSON, since just text can cross the pipe to the parent.
    // The commands run without a token, so each has to be one that the classing leaves unflagged.
    auto outcome = [&](const std::string& command) {
      auto r = pv::execute_elevated_command(tokens, command, std::nullopt, std::nullopt);
      return r ? json{{"ok", *r}} : json{{"err", json::parse(r.error())}};
    };
    report["id"] = outcome("id -u");
    report["false"] = outcome("false");
    report["literal"] = outcome("/bin/echo \"a > b");
    report["missing"] = outcome("no-such-program-wrenly");
  }
  // polkitd uses the bus, so it is ended first. waitpid collects each daemon before the report
  // says so.
  for (pid_t pid : {polkit, bus}) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  // Tells the parent that these pids are gone. They may be reused by then, so the parent must not
  // signal them.
  report["reaped"] = true;
  return report;
}

}  // namespace

TEST(RealPkexec, RunsAsRootThroughPolkit) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  for (const char* p : {"/usr/lib/polkit-1/polkitd", "/usr/bin/dbus-daemon", "/usr/bin/pkexec", "/usr/bin/dbus-send"})
    if (!fs::exists(p)) GTEST_SKIP() << p << " is missing";
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  // The work happens in a child because unshare and the mounts change the calling process for
  // good, and the test runner must keep its own /run.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipefd[0]);
    // The report is sent in one piece, and _exit then leaves without running the exit handlers and
    // buffers copied from the test runner.
    std::string doc = run_in_private_namespace().dump();
    (void)!::write(pipefd[1], doc.data(), doc.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string doc;
  char buf[4096];
  // Reading to the end comes before waitpid: if the report filled the pipe, a parent that waited
  // first would block the child for good. The daemons inherit the write end too, so the end of
  // file can also wait for them to go.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) doc.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_FALSE(doc.empty()) << "the child reported nothing";
  json report = json::parse(doc);
  // Should the child not have ended the daemons it started, end them here.
  if (!report.value("reaped", false))
    for (const auto& pid : report.value("pids", json::array())) ::kill(pid.get<int>(), SIGKILL);
  // A machine that cannot provide the setup skips the test instead of failing it; the child gives
  // the reason.
  if (report.contains("skip")) GTEST_SKIP() << report["skip"].get<std::string>();

  // The output 0 is root's user id, so the command ran elevated.
  EXPECT_EQ(report["id"], json({{"ok", "0\n"}})) << report.dump(2);
  EXPECT_EQ(report["false"]["err"]["message"], "Elevated command failed.") << report.dump(2);
  // The quote and the ">" come back as typed, which shows that no shell read the words on the way.
  EXPECT_EQ(report["literal"], json({{"ok", "\"a > b\n"}})) << report.dump(2);
  // Here pkexec itself starts and then fails to find the program, so the code is
  // "shell_execution", not the "internal" of a missing pkexec.
  EXPECT_EQ(report["missing"]["err"]["code"], "shell_execution") << report.dump(2);
  EXPECT_NE(report["missing"]["err"]["detail"].get<std::string>().find("no-such-program-wrenly"),
            std::string::npos) << report.dump(2);
}
