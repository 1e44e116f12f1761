#pragma once
// `.env` files: NAME=VALUE lines with comments, an optional `export` prefix and quoted values.
//
//   # comment                 NAME=value  # trailing comment
//   export NAME=value         NAME='literal, may span lines'
//   NAME = spaced             NAME="escapes \n \t \r \\ \" \$ ..., may span lines"
//
// Names are ASCII letters, digits, '_' and '.', not starting with a digit. Unquoted values are
// trimmed and end at a '#' that follows white space. No variable expansion is done.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::support::dotenv {

struct Entry {
  std::string name;
  std::string value;
};

struct Parsed {
  std::vector<Entry> entries;           // in file order, up to the first bad line
  std::optional<std::size_t> bad_line;  // 1-based line where parsing stopped
};

// A leading byte-order mark is skipped. Parsing stops at the first malformed line.
Parsed parse(std::string_view text);

// The first `name` file found in `start` or one of its parents (a regular file, links
// followed). A folder that cannot be examined ends the search.
std::optional<std::filesystem::path> find_upward(const std::filesystem::path& start,
                                                 std::string_view name = ".env");

// Sets each entry of the file that is not already set to valid UTF-8 in the environment; the
// entries before a malformed line stay set. Returns false when the file could not be read.
bool load_file(const std::filesystem::path& path);

}  // namespace wrenly::support::dotenv
