#pragma once
// How one command travels through the persistent shell: the framing line that brackets it with
// marker lines, the recognition of those lines in the terminal output, and the cleaning of that
// output into the command's text.
//
// Each run has its own random nonce. A marker counts only as a whole line that begins with the
// marker immediately followed by the run's nonce; the framing line passes marker and nonce as
// two separate arguments, so its echo never holds them side by side, and output that merely
// contains a marker (or belongs to another run) never ends a run.
//
// A shell abandons the rest of a line when a command on it ends on Ctrl-C (or an error ends the
// whole line), so the closing lines of the framing never print. The framing line therefore
// keeps its nonce in a shell variable until those lines are out, and a hook the start-up line
// installs in the shell's prompt prints them for a run still open when the prompt comes back.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wrenly::shell_protocol {

inline constexpr std::string_view kStartMarker = "__WRENLY_START__";
inline constexpr std::string_view kCwdMarker = "__WRENLY_CWD__";
inline constexpr std::string_view kExitMarker = "__WRENLY_EXIT__";
inline constexpr std::size_t kNonceChars = 16;

// Time limits in milliseconds.
inline constexpr std::uint64_t kDefaultTimeoutMs = 120000;
inline constexpr std::uint64_t kMinTimeoutMs = 5000;
inline constexpr std::uint64_t kMaxTimeoutMs = 600000;
inline constexpr std::uint64_t kDefaultStallMs = 45000;
inline constexpr std::uint64_t kMinStallMs = 5000;
inline constexpr std::uint64_t kMaxStallMs = 120000;

// The shell variable that holds the nonce of the run the shell is in.
inline constexpr std::string_view kRunVariable = "__wrenly_run";

// How the shell is told apart: by the file name of its program.
enum class ShellFamily { Bash, Zsh, Posix };
ShellFamily shell_family(std::string_view program);

// The line sent once to a new shell: an empty prompt, no history kept or saved, the prompt hook
// that closes an abandoned run, then the exit marker line of `nonce`, which says the shell is
// ready. The terminal does not echo it and no line editor reads it.
std::string startup_line(ShellFamily family, std::string_view nonce);

std::uint64_t clamp_timeout(std::optional<std::uint64_t> ms);
std::uint64_t clamp_stall(std::optional<std::uint64_t> ms);

// The text in single quotes, each inner single quote written as '\'' .
std::string shell_escape(std::string_view text);

// kNonceChars lowercase hex digits from the system's random source, or its error text.
std::expected<std::string, std::string> new_nonce();

// The line (without its newline) that runs `command` through eval in `cwd` and prints the
// start, working-directory and exit marker lines, each beginning a line of its own. The run
// stays open (kRunVariable holds the nonce) until its exit line is printed.
std::string framing_line(std::string_view cwd, std::string_view command, std::string_view nonce);

enum class MarkerKind { None, Start, Cwd, Exit };

struct MarkerLine {
  MarkerKind kind = MarkerKind::None;
  std::string value;  // what follows marker and nonce (terminal controls removed)
};

// Recognises one complete terminal line (without its "\n") as one of the run's marker lines.
// Terminal control sequences and carriage returns on the line are ignored.
MarkerLine classify_line(std::string_view line, std::string_view nonce);

// Follows the marker lines of one run through a growing buffer, looking at each complete line
// once. A line longer than kLongestMarkerLine is output, never a marker.
class MarkerScanner {
public:
  static constexpr std::size_t kLongestMarkerLine = 16384;

  void reset(std::string nonce);
  // Scans what was appended to `buffer` since the last call.
  void scan(std::string_view buffer);
  // The buffer lost the bytes [from, from + removed) and gained `inserted` bytes there; all
  // of them lie before position().
  void rebase(std::size_t from, std::size_t removed, std::size_t inserted);

  bool started() const { return started_; }
  bool done() const { return done_; }
  // Where the first line not yet looked at begins.
  std::size_t position() const { return line_start_; }
  const std::string& nonce() const { return nonce_; }

private:
  std::string nonce_;
  std::size_t line_start_ = 0;
  bool long_line_ = false;
  bool started_ = false;
  bool done_ = false;
};

// Holds back what a new shell prints before the ready line of the start-up line (its first
// prompt, whatever start-up files print and set): that belongs to no run, so neither a run's
// buffer nor the page gets it. The first run's start line opens the gate too, should a shell
// never print the ready line. Each complete line is looked at once; what was held back is kept
// (its last kHeldKept bytes) to say why a shell ended before it was ready.
class StartupGate {
public:
  static constexpr std::size_t kHeldKept = 64u << 10;

  struct Passed {
    std::string text;        // from the ready line (kept for the waiter, which looks for it) on
    std::size_t shown_from;  // where the part for the page begins: after the ready line
  };

  explicit StartupGate(std::string ready_nonce) : nonce_(std::move(ready_nonce)) {}

  // Nothing while the gate is closed; the text from the opening line on when this chunk opens
  // it. Once open, callers pass chunks on themselves.
  std::optional<Passed> push(std::string_view chunk);
  bool open() const { return open_; }
  const std::string& held() const { return held_; }

private:
  std::string nonce_;
  std::string held_;
  std::size_t line_start_ = 0;  // where the first line not yet looked at begins in held_
  bool long_line_ = false;      // the line at line_start_ continues one too long to be a marker
  bool open_ = false;
};

struct ParsedRunOutput {
  std::string stdout_text;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> cwd;
};

// The exit status written after the exit marker: the leading run of '-' and ASCII digits, read
// whole as a signed 32-bit decimal number.
std::optional<std::int32_t> parse_exit_status(std::string_view value);

// Removes terminal escape sequences: ESC '[' up to and including the next ASCII letter (or to
// the end), ESC and the one character after it, a lone ESC at the end.
std::string strip_escapes(std::string_view text);

// The run's output between its start line and its exit line, without escape sequences, blank
// lines and lines that carry the run's nonce (its marker lines and the echo of its framing
// line); the directory of its working-directory line when that is an absolute path; the status
// of its exit line.
ParsedRunOutput parse_run_output(std::string_view buffer, std::string_view nonce);

}  // namespace wrenly::shell_protocol
