/*
 * Serves the embedded, brotli-compressed page files by request path. resolve_asset decodes the
 * path, tries a fixed series of keys in the table, unpacks the first usable hit and picks its MIME
 * type. That type comes from the content's leading bytes where they are recognised, and from the
 * extension otherwise, with ".svg" as the exception. Lookup is a binary search, so the table must
 * be sorted by path. No state is kept between calls, and each hit is unpacked afresh.
 */
#include "host/assets.hpp"

#include "support/hex.hpp"
#include "support/unicode.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

namespace wrenly::host {
namespace {

constexpr std::size_t kChunk = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// "%XX" with two hex digits becomes that byte; a "%" not followed by two hex digits is kept.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the text: for "%4" the test 0 + 2 < 2 fails and the "%" is kept.
    // Decoding is a single pass, so "%2541" gives "%41", not "A".
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = support::hex::digit_value(in[i + 1]);
      const int lo = support::hex::digit_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}


// The length test keeps std::equal from reading past short content. The cast is needed where char
// is signed: there '\xff' is -1 and would never equal the byte 255.
bool starts_with(std::span<const std::uint8_t> content, std::string_view magic) {
  return content.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), content.begin(),
                    [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
}

bool is_html_whitespace(std::uint8_t c) {
  return c == 0x09 || c == 0x0a || c == 0x0c || c == 0x0d || c == 0x20;
}

// A markup signature after leading whitespace, compared ASCII case-insensitively; the
// signatures that name a tag must be followed by a space or ">".
std::optional<std::string> sniff_markup(std::span<const std::uint8_t> content) {
  std::size_t start = 0;
  while (start < content.size() && is_html_whitespace(content[start])) ++start;
  const std::string_view text(reinterpret_cast<const char*>(content.data()) + start,
                              content.size() - start);

  static constexpr std::string_view kHtmlTags[] = {
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1",    "<div", "<font", "<table",
      "<a",             "<style", "<title", "<b",    "<body",   "<br",    "<p",   "<!--"};
  for (std::string_view tag : kHtmlTags) {
    // The strict ">" guarantees a character after the tag to inspect. That character keeps short
    // tags from matching longer ones: "<article>" fails "<a" because "r" follows, and "<br>" fails
    // "<b" but matches "<br" later.
    if (text.size() > tag.size() && support::unicode::ascii_iequals(text.substr(0, tag.size()), tag)) {
      const char next = text[tag.size()];
      if (next == ' ' || next == '>') return "text/html";
    }
  }
  if (text.starts_with("<?xml")) return "text/xml";
  return std::nullopt;
}

// Binary signatures at the very start of the content. Plain-text markers (byte-order marks)
// are deliberately absent: they never decide the type.
std::optional<std::string> sniff_binary(std::span<const std::uint8_t> content) {
  using namespace std::string_view_literals;
  struct Magic {
    std::string_view bytes;
    const char* mime;
  };
  // The sv suffix keeps embedded NUL bytes in the length, so the icon and font signatures are
  // compared in full. The "asm" literal is split because "\x00a" would be read as one hex escape.
  static constexpr Magic kMagic[] = {
      {"%PDF-"sv, "application/pdf"},
      {"%!PS-Adobe-"sv, "application/postscript"},
      {"\x89PNG\r\n\x1a\n"sv, "image/png"},
      {"\xff\xd8\xff"sv, "image/jpeg"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
      {"\x00\x00\x02\x00"sv, "image/vnd.microsoft.icon"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      {"OTTO"sv, "font/otf"},
      {"\x00\x01\x00\x00"sv, "font/ttf"},
      {"\x00" "asm"sv, "application/wasm"},
      {"OggS\x00"sv, "application/ogg"},
      {"fLaC"sv, "audio/flac"},
      {"\x1a\x45\xdf\xa3"sv, "video/webm"},
      {"\x1f\x8b\x08"sv, "application/gzip"},
      {"PK\x03\x04"sv, "application/zip"},
      {"Rar!\x1a\x07"sv, "application/vnd.rar"},
  };
  for (const auto& magic : kMagic) {
    if (starts_with(content, magic.bytes)) return magic.mime;
  }
  // RIFF containers name their form at offset 8.
  if (starts_with(content, "RIFF") && content.size() >= 12) {
    const auto form = content.subspan(8, 4);
    if (starts_with(form, "WEBP")) return "image/webp";
    if (starts_with(form, "WAVE")) return "audio/wav";
    if (starts_with(form, "AVI ")) return "video/x-msvideo";
  }
  // ISO media: a box of type "ftyp" at offset 4.
  if (content.size() >= 12 && starts_with(content.subspan(4), "ftyp")) return "video/mp4";
  return std::nullopt;
}

std::string mime_for_extension(std::string_view path) {
  // The last dot of the whole path counts, even one in a folder name: "v1.2/readme" yields
  // "2/readme", which matches no entry and ends in the text/html default.
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view ext = path.substr(dot + 1);
  struct Entry {
    std::string_view ext;
    const char* mime;
  };
  static constexpr Entry kTypes[] = {
      {"js", "text/javascript"},      {"mjs", "text/javascript"},
      {"css", "text/css"},            {"less", "text/css"},
      {"sass", "text/css"},           {"styl", "text/css"},
      {"html", "text/html"},          {"svg", "image/svg+xml"},
      {"json", "application/json"},   {"jsonld", "application/ld+json"},
      {"csv", "text/csv"},            {"txt", "text/plain"},
      {"ico", "image/vnd.microsoft.icon"}, {"rtf", "application/rtf"},
      {"mp4", "video/mp4"},           {"bin", "application/octet-stream"},
  };
  for (const auto& entry : kTypes) {
    if (support::unicode::ascii_iequals(ext, entry.ext)) return entry.mime;
  }
  return "text/html";
}

const EmbeddedAsset* find(AssetTable table, std::string_view key) {
  // lower_bound gives the first entry not less than the key, which may be a different one or the
  // end, hence the equality test after it.
  const auto it = std::lower_bound(
      table.begin(), table.end(), key,
      [](const EmbeddedAsset& asset, std::string_view k) { return asset.path < k; });
  return (it != table.end() && it->path == key) ? &*it : nullptr;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(stream.size() * 4);  // typical ratio for text; spares most regrowth copies
  std::array<std::uint8_t, kChunk> out_buf;
  // The input is fed straight from the table in slices of at most one chunk; nothing is copied.
  std::size_t fed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = stream.data();
  // Each round refills the input only when the last slice is used up, then drains at most one
  // chunk of output. A stream of 10000 bytes is fed as 4096, 4096 and 1808. When the decoder wants
  // more output space, the unread input carries over to the next round.
  for (;;) {
    if (avail_in == 0 && fed < stream.size()) {
      next_in = stream.data() + fed;
      avail_in = std::min(kChunk, stream.size() - fed);
      fed += avail_in;
    }
    std::size_t avail_out = out_buf.size();
    std::uint8_t* next_out = out_buf.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), out_buf.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean it is not one well-formed stream.
        if (avail_in != 0 || fed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (avail_in == 0 && fed == stream.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

std::string mime_type_for(std::string_view requested_path, std::span<const std::uint8_t> content) {
  // SVG must be settled before sniffing: a file that opens with "<?xml" would otherwise be
  // reported as text/xml.
  if (const auto dot = requested_path.rfind('.');
      dot != std::string_view::npos && support::unicode::ascii_iequals(requested_path.substr(dot), ".svg")) {
    return "image/svg+xml";
  }
  // Content outranks the extension, so a file named "x.txt" that starts with "GIF89a" is served as
  // image/gif.
  if (auto mime = sniff_markup(content)) return *mime;
  if (auto mime = sniff_binary(content)) return *mime;
  return mime_for_extension(requested_path);
}

std::optional<ResolvedAsset> resolve_asset(std::string_view raw_path, AssetTable table) {
  // One trailing slash goes before decoding, so an encoded "%2F" at the end is not stripped here.
  // A bare "/" becomes empty and then "index.html".
  if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
  std::string path = support::unicode::lossy_utf8(percent_decode(raw_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // The order sets the priority: "docs/" tries "/docs", "/docs.html", "/docs/index.html" and then
  // "/index.html". Because of that last key, an unknown path receives the start page instead of a
  // miss, which suits pages that do their own routing.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates) {
    const EmbeddedAsset* asset = find(table, key);
    if (!asset) continue;
    auto bytes = brotli_decode(asset->brotli);
    // An entry that does not unpack is passed over like a missing one; nullopt results only when
    // all four keys fail.
    if (!bytes) continue;

    ResolvedAsset resolved;
    resolved.key = key;
    // The type is judged by the requested path, not the key that was found. If "gone.js" falls
    // back to a page starting with "<!doctype html>", sniffing still gives text/html.
    resolved.mime = mime_type_for(path, *bytes);
    if (key.ends_with(".html")) {
      const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      // Only keys ending in ".html" are repaired to valid UTF-8; other assets may be binary, and
      // replacing bytes would corrupt them.
      if (!support::unicode::is_valid_utf8(raw)) {
        const std::string text = support::unicode::lossy_utf8(raw);
        bytes->assign(text.begin(), text.end());
      }
    }
    resolved.bytes = std::move(*bytes);
    return resolved;
  }
  return std::nullopt;
}

}  // namespace wrenly::host
