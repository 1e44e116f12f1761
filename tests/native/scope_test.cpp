/*
 * Checks two matchers, one for plain text and one for paths, then the glob escaper, then an asset
 * scope working on real files. The matcher tests are mostly tables of pattern, text and verdict.
 * The scope tests build a temporary tree, hand its folders to make_asset_scope and ask allow()
 * about one path at a time. A served file comes back as its resolved path, a refused one as an
 * empty result.
 */
#include "host/scope.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fake_app.hpp"

namespace wrenly::host {
namespace {

namespace fs = std::filesystem;

struct MatchCase {
  std::string pattern;
  std::string text;
  bool expected;
};

TEST(WildcardMatch, MatchesWholeTextCaseSensitively) {
  // In "a*b*c" against "aXbYbZc" the first `*` may take "X" and the second "YbZ"; drop the final
  // "c" and no split fits, since the pattern must reach the end of the text.
  const std::vector<MatchCase> cases = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"*", "", true},
      {"ma*", "main", true},
      {"*main", "xmain", true},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"http://*", "http://a/b/c?d", true},  // `*` runs across "/"
      {"a?c", "a/c", true},                 // and so does `?`
      {"https://*", "http://x", false},
      {"mailto:*", "MAILTO:someone", false},
      {"?", "\xC3\xA9", true},   // one character, two bytes
      {"??", "\xC3\xA9", false},
      {"*?", "\xC3\xA9", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"main\\", "main\\", false},  // malformed: matches nothing
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.expected) << c.pattern << " vs " << c.text;
  }
}

TEST(WildcardMatch, ParseRejectsOnlyATrailingBackslash) {
  EXPECT_TRUE(parse_wildcard("main").has_value());
  EXPECT_TRUE(parse_wildcard("a\\*b*?").has_value());
  // Here the first backslash escapes the second, so none is left over. In the next line the single
  // backslash has nothing to escape, which makes the pattern malformed.
  EXPECT_TRUE(parse_wildcard("a\\\\").has_value());
  EXPECT_FALSE(parse_wildcard("a\\").has_value());
}

TEST(GlobMatchPath, SegmentRules) {
  // Literal segments must be equal as a whole: "u" does not accept "uv", which a plain prefix
  // comparison would let through. Case is ignored here, while wildcard_match tells "main" from
  // "Main".
  const std::vector<MatchCase> cases = {
      {"/home/u/**", "/home/u/a.png", true},
      {"/home/u/**", "/home/u/pics/deep/a.png", true},
      {"/home/u/**", "/home/uv/a.png", false},
      {"/home/u/**", "/home/a.png", false},
      // Hidden names are never matched by a wildcard, `**` included.
      {"/home/u/**", "/home/u/.bashrc", false},
      {"/home/u/**", "/home/u/.ssh/id_rsa", false},
      {"/home/u/**", "/home/u/pics/.thumbs/a.png", false},
      {"/home/u/*", "/home/u/.bashrc", false},
      {"/home/u/?bashrc", "/home/u/.bashrc", false},
      // Only literal pattern text matches them.
      {"/home/u/.*", "/home/u/.bashrc", true},
      {"/home/u/.ssh/*", "/home/u/.ssh/id_rsa", true},
      {"/home/u/.local/share/app/**", "/home/u/.local/share/app/staging/a.png", true},
      // `*` and `?` stay inside one segment.
      {"/home/u/*", "/home/u/pics/a.png", false},
      {"/home/u/*.png", "/home/u/pics/a.png", false},
      {"/home/u/a?b", "/home/u/a/b", false},
      {"/home/u/?", "/home/u/a", true},
      {"/h/?", "/h/\xC3\xA9", true},
      // ASCII letters without regard to case.
      {"/home/u/*.png", "/home/u/a.PNG", true},
      {"/HOME/U/**", "/home/u/x", true},
      {"/home/u/\xC3\x89", "/home/u/\xC3\xA9", false},  // É vs é: not ASCII
      // `**` takes zero or more whole segments.
      {"/home/u/**/*.png", "/home/u/a.png", true},
      {"/home/u/**/*.png", "/home/u/x/y/a.png", true},
      {"/home/u/**/*.png", "/home/u/x/y/a.txt", false},
      {"/home/u/**/*.png", "/home/u/.x/a.png", false},
      {"/home/u/**", "home/u/a.png", false},  // relative text
      // Escapes are literal.
      {"/home/u/\\*/**", "/home/u/*/a", true},
      {"/home/u/\\*/**", "/home/u/x/a", false},
      {"/home/u/a\\", "/home/u/a\\", false},  // malformed
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(glob_match_path(c.pattern, c.text), c.expected) << c.pattern << " vs " << c.text;
  }
}

TEST(EscapeGlob, FolderTextStaysLiteral) {
  const std::string folder = "/home/we*rd?[x]{y}\\z";
  // The suffix is joined after escaping, so `**` stays a wildcard while the folder's own
  // characters do not.
  const std::string pattern = escape_glob(folder) + "/**";
  EXPECT_TRUE(glob_match_path(pattern, folder + "/a.png"));
  // Unescaped, `*` would take "XYZ" and `?` would take "Q". The line after keeps the star and
  // changes only the `?`, so an escaper that handled only `*` is caught too.
  EXPECT_FALSE(glob_match_path(pattern, "/home/weXYZrdQ[x]{y}\\z/a.png"));
  EXPECT_FALSE(glob_match_path(pattern, "/home/we*rdQ[x]{y}\\z/a.png"));
  EXPECT_FALSE(glob_match_path(pattern, folder + "/.hidden"));
}

