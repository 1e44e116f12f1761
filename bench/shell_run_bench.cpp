// Cost of one shell run: shell_session_run of `true` in a warm session and as the first run of a
// session, each printed beside the floor measured in the same run: a bare round trip through a
// pseudo-terminal to the same bash (a line written, its answer read back), and for the first run
// that bash started and answering its first line.
// Usage: shell_run_bench [warm runs] [first runs]   (defaults 300 and 15; prints medians in ms)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gates/agent_settings.hpp"
#include "gates/hitl_token.hpp"
#include "host/app_handle.hpp"
#include "shell/shell_session.hpp"
#include "support/pty.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ss = wrenly::shell_session;
namespace pty = wrenly::support::pty;
using Clock = std::chrono::steady_clock;

constexpr const char* kBash = "/bin/bash";

class BenchApp : public wrenly::host::AppHandle {
public:
  explicit BenchApp(fs::path data) : data_(std::move(data)) {}
  wrenly::host::StateRegistry& states() override { return states_; }
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  wrenly::host::Window* window(std::string_view) override { return nullptr; }
  std::expected<fs::path, std::string> app_data_dir() const override { return data_; }
  std::expected<fs::path, std::string> app_cache_dir() const override { return data_; }
  fs::path resource_dir() const override { return {}; }
  std::expected<void, std::string> open_url(std::string_view) override { return {}; }
  void request_exit(int) override {}
  void request_restart() override {}

private:
  fs::path data_;
  wrenly::host::StateRegistry states_;
};

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "shell_run_bench: %s\n", what.c_str());
  std::exit(1);
}

// A bash on a pseudo-terminal without line editing, its echo off: the least a run can cost.
class BareBash {
public:
  BareBash() {
    pty::SpawnOptions o;
    o.program = kBash;
    o.args = {"--norc", "--noprofile", "--noediting"};
    for (char** e = environ; *e; ++e) o.env.emplace_back(*e);
    auto p = pty::Pty::spawn(o);
    if (!p) fail("bare bash: " + p.error().message);
    pty_ = *p;
  }
  ~BareBash() {
    pty_->kill();
    pty_->reap(std::chrono::milliseconds(2000));
  }

  // Writes the line and reads until `answer` has arrived.
  void round_trip(std::string_view line, std::string_view answer) {
    if (!pty_->write_all(line, std::chrono::milliseconds(5000))) fail("bare bash: write");
    seen_.clear();
    char buf[4096];
    while (seen_.find(answer) == std::string::npos) {
      auto n = pty_->read(buf, sizeof buf);
      if (!n || *n == 0) fail("bare bash ended");
      seen_.append(buf, *n);
    }
  }

private:
  std::shared_ptr<pty::Pty> pty_;
  std::string seen_;
};

}  // namespace

int main(int argc, char** argv) {
  const int warm_runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int first_runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;

  std::string base = (fs::temp_directory_path() / "wrenly-bench-XXXXXX").string();
  if (!mkdtemp(base.data())) fail("mkdtemp");
  const fs::path root = base;
  ::setenv("SHELL", kBash, 1);

  BenchApp app(root / "data");
  auto settings = wrenly::agent_settings::default_settings();
  settings.workspace_root = root.string();
  (void)app.states().manage(std::make_shared<wrenly::agent_settings::AgentSettingsState>(settings));
  (void)app.states().manage(std::make_shared<wrenly::hitl_token::HitlTokenState>());
  auto state = std::make_shared<ss::ShellSessionState>();
  (void)app.states().manage(state);

  auto run_true = [&] {
    ss::RunRequest r;
    r.command = "true";
    auto result = ss::run_shell_command(app, r);
    if (!result) fail("run: " + result.error());
    if (result->state != ss::ShellRunState::Completed) fail("run: " + result->message);
  };

  // Warm: one session serves every run; bare: one bash answers every line.
  std::vector<double> warm, bare_warm;
  {
    BareBash bare;
    // The answer is quoted apart so that the terminal's echo of this line, which can arrive
    // before stty turns it off, never reads as the answer.
    bare.round_trip("stty -echo; echo rea''dy\n", "ready\r\n");
    run_true();
    for (int i = 0; i < warm_runs; ++i) {
      auto t0 = Clock::now();
      run_true();
      warm.push_back(ms_since(t0));
      t0 = Clock::now();
      bare.round_trip("echo r''1\n", "r1\r\n");
      bare_warm.push_back(ms_since(t0));
    }
  }

  // First run: a fresh session each time; bare: bash started and answering its first line.
  std::vector<double> first, bare_first;
  for (int i = 0; i < first_runs; ++i) {
    (void)ss::shell_session_reset(*state);
    auto t0 = Clock::now();
    run_true();
    first.push_back(ms_since(t0));
    t0 = Clock::now();
    {
      BareBash bare;
      bare.round_trip("echo r''1\n", "r1\r\n");
      bare_first.push_back(ms_since(t0));
    }
  }
  state->shutdown();

  auto row = [](const char* what, int n, double run, double floor) {
    std::printf("%-28s %6d %10.3f %10.3f %7.2fx\n", what, n, run, floor, run / floor);
  };
  std::printf("shell_session_run true, bash, median ms\n");
  std::printf("%-28s %6s %10s %10s %8s\n", "", "runs", "run", "floor", "ratio");
  row("warm session", warm_runs, median(warm), median(bare_warm));
  row("first run of a session", first_runs, median(first), median(bare_first));
  std::printf("TABLE\tshell_session_run true, warm session, median\t%.3f\t%.3f\tms\t2\t3\t-\n", median(warm),
              median(bare_warm));
  std::printf(
      "floor: a bare round trip through a pseudo-terminal to the same bash (no line editing,\n"
      "echo off): for warm, one line answered; for the first run, bash started and its first\n"
      "line answered. run: the whole command (validation, gate check, session, framing, wait,\n"
      "classification, events, audit entry).\n");

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
