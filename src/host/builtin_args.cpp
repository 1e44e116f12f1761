#include "host/builtin_args.hpp"

#include <map>

#include <fmt/format.h>

namespace wrenly::host {
namespace {

namespace args = support::args;
using nlohmann::json;

constexpr std::string_view kDialogOpen = "plugin:dialog|open";

const std::map<std::string, std::vector<args::ArgSpec>, std::less<>>& tables() {
  static const std::map<std::string, std::vector<args::ArgSpec>, std::less<>> t = {
      {"plugin:event|listen", {args::text("event"), args::u64("handler")}},
      {"plugin:event|unlisten", {args::text("event"), args::u64("eventId")}},
      {"plugin:window|minimize", {args::opt_text("label")}},
      {"plugin:window|toggle_maximize", {args::opt_text("label")}},
      {"plugin:window|internal_toggle_maximize", {args::opt_text("label")}},
      {"plugin:window|hide", {args::opt_text("label")}},
      {"plugin:window|start_dragging", {args::opt_text("label")}},
      {std::string(kDialogOpen), {}},
      {"plugin:opener|open_url", {args::text("url")}},
  };
  return t;
}

std::string refusal(std::string_view reason) {
  return fmt::format("invalid args `options` for command `{}`: {}", kDialogOpen, reason);
}

std::string wrong(std::string_view field, const json& value, std::string_view expected) {
  return refusal(fmt::format("invalid type for `{}`: {}, expected {}", field, args::describe(value), expected));
}

// An optional field: absent or null leaves `out` as it is.
template <typename T>
std::expected<void, std::string> field(const json& record, std::string_view key, T& out) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return {};
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return std::unexpected(wrong(key, *it, "a boolean"));
    out = it->get<bool>();
  } else {  // std::optional<std::string>
    if (!it->is_string()) return std::unexpected(wrong(key, *it, "a string"));
    out = it->get<std::string>();
  }
  return {};
}

std::expected<DialogFilter, std::string> filter(const json& value) {
  if (!value.is_object()) return std::unexpected(wrong("filters", value, "struct DialogFilter"));
  DialogFilter f;
  auto name = value.find("name");
  if (name == value.end() || !name->is_string())
    return std::unexpected(refusal("a filter needs a string `name`"));
  f.name = name->get<std::string>();
  auto exts = value.find("extensions");
  if (exts == value.end() || !exts->is_array())
    return std::unexpected(refusal("a filter needs a list of `extensions`"));
  for (const auto& e : *exts) {
    if (!e.is_string()) return std::unexpected(wrong("extensions", e, "a string"));
    f.extensions.push_back(e.get<std::string>());
  }
  return f;
}

}  // namespace

std::span<const args::ArgSpec> builtin_arg_specs(std::string_view key) {
  auto it = tables().find(key);
  if (it == tables().end()) return {};
  return it->second;
}

std::expected<args::Args, std::string> decode_builtin(std::string_view key, const json& arguments) {
  args::Payload payload;
  payload.json = arguments;
  auto decoded = args::decode(key, builtin_arg_specs(key), payload);
  if (!decoded) return decoded;
  if (key == kDialogOpen) {
    if (auto options = read_dialog_options(arguments); !options) return std::unexpected(options.error());
  }
  return decoded;
}

std::expected<OpenDialogOptions, std::string> read_dialog_options(const json& arguments) {
  const json* record = nullptr;
  if (arguments.is_object()) {
    if (auto it = arguments.find("options"); it != arguments.end()) record = &*it;
  }
  if (!record) return std::unexpected(refusal(fmt::format("command {} missing required key options", kDialogOpen)));
  if (!record->is_object())
    return std::unexpected(
        refusal(fmt::format("invalid type: {}, expected struct OpenDialogOptions", args::describe(*record))));
  OpenDialogOptions o;
  if (auto ok = field(*record, "title", o.title); !ok) return std::unexpected(ok.error());
  if (auto ok = field(*record, "multiple", o.multiple); !ok) return std::unexpected(ok.error());
  if (auto ok = field(*record, "directory", o.directory); !ok) return std::unexpected(ok.error());
  if (auto ok = field(*record, "defaultPath", o.default_path); !ok) return std::unexpected(ok.error());
  if (auto it = record->find("filters"); it != record->end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(wrong("filters", *it, "a sequence"));
    for (const auto& f : *it) {
      auto read = filter(f);
      if (!read) return std::unexpected(read.error());
      o.filters.push_back(std::move(*read));
    }
  }
  return o;
}

}  // namespace wrenly::host
