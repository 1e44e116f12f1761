/*
 * Checks how a requested path becomes served bytes: it is looked up in a table of brotli streams,
 * the stream is decoded, and a mime type is chosen from content and extension. Fixture builds
 * small tables from plain text or cut-off streams for the lookup tests, while brotli_decode and
 * mime_type_for are also driven directly. The last two tests run on the table linked into the
 * build, so their outcome depends on the packed page files.
 */
#include "host/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace wrenly::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// BrotliEncoderCompress reads the buffer's capacity from size and writes the stream's length back
// to it, so out is trimmed afterwards. Without the trim, leftover zeros would follow the stream,
// and the decode test expects trailing bytes to be rejected.
Bytes compress(std::string_view plain) {
  Bytes out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                                        BROTLI_MODE_GENERIC, plain.size(),
                                        reinterpret_cast<const std::uint8_t*>(plain.data()),
                                        &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// An in-memory table: plain contents are compressed once; a key mapped to raw bytes holds a
// stream that is not valid brotli.
class Fixture {
 public:
  void add(std::string path, std::string_view plain) { streams_[std::move(path)] = compress(plain); }
  // Half a stream stops before its end marker, so decoding cannot finish and the entry counts as
  // absent although its path is in the table.
  void add_corrupt(std::string path) {
    Bytes stream = compress("<!doctype html><p>never served</p>");
    stream.resize(stream.size() / 2);  // truncated
    streams_[std::move(path)] = std::move(stream);
  }
  // Rebuilds entries_ from the map, whose key order gives the path order that the built table is
  // also checked for. A path added later appears only after another call.
  AssetTable table() {
    entries_.clear();
    for (const auto& [path, stream] : streams_) entries_.push_back({path, stream});  // map: sorted
    return entries_;
  }

 private:
  std::map<std::string, Bytes> streams_;
  std::vector<EmbeddedAsset> entries_;
};

constexpr std::string_view kIndex =
    "<!doctype html>\n<html lang=\"en\"><head><title>Wrenly</title></head>"
    "<body><div id=\"root\"></div></body></html>\n";
constexpr std::string_view kScript = "export const answer = 42;\n";
constexpr std::string_view kStyle = ":root { --bg-base: #101014; }\n";
// Starts like HTML, so only the extension rule keeps it an image.
constexpr std::string_view kLogo = "<!-- logo --><svg xmlns=\"http://www.w3.org/2000/svg\"/>";
constexpr std::string_view kGuide = "<!doctype html><title>Guide</title>";
constexpr std::string_view kAbout = "<!doctype html><title>About</title>";
constexpr std::string_view kDocs = "<p>caf\xE9 au lait</p>";  // Latin-1 byte: not UTF-8
constexpr std::string_view kDocsServed = "<p>caf\xEF\xBF\xBD au lait</p>";
// Also ill-formed UTF-8, but stored under ".bin": the expected body equals the input, so the
// repair made to HTML pages must not touch this type.
constexpr std::string_view kRaw = "\xFF\xFE raw";
constexpr std::string_view kRepl1 = "one replacement";
constexpr std::string_view kRepl2 = "two replacements";
constexpr std::string_view kCafe = "cafe";
constexpr std::string_view kPercent = "a literal percent sign";

class ResolveAsset : public ::testing::Test {
 protected:
  // Broken entries sit beside good ones on purpose: "/guide" with "/guide.html", and "/about.html"
  // with "/about/index.html". Each pair checks that a failed decode moves on to a later candidate.
  void SetUp() override {
    fixture_.add("/index.html", kIndex);
    fixture_.add("/assets/app-1.js", kScript);
    fixture_.add("/assets/app-1.css", kStyle);
    fixture_.add("/logo.svg", kLogo);
    fixture_.add_corrupt("/guide");
    fixture_.add("/guide.html", kGuide);
    fixture_.add_corrupt("/about.html");
    fixture_.add("/about/index.html", kAbout);
    fixture_.add("/docs/index.html", kDocs);
    fixture_.add("/raw.bin", kRaw);
    fixture_.add("/\xEF\xBF\xBD.txt", kRepl1);
    fixture_.add("/\xEF\xBF\xBD\xEF\xBF\xBD.txt", kRepl2);
    fixture_.add("/caf\xC3\xA9.txt", kCafe);
    fixture_.add("/100%.txt", kPercent);
  }
  Fixture fixture_;
};

TEST_F(ResolveAsset, FollowsTheLookupOrderAndTypesByTheRequestedPath) {
  struct Case {
    std::string request;
    std::string key;
    std::string mime;
    std::string_view body;
  };
  // A request can match an entry exactly, with ".html" added, or as a folder's index.html; the
  // start page answers when none of these does. In the encoded names, "%E2%82" is one unfinished
  // character and gives one U+FFFD, while neither byte of "%C0%AF" can belong to a valid
  // character, so it gives two.
  const Case cases[] = {
      {"/", "/index.html", "text/html", kIndex},
      {"", "/index.html", "text/html", kIndex},
      {"/settings", "/index.html", "text/html", kIndex},
      {"/settings/", "/index.html", "text/html", kIndex},
      {"/index", "/index.html", "text/html", kIndex},
      {"/index%2Ehtml", "/index.html", "text/html", kIndex},
      // The start page is recognised as HTML before the extension is consulted.
      {"/assets/missing.js", "/index.html", "text/html", kIndex},
      {"/assets/missing.css", "/index.html", "text/html", kIndex},
      {"/assets/app-1.js", "/assets/app-1.js", "text/javascript", kScript},
      {"/assets/app-1.css", "/assets/app-1.css", "text/css", kStyle},
      {"/logo.svg", "/logo.svg", "image/svg+xml", kLogo},
      {"/logo.svg/", "/logo.svg", "image/svg+xml", kLogo},
      // A stream that fails to decode is absent at its step; the next step serves.
      {"/guide", "/guide.html", "text/html", kGuide},
      {"/about", "/about/index.html", "text/html", kAbout},
      // Folders give their index; an ".html" key is served as UTF-8 text.
      {"/docs/", "/docs/index.html", "text/html", kDocsServed},
      {"/docs", "/docs/index.html", "text/html", kDocsServed},
      {"/raw.bin", "/raw.bin", "application/octet-stream", kRaw},
      // Only one leading slash is dropped.
      {"//assets/app-1.js", "/index.html", "text/html", kIndex},
      // Percent-decoding, then ill-formed UTF-8 parts become U+FFFD.
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt", "text/plain", kCafe},
      {"/%FF.txt", "/\xEF\xBF\xBD.txt", "text/plain", kRepl1},
      {"/%E2%82.txt", "/\xEF\xBF\xBD.txt", "text/plain", kRepl1},
      {"/%C0%AF.txt", "/\xEF\xBF\xBD\xEF\xBF\xBD.txt", "text/plain", kRepl2},
      {"/%zz", "/index.html", "text/html", kIndex},
      {"/100%.txt", "/100%.txt", "text/plain", kPercent},
      {"/100%25.txt", "/100%.txt", "text/plain", kPercent},
      {"/%", "/index.html", "text/html", kIndex},
  };
  const AssetTable table = fixture_.table();
  for (const auto& c : cases) {
    SCOPED_TRACE("request \"" + c.request + "\"");
    const auto resolved = resolve_asset(c.request, table);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->key, c.key);
    EXPECT_EQ(resolved->mime, c.mime);
    EXPECT_EQ(text_of(resolved->bytes), c.body);
  }
}

