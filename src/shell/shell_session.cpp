/*
 * Runs shell commands one at a time in a long-lived shell on a pseudo-terminal and turns what the
 * terminal prints into output, an exit status and a directory. A run checks its request, reuses or
 * starts the session, writes one line framed with a fresh nonce and waits on the session's waiter.
 * A detached reader thread feeds that waiter and the page's events until the terminal ends. The
 * run mutex is taken before the session slot and held for the whole run; interrupt and reset use
 * only the slot, so they can act in the middle of one.
 */
#include "shell/shell_session.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <unordered_map>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "shell/agent_audit.hpp"
#include "gates/agent_settings.hpp"
#include "gates/env_config.hpp"
#include "core/error.hpp"
#include "gates/hitl_token.hpp"
#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "gates/shell_sandbox.hpp"
#include "shell/shell_syntax.hpp"
#include "support/fsutil.hpp"
#include "support/pty.hpp"
#include "support/unicode.hpp"
#include "support/utf8_stream.hpp"

extern char** environ;

namespace wrenly::shell_session {
namespace {

namespace unicode = support::unicode;
namespace protocol = shell_protocol;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned short kRows = 24;
// Fixed for the life of the terminal; programs that lay out their output by its width see 120
// columns.
constexpr unsigned short kCols = 120;
constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kEventBytes = 64 * 1024;  // most output one "shell-output" event gathers
// A shell that has not said it is ready by then gets its first command anyway.
constexpr milliseconds kStartupLimit{450};
// Slept by a run that timed out or stalled while it still holds the run mutex, so the shell has
// this long to abandon the line before another run can write to it.
constexpr milliseconds kPauseAfterInterrupt{200};
// Caps one sleep in RunWaiter::wait. Ordinary output does not wake the waiter, so without this cap
// a run whose start marker came after the sleep began would not have its stall limit checked until
// the deadline.
constexpr milliseconds kLongestSlice{200};
constexpr milliseconds kWriteLimit{5000};
constexpr milliseconds kInterruptWriteLimit{1000};
constexpr milliseconds kReapGrace{2000};
constexpr std::size_t kQuotedCommandChars = 120;

// A path may hold any bytes, while the JSON it goes into must be valid UTF-8. The replacement
// loses the original bytes, so the text of such a path does not lead back to it.
std::string path_text(const std::filesystem::path& p) { return unicode::lossy_utf8(p.native()); }

// A path the page sent, quoted in a refusal: any real path whole, a page-sized one cut.
std::string quoted_path(const std::filesystem::path& p) { return unicode::clip(path_text(p), PATH_MAX); }

// "/usr/bin/zsh" gives "zsh"; a name without a slash comes back whole, and one that ends in a
// slash gives an empty string.
std::string base_name(std::string_view program) {
  auto slash = program.rfind('/');
  return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

// No startup files, no line editor, no history: the shell runs the bytes written to it. (Typed
// into readline, a framing line cost about 4 µs a byte; bench/shell_run_bench measures a run
// beside a bare round trip to the same shell.)
std::vector<std::string> shell_args_for(std::string_view program) {
  switch (protocol::shell_family(program)) {
    case protocol::ShellFamily::Zsh: return {"-f", "+Z"};
    case protocol::ShellFamily::Bash:
      // With histexpand off, bash leaves a '!' in a command as it is.
      return {"--norc", "--noprofile", "--noediting", "+o", "history", "+o", "histexpand"};
    case protocol::ShellFamily::Posix: break;
  }
  return {};
}

std::optional<std::string> login_shell() {
  // sysconf gives -1 when the system states no limit, hence the fixed size. A lookup that fails, a
  // too small buffer included, counts as having no account shell.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_shell)
    return std::nullopt;
  // The strings in pw point into buf, so the shell is copied out before buf goes away.
  std::string shell = pw.pw_shell;
  std::string name = base_name(shell);
  // An account shell that only refuses logins is no shell to run commands in.
  if (shell.empty() || !unicode::is_valid_utf8(shell) || name == "nologin" || name == "false")
    return std::nullopt;
  return shell;
}

// Splits a path text into its meaningful components.
std::pair<bool, std::vector<std::string_view>> components(const std::string& text) {
  // Empty parts and "." are dropped, so "/a//b/./" and "/a/b" both give {true, [a, b]}. ".." is
  // kept as a part and no link is followed. The parts are views into the text, which must outlive
  // them.
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  bool absolute = !rest.empty() && rest.front() == '/';
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {absolute, std::move(parts)};
}

std::string plain_validation(std::string message, std::optional<std::string> detail = {}) {
  return error::into_invoke_err(error::shell_validation(std::move(message), std::move(detail)));
}

// Both optional keys are present in each event, as null when there is nothing to say: "started"
// and "running" carry two nulls, and the last event of a run uses the state's name as its phase.
void emit_run_progress(host::AppHandle& app, std::string_view command, std::string_view phase,
                       std::optional<std::int32_t> exit_code, std::optional<std::string> message) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["command"] = std::string(command);
  payload["phase"] = std::string(phase);
  payload["exit_code"] = exit_code ? nlohmann::json(*exit_code) : nlohmann::json(nullptr);
  payload["message"] = message ? nlohmann::json(*message) : nlohmann::json(nullptr);
  try {
    app.emit("shell-run-progress", payload);
  } catch (...) {
    // An event that cannot be sent is not the run's failure.
  }
}

// Drains the terminal until it ends, then collects the child. What the shell prints before its
// ready line reaches neither the page nor a run, unless the shell ends first: then the waiter
// gets it, to tell why.
void read_loop(std::shared_ptr<support::pty::Pty> pty, std::shared_ptr<RunWaiter> waiter,
               std::shared_ptr<EventSink> sink, std::string ready_nonce) {
  // One decoder serves all reads, because a read can end in the middle of a multi-byte character
  // whose remaining bytes come with the next one.
  unicode::Utf8StreamDecoder decoder;
  protocol::StartupGate gate(std::move(ready_nonce));
  std::array<char, kReadSize> buffer;
  auto show = [&](std::string_view text) {
    if (text.empty()) return;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["chunk"] = std::string(text);
    payload["stream"] = "stdout";
    sink->emit("shell-output", payload);
  };
  // While the gate is closed, text goes into it and no further. When a push opens it, the waiter
  // gets all of the text it returns, which the startup wait needs to see the ready line, and the
  // page gets only the part from shown_from on.
  auto deliver = [&](const std::string& text) {
    if (text.empty()) return;
    if (gate.open()) {
      show(text);
      waiter->push_chunk(text);
      return;
    }
    if (auto passed = gate.push(text)) {
      show(std::string_view(passed->text).substr(passed->shown_from));
      waiter->push_chunk(passed->text);
    }
  };
  try {
    for (;;) {
      // An error and an end of input are treated alike: either way there is nothing more to read.
      auto n = pty->read(buffer.data(), buffer.size());
      if (!n || *n == 0) break;
      std::string text = decoder.push(std::string_view(buffer.data(), *n));
      // Output already waiting goes out in the same event, so a burst reaches the page as a few
      // large events instead of thousands of small ones; nothing waits for more to come.
      while (text.size() < kEventBytes) {
        // Nothing waiting ends only this gathering. If the terminal has ended, the blocking read
        // above finds that out next. The size is tested before the read, so an event can pass 64
        // KiB by what one more read brings.
        auto more = pty->read_waiting(buffer.data(), buffer.size());
        if (!more || *more == 0) break;
        text += decoder.push(std::string_view(buffer.data(), *more));
      }
      deliver(text);
    }
    // The decoder's rest and the held startup text must reach the waiter before end(): a waiter
    // that sees the end copies the buffer and stops collecting.
    deliver(decoder.finish());
    if (!gate.open()) waiter->push_chunk(gate.held());
  } catch (...) {
    // Nothing may escape a detached thread; the terminal is finished either way.
  }
  // The waiter is told first, so a run is not held up while the child is killed and collected.
  waiter->end();
  pty->kill();
  pty->reap(kReapGrace);
}

// Why a shell ended before it was ready: the last line it printed (bubblewrap says what it
// could not set up), or a sentence when it printed nothing.
std::string startup_failure(std::string_view output) {
  std::string text = protocol::strip_escapes(output);
  std::string_view rest = unicode::trim(text);
  while (!rest.empty()) {
    // A carriage return ends a line too, so "10%\r20%" gives "20%" and "one\r\ntwo\r\n" gives
    // "two".
    auto nl = rest.find_last_of("\r\n");
    std::string_view last = unicode::trim(nl == std::string_view::npos ? rest : rest.substr(nl + 1));
    if (!last.empty()) return std::string(last);
    rest = rest.substr(0, nl);
  }
  return "the shell ended before it was ready";
}

// Where a run's command executes: absent or blank is the workspace root, a relative path
// is taken against it; it must be an existing directory.
std::expected<std::filesystem::path, std::string> resolve_run_cwd(
    const std::optional<std::string>& requested, const std::filesystem::path& root) {
  // A NUL is refused before the text becomes a path: system calls stop at it, so the directory
  // checked would not be the one named.
  if (requested)
    if (auto clean = support::fs::refuse_nul(*requested); !clean) return std::unexpected(clean.error());
  std::filesystem::path dir;
  if (!requested || unicode::trim(*requested).empty()) {
    dir = root;
  } else {
    std::filesystem::path given(*requested);
    // The join is plain text: "sub" under /work gives /work/sub, and ".." parts are not resolved.
    dir = given.is_absolute() ? given : root / given;
  }
  std::error_code ec;
  // status follows symbolic links, so a link to a directory is accepted. A path whose status
  // cannot be read is reported as one that does not exist.
  auto status = std::filesystem::status(dir, ec);
  if (ec || !std::filesystem::exists(status))
    return std::unexpected(fmt::format("Working directory does not exist: {}", quoted_path(dir)));
  if (!std::filesystem::is_directory(status))
    return std::unexpected(fmt::format("Working directory is not a directory: {}", quoted_path(dir)));
  return dir;
}

}  // namespace

// ---- results ----

const char* state_name(ShellRunState state) {
  // These names go out both as "state" in the result and as the phase of a run's last progress
  // event, so a change here reaches both. There is no default case, which lets the compiler point
  // out an enumerator that was not handled.
  switch (state) {
    case ShellRunState::Completed: return "completed";
    case ShellRunState::Failed: return "failed";
    case ShellRunState::Timeout: return "timeout";
    case ShellRunState::Stalled: return "stalled";
    case ShellRunState::Incomplete: return "incomplete";
  }
  return "incomplete";
}

nlohmann::ordered_json ShellRunResult::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["state"] = state_name(state);
  j["success"] = success;
  j["stdout"] = stdout_text;
  // classify_result fills only stdout_text, as the terminal gives it a single stream; this field
  // keeps its default.
  j["stderr"] = stderr_text;
  j["status_code"] = status_code;
  j["cwd"] = cwd;
  j["duration_ms"] = duration_ms;
  j["saw_output"] = saw_output;
  j["message"] = message;
  return j;
}

