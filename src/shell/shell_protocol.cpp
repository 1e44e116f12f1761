#include "shell/shell_protocol.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "support/crypto.hpp"
#include "support/unicode.hpp"

namespace wrenly::shell_protocol {
namespace {

namespace unicode = support::unicode;

constexpr std::string_view kMarkerStem = "__WRENLY_";

// The prompt hooks. Each prints, for a run the shell left open, the same working-directory and
// exit lines the framing line would have printed, with the status the shell reports.
//
// bash runs PROMPT_COMMAND before each prompt.
constexpr std::string_view kBashStartup =
    "export PS1=''; __wrenly_run=; unset HISTFILE; "
    "PROMPT_COMMAND='__wrenly_ec=$?; if [ -n \"${__wrenly_run-}\" ]; then "
    "printf \"\\n%s%s\" __WRENLY_CWD__ \"$__wrenly_run\"; pwd; "
    "printf \"%s%s%s\\n\" __WRENLY_EXIT__ \"$__wrenly_run\" \"$__wrenly_ec\"; __wrenly_run=; fi'";
// zsh runs precmd_functions before each prompt. Its TRAPINT makes Ctrl-C end a loop of builtins
// with status 130 too, as it does an outside command. HISTSIZE=0 keeps only the line being run.
constexpr std::string_view kZshStartup =
    "unsetopt PROMPT_SP BANG_HIST; export PS1='' RPROMPT=''; HISTSIZE=0; SAVEHIST=0; "
    "unset HISTFILE; __wrenly_run=; "
    "__wrenly_close() { local __wrenly_ec=$?; if [[ -n ${__wrenly_run-} ]]; then "
    "printf '\\n%s%s' __WRENLY_CWD__ \"$__wrenly_run\"; pwd; "
    "printf '%s%s%s\\n' __WRENLY_EXIT__ \"$__wrenly_run\" \"$__wrenly_ec\"; __wrenly_run=; fi }; "
    "precmd_functions+=(__wrenly_close); TRAPINT() { return $(( 128 + $1 )) }";
// Any other shell: line editing off where it has any, and the prompt itself as the hook, by
// parameter expansion as POSIX asks of PS1. That cannot clear the variable, so a prompt shown
// again before the next run repeats lines of a run that has ended; they carry that run's nonce
// and end nothing.
constexpr std::string_view kPosixStartup =
    "set +o emacs +o vi; unset HISTFILE; __wrenly_run=; "
    "PS1=$(printf '${__wrenly_run:+\\n%s${__wrenly_run}${PWD}\\n%s${__wrenly_run}$?\\n}' "
    "__WRENLY_CWD__ __WRENLY_EXIT__)";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_with(std::string_view text, std::string_view a, std::string_view b) {
  return text.size() >= a.size() + b.size() && text.substr(0, a.size()) == a &&
         text.substr(a.size(), b.size()) == b;
}

// Calls fn(begin, end, complete) for every line of `text` (end excludes the "\n").
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t nl = text.find('\n', begin);
    if (nl == std::string_view::npos) {
      fn(begin, text.size(), false);
      return;
    }
    fn(begin, nl, true);
    begin = nl + 1;
  }
}

}  // namespace

ShellFamily shell_family(std::string_view program) {
  auto slash = program.rfind('/');
  std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
  if (name == "bash") return ShellFamily::Bash;
  if (name == "zsh") return ShellFamily::Zsh;
  return ShellFamily::Posix;
}

std::string startup_line(ShellFamily family, std::string_view nonce) {
  std::string line;
  switch (family) {
    case ShellFamily::Bash: line = kBashStartup; break;
    case ShellFamily::Zsh: line = kZshStartup; break;
    case ShellFamily::Posix: line = kPosixStartup; break;
  }
  line += "; printf '\\n%s%s%s\\n' ";
  line += shell_escape(kExitMarker);
  line += ' ';
  line += shell_escape(nonce);
  line += " 0";
  return line;
}

std::uint64_t clamp_timeout(std::optional<std::uint64_t> ms) {
  return std::clamp(ms.value_or(kDefaultTimeoutMs), kMinTimeoutMs, kMaxTimeoutMs);
}

