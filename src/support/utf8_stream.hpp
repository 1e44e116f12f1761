#pragma once
// Decodes a byte stream that arrives in pieces as UTF-8: a character split between two pieces
// is joined, each invalid sequence becomes one U+FFFD.
#include <string>
#include <string_view>

namespace wrenly::support::unicode {

class Utf8StreamDecoder {
public:
  // The text of every complete character so far; an unfinished character at the end of `bytes`
  // waits for the next piece.
  std::string push(std::string_view bytes);
  // What is still waiting, as U+FFFD (empty when nothing waits).
  std::string finish();
  std::size_t pending() const { return tail_.size(); }

private:
  std::string tail_;
};

// How many bytes at the end of `bytes` begin a character that is valid so far but unfinished.
std::size_t unfinished_tail(std::string_view bytes);

}  // namespace wrenly::support::unicode
