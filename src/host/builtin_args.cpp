/*
 * Maps the name of a built-in page call to an argument table and a small reader function, and
 * turns a payload into one typed BuiltinCall. A caller looks the spec up by name and passes it to
 * decode_builtin, which decodes the payload by the spec's argument table and only then hands the
 * result to the reader. Each reader asks for arguments by the names and kinds its own table entry
 * declares, so the two must change together. The table is built on first use and not modified
 * afterwards.
 */
#include "host/builtin_args.hpp"

#include <map>

#include "support/unicode.hpp"

namespace wrenly::host {
namespace {

namespace a = support::args;
using Read = std::expected<BuiltinCall, std::string>;

// Ranges are compared directly, so the locale plays no part: "a/b:c-1" passes, while a space or
// any byte of a multi-byte UTF-8 character fails.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(alnum || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

Read read_listen(const a::Args& args) {
  const std::string& event = args.text("event");
  if (!valid_event_name(event))
    return std::unexpected("Invalid event name: " + support::unicode::clip(event, kQuotedInputChars));
  return ListenCall{event, args.u64("handler")};
}

Read read_unlisten(const a::Args& args) { return UnlistenCall{args.text("event"), args.u64("eventId")}; }

// The action is a template argument so that each instance is a plain function whose address fits
// the spec's read pointer.
template <WindowAction Action>
Read read_window(const a::Args& args) {
  return WindowCall{Action, args.opt_text("label").value_or("main")};
}

Read read_dialog(const a::Args& args) {
  OpenDialogCall call;
  const a::Args* options = args.opt_record("options");
  if (!options) return call;
  OpenDialogOptions& open = call.options;
  open.title = options->opt_text("title");
  open.directory = options->opt_flag("directory").value_or(false);
  open.multiple = options->opt_flag("multiple").value_or(false);
  open.default_path = options->opt_text("defaultPath");
  for (const a::Args& filter : options->record_items("filters"))
    open.filters.push_back({filter.text("name"), filter.text_list("extensions")});
  return call;
}

Read read_open_url(const a::Args& args) { return OpenUrlCall{args.text("url")}; }

const std::map<std::string, BuiltinSpec, std::less<>>& table() {
  // Must stay ahead of the map, whose window entries copy it while they are initialised.
  static const std::vector<a::ArgSpec> kWindowArgs = {a::opt_text("label")};
  static const std::map<std::string, BuiltinSpec, std::less<>> built = {
      {"plugin:event|listen", {{a::text("event"), a::u64("handler")}, &read_listen}},
      {"plugin:event|unlisten", {{a::text("event"), a::u64("eventId")}, &read_unlisten}},
      {"plugin:window|minimize", {kWindowArgs, &read_window<WindowAction::Minimize>}},
      {"plugin:window|toggle_maximize", {kWindowArgs, &read_window<WindowAction::ToggleMaximize>}},
      {"plugin:window|internal_toggle_maximize", {kWindowArgs, &read_window<WindowAction::ToggleMaximize>}},
      {"plugin:window|hide", {kWindowArgs, &read_window<WindowAction::Hide>}},
      {"plugin:window|start_dragging", {kWindowArgs, &read_window<WindowAction::StartDragging>}},
      {"plugin:dialog|open",
       {{a::opt_record("options", {a::opt_text("title"), a::opt_flag("directory"), a::opt_flag("multiple"),
                                   a::opt_text("defaultPath"),
                                   a::opt_record_list("filters", {a::text("name"), a::text_list("extensions")})})},
        &read_dialog}},
      {"plugin:opener|open_url", {{a::text("url")}, &read_open_url}},
  };
  return built;
}

}  // namespace

// The transparent comparator lets a string_view be looked up without building a string. The
// pointer stays valid while the program runs, because the map never changes once built.
const BuiltinSpec* find_builtin(std::string_view name) {
  auto it = table().find(name);
  return it == table().end() ? nullptr : &it->second;
}

std::vector<std::string> builtin_names() {
  std::vector<std::string> names;
  for (const auto& [name, spec] : table()) names.push_back(name);
  return names;
}

std::expected<BuiltinCall, std::string> decode_builtin(std::string_view name, const BuiltinSpec& spec,
                                                       const support::args::Payload& payload) {
  auto args = a::decode(name, spec.args, payload);
  // The reader runs only on arguments that decoded, so it need not check for missing or mistyped
  // ones.
  if (!args) return std::unexpected(std::move(args.error()));
  return spec.read(*args);
}

}  // namespace wrenly::host
