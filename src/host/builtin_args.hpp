#pragma once
// The argument tables of the window shell's built-in commands, checked with the same decoder as
// the command table's, and the reading of the file dialog's options record.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_args.hpp"

namespace wrenly::host {

// The built-in's argument table; empty for a name that is no built-in.
std::span<const support::args::ArgSpec> builtin_arg_specs(std::string_view key);

// Decodes a built-in's arguments, or answers the decoder's rejection text. "plugin:dialog|open"
// also needs its "options" record to read (see read_dialog_options).
std::expected<support::args::Args, std::string> decode_builtin(std::string_view key, const nlohmann::json& args);

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

// The "options" record of "plugin:dialog|open"; a field of the wrong type is refused by name.
std::expected<OpenDialogOptions, std::string> read_dialog_options(const nlohmann::json& args);

}  // namespace wrenly::host
