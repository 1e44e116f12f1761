/*
 * Checks version parsing and ordering, the static configuration that build_context puts together,
 * the built-in window icon and the choice of resource folder. build_context yields either a
 * context or an error text, so tests assert success before they read from it. Expected settings
 * are mostly written out as literals, so changing one in the configuration means changing it here
 * too. The version helpers at the top also serve the context tests, where the package version is
 * compared by precedence.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

#include "config/build_settings.hpp"
#include "fake_app.hpp"

namespace wrenly::config {
namespace {

namespace fs = std::filesystem;

// Uses EXPECT because GoogleTest's ASSERT macros need a function returning void. On failure it
// records the error and hands back a default version, so the calling test can go on without
// reading an empty result.
SemVer must_parse(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed.value_or(SemVer{});
}

TEST(SemVer, ParsesAllParts) {
  const SemVer v = must_parse("0.2.0-1");
  EXPECT_EQ(v.major, 0u);
  EXPECT_EQ(v.minor, 2u);
  EXPECT_EQ(v.patch, 0u);
  // Pre-release identifiers stay strings even when they are numeric.
  EXPECT_EQ(v.pre, std::vector<std::string>{"1"});
  EXPECT_EQ(v.build, "");

  // Only the first hyphen opens the pre-release part; the one in "1-x" belongs to its identifier.
  // "0a" may start with a zero because it is not purely numeric, and build metadata may do so even
  // when it is, as in "007".
  const SemVer w = must_parse("10.20.30-alpha.1-x.0a+build.007");
  EXPECT_EQ(w.major, 10u);
  EXPECT_EQ(w.pre, (std::vector<std::string>{"alpha", "1-x", "0a"}));
  EXPECT_EQ(w.build, "build.007");

  // This is the largest value that 64 bits hold. One more is refused in the rejection test.
  EXPECT_EQ(must_parse("18446744073709551615.0.0").major, 18446744073709551615ull);
}

TEST(SemVer, RejectsAnythingOutsideTheGrammar) {
  // The list covers missing or extra parts, leading zeros in numeric identifiers, empty
  // identifiers, characters outside the grammar, surrounding spaces and a number one past the
  // 64-bit range. None of them may be repaired silently.
  for (const char* text :
       {"0.2", "0.2.0.1", "", "01.2.3", "1.02.3", "1.2.03", "1.2.3-01", "1.2.3-", "1.2.3+",
        "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a+b", "v1.2.3", " 1.2.3", "1.2.3 ", "1..3", "1.2.x",
        "-1.2.3", "18446744073709551616.0.0"}) {
    const auto parsed = parse_semver(text);
    ASSERT_FALSE(parsed.has_value()) << '"' << text << '"';
    // The message has to quote the rejected text, so that a bad version can be recognised from the
    // error alone.
    EXPECT_NE(parsed.error().find(text), std::string::npos) << parsed.error();
  }
}

// Only the sign of the result counts, or its being zero; the tests rely on no particular
// magnitude.
int compare(std::string_view a, std::string_view b) {
  return compare_semver(must_parse(a), must_parse(b));
}

TEST(SemVer, OrdersByPrecedence) {
  // Each text sorts strictly below the next.
  const std::vector<std::string> ascending = {
      "0.1.9",        "0.2.0-1",        "0.2.0",       "1.0.0-alpha", "1.0.0-alpha.1",
      "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",        "1.9.0",          "1.10.0",      "2.0.0"};
  // Each neighbouring pair is compared both ways round, so an ordering that is right in one
  // direction only still fails. Pairs such as beta.2 and beta.11, or 1.9.0 and 1.10.0, would swap
  // if numbers were compared as text.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(compare(ascending[i], ascending[i + 1]), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare(ascending[i + 1], ascending[i]), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(compare("0.2.0-1", "0.2.0-1"), 0);
  // Build metadata takes no part in precedence, so versions that differ only there compare as
  // equal.
  EXPECT_EQ(compare("1.0.0+a", "1.0.0+b"), 0);
  EXPECT_LT(compare("1.0.0-2", "1.0.0-10"), 0);
  // The long identifier does not fit in 64 bits, so numeric identifiers must be ordered without
  // converting them to an integer of that size. The next line shows that even such a number ranks
  // below a letter.
  EXPECT_LT(compare("1.0.0-9", "1.0.0-99999999999999999999999"), 0);
  EXPECT_LT(compare("1.0.0-99999999999999999999999", "1.0.0-a"), 0);
}

// EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero bytes,
// so those are cut off afterwards. For "QQ==" it returns 3, two are removed, and the single byte
// "A" remains. Malformed input gives an empty string, which the callers' size and content checks
// then catch.
std::string base64_decode(std::string_view text) {
  // Decoded data is shorter than its base64 text, so a buffer of the input's length is large
  // enough.
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  if (text.ends_with("==")) size -= 2;
  else if (text.ends_with("=")) size -= 1;
  out.resize(size);
  return out;
}

TEST(AppContext, BuildsTheStaticConfiguration) {
  // The context refers to this data instead of owning it; static storage keeps it alive for as
  // long as the test may look at it.
  static const std::array<std::uint8_t, 3> stream{1, 2, 3};
  static const std::array<host::EmbeddedAsset, 1> table{{{"/index.html", stream}}};
  auto built = build_context(table);
  ASSERT_TRUE(built.has_value()) << built.error();
  const AppContext& ctx = *built;

  EXPECT_EQ(ctx.config.product_name, "Wrenly");
  EXPECT_EQ(ctx.config.version, "0.2.0-1");
  EXPECT_EQ(ctx.config.identifier, "com.dovazorezire.wrenly");
  // The policy must be absent altogether, which is different from being present but empty.
  EXPECT_FALSE(ctx.config.security.csp.has_value());
  EXPECT_FALSE(ctx.config.security.dev_csp.has_value());
  EXPECT_EQ(ctx.config.security.asset_scope,
            (std::vector<std::string>{"$APPDATA/**", "$TEMP/**", "$HOME/**"}));
  EXPECT_EQ(ctx.config.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(ctx.config.build.frontend_dist, "../dist");
  EXPECT_EQ(ctx.config.icon_files,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));

  // The assets and the icon are handed on in place, not copied.
  EXPECT_EQ(ctx.assets.data(), table.data());
  EXPECT_EQ(ctx.assets.size(), 1u);
  EXPECT_EQ(ctx.default_icon.data(), default_window_icon().data());
  // Only the number of allowed permissions is fixed here, so adding or removing one means updating
  // this count.
  EXPECT_EQ(ctx.permissions.allowed.size(), 105u);

  const PackageInfo& pkg = ctx.package;
  EXPECT_EQ(pkg.name, "Wrenly");
  // Precedence ignores build metadata, and the pre-release part is checked separately on the next
  // line.
  EXPECT_EQ(compare_semver(pkg.version, must_parse("0.2.0-1")), 0);
  EXPECT_EQ(pkg.version.pre, std::vector<std::string>{"1"});
  EXPECT_EQ(pkg.authors, build::kMakerName);
  EXPECT_EQ(pkg.description, "Wrenly Desktop Assistant \xE2\x80\x94 alpha");
  // The size is in bytes: the dash takes three in UTF-8, so 25 before it, 3 for it and 6 after it
  // make 34.
  EXPECT_EQ(pkg.description.size(), 34u);
  EXPECT_EQ(pkg.package_name, "wrenly-desktop");
}

TEST(AppContext, MainWindowSettings) {
  auto built = build_context({});
  ASSERT_TRUE(built.has_value());
  ASSERT_EQ(built->config.windows.size(), 1u);
  const WindowConfig& w = built->config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Wrenly");
  // Both lists run in the same order: width and height, then the minimum pair, then the maximum
  // pair.
  EXPECT_EQ((std::vector<double>{w.width, w.height, w.min_width, w.min_height, w.max_width, w.max_height}),
            (std::vector<double>{600, 920, 480, 400, 1600, 1200}));
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.y.has_value());
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.always_on_top);
  // Flags that must be on are joined with &&, those that must be off with || below, so one wrong
  // flag is enough to fail its line.
  EXPECT_TRUE(w.decorations && w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.focus && w.focusable && w.shadow && w.drag_drop_enabled);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.skip_taskbar || w.transparent);
  EXPECT_FALSE(w.always_on_bottom || w.visible_on_all_workspaces || w.content_protected);
  EXPECT_FALSE(w.incognito || w.zoom_hotkeys || w.javascript_disabled);
}

TEST(AppContext, UpdaterSectionCarriesAnHttpsEndpointAndAMinisignKey) {
  auto built = build_context({});
  ASSERT_TRUE(built.has_value());
  const UpdaterConfig& u = built->config.updater;
  EXPECT_TRUE(u.active);
  EXPECT_FALSE(u.dialog);
  ASSERT_EQ(u.endpoints.size(), 1u);
  EXPECT_TRUE(u.endpoints[0].starts_with("https://")) << u.endpoints[0];
  EXPECT_TRUE(u.endpoints[0].ends_with("/releases/latest/download/latest.json")) << u.endpoints[0];
  EXPECT_TRUE(build::kBetaManifestUrl.starts_with("https://"));
  EXPECT_TRUE(build::kBetaManifestUrl.ends_with("/releases/download/v0.1.0-alpha/latest.json"));

  // The key is wrapped twice. The setting is base64 of a whole minisign key file, and that file's
  // second line is base64 again. The test therefore decodes, splits at the first newline and
  // decodes the rest.
  ASSERT_EQ(u.pubkey.size(), 152u);
  const std::string file = base64_decode(u.pubkey);
  const std::size_t first = file.find('\n');
  ASSERT_NE(first, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
  const std::string key_line = file.substr(first + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  // The newline is removed first because it is not part of the base64 text. The 42 bytes expected
  // below are 14 groups of three, so the line holds 56 characters and no padding.
  const std::string key = base64_decode(key_line.substr(0, key_line.size() - 1));
  ASSERT_EQ(key.size(), 42u);  // "Ed", 8-byte key id, 32-byte Ed25519 key
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(AppContext, UnparsableTextsStopTheBuild) {
  // Designated initializers replace a single text and leave the others at their defaults, so the
  // failure can only come from that one.
  auto short_version = build_context({}, ContextTexts{.version = "0.2"});
  ASSERT_FALSE(short_version.has_value());
  EXPECT_NE(short_version.error().find("0.2"), std::string::npos) << short_version.error();

  auto bad_url = build_context({}, ContextTexts{.dev_url = "not a url"});
  ASSERT_FALSE(bad_url.has_value());
  EXPECT_NE(bad_url.error().find("not a url"), std::string::npos) << bad_url.error();
}

TEST(DefaultIcon, IsAPictureWithTransparentCorners) {
  const auto icon = default_window_icon();
  // 32 by 32 pixels at four bytes each make 4096.
  ASSERT_EQ(icon.size(), 4096u);
  int opaque = 0;
  // Alpha is the fourth byte of each pixel, so the loop starts at 3 and steps by 4, counting fully
  // opaque pixels.
  for (std::size_t i = 3; i < icon.size(); i += 4) opaque += icon[i] == 255;
  EXPECT_GT(opaque, 100);
  // The pixel indexes are 0, 31, 992 and 1023, the ends of the first and last rows. For the last
  // one, 1023 * 4 + 3 = 4095, the final byte of the icon.
  for (std::size_t corner : {0u, 31u, 31u * 32u, 32u * 32u - 1u}) EXPECT_EQ(icon[corner * 4 + 3], 0);
}

TEST(ResourceDir, PrefersTheFolderBesideTheExecutable) {
  testing::TempDir installed;
  fs::create_directories(installed.path() / "bin");
  fs::create_directories(installed.path() / "lib/Wrenly");
  testing::TempDir bare;
  fs::create_directories(bare.path() / "bin");

  struct Case {
    fs::path exe_dir;
    // A null pointer stands for an unset APPDIR, as getenv would report it.
    const char* appdir;
    fs::path expected;
  };
  // An existing lib/Wrenly next to bin wins even when APPDIR is set. Without it APPDIR is used,
  // and an unset or empty APPDIR leads to /usr/lib. The "bin/" row matters because parent_path()
  // of a path with a trailing slash only drops the slash, which would put the search one level too
  // deep.
  const std::vector<Case> cases = {
      {installed.path() / "bin", nullptr, installed.path() / "lib/Wrenly"},
      {installed.path() / "bin/", nullptr, installed.path() / "lib/Wrenly"},
      {installed.path() / "bin", "/appimage", installed.path() / "lib/Wrenly"},
      {bare.path() / "bin", "/appimage", "/appimage/usr/lib/Wrenly"},
      {bare.path() / "bin", nullptr, "/usr/lib/Wrenly"},
      {bare.path() / "bin", "", "/usr/lib/Wrenly"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resource_dir_for(c.exe_dir, c.appdir, "Wrenly"), c.expected)
        << c.exe_dir << " APPDIR=" << (c.appdir ? c.appdir : "(unset)");
  }
}

}  // namespace
}  // namespace wrenly::config
