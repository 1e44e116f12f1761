/*
 * Carries an incomplete last character from one piece to the next and converts the rest with
 * lossy_utf8. Callers push pieces in stream order and call finish once at the end, which also
 * leaves the decoder ready for another stream.
 */
#include "support/utf8_stream.hpp"

#include "support/unicode.hpp"

namespace wrenly::support::unicode {

std::size_t unfinished_tail(std::string_view bytes) {
  const std::size_t size = bytes.size();
  // An unfinished character has at most three bytes, so looking further back is pointless.
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    auto lead = static_cast<unsigned char>(bytes[size - back]);
    if (lead < 0xC0) {
      if (lead < 0x80) return 0;  // ASCII: nothing unfinished
      continue;                   // a continuation byte: look further back
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return 0;  // never a lead byte
    }
    if (back >= need) return 0;  // the character is complete (or invalid): nothing waits
    // A prefix that can no longer become valid must not wait: E2 82 returns 2, but ED A0 returns 0
    // and is replaced at once.
    for (std::size_t i = 1; i < back; ++i) {
      auto c = static_cast<unsigned char>(bytes[size - back + i]);
      unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
      if (c < l || c > h) return 0;
    }
    return back;
  }
  return 0;
}

std::string Utf8StreamDecoder::push(std::string_view bytes) {
  std::string joined;
  std::string_view input = bytes;
  if (!tail_.empty()) {
    // Works on a copy, so that `input` stays valid when tail_ is reassigned below.
    joined = tail_;
    joined.append(bytes);
    input = joined;
  }
  std::size_t keep = unfinished_tail(input);
  std::string out = lossy_utf8(input.substr(0, input.size() - keep));
  tail_.assign(input.substr(input.size() - keep));
  return out;
}

std::string Utf8StreamDecoder::finish() {
  std::string out = lossy_utf8(tail_);
  tail_.clear();
  return out;
}

}  // namespace wrenly::support::unicode
