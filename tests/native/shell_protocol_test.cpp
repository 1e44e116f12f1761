/*
 * Pins down the text exchanged with a shell. A framing line goes in; its command's output comes
 * back between start, working-directory and exit lines that carry the run's nonce. The tests cover
 * building those lines, recognising them as text arrives, holding back start-up text, and parsing
 * a finished buffer into output, status and directory. Two recorded shell runs feed both the
 * scanner and the parser, and small helpers build the other buffers. A marker counts only as a
 * whole line with the expected nonce, except that a start line with another nonce also opens the
 * start-up gate.
 */
#include "shell/shell_protocol.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace sp = wrenly::shell_protocol;

namespace {

constexpr std::string_view kNonce = "99d19ab75ea4720e";

// What zsh 5.9 printed for `echo hi` (its line editor echoes the framing line, wrapped).
const std::string kZshRun =
    "\x1b[?2004h\x1b[Kp\rprintf '\\n%s%s\\n' '__WRENLY_START__' '99d19ab75ea4720e'; cd '/tmp' 2>/dev/null || "
    "true; eval 'echo hi'; __wrenly_ec=$?;  \r\x1b[Kp\rprintf '\\n%s%s%s\\n' '__WRENLY_CWD__' "
    "'99d19ab75ea4720e' \"$(pwd)\"; printf '%s%s%s\\n' '__WRENLY_EXIT__' '99d19ab75ea4720e' \r\x1b[K \r "
    "\"$__wrenly_ec\"\x1b[?2004l\r\r\n\r\n__WRENLY_START__99d19ab75ea4720e\r\nhi\r\n\r\n__WRENLY_CWD__"
    "99d19ab75ea4720e/tmp\r\n__WRENLY_EXIT__99d19ab75ea4720e0\r\n";

// What bash 5.2 printed for `echo hi` (bracketed paste on, no echo).
const std::string kBashRun =
    "\x1b[?2004h\x1b[?2004l\r\r\n\r\n__WRENLY_START__99d19ab75ea4720e\r\nhi\r\n\r\n__WRENLY_CWD__"
    "99d19ab75ea4720e/tmp\r\n__WRENLY_EXIT__99d19ab75ea4720e0\r\n";

// Nothing separates the nonce from the value: an exit status of 0 reads
// __WRENLY_EXIT__99d19ab75ea4720e0. The line ends in CR LF, as in the recordings.
std::string marker(std::string_view m, std::string_view value = "", std::string_view nonce = kNonce) {
  return std::string(m) + std::string(nonce) + std::string(value) + "\r\n";
}

// A run's buffer around the given output.
std::string run_buffer(const std::string& output, std::string_view status = "0",
                       std::string_view cwd = "/w") {
  // The line end after the output stands for the newline that the framing line prints before the
  // directory marker, so that marker starts a line even when the output ends without one.
  return "\r\n" + marker(sp::kStartMarker) + output + "\r\n" + marker(sp::kCwdMarker, cwd) +
         marker(sp::kExitMarker, status);
}

}  // namespace

TEST(ShellProtocol, EscapesForSingleQuotes) {
  EXPECT_EQ(sp::shell_escape(""), "''");
  EXPECT_EQ(sp::shell_escape("a b"), "'a b'");
  EXPECT_EQ(sp::shell_escape("it's"), "'it'\\''s'");
  // Each quote closes the string, adds an escaped quote and reopens it, as '\''. Two of these
  // between the outer quotes give ''\'''\'''.
  EXPECT_EQ(sp::shell_escape("''"), "''\\'''\\'''");
  EXPECT_EQ(sp::shell_escape("$(x) `y` \"z\""), "'$(x) `y` \"z\"'");
}