ShellRunResult classify_result(const WaitOutcome& outcome, std::uint64_t duration_ms,
                               std::string_view nonce) {
  auto parsed = protocol::parse_run_output(outcome.buffer, nonce);
  ShellRunResult r;
  r.stdout_text = std::move(parsed.stdout_text);
  r.saw_output = !r.stdout_text.empty();
  r.duration_ms = duration_ms;
  // -1 stands for "no exit status seen"; the state tells why.
  r.status_code = parsed.exit_code.value_or(-1);
  switch (outcome.kind) {
    case WaitOutcome::Kind::Completed:
    // A shell that ended is judged like a finished command, since it may have printed its status
    // first: with a status of 0 the run is completed, with 3 it failed, and only without one is it
    // incomplete.
    case WaitOutcome::Kind::ShellEnded:
      if (!parsed.exit_code) {
        r.state = ShellRunState::Incomplete;
        r.message = "Terminal output did not include an exit status marker.";
      } else if (*parsed.exit_code == 0) {
        r.state = ShellRunState::Completed;
        r.success = true;
        r.message = "Command completed successfully.";
      } else {
        r.state = ShellRunState::Failed;
        r.message = fmt::format("Command failed with exit code {}.", *parsed.exit_code);
      }
      break;
    case WaitOutcome::Kind::TimedOut:
      r.state = ShellRunState::Timeout;
      // The duration includes the pause after the interrupt, and the division drops it from the
      // text: a 30 s limit measured as 30200 ms reads "30s".
      r.message = fmt::format("Command timed out after {}s. Partial terminal output was captured.",
                              duration_ms / 1000);
      break;
    case WaitOutcome::Kind::Stalled:
    // run_shell_command returns an Error outcome to its caller before this point, so its runs come
    // here only when stalled.
    case WaitOutcome::Kind::Error:
      r.state = ShellRunState::Stalled;
      r.message =
          "Command appears stalled \u2014 no new terminal output (may be waiting for password or input).";
      break;
  }
  return r;
}

