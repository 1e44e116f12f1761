/*
 * Parses `.env` text in one forward pass and applies the result to the process environment.
 * Parser::run calls next_line until the text ends or a line is malformed; each successful call
 * leaves the cursor at the start of the next line. The value readers stop behind the closing quote
 * or at the line end, and the caller then consumes the rest of the line. load_file feeds a file
 * through this parser, while find_upward only locates a file and reads nothing.
 */
#include "support/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "support/unicode.hpp"

namespace wrenly::support::dotenv {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.';
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

class Parser {
public:
  explicit Parser(std::string_view text) : s_(text) {
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  Parsed run() {
    Parsed out;
    while (pos_ < s_.size()) {
      // Taken before parsing, because a quoted value may move line_ on; bad_line then names the
      // line where the entry began.
      std::size_t line = line_;
      auto entry = next_line();
      if (!entry) {
        out.bad_line = line;
        break;
      }
      if (!entry->name.empty()) out.entries.push_back(std::move(*entry));
    }
    return out;
  }

private:
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= s_.size(); }
  void skip_blanks() {
    while (!at_end() && is_blank(s_[pos_])) ++pos_;
  }
  void advance() {
    if (s_[pos_] == '\n') ++line_;
    ++pos_;
  }
  // At a line end (or the end of the text): consumes it.
  bool end_of_line() {
    if (at_end()) return true;
    // Accepted line ends are "\n", "\r\n" and a lone "\r" as the very last byte; a "\r" elsewhere
    // gives false, which makes the line malformed.
    if (s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') ++pos_;
    if (s_[pos_] == '\r' && pos_ + 1 == s_.size()) {
      ++pos_;
      return true;
    }
    if (s_[pos_] != '\n') return false;
    advance();
    return true;
  }
  void skip_to_line_end() {
    while (!at_end() && s_[pos_] != '\n') ++pos_;
  }
  // After a value: blanks, an optional comment, then the line end.
  bool finish_line() {
    skip_blanks();
    if (peek() == '#') skip_to_line_end();
    return end_of_line();
  }

  // One line (or a multi-line quoted entry). An entry with an empty name is a blank or comment
  // line; nullopt is a malformed line.
  std::optional<Entry> next_line() {
    skip_blanks();
    if (peek() == '#') skip_to_line_end();
    if (at_end() || peek() == '\n' || peek() == '\r') {
      if (!end_of_line()) return std::nullopt;
      return Entry{};
    }
    // The prefix counts only with a blank behind it, so "export=1" defines a variable named
    // export.
    if (s_.substr(pos_).starts_with("export") && pos_ + 6 < s_.size() && is_blank(s_[pos_ + 6])) {
      pos_ += 6;
      skip_blanks();
    }
    Entry e;
    if (!is_name_start(peek())) return std::nullopt;
    while (!at_end() && is_name_char(s_[pos_])) e.name.push_back(s_[pos_++]);
    skip_blanks();
    if (peek() != '=') return std::nullopt;
    ++pos_;
    // Noted before the blanks are skipped, because it decides whether a '#' right behind them
    // opens a comment.
    bool spaced = is_blank(peek());
    skip_blanks();
    std::optional<std::string> value;
    if (peek() == '\'') {
      value = single_quoted();
      if (!value || !finish_line()) return std::nullopt;
    } else if (peek() == '"') {
      value = double_quoted();
      if (!value || !finish_line()) return std::nullopt;
    } else {
      value = unquoted(spaced);
      if (!end_of_line()) return std::nullopt;
    }
    // A NUL would cut the value short when load_file hands it to setenv as a C string.
    if (!unicode::is_valid_utf8(*value) || value->find('\0') != std::string::npos) return std::nullopt;
    e.value = std::move(*value);
    return e;
  }

  std::optional<std::string> single_quoted() {
    ++pos_;
    std::string v;
    while (!at_end() && s_[pos_] != '\'') {
      v.push_back(s_[pos_]);
      advance();
    }
    if (at_end()) return std::nullopt;
    ++pos_;
    return v;
  }

  std::optional<std::string> double_quoted() {
    ++pos_;
    std::string v;
    while (!at_end() && s_[pos_] != '"') {
      char c = s_[pos_];
      // A backslash as the last byte has nothing to escape; it is copied as it is, and the missing
      // quote then fails the entry.
      if (c == '\\' && pos_ + 1 < s_.size()) {
        char n = s_[pos_ + 1];
        pos_ += 2;
        switch (n) {
          case 'n': v.push_back('\n'); break;
          case 't': v.push_back('\t'); break;
          case 'r': v.push_back('\r'); break;
          case '\\': case '"': case '\'': case '$': v.push_back(n); break;
          // pos_ moved by 2 without advance(), so the line is counted here; the backslash and the
          // newline both stay in the value.
          case '\n': ++line_; v.push_back('\\'); v.push_back('\n'); break;
          default: v.push_back('\\'); v.push_back(n); break;
        }
        continue;
      }
      v.push_back(c);
      advance();
    }
    if (at_end()) return std::nullopt;
    ++pos_;
    return v;
  }

  // To the line end; a '#' after white space (or right after "= ") starts a comment.
  std::string unquoted(bool spaced) {
    std::string v;
    bool after_blank = spaced;
    while (!at_end() && s_[pos_] != '\n') {
      char c = s_[pos_];
      // "A=b#c" gives "b#c" and "A=#c" gives "#c", but "A=b #c" gives "b" and "A= #c" an empty
      // value.
      if (c == '#' && (after_blank || (v.empty() && spaced))) {
        skip_to_line_end();
        break;
      }
      after_blank = is_blank(c);
      v.push_back(c);
      ++pos_;
    }
    while (!v.empty() && (is_blank(v.back()) || v.back() == '\r')) v.pop_back();
    return v;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

Parsed parse(std::string_view text) { return Parser(text).run(); }

std::optional<std::filesystem::path> find_upward(const std::filesystem::path& start, std::string_view name) {
  std::filesystem::path dir = start;
  while (true) {
    std::error_code ec;
    auto candidate = dir / name;
    auto st = std::filesystem::status(candidate, ec);
    if (!ec && std::filesystem::is_regular_file(st)) return candidate;
    // A missing file sends the search one folder up; another error, such as denied access, ends
    // it.
    if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
    // The root or an empty path has no parent left to try. A relative start "a/b" is searched as
    // "a/b", "a" and the current directory.
    if (!dir.has_relative_path()) return std::nullopt;
    dir = dir.parent_path();
  }
}

bool load_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  auto parsed = parse(text);
  for (const auto& e : parsed.entries) {
    const char* current = std::getenv(e.name.c_str());
    // Values already present win, and so does the first of two entries with one name, since it is
    // set by the time the second is reached.
    if (current && unicode::is_valid_utf8(current)) continue;
    ::setenv(e.name.c_str(), e.value.c_str(), 1);
  }
  return true;
}

}  // namespace wrenly::support::dotenv