TEST(ShellProtocol, ClampsTheTimeLimits) {
  // A missing value takes the default, 120000, and not a bound; a given one is held between 5000
  // and 600000. The stall limit has its own default, 45000, and a lower ceiling, 120000.
  EXPECT_EQ(sp::clamp_timeout(std::nullopt), 120000u);
  EXPECT_EQ(sp::clamp_timeout(1000), 5000u);
  EXPECT_EQ(sp::clamp_timeout(1000000000), 600000u);
  EXPECT_EQ(sp::clamp_timeout(7000), 7000u);
  EXPECT_EQ(sp::clamp_stall(std::nullopt), 45000u);
  EXPECT_EQ(sp::clamp_stall(1000), 5000u);
  EXPECT_EQ(sp::clamp_stall(200000), 120000u);
}

TEST(ShellProtocol, FramingLineKeepsMarkerAndNonceApart) {
  // The marker and nonce are separate printf arguments, so an echo of this line does not show them
  // joined and cannot pass for a marker. __wrenly_ec takes $? right after eval, before printf
  // overwrites it. pwd ends its own line, so the exit marker needs no leading newline.
  EXPECT_EQ(sp::framing_line("/tmp/it's", "echo 'a b'", "0123456789abcdef"),
            "__wrenly_run='0123456789abcdef'; printf '\\n%s%s\\n' '__WRENLY_START__' '0123456789abcdef'; "
            "cd '/tmp/it'\\''s' 2>/dev/null || "
            "true; eval 'echo '\\''a b'\\'''; __wrenly_ec=$?; printf '\\n%s%s' '__WRENLY_CWD__' "
            "'0123456789abcdef'; pwd; printf '%s%s%s\\n' '__WRENLY_EXIT__' '0123456789abcdef' "
            "\"$__wrenly_ec\"; __wrenly_run=");
}

TEST(ShellProtocol, StartupLineIsOneLineEndingInTheReadyLine) {
  EXPECT_EQ(sp::shell_family("/bin/bash"), sp::ShellFamily::Bash);
  EXPECT_EQ(sp::shell_family("/usr/local/bin/zsh"), sp::ShellFamily::Zsh);
  EXPECT_EQ(sp::shell_family("/bin/sh"), sp::ShellFamily::Posix);
  EXPECT_EQ(sp::shell_family("/bin/dash"), sp::ShellFamily::Posix);
  for (auto family : {sp::ShellFamily::Bash, sp::ShellFamily::Zsh, sp::ShellFamily::Posix}) {
    auto line = sp::startup_line(family, kNonce);
    // A fresh shell reports ready by printing an exit line with status 0, the line StartupGate
    // waits for.
    EXPECT_TRUE(line.ends_with("; printf '\\n%s%s%s\\n' '__WRENLY_EXIT__' '99d19ab75ea4720e' 0")) << line;
    // The joined text in the line itself would let its echo pass for the ready line before the
    // shell had run it.
    EXPECT_EQ(line.find(std::string(sp::kExitMarker) + std::string(kNonce)), std::string::npos);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_NE(line.find("unset HISTFILE"), std::string::npos) << line;
  }
}

TEST(ShellProtocol, NoncesAreFreshHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto n = sp::new_nonce();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->size(), sp::kNonceChars);
    EXPECT_EQ(n->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*n);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(ShellProtocol, RecognisesOnlyWholeLinesWithTheRunsNonce) {
  struct Case {
    std::string line;
    sp::MarkerKind kind;
    std::string value;
  };
  const std::string n(kNonce);
  // Escape sequences and carriage returns around a marker are skipped, so the third row still
  // gives "7". The last row is how the framing text looks when echoed: quotes stand between marker
  // and nonce.
  const Case cases[] = {
      {"__WRENLY_EXIT__" + n + "0", sp::MarkerKind::Exit, "0"},
      {"__WRENLY_EXIT__" + n + "0\r", sp::MarkerKind::Exit, "0"},
      {"\x1b[?2004l\r__WRENLY_EXIT__" + n + "7\x1b[?2004h\r", sp::MarkerKind::Exit, "7"},
      {"__WRENLY_CWD__" + n + "/a b", sp::MarkerKind::Cwd, "/a b"},
      {"__WRENLY_START__" + n, sp::MarkerKind::Start, ""},
      {"__WRENLY_EXIT__0", sp::MarkerKind::None, ""},                  // no nonce
      {"__WRENLY_EXIT__0123456789abcdef0", sp::MarkerKind::None, ""},  // another run's nonce
      {"x__WRENLY_EXIT__" + n + "0", sp::MarkerKind::None, ""},        // not at the line start
      {"'__WRENLY_EXIT__' '" + n + "' \"$__wrenly_ec\"", sp::MarkerKind::None, ""},  // the echo
  };
  for (const auto& c : cases) {
    auto m = sp::classify_line(c.line, kNonce);
    EXPECT_EQ(m.kind, c.kind) << c.line;
    EXPECT_EQ(m.value, c.value) << c.line;
  }
}

