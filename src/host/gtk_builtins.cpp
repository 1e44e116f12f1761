#include "host/gtk_builtins.hpp"

#include <map>
#include <vector>

#include "host/dispatcher.hpp"
#include "host/gtk_dialogs.hpp"

namespace wrenly::host {
namespace {

namespace a = support::args;
using Builtin = void (*)(const BuiltinHost&, std::string_view view_label, const a::Args& args, const Responder&);

struct BuiltinSpec {
  std::vector<a::ArgSpec> args;
  Builtin run = nullptr;
};

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

void settle(const Responder& responder, const Result<void>& result) {
  if (result)
    responder.resolve(nullptr);
  else
    responder.reject(result.error());
}

void listen(const BuiltinHost& host, std::string_view view_label, const a::Args& args, const Responder& responder) {
  const std::string& event = args.text("event");
  if (!valid_event_name(event)) return responder.reject("Invalid event name: " + event);
  const std::uint64_t handler = args.u64("handler");
  host.listeners.add(view_label, event, handler);
  responder.resolve(handler);
}

void unlisten(const BuiltinHost& host, std::string_view view_label, const a::Args& args, const Responder& responder) {
  host.listeners.remove(view_label, args.text("event"), args.u64("eventId"));
  responder.resolve(nullptr);
}

template <Result<void> (Window::*Op)()>
void window_op(const BuiltinHost& host, std::string_view, const a::Args& args, const Responder& responder) {
  std::string label = args.opt_text("label").value_or("main");
  GtkShellWindow* window = host.window(label);
  if (!window) return responder.reject("window not found: " + label);
  settle(responder, (window->*Op)());
}

void open_url(const BuiltinHost& host, std::string_view, const a::Args& args, const Responder& responder) {
  const std::string& url = args.text("url");
  if (auto allowed = check_open_url(host.permissions, url); !allowed) return responder.reject(allowed.error());
  settle(responder, host.open_url(url));
}

OpenDialogOptions dialog_options(const a::Args* options) {
  OpenDialogOptions open;
  if (!options) return open;
  open.title = options->opt_text("title");
  open.directory = options->opt_flag("directory").value_or(false);
  open.multiple = options->opt_flag("multiple").value_or(false);
  open.default_path = options->opt_text("defaultPath");
  for (const a::Args& filter : options->record_items("filters"))
    open.filters.push_back({filter.text("name"), filter.text_list("extensions")});
  return open;
}

void dialog_open(const BuiltinHost& host, std::string_view view_label, const a::Args& args, const Responder& responder) {
  GtkShellWindow* parent = host.window(view_label);
  show_open_dialog(parent ? parent->gtk() : nullptr, dialog_options(args.opt_record("options")), responder);
}

const BuiltinSpec* find_builtin(std::string_view key) {
  static const std::vector<a::ArgSpec> kWindowArgs = {a::opt_text("label")};
  static const std::map<std::string, BuiltinSpec, std::less<>> table = {
      {"plugin:event|listen", {{a::text("event"), a::u64("handler")}, &listen}},
      {"plugin:event|unlisten", {{a::text("event"), a::u64("eventId")}, &unlisten}},
      {"plugin:window|minimize", {kWindowArgs, &window_op<&Window::minimize>}},
      {"plugin:window|toggle_maximize", {kWindowArgs, &window_op<&Window::toggle_maximize>}},
      {"plugin:window|internal_toggle_maximize", {kWindowArgs, &window_op<&Window::toggle_maximize>}},
      {"plugin:window|hide", {kWindowArgs, &window_op<&Window::hide>}},
      {"plugin:window|start_dragging", {kWindowArgs, &window_op<&Window::start_dragging>}},
      {"plugin:dialog|open",
       {{a::opt_record("options", {a::opt_text("title"), a::opt_flag("directory"), a::opt_flag("multiple"),
                                   a::opt_text("defaultPath"),
                                   a::opt_record_list("filters", {a::text("name"), a::text_list("extensions")})})},
        &dialog_open}},
      {"plugin:opener|open_url", {{a::text("url")}, &open_url}},
  };
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

void run_builtin(const BuiltinHost& host, std::string_view view_label, bool local, const PageCall& call,
                 const Responder& responder) {
  auto granted = decide(host.permissions, call.cmd, view_label, view_label, local);
  const BuiltinSpec* spec = find_builtin(call.cmd);
  if (!granted || !spec) return responder.reject(acl_refusal_text(call.cmd));
  run_guarded(call.cmd, spec->args, call.payload, responder,
              [&](const a::Args& args) { spec->run(host, view_label, args, responder); });
}

}  // namespace wrenly::host
