#pragma once
// The persistent shell session: one interactive shell in a pseudo-terminal, shared by the page
// and the agent; its reader thread streams every piece of output as "shell-output" and feeds
// the waiter of the command that runs. One command at a time runs through it
// (run_shell_command); reset, status and interrupt never wait for a run.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gates/gate_token.hpp"
#include "shell/shell_protocol.hpp"
#include "support/guarded.hpp"

namespace wrenly::host { class AppHandle; class CommandTable; }
namespace wrenly::support::pty { class Pty; }

namespace wrenly::shell_session {

// ---- results ----

enum class ShellRunState { Completed, Failed, Timeout, Stalled, Incomplete };

// "completed", "failed", "timeout", "stalled", "incomplete".
const char* state_name(ShellRunState state);

struct ShellRunResult {
  ShellRunState state = ShellRunState::Incomplete;
  bool success = false;
  std::string stdout_text;  // "stdout"
  std::string stderr_text;  // "stderr", always empty
  std::int32_t status_code = -1;
  std::string cwd;
  std::uint64_t duration_ms = 0;
  bool saw_output = false;
  std::string message;

  // Keys in the order state, success, stdout, stderr, status_code, cwd, duration_ms,
  // saw_output, message.
  nlohmann::ordered_json to_json() const;
};

// ---- one run ----

struct RunRequest {
  std::string command;
  std::optional<std::string> cwd;  // absent or relative: against the workspace root
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::uint64_t> stall_ms;
  std::optional<bool> hitl_approved;
  std::optional<std::string> approval_token;
};

// Validates the command, checks its Sudo Gate approval (scope "shell_run"), makes sure a shell
// runs in the requested directory, runs the command and classifies what the terminal printed.
// Emits "shell-run-progress" (started, running, final state) and audits the classified run.
// Uses the app's ShellSessionState, AgentSettingsState and HitlTokenState. The error is an
// error payload's JSON text (validation, approval) or a plain sentence (terminal, start, lock).
// Blocks until the command ends, times out or stalls; call it from the run lane.
std::expected<ShellRunResult, std::string> run_shell_command(
    host::AppHandle& app, const RunRequest& request,
    const gate_token::Deps& gate_deps = gate_token::system_deps());

inline std::expected<ShellRunResult, std::string> run_command(host::AppHandle& app,
                                                              const RunRequest& request) {
  return run_shell_command(app, request);
}

// ---- the session ----

struct ShellProgram {
  std::string program;
  std::vector<std::string> args;
};

// SHELL when set, non-empty and valid UTF-8; else /bin/zsh when present; else the account's
// login shell; else /bin/sh. zsh gets "-f +Z" (no startup files, no line editor), bash
// "--norc --noprofile --noediting +o history +o histexpand", other shells nothing.
ShellProgram default_shell();

// The process's working directory, else HOME, else USERPROFILE, else "/".
std::filesystem::path default_cwd();

// The shell's environment: this process's, with TERM=xterm-256color, COLORTERM=truecolor and
// without the cloud API key variables or HISTFILE.
std::vector<std::string> shell_environment();

// Path equality by components: repeated and trailing separators and "." components do not
// count; ".." is kept, links are not followed, case matters.
bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b);

// The outcome of waiting for a run.
struct WaitOutcome {
  // ShellEnded: the terminal closed (the shell is gone) before the run's exit line came.
  enum class Kind { Completed, TimedOut, Stalled, ShellEnded, Error };
  Kind kind = Kind::Error;
  std::string buffer;  // what the run collected (not for Error)
  std::string error;   // Error only
};

// Where the reader thread and the running command meet. One lock guards everything.
class RunWaiter {
public:
  // Output collected for one run is bounded: past kBufferLimit bytes the middle is dropped,
  // keeping about kHeadKeep bytes from the start and kTailKeep bytes from the end.
  static constexpr std::size_t kBufferLimit = 16u << 20;
  static constexpr std::size_t kHeadKeep = 1u << 20;
  static constexpr std::size_t kTailKeep = 8u << 20;

  RunWaiter();

  // Begins collecting for the run with this nonce.
  void reset(std::string nonce);
  // One decoded piece of terminal output (ignored while no run collects).
  void push_chunk(std::string_view text);
  // Until the run's exit line arrives (Completed), `timeout` passes since the call (TimedOut),
  // once the run's start line was seen, no output came for `stall` (Stalled), or the terminal
  // closed (ShellEnded). Ends collecting and carries a copy of the buffer.
  WaitOutcome wait(std::chrono::milliseconds timeout, std::chrono::milliseconds stall);
  // Ends collecting; a copy of the buffer (kept until the next reset).
  std::string finish();
  // The terminal closed: no more output will come, for this run or any later one.
  void end();