std::uint64_t clamp_stall(std::optional<std::uint64_t> ms) {
  return std::clamp(ms.value_or(kDefaultStallMs), kMinStallMs, kMaxStallMs);
}

std::string shell_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::expected<std::string, std::string> new_nonce() {
  auto bytes = support::crypto::random_bytes(kNonceChars / 2);
  if (!bytes) return std::unexpected(bytes.error());
  return support::crypto::hex_lower(*bytes);
}

std::string framing_line(std::string_view cwd, std::string_view command, std::string_view nonce) {
  const std::string n = shell_escape(nonce);
  std::string line;
  line.reserve(command.size() + cwd.size() + 288);
  line += kRunVariable;
  line += '=';
  line += n;
  line += "; printf '\\n%s%s\\n' ";
  line += shell_escape(kStartMarker);
  line += ' ';
  line += n;
  line += "; cd ";
  line += shell_escape(cwd);
  line += " 2>/dev/null || true; eval ";
  line += shell_escape(command);
  // The pwd builtin prints the directory straight after the marker (no subshell as $(pwd) needs).
  line += "; __wrenly_ec=$?; printf '\\n%s%s' ";
  line += shell_escape(kCwdMarker);
  line += ' ';
  line += n;
  line += "; pwd; printf '%s%s%s\\n' ";
  line += shell_escape(kExitMarker);
  line += ' ';
  line += n;
  line += " \"$__wrenly_ec\"; ";
  line += kRunVariable;
  line += '=';
  return line;
}

MarkerLine classify_line(std::string_view line, std::string_view nonce) {
  MarkerLine out;
  if (line.find(kMarkerStem) == std::string_view::npos) return out;
  std::string cleaned;
  std::string_view view = line;
  if (line.find_first_of("\x1b\r") != std::string_view::npos) {
    cleaned = strip_escapes(line);
    std::erase(cleaned, '\r');
    view = cleaned;
  }
  if (starts_with(view, kStartMarker, nonce)) {
    out.kind = MarkerKind::Start;
    out.value = view.substr(kStartMarker.size() + nonce.size());
  } else if (starts_with(view, kCwdMarker, nonce)) {
    out.kind = MarkerKind::Cwd;
    out.value = view.substr(kCwdMarker.size() + nonce.size());
  } else if (starts_with(view, kExitMarker, nonce)) {
    out.kind = MarkerKind::Exit;
    out.value = view.substr(kExitMarker.size() + nonce.size());
  }
  return out;
}

void MarkerScanner::reset(std::string nonce) {
  nonce_ = std::move(nonce);
  line_start_ = 0;
  long_line_ = false;
  started_ = false;
  done_ = false;
}

void MarkerScanner::scan(std::string_view buffer) {
  while (line_start_ < buffer.size()) {
    std::size_t nl = buffer.find('\n', line_start_);
    if (nl == std::string_view::npos) {
      if (buffer.size() - line_start_ > kLongestMarkerLine) {
        long_line_ = true;
        line_start_ = buffer.size();
      }
      return;
    }
    if (!long_line_) {
      auto marker = classify_line(buffer.substr(line_start_, nl - line_start_), nonce_);
      if (marker.kind == MarkerKind::Start) started_ = true;
      if (marker.kind == MarkerKind::Exit) done_ = true;
    }
    long_line_ = false;
    line_start_ = nl + 1;
  }
}

void MarkerScanner::rebase(std::size_t from, std::size_t removed, std::size_t inserted) {
  if (from < line_start_) line_start_ = line_start_ - removed + inserted;
}