// An ofstream does not create folders, so the parents come first. The temporary stream closes at
// the end of its statement, so the content is written out when the function returns.
void write_file(const fs::path& path, std::string_view content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

// A home folder with visible and hidden entries, a data folder below ~/.local, a temporary
// folder and a folder outside all three.
class AssetScopeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // allow() answers with link-free paths; if the temporary folder itself were reached through a
    // link, comparisons with an unresolved root would fail.
    root_ = fs::canonical(tmp_.path());
    home_ = root_ / "home";
    appdata_ = home_ / ".local/share/com.dovazorezire.wrenly";
    temp_ = root_ / "tmp";
    outside_ = root_ / "outside";
    write_file(appdata_ / "wrenly/chat-staging/0_a.png");
    write_file(home_ / "Pictures/cat.png");
    write_file(home_ / ".bashrc");
    write_file(home_ / ".ssh/id_rsa");
    write_file(home_ / ".cache/thumb.png");
    write_file(temp_ / "scratch.txt");
    write_file(outside_ / "secret.txt");
    // The first argument is the target, the second the link. The four links lead to an outside
    // file, a visible file, a hidden file and an outside folder.
    fs::create_symlink(outside_ / "secret.txt", home_ / "Pictures/out.png");
    fs::create_symlink(home_ / "Pictures/cat.png", home_ / "link.png");
    fs::create_symlink(home_ / ".ssh/id_rsa", home_ / "key.txt");
    fs::create_directory_symlink(outside_, home_ / "elsewhere");
    scope_ = make_asset_scope({"$APPDATA/**", "$TEMP/**", "$HOME/**"}, appdata_, temp_, home_);
  }

  testing::TempDir tmp_;
  fs::path root_, home_, appdata_, temp_, outside_;
  AssetScope scope_;
};

TEST_F(AssetScopeTest, ServesFilesInsideTheFolders) {
  EXPECT_EQ(scope_.allow((appdata_ / "wrenly/chat-staging/0_a.png").string()),
            appdata_ / "wrenly/chat-staging/0_a.png");
  EXPECT_EQ(scope_.allow((home_ / "Pictures/cat.png").string()), home_ / "Pictures/cat.png");
  EXPECT_EQ(scope_.allow((temp_ / "scratch.txt").string()), temp_ / "scratch.txt");
}

TEST_F(AssetScopeTest, JudgesLinksAndDotDotByTheirTarget) {
  // A link to a visible file is served as its target.
  EXPECT_EQ(scope_.allow((home_ / "link.png").string()), home_ / "Pictures/cat.png");
  EXPECT_EQ(scope_.allow((home_ / "Pictures/../Pictures/cat.png").string()), home_ / "Pictures/cat.png");
  // Links and ".." that lead outside or into a hidden folder are refused.
  EXPECT_FALSE(scope_.allow((home_ / "Pictures/out.png").string()));
  // Here the link is a folder in the middle of the path, so checking only the last name for a link
  // would miss it.
  EXPECT_FALSE(scope_.allow((home_ / "elsewhere/secret.txt").string()));
  EXPECT_FALSE(scope_.allow((home_ / "key.txt").string()));
  EXPECT_FALSE(scope_.allow((home_ / "Pictures/../.ssh/id_rsa").string()));
}

TEST_F(AssetScopeTest, RefusesHiddenOutsideMissingAndRelative) {
  // The last row needs the explicit length 15, because a string built from the literal alone would
  // stop at its leading NUL. Code that cut the path there would see only cat.png, which is served.
  const std::vector<std::string> refused = {
      (home_ / ".bashrc").string(),
      (home_ / ".ssh/id_rsa").string(),
      (home_ / ".cache/thumb.png").string(),
      (outside_ / "secret.txt").string(),
      (home_ / "Pictures/missing.png").string(),
      (home_ / "Pictures").string(),  // a folder, not a file
      "home/Pictures/cat.png",
      "",
      (home_ / "Pictures/cat.png").string() + std::string("\0/../../.bashrc", 15),
  };
  for (const std::string& path : refused) EXPECT_FALSE(scope_.allow(path)) << path;
}

TEST(AssetScope, MetacharactersInHomeAreLiteral) {
  testing::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  // Read as a pattern, `?` would take "a" and `*` would take "-long", giving the sibling's name.
  const fs::path home = root / "h?me*[x]";
  const fs::path sibling = root / "hame-long[x]";  // matched if the folder text were a pattern
  write_file(home / "a.png");
  write_file(sibling / "b.png");
  const AssetScope scope = make_asset_scope({"$HOME/**"}, root / "data", root / "tmp", home);
  EXPECT_EQ(scope.allow((home / "a.png").string()), home / "a.png");
  EXPECT_FALSE(scope.allow((sibling / "b.png").string()));
}

TEST(AssetScope, UnknownFolderNarrowsInsteadOfWidening) {
  testing::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  write_file(root / "any.txt");
  // No home folder known: "$HOME/**" is dropped rather than becoming "/**".
  const AssetScope scope = make_asset_scope({"$APPDATA/**", "$TEMP/**", "$HOME/**"},
                                            root / "data", root / "tmp", fs::path());
  EXPECT_EQ(scope.patterns.size(), 2u);
  EXPECT_FALSE(scope.allow((root / "any.txt").string()));
  // A root folder gives the root's own pattern; a pattern without a variable stays as it is.
  const AssetScope wide = make_asset_scope({"$HOME/**", "/opt/x/*"}, root, root, "/");
  EXPECT_EQ(wide.patterns, (std::vector<std::string>{"/**", "/opt/x/*"}));
}

}  // namespace
}  // namespace wrenly::host
