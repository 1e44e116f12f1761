#include "shell/shell_syntax.hpp"

#include <gtest/gtest.h>

#include <string>

using wrenly::shell_syntax::looks_like_shell_command;
using wrenly::shell_syntax::validate_shell_command;

TEST(ShellSyntax, TellsCommandLinesFromProse) {
  struct Case {
    std::string text;
    bool command;
  };
  const Case cases[] = {
      {"ls -la", true},
      {"git commit -m update the docs", true},  // "-" marks it as a command
      {"please list my documents", false},
      {"npm run the build", false},             // "run the" anywhere
      {"find out which process uses port 8080", false},
      {"check disk usage", true},
      {"echo hello world again", false},        // four letter-only words, no shell character
      {"sudo apt install curl", false},
      {"sudo apt-get install curl", true},
      {"show me the running processes now", false},
      {"./build.sh", true},
      {"~/bin/tool", true},
      {"$HOME/bin/run", true},
      {"FOO=bar make", false},                  // "=" is not allowed in the first word
      {"(cd src)", false},
      {"echo __WRENLY_START__", false},
      {"echo __Wrenly_Exit__", false},
      {"ls\npwd", true},
      {"   \t\n", false},
      {"", false},
      {"Try To ls", false},
      {"Find OUT --all", false},                // request word + linking word, case-blind
      {"Tell ME --now", false},
      {"Tell them --now", true},
      {"MAKE SURE ls", false},                  // phrases match after full lowercasing
      {"ls\xC2\x85-la", true},                  // U+0085 separates words
      {"caf\xC3\xA9 --version", false},         // a non-ASCII first word
      // Control characters other than tab, line feed and carriage return.
      {"echo a; rmx\x7f -rf dir", false},
      {std::string("ls\0 -la", 7), false},
      {"ls \x08-la", false},
      {"ls -la\x15rm -rf dir", false},
      {"ls \x1b[A", false},
      {"ls\x0b-la", false},
      {"ls\t-la\r\npwd", true},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_shell_command(c.text), c.command) << c.text;
}

TEST(ShellSyntax, EnforcesTheLengthLimits) {
  std::string at_limit = "ls " + std::string(1997, 'a');
  EXPECT_TRUE(looks_like_shell_command(at_limit));
  EXPECT_FALSE(looks_like_shell_command(at_limit + "a"));
  EXPECT_TRUE(looks_like_shell_command("  " + at_limit + "  "));  // white space is trimmed first
  EXPECT_TRUE(looks_like_shell_command(std::string(128, 'x') + " -v"));
  EXPECT_FALSE(looks_like_shell_command(std::string(129, 'x') + " -v"));
}

TEST(ShellSyntax, ValidateTrimsUnicodeWhiteSpace) {
  EXPECT_TRUE(validate_shell_command("\xE3\x80\x80ls -la\xE2\x80\x83"));  // U+3000 ... U+2003
  EXPECT_FALSE(validate_shell_command("\xE3\x80\x80"));
}