// ---- the waiter ----

RunWaiter::RunWaiter() : last_output_(Clock::now()) {}

// Starts collecting for one nonce. Call it before the line with that nonce is written: a reply
// that comes earlier would be dropped or cleared. ended_ is left alone, so once the shell has
// ended, a later wait returns ShellEnded at once.
void RunWaiter::reset(std::string nonce) {
  std::lock_guard lock(mutex_);
  active_ = true;
  buffer_.clear();
  scanner_.reset(std::move(nonce));
  omitted_ = 0;
  notice_size_ = 0;
  last_output_ = Clock::now();
}

void RunWaiter::push_chunk(std::string_view text) {
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    // Between runs the reader thread keeps delivering output; without an active run it is dropped
    // here.
    if (!active_) return;
    last_output_ = Clock::now();
    buffer_.append(text);
    bool was_done = scanner_.done();
    scanner_.scan(buffer_);
    // Scanning comes first because only scanned text may be cut. Once the end has been found the
    // buffer is left whole, so that the closing marker can be parsed from it.
    if (!scanner_.done()) bound_buffer_locked();
    done = scanner_.done() && !was_done;
  }
  // Only the step to done wakes the waiter, which finds fresh output by itself at its next slice.
  // The lock is released first, so the woken thread need not wait for it.
  if (done) wake_.notify_all();
}

