/*
 * Checks the .env support at three levels: parsing text, finding a file in a folder or its
 * parents, and loading a file into the process environment. Parsing stops at the first malformed
 * line and reports its number, and the loading test relies on the same rule. The file tests work
 * in temporary folders with variable names of their own.
 */
#include "support/dotenv.hpp"

#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "scoped_env.hpp"
#include "test_files.hpp"

namespace dotenv = wrenly::support::dotenv;
using wrenly::testing::ScopedEnv;
using wrenly::testing::spit;
using wrenly::testing::TempDir;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs_of(const dotenv::Parsed& p) {
  Pairs out;
  for (const auto& e : p.entries) out.emplace_back(e.name, e.value);
  return out;
}

// bad_line counts from 1 and is empty when the whole text parsed.
struct ParseCase {
  std::string text;
  Pairs entries;
  std::optional<std::size_t> bad_line;
};

// A # opens a comment only after white space, so a#b stays whole and D=#literal keeps its text,
// while "C= #only comment" gives an empty value. Single quotes keep everything as written; double
// quotes resolve known escapes and leave an unknown one such as \x with its backslash.
TEST(Dotenv, ParsesTheCommonForms) {
  const std::vector<ParseCase> cases = {
      {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}, {}},
      {"# comment\n\n   \nA=1\n  # indented comment\n", {{"A", "1"}}, {}},
      {"export A=1\nexport\tB=2\n", {{"A", "1"}, {"B", "2"}}, {}},
      {"export=1\n", {{"export", "1"}}, {}},
      {"A = spaced  \n", {{"A", "spaced"}}, {}},
      {"A=value # comment\nB=a#b\nC= #only comment\nD=#literal\n",
       {{"A", "value"}, {"B", "a#b"}, {"C", ""}, {"D", "#literal"}}, {}},
      {"A=\nB=''\nC=\"\"\n", {{"A", ""}, {"B", ""}, {"C", ""}}, {}},
      {"A='single $HOME \\n kept' # c\n", {{"A", "single $HOME \\n kept"}}, {}},
      {"A=\"tab\\tnl\\nq\\\" bs\\\\ dollar\\$ other\\x\"\n", {{"A", "tab\tnl\nq\" bs\\ dollar$ other\\x"}}, {}},
      {"A=\"line one\nline two\"\nB=3\n", {{"A", "line one\nline two"}, {"B", "3"}}, {}},
      {"A='multi\nline'\n", {{"A", "multi\nline"}}, {}},
      {"A=1\r\nB=\"2\"\r\n", {{"A", "1"}, {"B", "2"}}, {}},
      {"\xEF\xBB\xBF" "A=bom\n", {{"A", "bom"}}, {}},
      {"A=1", {{"A", "1"}}, {}},
      {"A.B_c9=dotted\n", {{"A.B_c9", "dotted"}}, {}},
      {"A=unterminated $VAR ${VAR}\n", {{"A", "unterminated $VAR ${VAR}"}}, {}},
      {"A=caf\xC3\xA9\n", {{"A", "caf\xC3\xA9"}}, {}},
      // A malformed line ends the file; what came before stays.
      {"A=1\nnot a pair\nB=2\n", {{"A", "1"}}, 2},
      {"A=1\nB\nC=3\n", {{"A", "1"}}, 2},
      {"9A=1\n", {}, 1},
      {"A-B=1\n", {}, 1},
      {"A=1\nB=\"open\nC=3\n", {{"A", "1"}}, 2},
      {"A='open\n", {}, 1},
      {"A=\"x\" trailing\nB=2\n", {}, 1},
      {"A='x'y\n", {}, 1},
      {"A=1\nB=\xFF\xFE\nC=3\n", {{"A", "1"}}, 2},
      {"A=\"line one\nline two\"\nbad\n", {{"A", "line one\nline two"}}, 3},
  };
  for (const auto& c : cases) {
    auto parsed = dotenv::parse(c.text);
    EXPECT_EQ(pairs_of(parsed), c.entries) << c.text;
    EXPECT_EQ(parsed.bad_line, c.bad_line) << c.text;
  }
}

TEST(Dotenv, FindUpwardTakesTheNearestRegularFile) {
  TempDir t;
  auto a = t.path() / "a", b = a / "b", c = b / "c";
  std::filesystem::create_directories(c);
  EXPECT_FALSE(dotenv::find_upward(c, ".wrenly-test-env"));

  spit(a / ".wrenly-test-env", "A=1\n");
  EXPECT_EQ(dotenv::find_upward(c, ".wrenly-test-env"), a / ".wrenly-test-env");

  // A folder of that name is passed over; a link to a file counts.
  std::filesystem::create_directory(c / ".wrenly-test-env");
  EXPECT_EQ(dotenv::find_upward(c, ".wrenly-test-env"), a / ".wrenly-test-env");
  std::filesystem::create_symlink(a / ".wrenly-test-env", b / ".wrenly-test-env");
  // The nearer link wins over the file in a, and the result is the path of the link, not of its
  // target.
  EXPECT_EQ(dotenv::find_upward(c, ".wrenly-test-env"), b / ".wrenly-test-env");
}

// A variable already set keeps its value unless that value is invalid UTF-8, which counts as
// unset. The same rule makes the first of two equal names win, since the first has set the
// variable by the time the second is reached.
TEST(Dotenv, LoadFileNeverOverridesAValidValue) {
  ScopedEnv env({"WRENLY_DOTENV_SET", "WRENLY_DOTENV_NEW", "WRENLY_DOTENV_BAD_UTF8", "WRENLY_DOTENV_TWICE",
                 "WRENLY_DOTENV_AFTER"});
  env.clear_all();
  env.set("WRENLY_DOTENV_SET", "real");
  env.set("WRENLY_DOTENV_BAD_UTF8", "\xFF");
  TempDir t;
  spit(t.path() / ".env",
        "WRENLY_DOTENV_SET=file\nWRENLY_DOTENV_NEW=new\nWRENLY_DOTENV_BAD_UTF8=fixed\n"
        "WRENLY_DOTENV_TWICE=first\nWRENLY_DOTENV_TWICE=second\n=broken\nWRENLY_DOTENV_AFTER=x\n");
  // True although the line "=broken" cuts the file short, so the result tells that a file was
  // read, not that all of it parsed; the variable after that line stays unset.
  EXPECT_TRUE(dotenv::load_file(t.path() / ".env"));
  EXPECT_STREQ(std::getenv("WRENLY_DOTENV_SET"), "real");
  EXPECT_STREQ(std::getenv("WRENLY_DOTENV_NEW"), "new");
  EXPECT_STREQ(std::getenv("WRENLY_DOTENV_BAD_UTF8"), "fixed");
  EXPECT_STREQ(std::getenv("WRENLY_DOTENV_TWICE"), "first");
  EXPECT_EQ(std::getenv("WRENLY_DOTENV_AFTER"), nullptr);
  EXPECT_FALSE(dotenv::load_file(t.path() / "missing.env"));
}

}  // namespace