namespace {

// A run's start line, whatever its nonce: the marker, then kNonceChars lowercase hex digits.
bool is_any_start_line(std::string_view line) {
  if (line.find(kStartMarker) == std::string_view::npos) return false;
  std::string cleaned = strip_escapes(line);
  std::erase(cleaned, '\r');
  std::string_view view = cleaned;
  if (!view.starts_with(kStartMarker) || view.size() < kStartMarker.size() + kNonceChars) return false;
  return std::all_of(view.begin() + kStartMarker.size(), view.begin() + kStartMarker.size() + kNonceChars,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<StartupGate::Passed> StartupGate::push(std::string_view chunk) {
  if (open_) return Passed{std::string(chunk), 0};
  held_.append(chunk);
  for (std::size_t nl; (nl = held_.find('\n', line_start_)) != std::string::npos; line_start_ = nl + 1) {
    if (std::exchange(long_line_, false)) continue;
    std::string_view line = std::string_view(held_).substr(line_start_, nl - line_start_);
    if (classify_line(line, nonce_).kind == MarkerKind::Exit) {
      open_ = true;
      return Passed{held_.substr(line_start_), nl + 1 - line_start_};
    }
    if (is_any_start_line(line)) {
      open_ = true;
      return Passed{held_.substr(line_start_), 0};
    }
  }
  // A line this long is no marker line; the rest of it is not looked at either.
  if (held_.size() - line_start_ > MarkerScanner::kLongestMarkerLine) {
    long_line_ = true;
    line_start_ = held_.size();
  }
  if (held_.size() > kHeldKept) {
    const std::size_t cut = std::min(line_start_, held_.size() - kHeldKept);
    held_.erase(0, cut);
    line_start_ -= cut;
  }
  return std::nullopt;
}

std::optional<std::int32_t> parse_exit_status(std::string_view value) {
  std::size_t len = 0;
  while (len < value.size() && (value[len] == '-' || (value[len] >= '0' && value[len] <= '9'))) ++len;
  if (len == 0) return std::nullopt;
  std::int32_t status = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + len, status);
  if (ec != std::errc() || end != value.data() + len) return std::nullopt;
  return status;
}

std::string strip_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t esc = text.find('\x1b', i);
    if (esc == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, esc - i));
    if (esc + 1 >= text.size()) break;  // a lone ESC at the end
    if (text[esc + 1] == '[') {
      std::size_t j = esc + 2;
      while (j < text.size() && !is_ascii_letter(text[j])) ++j;
      i = j < text.size() ? j + 1 : text.size();
    } else {
      // ESC and the one character after it (a whole UTF-8 sequence when it is one).
      std::size_t j = esc + 2;
      while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
      i = j;
    }
  }
  return out;
}

ParsedRunOutput parse_run_output(std::string_view buffer, std::string_view nonce) {
  ParsedRunOutput out;
  std::optional<std::size_t> start_end;  // just after the first start line
  std::optional<std::size_t> exit_begin, cwd_begin;
  std::optional<std::string> exit_value, cwd_value;

  for_each_line(buffer, [&](std::size_t begin, std::size_t end, bool complete) {
    if (!complete) return;
    auto marker = classify_line(buffer.substr(begin, end - begin), nonce);
    switch (marker.kind) {
      case MarkerKind::Start:
        if (!start_end) start_end = end + 1;
        break;
      case MarkerKind::Cwd:
        cwd_begin = begin;
        cwd_value = std::move(marker.value);
        break;
      case MarkerKind::Exit:
        exit_begin = begin;
        exit_value = std::move(marker.value);
        break;
      case MarkerKind::None:
        break;
    }
  });

  if (cwd_value) {
    std::string_view dir = unicode::trim(*cwd_value);
    if (!dir.empty() && (dir.front() == '/' || dir.find(":\\") != std::string_view::npos))
      out.cwd = std::string(dir);
  }
  if (exit_value) out.exit_code = parse_exit_status(*exit_value);

  // The output ends where the run's closing marker lines begin.
  std::size_t end = exit_begin.value_or(buffer.size());
  if (cwd_begin && *cwd_begin < end && (!start_end || *cwd_begin >= *start_end)) end = *cwd_begin;
  std::string_view text = buffer.substr(0, end);
  if (start_end && *start_end <= text.size()) text.remove_prefix(*start_end);

  std::string cleaned = strip_escapes(unicode::trim(text));
  std::string joined;
  joined.reserve(cleaned.size());
  bool first = true;
  std::string_view all = cleaned;
  for_each_line(all, [&](std::size_t begin, std::size_t end, bool) {
    std::string_view line = all.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (unicode::trim(line).empty()) return;
    if (!nonce.empty() && line.find(nonce) != std::string_view::npos) return;
    if (!first) joined += '\n';
    joined.append(line);
    first = false;
  });
  out.stdout_text = std::string(unicode::trim(joined));
  return out;
}

}  // namespace wrenly::shell_protocol