// Replaces the middle of a long output with a notice of how much was dropped. The caller holds
// mutex_ and has just scanned the buffer.
void RunWaiter::bound_buffer_locked() {
  if (buffer_.size() <= kBufferLimit) return;
  // Moves a cut forward past UTF-8 continuation bytes, so no character is split: an index on the
  // second byte of the three-byte "…" moves to just after it.
  auto char_start = [&](std::size_t i) {
    while (i < buffer_.size() && (static_cast<unsigned char>(buffer_[i]) & 0xC0) == 0x80) ++i;
    return i;
  };
  // Text past this position may hold the beginning of a marker whose rest has not come yet, so it
  // must stay.
  const std::size_t scanned = scanner_.position();
  // The dropped part starts after the first line that ends past kHeadKeep (an earlier notice
  // begins there too) and ends at a line start within the scanned text.
  std::size_t from = buffer_.find('\n', kHeadKeep);
  from = (from == std::string::npos || from + 1 > scanned) ? char_start(kHeadKeep) : from + 1;
  // The subtraction is unsigned: kTailKeep must not exceed kBufferLimit, or it would wrap around.
  std::size_t to = std::min(buffer_.size() - kTailKeep, scanned);
  if (std::size_t nl = buffer_.find('\n', to); nl != std::string::npos && nl + 1 <= scanned) to = nl + 1;
  to = char_start(to);
  // With nothing to gain the buffer stays as it is, above its limit, until more of it has been
  // scanned.
  if (to <= from + notice_size_) return;
  // Only output is counted, not an earlier notice: with a 40-byte notice standing at from and to -
  // from at 5000, the total grows by 4960.
  omitted_ += (to - from) - notice_size_;
  std::string notice = fmt::format("[\u2026 {} bytes of output not kept \u2026]\n", omitted_);
  buffer_.replace(from, to - from, notice);
  // The scanner keeps an offset into buffer_, so it has to learn of the replacement before the
  // next scan.
  scanner_.rebase(from, to - from, notice.size());
  notice_size_ = notice.size();
}

WaitOutcome RunWaiter::wait(milliseconds timeout, milliseconds stall) {
  // Each return goes through finish_locked, so output that comes later is dropped until the next
  // reset. The conditions are checked again on each turn, which makes spurious wakeups harmless.
  const auto entered = Clock::now();
  const auto deadline = entered + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto now = Clock::now();
    // The order decides ties: a run whose end marker has arrived is completed even if the shell
    // has ended since or the deadline has passed.
    if (scanner_.done()) return {WaitOutcome::Kind::Completed, finish_locked(), {}};
    if (ended_) return {WaitOutcome::Kind::ShellEnded, finish_locked(), {}};
    if (now >= deadline) return {WaitOutcome::Kind::TimedOut, finish_locked(), {}};
    auto next = std::min(deadline, now + kLongestSlice);
    // Silence counts only after the start marker; before it, just the timeout applies. With a
    // stall limit of 10000 ms and the last output 9900 ms ago, the next sleep is 100 ms instead of
    // a full slice.
    if (scanner_.started()) {
      if (now - last_output_ >= stall) return {WaitOutcome::Kind::Stalled, finish_locked(), {}};
      next = std::min(next, last_output_ + stall);
    }
    wake_.wait_until(lock, next);
  }
}

// For a caller that gives up without waiting, as when the command line could not be written.
std::string RunWaiter::finish() {
  std::lock_guard lock(mutex_);
  return finish_locked();
}

// The caller holds mutex_. The buffer is copied, and stays in place until the next reset.
std::string RunWaiter::finish_locked() {
  active_ = false;
  return buffer_;
}

void RunWaiter::end() {
  {
    std::lock_guard lock(mutex_);
    // Nothing sets this back: a waiter belongs to one shell, and a new session brings its own.
    ended_ = true;
  }
  wake_.notify_all();
}

bool RunWaiter::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool RunWaiter::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::string RunWaiter::nonce() const {
  std::lock_guard lock(mutex_);
  return scanner_.nonce();
}

// ---- events, writer, session ----

void EventSink::attach(host::AppHandle* app) {
  std::lock_guard lock(mutex_);
  app_ = app;
}

void EventSink::detach() {
  std::lock_guard lock(mutex_);
  app_ = nullptr;
}

void EventSink::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // The lock is held while the event is sent, so once detach returns, no reader thread is still
  // using the handle. Code that emit runs on this thread must not attach or detach, as it would
  // wait for itself.
  std::lock_guard lock(mutex_);
  if (!app_) return;
  try {
    app_->emit(event, payload);
  } catch (...) {
    // Ignored like any failure to send an event.
  }
}