TEST(ShellProtocol, ScannerEndsOnlyOnTheCompleteExitLine) {
  for (const std::string* run : {&kZshRun, &kBashRun}) {
    sp::MarkerScanner scanner;
    scanner.reset(std::string(kNonce));
    std::string buffer;
    // In zsh's echo a quote follows the nonce, so the first nonce directly before CR LF ends the
    // real start line. Adding its 16 characters and the 2 line-end bytes gives the offset just
    // past that line.
    const std::size_t start_line_end = run->find(std::string(kNonce) + "\r\n") + kNonce.size() + 2;
    for (std::size_t i = 0; i < run->size(); ++i) {
      buffer += (*run)[i];
      scanner.scan(buffer);
      EXPECT_EQ(scanner.started(), i + 1 >= start_line_end) << i;
      // Both recordings end with the exit line. Until its line end arrives, more digits of the
      // status could still follow.
      EXPECT_EQ(scanner.done(), i + 1 == run->size()) << i;
    }
  }
}

TEST(ShellProtocol, ALongLineIsOutputNeverAMarker) {
  sp::MarkerScanner scanner;
  scanner.reset(std::string(kNonce));
  std::string buffer = marker(sp::kStartMarker);
  // No line end follows yet, but the text is already too long to be a marker, so the scanner can
  // move past it.
  buffer += std::string(sp::MarkerScanner::kLongestMarkerLine + 10, 'a');
  scanner.scan(buffer);
  EXPECT_EQ(scanner.position(), buffer.size());  // not rescanned on every piece
  buffer += "\r\n" + marker(sp::kExitMarker, "0");
  scanner.scan(buffer);
  EXPECT_TRUE(scanner.done());
}

// What a new bash prints before and after its start-up line: its first prompt, a line its
// start-up files echoed, the ready line, then nothing more until a run.
TEST(ShellProtocol, StartupGateHoldsBackEverythingBeforeTheReadyLine) {
  const std::string before = "rc says hi\r\nbash-5.2# \x1b[?2004h\x1b[?2004l\r\r\n\r\n";
  const std::string ready = marker(sp::kExitMarker, "0");
  const std::string after = "\r\n" + marker(sp::kStartMarker, "", "0123456789abcdef") + "out\r\n";
  const std::string all = before + ready + after;
  // Every way of cutting the text in two reads gives the same result.
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    sp::StartupGate gate{std::string(kNonce)};
    std::string for_run, for_page;
    for (std::string_view piece : {std::string_view(all).substr(0, cut), std::string_view(all).substr(cut)}) {
      if (piece.empty()) continue;
      // Read before push, which may open the gate. shown_from counts only for the push that opens
      // it; after that the whole text goes to the page.
      bool was_open = gate.open();
      auto passed = gate.push(piece);
      ASSERT_EQ(passed.has_value(), gate.open()) << cut;
      if (!passed) continue;
      for_run += passed->text;
      for_page += passed->text.substr(was_open ? 0 : passed->shown_from);
    }
    EXPECT_EQ(for_run, ready + after) << cut;
    EXPECT_EQ(for_page, after) << cut;
  }
}