// A start page that cannot be decoded counts the same as a missing one, and no further fallback
// exists behind it.
TEST(ResolveAssetWithoutStartPage, FailsOnlyWhenTheStartPageCannotBeServed) {
  Fixture fixture;
  fixture.add("/assets/app-1.js", kScript);
  fixture.add_corrupt("/index.html");
  const AssetTable table = fixture.table();
  EXPECT_FALSE(resolve_asset("/", table).has_value());
  EXPECT_FALSE(resolve_asset("/assets/missing.js", table).has_value());
  // A direct hit does not reach the fallback, so the script is served although the start page is
  // broken.
  const auto script = resolve_asset("/assets/app-1.js", table);
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->mime, "text/javascript");
  EXPECT_FALSE(resolve_asset("/", AssetTable{}).has_value());
}

TEST(BrotliDecode, RoundTripsAcrossManyChunksAndRejectsDamagedStreams) {
  // The fixed seed gives the same text on each run. Seven equally likely letters carry about 2.8
  // bits each, so 60,000 of them need roughly 21,000 bytes, well above the 12,288 asserted below.
  std::mt19937 rng(7);
  std::string plain;
  for (int i = 0; i < 60000; ++i) plain += static_cast<char>('a' + rng() % 7);
  plain += std::string(100000, 'x');  // decodes to far more than one output chunk per input chunk
  const Bytes stream = compress(plain);
  ASSERT_GT(stream.size(), 3u * 4096u);

  const auto decoded = brotli_decode(stream);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(text_of(*decoded), plain);

  // Empty text still has a stream of its own, so the result is present but empty; an input of zero
  // bytes, tried further down, is rejected instead.
  const auto empty = brotli_decode(compress(""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // The first two damaged copies test the stream's end: it must be reached, and nothing may follow
  // it, not even a single zero byte.
  Bytes truncated(stream.begin(), stream.end() - 1);
  Bytes trailing = stream;
  trailing.push_back(0);
  Bytes flipped = stream;
  flipped[flipped.size() / 2] ^= 0xff;
  const Bytes nothing;
  const Bytes garbage = bytes_of("this is not brotli at all");
  for (const Bytes* bad : std::initializer_list<const Bytes*>{&truncated, &trailing, &nothing, &garbage}) {
    EXPECT_FALSE(brotli_decode(*bad).has_value());
  }
  // A flipped byte must never yield the original content.
  const auto damaged = brotli_decode(flipped);
  // Brotli carries no checksum, so a flipped byte may still decode to some other text; demanding a
  // failure here would be too strict.
  EXPECT_TRUE(!damaged.has_value() || text_of(*damaged) != plain);
}

TEST(MimeTypeFor, SniffsSignaturesBeforeTheExtensionButNeverForSvg) {
  struct Case {
    std::string_view path;
    std::string_view content;
    std::string_view mime;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps literals with embedded zero bytes whole; without it the wasm signature,
  // which starts with a zero, would become empty. Writing "\x00" and "asm" as two literals keeps
  // the hex escape from swallowing the "a". An unknown extension, or none, is expected to give
  // text/html.
  const Case cases[] = {
      {"x.svg", "<html><body>", "image/svg+xml"},
      {"x.js", " \t\r\n<!DOCTYPE HTML>", "text/html"},
      {"x.js", "<SCRIPT>", "text/html"},
      {"x.css", "<a href=x>", "text/html"},
      {"x.js", "<p>", "text/html"},
      {"x.js", "<!-- x -->", "text/html"},
      {"x.js", "<abbr>", "text/javascript"},   // a tag signature must end in space or ">"
      {"x.js", "<html", "text/javascript"},    // nothing after the signature
      {"x.js", "\x89PNG\r\n\x1a\n...."sv, "image/png"},
      {"x", "\xff\xd8\xff\xe0"sv, "image/jpeg"},
      {"x.css", "GIF89a", "image/gif"},
      {"x", "RIFF\x10\x00\x00\x00WEBPVP8 "sv, "image/webp"},
      {"x.txt", "%PDF-1.7", "application/pdf"},
      {"x.js", "\x00" "asm\x01\x00\x00\x00"sv, "application/wasm"},
      // Plain-text markers never decide the type.
      {"x.json", "\xef\xbb\xbf{}", "application/json"},
      {"x.mjs", "export {}", "text/javascript"},
      {"x.less", "a{}", "text/css"},
      {"x.jsonld", "{}", "application/ld+json"},
      {"x.ico", "", "image/vnd.microsoft.icon"},
      {"dir.v2/x.mp4", "", "video/mp4"},
      {"x.woff3", "", "text/html"},
      {"settings", "plain words", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " / " + std::string(c.content));
    const Bytes content = bytes_of(c.content);
    EXPECT_EQ(mime_type_for(c.path, content), c.mime);
  }
}

// The table the build packed from the page folder.
TEST(EmbeddedAssets, EveryEntryDecodesAndServesUnderItsOwnPath) {
  const AssetTable table = embedded_assets();
  ASSERT_FALSE(table.empty());
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  // The sort check lets equal paths pass, so duplicates are looked for separately; comparing
  // neighbours is enough because sorting puts equal paths side by side.
  EXPECT_TRUE(std::adjacent_find(table.begin(), table.end(), [](const auto& a, const auto& b) {
                return a.path == b.path;
              }) == table.end());

  const std::map<std::string, std::string> expected_mime = {
      {".js", "text/javascript"}, {".css", "text/css"}, {".svg", "image/svg+xml"},
      {".html", "text/html"}};
  bool has_index = false;
  for (const auto& asset : table) {
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_TRUE(asset.path.starts_with('/'));
    // Decoded on its own first, because resolve_asset passes over an undecodable entry and could
    // answer with another one, hiding the cause.
    ASSERT_TRUE(brotli_decode(asset.brotli).has_value());
    has_index = has_index || asset.path == "/index.html";

    const auto resolved = resolve_asset(asset.path, table);
    ASSERT_TRUE(resolved.has_value());
    // A fallback would show up here as a different key, such as "/index.html".
    EXPECT_EQ(resolved->key, asset.path);
    // The last dot counts: "/assets/app-1.js" gives ".js". Entries without a dot, or with an
    // extension not listed above, get no type check.
    const auto dot = asset.path.rfind('.');
    if (dot != std::string_view::npos) {
      if (auto it = expected_mime.find(std::string(asset.path.substr(dot)));
          it != expected_mime.end()) {
        EXPECT_EQ(resolved->mime, it->second);
      }
    }
  }
  EXPECT_TRUE(has_index);
}

TEST(EmbeddedAssets, StartPageReferencesOnlyPackedFiles) {
  const AssetTable table = embedded_assets();
  const auto index = resolve_asset("/", table);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->key, "/index.html");
  EXPECT_EQ(index->mime, "text/html");

  // Local references (src="/…", href="/…") must name entries, or the page loads without them.
  const std::string html = text_of(index->bytes);
  // Group 1 is the whole quoted path. Its second character may not be a slash, so "//host/x.js",
  // which points to another host, is left out, and so is a bare "/". A query string would stay in
  // the path and have to match an entry too.
  const std::regex reference(R"re((?:src|href)="(/[^/"][^"]*)")re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
       it != std::sregex_iterator(); ++it) {
    const std::string path = (*it)[1].str();
    SCOPED_TRACE(path);
    const bool packed = std::any_of(table.begin(), table.end(),
                                    [&](const EmbeddedAsset& a) { return a.path == path; });
    EXPECT_TRUE(packed);
  }
}

}  // namespace
}  // namespace wrenly::host