// Text and newline go out as one buffer under the lock, so no other line or interrupt lands
// between them. Success means the bytes were written, not that the shell has read them.
std::expected<void, std::string> ShellWriter::write_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  std::lock_guard lock(mutex_);
  // A command may have put the terminal back into line mode (stty sane, a program that crashed).
  pty_->restore_plain_input();
  auto written = pty_->write_all(line, kWriteLimit);
  if (!written) return std::unexpected(fmt::format("Failed to write to shell: {}", written.error()));
  return {};
}

void ShellWriter::send_interrupt() {
  // Shares the lock with write_line, so a line that is being written is finished or given up
  // first. A failed write is ignored, as the shell may already be gone.
  std::lock_guard lock(mutex_);
  (void)pty_->write_all("\x03", kInterruptWriteLimit);
}

namespace {

// The processes below `root`, parents before children, read from /proc.
std::vector<pid_t> descendants(pid_t root) {
  // One pass over /proc files each process under its parent, and the walk below then needs no
  // further reads. The result is a snapshot: a process started later is not in it, and without a
  // readable /proc it is empty.
  std::unordered_map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    // Reading starts after the last ')': for "12 (a) b) S 7" that gives state S and parent 7, so
    // 12 is filed under 7.
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    children[static_cast<pid_t>(ppid)].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> out;
  // The root itself is not returned. With 2 and 3 below 1, and 4 below 3, the result is 2, 3, 4: a
  // process is listed when its parent is taken up, so it cannot come before it.
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children[p]) {
      out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

// Empty when the process is gone. Linux cuts this name at 15 bytes, so it can only be compared
// with short names.
std::string process_name(pid_t pid) {
  std::ifstream comm(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

void ShellSession::interrupt() {
  if (!sandboxed) {
    if (writer) writer->send_interrupt();
    return;
  }
  if (!child) return;
  // Inside the sandbox the shell has no controlling terminal: Ctrl-C on the terminal would only
  // reach bubblewrap. SIGINT goes to the shell and every process below it, as a terminal sends
  // it to its foreground group, so the shell abandons the line as it does on Ctrl-C (the group
  // itself is led by bubblewrap's init, which must not get it).
  for (pid_t p : descendants(child->pid())) {
    // Parents come first, so the first process that is not bubblewrap is taken as the shell, and
    // the loop stops after it. With bwrap 11, bash 12 and sleep 13 below the child, 11 is skipped
    // and 12 and 13 get the signal.
    if (process_name(p) == "bwrap") continue;
    ::kill(p, SIGINT);
    for (pid_t job : descendants(p)) ::kill(job, SIGINT);
    break;
  }
}

void ShellSession::kill() {
  // Collecting the child is left to the reader thread, which does it once the terminal has ended.
  if (child) child->kill();
}

ShellSessionState::~ShellSessionState() { shutdown(); }

void ShellSessionState::shutdown() {
  // The slot is emptied first, so a second call, as from the destructor, finds nothing to kill.
  // The reader thread may outlive this state, since it holds its own shared pointers; detaching
  // the sink keeps it from using the app handle.
  auto taken = with([](std::shared_ptr<ShellSession>& s) { return std::exchange(s, nullptr); });
  if (taken && *taken) (*taken)->kill();
  sink_->detach();
}

ShellProgram default_shell() {
  std::string program;
  // SHELL comes first and is not checked for being executable; then zsh, the account's shell and
  // /bin/sh, in that order.
  const char* env = std::getenv("SHELL");
  if (env && *env && unicode::is_valid_utf8(env)) {
    program = env;
  } else if (::access("/bin/zsh", X_OK) == 0) {
    program = "/bin/zsh";
  } else if (auto account = login_shell()) {
    program = *account;
  } else {
    program = "/bin/sh";
  }
  return {program, shell_args_for(program)};
}

std::filesystem::path default_cwd() {
  std::error_code ec;
  // This fails when the working directory has been removed, hence the fallbacks. Runs do not use
  // this function: without a directory of their own they take the workspace root.
  auto cwd = std::filesystem::current_path(ec);
  if (!ec && !cwd.empty()) return cwd;
  if (const char* home = std::getenv("HOME")) return home;
  if (const char* profile = std::getenv("USERPROFILE")) return profile;
  return "/";
}

std::vector<std::string> shell_environment() {
  auto dropped = [](std::string_view name) {
    // No history file is named to the shell.
    if (name == "TERM" || name == "COLORTERM" || name == "HISTFILE") return true;
    // The variables listed in kKeyVars are not passed on to the shell or to the commands it runs.
    return std::find(env_config::kKeyVars.begin(), env_config::kKeyVars.end(), name) !=
           env_config::kKeyVars.end();
  };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || dropped(entry.substr(0, eq))) continue;
    env.emplace_back(entry);
  }
  env.emplace_back("TERM=xterm-256color");
  env.emplace_back("COLORTERM=truecolor");
  return env;
}

bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Only the text is compared: "/w/" equals "/w", but a link and its target differ. The cost of
  // such a miss is a new shell.
  return components(a.native()) == components(b.native());
}

std::expected<std::shared_ptr<ShellSession>, std::string> spawn_session(
    host::AppHandle& app, ShellSessionState& state, const std::filesystem::path& cwd,
    bool sandboxed, const std::filesystem::path& workspace_root, SessionKey key) {
  // Runs inside state.with, so the slot stays taken until this returns, startup wait included.
  ShellProgram shell = default_shell();
  support::pty::SpawnOptions options;
  options.program = shell.program;
  options.args = shell.args;
  if (sandboxed) {
    auto command = shell_sandbox::sandboxed_shell_command(workspace_root, shell.program, shell.args);
    if (!command) return std::unexpected(command.error());
    options.program = command->program;
    options.args = command->args;
  }
  options.cwd = cwd;
  options.env = shell_environment();
  options.rows = kRows;
  options.cols = kCols;
  options.plain_input = true;

  // Made before the spawn, so that a failure here leaves no process behind.
  auto ready_nonce = protocol::new_nonce();
  if (!ready_nonce)
    return std::unexpected(fmt::format("Failed to spawn shell in PTY: {}", ready_nonce.error()));

  auto pty = support::pty::Pty::spawn(options);
  if (!pty) {
    const char* what = pty.error().stage == support::pty::Stage::Open ? "Failed to open PTY: {}"
                                                                       : "Failed to spawn shell in PTY: {}";
    return std::unexpected(fmt::format(fmt::runtime(what), pty.error().message));
  }

  auto session = std::make_shared<ShellSession>();
  session->cwd = cwd;
  // The shell's own program, not the sandbox wrapper around it.
  session->shell = shell.program;
  session->sandboxed = sandboxed;
  session->key = key;
  session->child = *pty;
  session->writer = std::make_shared<ShellWriter>(*pty);
  session->waiter = std::make_shared<RunWaiter>();
  // Collecting from the first byte, so what a sandbox that fails prints is kept.
  session->waiter->reset(*ready_nonce);

  // Attached before the reader starts, or its first events would have nowhere to go.
  state.sink()->attach(&app);
  try {
    std::thread(read_loop, *pty, session->waiter, state.sink(), *ready_nonce).detach();
  } catch (const std::system_error& e) {
    (*pty)->kill();
    return std::unexpected(fmt::format("PTY reader error: {}", e.what()));
  }

  // The terminal holds the line until the shell reads it, so it can go at once; the ready line
  // replaces fixed pauses of 450 ms.
  const auto family = protocol::shell_family(shell.program);
  if (auto sent = session->writer->write_line(protocol::startup_line(family, *ready_nonce)); !sent) {
    (*pty)->close();  // the reader ends and hangs up the shell
    return std::unexpected(sent.error());
  }
  // Running out of time is no error: a slow shell is returned as it is, and its first command
  // waits in the terminal. Only a shell that has ended fails the spawn.
  auto ready = session->waiter->wait(kStartupLimit, kStartupLimit);
  if (ready.kind == WaitOutcome::Kind::ShellEnded) {
    (*pty)->kill();
    return std::unexpected(
        fmt::format("Failed to spawn shell in PTY: {}", startup_failure(ready.buffer)));
  }
  return session;
}

std::pair<std::string, bool> session_cwd_snapshot(ShellSessionState& state) {
  // The flag tells whether there is a session; a slot that could not be read looks like no
  // session.
  auto snap = state.with([](std::shared_ptr<ShellSession>& s) -> std::pair<std::string, bool> {
    if (!s) return {std::string(), false};
    return {path_text(s->cwd), true};
  });
  if (!snap) return {std::string(), false};
  return *snap;
}

// ---- the run ----

std::expected<ShellRunResult, std::string> run_shell_command(host::AppHandle& app,
                                                             const RunRequest& request,
                                                             const gate_token::Deps& gate_deps) {
  // Validation.
  std::string command(unicode::trim(request.command));
  // The trimmed text is the one that is checked, approved, run and logged, so the approval covers
  // exactly what the shell gets.
  if (command.empty()) return std::unexpected(plain_validation("Command cannot be empty."));
  if (!shell_syntax::looks_like_shell_command(command))
    return std::unexpected(plain_validation(
        fmt::format("Not a valid shell command: \"{}\"", unicode::first_chars(command, kQuotedCommandChars)),
        "Use a real CLI line, not English prose (e.g. command -v brew)."));

  // Sudo Gate: checked now, spent once the run is sure to go ahead.
  auto& tokens = app.states().get<hitl_token::HitlTokenState>();
  auto approval = hitl_token::verify_hitl(command, hitl_token::kScopeShellRun, request.approval_token,
                                          request.hitl_approved.value_or(false), gate_deps);
  if (!approval) return std::unexpected(approval.error());

  // Settings, read once and released before the session lock is taken.
  auto settings = app.states().get<agent_settings::AgentSettingsState>().get();
  if (!settings) return std::unexpected(settings.error());
  // Both settings belong to the key, so a change to either replaces the shell at the next run.
  const SessionKey key{settings->yolo, settings->sandbox_shell_in_yolo};
  const std::filesystem::path root = settings->workspace_root;
  // With the sandbox asked for, a shell starts inside it or not at all.
  const bool want_sandbox = key.yolo && key.sandbox_setting;

  auto dir = resolve_run_cwd(request.cwd, root);
  if (!dir) return std::unexpected(dir.error());

  // A request refused above leaves its approval unspent; a shell that fails to start below does
  // not give it back.
  if (auto spent = hitl_token::consume(tokens, *approval); !spent) return std::unexpected(spent.error());

  auto& state = app.states().get<ShellSessionState>();
  // Held until the result is returned, because the session's one waiter can collect for a single
  // run only.
  std::lock_guard run_lock(state.run_mutex());

  // The session for this directory and these settings: reused, or (re)started.
  auto acquired = state.with([&](std::shared_ptr<ShellSession>& slot) -> std::expected<void, std::string> {
    // slot->cwd follows the shell: after a command has left it in /w/sub, a request for /w gets a
    // new shell, without the variables set in the old one.
    if (slot && !slot->ended() && slot->key == key && slot->sandboxed == want_sandbox &&
        same_directory(slot->cwd, *dir))
      return {};
    if (slot) {
      slot->kill();
      // Emptied before the spawn, so a failed start does not leave a killed session in the slot.
      slot.reset();
    }
    auto fresh = spawn_session(app, state, *dir, want_sandbox, root, key);
    if (!fresh) return std::unexpected(fresh.error());
    slot = std::move(*fresh);
    return {};
  });
  // Two layers of failure: the outer one comes from reaching the slot, the inner one from starting
  // the shell.
  if (!acquired) return std::unexpected(acquired.error());
  if (!*acquired) return std::unexpected(acquired->error());

  const auto timeout = milliseconds(protocol::clamp_timeout(request.timeout_ms));
  const auto stall = milliseconds(protocol::clamp_stall(request.stall_ms));

  // The run keeps its own reference, so a reset in the middle of it can empty the slot without
  // destroying the session being waited on.
  auto snapshot = state.with([](std::shared_ptr<ShellSession>& s) { return s; });
  if (!snapshot) return std::unexpected(snapshot.error());
  std::shared_ptr<ShellSession> session = *snapshot;
  // A reset can come between the two visits to the slot, so it may be empty again.
  if (!session) return std::unexpected(std::string("Shell session failed to start."));
  const std::filesystem::path started_cwd = session->cwd;

  // A new nonce for each run keeps late output of an earlier, abandoned command from being taken
  // for this one's markers.
  auto nonce = protocol::new_nonce();
  if (!nonce) return std::unexpected(fmt::format("Failed to write to shell: {}", nonce.error()));

  emit_run_progress(app, command, "started", std::nullopt, std::nullopt);
  const std::string line = protocol::framing_line(path_text(started_cwd), command, *nonce);
  const auto start = Clock::now();
  // Before the write, since the reader thread may deliver the reply before write_line returns.
  session->waiter->reset(*nonce);
  if (auto sent = session->writer->write_line(line); !sent) {
    session->waiter->finish();
    return std::unexpected(sent.error());
  }
  emit_run_progress(app, command, "running", std::nullopt, std::nullopt);

  WaitOutcome outcome = session->waiter->wait(timeout, stall);
  switch (outcome.kind) {
    case WaitOutcome::Kind::Error:
      session->interrupt();
      return std::unexpected(outcome.error);
    case WaitOutcome::Kind::TimedOut:
    case WaitOutcome::Kind::Stalled:
      // The outcome already holds its copy of the output, so what the interrupt makes the shell
      // print still reaches the page but not the result.
      session->interrupt();
      std::this_thread::sleep_for(kPauseAfterInterrupt);
      break;
    case WaitOutcome::Kind::Completed:
    case WaitOutcome::Kind::ShellEnded:
      break;
  }

  const auto duration =
      static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
  ShellRunResult result = classify_result(outcome, duration, *nonce);

  std::optional<std::string> reported;
  if (outcome.kind == WaitOutcome::Kind::Completed || outcome.kind == WaitOutcome::Kind::ShellEnded) {
    auto parsed = protocol::parse_run_output(outcome.buffer, *nonce);
    // Only a run that ended by itself is asked for its directory, and a relative path is ignored.
    if (parsed.cwd && std::filesystem::path(*parsed.cwd).is_absolute()) reported = parsed.cwd;
  }
  if (reported) {
    result.cwd = *reported;
    (void)state.with([&](std::shared_ptr<ShellSession>& s) {
      // A reset may have emptied the slot meanwhile; the directory must not be written to another
      // session.
      if (s == session) s->cwd = *reported;
    });
  } else {
    auto tracked = state.with([&](std::shared_ptr<ShellSession>& s) {
      // Without a report the last known directory is returned, or the one the run started in if
      // the session is gone.
      return s ? path_text(s->cwd) : path_text(started_cwd);
    });
    if (!tracked) return std::unexpected(tracked.error());
    result.cwd = *tracked;
  }

  // Sent after the session's directory is updated. A run without an exit status reports -1 here,
  // not null.
  emit_run_progress(app, command, state_name(result.state), result.status_code, result.message);
  agent_audit::log_shell_run(app, command, session->sandboxed, result.state == ShellRunState::Completed);
  return result;
}

// ---- the small commands ----

std::expected<void, std::string> shell_session_reset(ShellSessionState& state) {
  // Does not take the run mutex, so it also works on a command that hangs: that run's wait ends
  // when the terminal does. The next run starts a new shell.
  auto done = state.with([](std::shared_ptr<ShellSession>& s) {
    if (s) {
      s->kill();
      s.reset();
    }
  });
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, std::string> shell_session_interrupt(ShellSessionState& state) {
  auto done = state.with([](std::shared_ptr<ShellSession>& s) {
    // The run itself is not marked: its result comes from what the shell reports after the signal.
    // Without a session this succeeds and does nothing.
    if (s) s->interrupt();
  });
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<nlohmann::ordered_json, std::string> shell_session_status(ShellSessionState& state) {
  auto status = state.with([](std::shared_ptr<ShellSession>& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (s) {
      j["active"] = true;
      j["shell"] = unicode::lossy_utf8(s->shell);
      j["cwd"] = path_text(s->cwd);
    } else {
      // Without a session the answer is computed on the spot, and no shell is started for it.
      j["active"] = false;
      j["shell"] = unicode::lossy_utf8(default_shell().program);
      j["cwd"] = path_text(default_cwd());
    }
    return j;
  });
  if (!status) return std::unexpected(status.error());
  return *status;
}

void register_commands(host::CommandTable& table) {
  namespace args = support::args;
  using host::AppHandle;
  using host::CommandResult;
  // The names declared here are the ones the handler reads, so a rename has to be made in both
  // places.
  table.add({"shell_session_run", host::Lane::Run,
             {args::text("command"), args::opt_text("cwd"), args::opt_u64("timeoutMs"),
              args::opt_u64("stallMs"), args::opt_flag("hitlApproved"), args::opt_text("approvalToken")},
             {"app", "ShellSessionState", "AgentSettingsState", "HitlTokenState"},
             [](AppHandle& app, const args::Args& a) -> CommandResult {
               // The values fill RunRequest by position. The two time limits have the same type,
               // so swapping them would still compile.
               RunRequest request{a.text("command"),      a.opt_text("cwd"),
                                  a.opt_u64("timeoutMs"), a.opt_u64("stallMs"),
                                  a.opt_flag("hitlApproved"), a.opt_text("approvalToken")};
               auto result = run_shell_command(app, request);
               if (!result) return std::unexpected(result.error());
               return result->to_json();
             }});
  table.add({"shell_session_interrupt", host::Lane::Command, {}, {"ShellSessionState"},
             [](AppHandle& app, const args::Args&) -> CommandResult {
               auto done = shell_session_interrupt(app.states().get<ShellSessionState>());
               if (!done) return std::unexpected(done.error());
               // A command with nothing to report answers with JSON null.
               return nullptr;
             }});
  table.add({"shell_session_reset", host::Lane::Command, {}, {"ShellSessionState"},
             [](AppHandle& app, const args::Args&) -> CommandResult {
               auto done = shell_session_reset(app.states().get<ShellSessionState>());
               if (!done) return std::unexpected(done.error());
               return nullptr;
             }});
  table.add({"shell_session_status", host::Lane::Command, {}, {"ShellSessionState"},
             [](AppHandle& app, const args::Args&) -> CommandResult {
               return shell_session_status(app.states().get<ShellSessionState>());
             }});
  // Looks at the text only, so it needs no session state.
  table.add({"validate_shell_command", host::Lane::Command, {args::text("command")}, {},
             [](AppHandle&, const args::Args& a) -> CommandResult {
               return shell_syntax::validate_shell_command(a.text("command"));
             }});
}

}  // namespace wrenly::shell_session