TEST(ShellProtocol, StartupGateOpensOnlyOnAWholeReadyOrStartLine) {
  struct Case {
    std::string what, text;
    bool opens;
    std::string shown;  // for the page, when it opens
  };
  // When the ready line opens the gate the page starts after it, as with "x"; when a run's start
  // line does, that line itself is shown.
  const Case cases[] = {
      {"another nonce's exit line", marker(sp::kExitMarker, "0", "0123456789abcdef"), false, ""},
      {"the ready marker inside a line", "say " + marker(sp::kExitMarker, "0"), false, ""},
      {"the ready line without its end", std::string(sp::kExitMarker) + std::string(kNonce) + "0", false, ""},
      {"the ready line in colour", "\x1b[0m" + marker(sp::kExitMarker, "0") + "x", true, "x"},
      // A shell that never printed its ready line: the first run's start line opens the gate.
      {"a run's start line", "prompt> \r\n" + marker(sp::kStartMarker, "", "0123456789abcdef") + "out",
       true, marker(sp::kStartMarker, "", "0123456789abcdef") + "out"},
      {"a start marker with a short nonce", marker(sp::kStartMarker, "", "0123"), false, ""},
  };
  for (const auto& c : cases) {
    sp::StartupGate gate{std::string(kNonce)};
    auto passed = gate.push(c.text);
    EXPECT_EQ(gate.open(), c.opens) << c.what;
    if (passed) EXPECT_EQ(passed->text.substr(passed->shown_from), c.shown) << c.what;
  }

  // What a shell printed before it ended unready is kept (the last part of it) to say why.
  sp::StartupGate gate{std::string(kNonce)};
  const std::string flood(sp::StartupGate::kHeldKept, 'x');
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(gate.push(flood + "\n"));
  EXPECT_FALSE(gate.push("bwrap: Creating new namespace failed\r\n"));
  EXPECT_LE(gate.held().size(), sp::StartupGate::kHeldKept + sp::MarkerScanner::kLongestMarkerLine);
  EXPECT_TRUE(gate.held().ends_with("x\nbwrap: Creating new namespace failed\r\n"));
  // A line too long to be a marker never opens the gate, however it ends.
  EXPECT_FALSE(gate.push(flood));
  EXPECT_FALSE(gate.push(flood));
  EXPECT_LE(gate.held().size(), sp::StartupGate::kHeldKept) << "an endless line is not kept whole";
  // This marker lands at the end of the endless line, so it does not count, but its CR LF closes
  // that line. The same text pushed again then starts a line and opens the gate.
  EXPECT_FALSE(gate.push(marker(sp::kExitMarker, "0")));
  EXPECT_TRUE(gate.push(marker(sp::kExitMarker, "0")));
}

TEST(ShellProtocol, ParsesRealShellBuffers) {
  for (const std::string* run : {&kZshRun, &kBashRun}) {
    auto parsed = sp::parse_run_output(*run, kNonce);
    EXPECT_EQ(parsed.stdout_text, "hi");
    EXPECT_EQ(parsed.exit_code, 0);
    EXPECT_EQ(parsed.cwd, "/tmp");
  }
}

TEST(ShellProtocol, KeepsRealOutputThatLooksLikeFramingText) {
  const std::string output =
      "__WRENLY_EXIT__0\r\n"
      "__WRENLY_EXIT__0123456789abcdef1\r\n"
      "__WRENLY_CWD__/etc\r\n"
      "printf '%s\\n' hello\r\n"
      "make 2>/dev/null || true\r\n"
      "__wrenly_ec=5\r\n"
      "  indented";
  // Status 3 and "/real" differ from all the look-alike values in the output, so taking one of
  // those by mistake would show.
  auto parsed = sp::parse_run_output(run_buffer(output, "3", "/real"), kNonce);
  EXPECT_EQ(parsed.stdout_text,
            "__WRENLY_EXIT__0\n__WRENLY_EXIT__0123456789abcdef1\n__WRENLY_CWD__/etc\nprintf '%s\\n' hello\n"
            "make 2>/dev/null || true\n__wrenly_ec=5\n  indented");
  EXPECT_EQ(parsed.exit_code, 3);
  EXPECT_EQ(parsed.cwd, "/real");
}