  bool active() const;
  bool ended() const;
  std::string nonce() const;

private:
  std::string finish_locked();
  void bound_buffer_locked();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string buffer_;
  shell_protocol::MarkerScanner scanner_;
  bool active_ = false;
  bool ended_ = false;
  std::chrono::steady_clock::time_point last_output_;
  std::size_t omitted_ = 0;      // bytes dropped from the middle so far
  std::size_t notice_size_ = 0;  // size of the notice standing in for them
};

// Classifies what a wait brought (the result's cwd is left empty).
ShellRunResult classify_result(const WaitOutcome& outcome, std::uint64_t duration_ms,
                               std::string_view nonce);

// Where emitted events go; detached when the session state goes away, so a reader thread that
// outlives it never reaches a destroyed application.
class EventSink {
public:
  void attach(host::AppHandle* app);
  void detach();
  void emit(std::string_view event, const nlohmann::ordered_json& payload);

private:
  std::mutex mutex_;
  host::AppHandle* app_ = nullptr;
};

// The terminal writer; every byte sent to the shell goes through its lock.
class ShellWriter {
public:
  explicit ShellWriter(std::shared_ptr<support::pty::Pty> pty) : pty_(std::move(pty)) {}
  // The text and one "\n": "Failed to write to shell: {}" on failure.
  std::expected<void, std::string> write_line(std::string_view text);
  // Ctrl-C (0x03); failures are ignored.
  void send_interrupt();

private:
  std::mutex mutex_;
  std::shared_ptr<support::pty::Pty> pty_;
};

// What a shell was started with; a change restarts it at the next run.
struct SessionKey {
  bool yolo = false;
  bool sandbox_setting = false;
  bool operator==(const SessionKey&) const = default;
};

// One live shell.
class ShellSession {
public:
  std::filesystem::path cwd;  // tracked working directory
  std::string shell;          // the shell program (also inside the sandbox)
  bool sandboxed = false;     // the shell runs inside bubblewrap
  SessionKey key;
  std::shared_ptr<support::pty::Pty> child;
  std::shared_ptr<ShellWriter> writer;
  std::shared_ptr<RunWaiter> waiter;

  // Stops the running command (Ctrl-C; inside the sandbox, where the shell has no controlling
  // terminal, SIGINT to the shell and the processes below it, as the terminal would send it).
  void interrupt();
  void kill();
  // The shell is gone (its terminal closed).
  bool ended() const { return waiter && waiter->ended(); }
};

class ShellSessionState : public support::Guarded<std::shared_ptr<ShellSession>> {
public:
  using Guarded::Guarded;
  ShellSessionState() = default;
  ~ShellSessionState();

  // Serialises runs; never taken by reset, status or interrupt.
  std::mutex& run_mutex() { return run_mutex_; }
  const std::shared_ptr<EventSink>& sink() const { return sink_; }

  // Kills the session and stops every reader this state started from emitting. For the end of
  // the program (and of a test).
  void shutdown();

private:
  std::mutex run_mutex_;
  std::shared_ptr<EventSink> sink_ = std::make_shared<EventSink>();
};

// Starts a shell in `cwd` (inside the sandbox when asked) on a terminal that hands input over
// as it is written, its reader thread, and sends the start-up line; answers once the shell says
// it is ready, or after at most 450 ms. What the shell prints before it is ready (its first
// prompt, what start-up files print) is neither streamed nor collected. A shell that ends before
// it is ready (a sandbox that cannot be set up) is an error. Errors are plain texts.
std::expected<std::shared_ptr<ShellSession>, std::string> spawn_session(
    host::AppHandle& app, ShellSessionState& state, const std::filesystem::path& cwd,
    bool sandboxed, const std::filesystem::path& workspace_root, SessionKey key = {});

// The tracked working directory (invalid UTF-8 replaced) and true, or "" and false when there
// is no session.
std::pair<std::string, bool> session_cwd_snapshot(ShellSessionState& state);

// ---- commands ----

std::expected<void, std::string> shell_session_reset(ShellSessionState& state);
std::expected<void, std::string> shell_session_interrupt(ShellSessionState& state);
// {active, shell, cwd}
std::expected<nlohmann::ordered_json, std::string> shell_session_status(ShellSessionState& state);

// shell_session_run (run lane), shell_session_interrupt, shell_session_reset,
// shell_session_status, validate_shell_command.
void register_commands(host::CommandTable& table);

}  // namespace wrenly::shell_session
