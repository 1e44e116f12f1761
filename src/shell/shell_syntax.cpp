/*
 * Judges a text by a chain of refusals: whatever passes them all counts as a command. The tests go
 * from size and control characters through known phrases to word patterns, and end with the
 * characters of the first word. No shell grammar is parsed, and nothing checks that the program
 * exists. The tables are constant, so calls do not affect each other.
 */
#include "shell/shell_syntax.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "support/unicode.hpp"

namespace wrenly::shell_syntax {
namespace {

namespace unicode = support::unicode;

// Phrases of requests and explanations, and the stem of the run markers.
constexpr std::array<std::string_view, 20> kRefused = {
    "try to",      "install it again", "please",     "could you",        "would you",
    "let me",      "make sure",        "check if",   "is installed",     "are installed",
    "not installed", "run the",        "you can",    "you should",       "want to",
    "need to",     "whether",          "installed or not", "homebrew is", "__wrenly",
};
constexpr std::array<std::string_view, 12> kRequestWords = {
    "try", "see", "find", "tell", "help", "make", "could", "would", "check", "please", "verify", "ensure",
};
constexpr std::array<std::string_view, 9> kLinkingWords = {
    "to", "if", "it", "me", "the", "out", "that", "sure", "whether",
};
constexpr std::string_view kShellChars = "$&;<=>\\`|/-";
constexpr std::string_view kFirstWordExtra = "$-./@\\_~";

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_control(char c) {
  // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they would
  // compare as below 0x20.
  auto b = static_cast<unsigned char>(c);
  return (b < 0x20 && c != '\t' && c != '\n' && c != '\r') || b == 0x7F;
}


template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool letters_only(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), is_ascii_alpha);
}

}  // namespace

bool looks_like_shell_command(std::string_view text) {
  std::string_view trimmed = unicode::trim(text);
  if (trimmed.empty() || trimmed.size() > kMaxCommandBytes) return false;
  if (std::any_of(trimmed.begin(), trimmed.end(), is_control)) return false;

  // The phrases are stored in lower case, so the text is folded before the search; a phrase
  // matches at any position.
  std::string lower = unicode::to_lower(trimmed);
  for (std::string_view phrase : kRefused)
    if (lower.find(phrase) != std::string::npos) return false;

  auto words = unicode::split_white_space(trimmed);
  if (words.empty()) return false;
  if (words.size() >= 2) {
    if (listed(kRequestWords, support::unicode::ascii_lower(words[0])) && listed(kLinkingWords, support::unicode::ascii_lower(words[1])))
      return false;
    // Four or more purely alphabetic words with no shell character read as a sentence: "list files
    // in folder" is refused, while "grep -rn main src lib bin" passes because of its dash.
    if (words.size() >= 4 && trimmed.find_first_of(kShellChars) == std::string_view::npos &&
        std::count_if(words.begin(), words.end(), letters_only) >= 4)
      return false;
  }

  // The first word has to look like a program name or path: "./build.sh" fits, "what's" fails on
  // its apostrophe.
  std::string_view first = words[0];
  if (first.empty() || first.size() > kMaxFirstWordBytes) return false;
  return std::all_of(first.begin(), first.end(), [](char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || kFirstWordExtra.find(c) != std::string_view::npos;
  });
}

bool validate_shell_command(std::string_view text) {
  return looks_like_shell_command(unicode::trim(text));
}

}  // namespace wrenly::shell_syntax