TEST(ShellProtocol, CleansTheOutput) {
  struct Case {
    std::string output;
    std::string expected;
  };
  // The \x1b before "7" and "8" is a literal of its own because a hex escape takes in all hex
  // digits that follow it.
  const Case cases[] = {
      {"\x1b[31mred\x1b[0m\r\nplain", "red\nplain"},
      {"a\r\n\r\n   \r\nb", "a\nb"},          // blank lines go
      {"tail\x1b", "tail"},                    // a lone ESC at the end
      {"x\x1b[12;3", "x"},                     // an unfinished sequence runs to the end
      {"\x1b" "7saved\x1b" "8", "saved"},       // ESC and one character
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"echo '" + std::string(kNonce) + "'", ""},  // a line with the nonce is framing, not output
  };
  for (const auto& c : cases)
    EXPECT_EQ(sp::parse_run_output(run_buffer(c.output), kNonce).stdout_text, c.expected) << c.output;
}

TEST(ShellProtocol, ReadsTheExitStatusStrictly) {
  struct Case {
    std::string value;
    std::optional<std::int32_t> status;
  };
  // Digits are read up to the first other character, so "12abc" gives 12, but a minus after the
  // digits spoils the value. 2147483648 is one above INT32_MAX and gives nullopt instead of
  // wrapping.
  const Case cases[] = {
      {"0", 0},        {"1", 1},      {"130", 130},     {"-1", -1},
      {"12abc", 12},   {"-2147483648", INT32_MIN},      {"2147483647", INT32_MAX},
      {"2147483648", std::nullopt},   {"5-", std::nullopt}, {"-", std::nullopt},
      {"--5", std::nullopt},          {"", std::nullopt},   {"x1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sp::parse_exit_status(c.value), c.status) << c.value;
    EXPECT_EQ(sp::parse_run_output(run_buffer("out", c.value), kNonce).exit_code, c.status) << c.value;
  }
}

TEST(ShellProtocol, TakesTheWorkingDirectoryOnlyWhenAbsolute) {
  struct Case {
    std::string value;
    std::optional<std::string> cwd;
  };
  // Blanks at the ends are trimmed and inner ones kept; a drive-letter path counts as absolute.
  const Case cases[] = {
      {"/home/u", "/home/u"}, {"  /x y  ", "/x y"}, {"C:\\Users", "C:\\Users"},
      {"relative", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sp::parse_run_output(run_buffer("o", "0", c.value), kNonce).cwd, c.cwd) << c.value;
}

TEST(ShellProtocol, UsesTheFirstStartAndTheLastExitOfTheRun) {
  // Another run's leftovers come before this run's start line; an exit line without its run's
  // start (cut off) still ends the text.
  std::string leftovers = "late output\r\n" + marker(sp::kExitMarker, "0", "0123456789abcdef");
  // The leftover exit line has another nonce and status 0; the expected 1 shows that it was not
  // taken.
  auto parsed = sp::parse_run_output(leftovers + run_buffer("fresh", "1"), kNonce);
  EXPECT_EQ(parsed.stdout_text, "fresh");
  EXPECT_EQ(parsed.exit_code, 1);

  // Without an exit line the text runs to the end of the buffer, and the status stays empty
  // instead of reading as 0.
  auto no_exit = sp::parse_run_output("\r\n" + marker(sp::kStartMarker) + "partial\r\nmore", kNonce);
  EXPECT_EQ(no_exit.stdout_text, "partial\nmore");
  EXPECT_EQ(no_exit.exit_code, std::nullopt);
  EXPECT_EQ(no_exit.cwd, std::nullopt);

  auto no_start = sp::parse_run_output("before\r\n" + marker(sp::kExitMarker, "2"), kNonce);
  EXPECT_EQ(no_start.stdout_text, "before");
  EXPECT_EQ(no_start.exit_code, 2);
}
