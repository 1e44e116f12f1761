#include "host/gtk_builtins.hpp"

#include <map>

#include "host/gtk_dialogs.hpp"

namespace wrenly::host {
namespace {

using nlohmann::json;
using Builtin = void (*)(const BuiltinHost&, std::string_view view_label, const json& args, const Responder&);

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

std::string string_arg(const json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

void settle(const Responder& responder, const Result<void>& result) {
  if (result)
    responder.resolve(nullptr);
  else
    responder.reject(result.error());
}

void listen(const BuiltinHost& host, std::string_view view_label, const json& args, const Responder& responder) {
  std::string event = string_arg(args, "event");
  auto handler = args.find("handler");
  if (!valid_event_name(event)) return responder.reject("Invalid event name: " + event);
  if (handler == args.end() || !handler->is_number_unsigned())
    return responder.reject("Event listener needs a numeric handler id.");
  host.listeners.add(view_label, event, handler->get<std::uint64_t>());
  responder.resolve(*handler);
}

void unlisten(const BuiltinHost& host, std::string_view view_label, const json& args, const Responder& responder) {
  std::string event = string_arg(args, "event");
  auto id = args.find("eventId");
  if (id != args.end() && id->is_number_unsigned()) host.listeners.remove(view_label, event, id->get<std::uint64_t>());
  responder.resolve(nullptr);
}

template <Result<void> (Window::*Op)()>
void window_op(const BuiltinHost& host, std::string_view, const json& args, const Responder& responder) {
  std::string label = string_arg(args, "label", "main");
  GtkShellWindow* window = host.window(label);
  if (!window) return responder.reject("window not found: " + label);
  settle(responder, (window->*Op)());
}

void open_url(const BuiltinHost& host, std::string_view, const json& args, const Responder& responder) {
  std::string url = string_arg(args, "url");
  if (auto allowed = check_open_url(host.permissions, url); !allowed) return responder.reject(allowed.error());
  settle(responder, host.open_url(url));
}

void dialog_open(const BuiltinHost& host, std::string_view view_label, const json& args, const Responder& responder) {
  json options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
  OpenDialogOptions open;
  open.directory = options.value("directory", false);
  open.multiple = options.value("multiple", false);
  if (auto title = string_arg(options, "title"); !title.empty()) open.title = title;
  if (auto path = string_arg(options, "defaultPath"); !path.empty()) open.default_path = path;
  if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      FileFilterSpec spec;
      spec.name = string_arg(f, "name");
      if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array())
        for (const auto& e : *exts)
          if (e.is_string()) spec.extensions.push_back(e.get<std::string>());
      open.filters.push_back(std::move(spec));
    }
  }
  GtkShellWindow* parent = host.window(view_label);
  show_open_dialog(parent ? parent->gtk() : nullptr, open, responder);
}

Builtin find_builtin(std::string_view key) {
  static const std::map<std::string, Builtin, std::less<>> table = {
      {"plugin:event|listen", &listen},
      {"plugin:event|unlisten", &unlisten},
      {"plugin:window|minimize", &window_op<&Window::minimize>},
      {"plugin:window|toggle_maximize", &window_op<&Window::toggle_maximize>},
      {"plugin:window|internal_toggle_maximize", &window_op<&Window::toggle_maximize>},
      {"plugin:window|hide", &window_op<&Window::hide>},
      {"plugin:window|start_dragging", &window_op<&Window::start_dragging>},
      {"plugin:dialog|open", &dialog_open},
      {"plugin:opener|open_url", &open_url},
  };
  auto it = table.find(key);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace

void run_builtin(const BuiltinHost& host, std::string_view view_label, bool local, const PageCall& call,
                 const Responder& responder) {
  auto granted = decide(host.permissions, call.cmd, view_label, view_label, local);
  Builtin handler = find_builtin(call.cmd);
  if (!granted || !handler) return responder.reject(acl_refusal_text(call.cmd));
  const json& args = call.payload.json;
  handler(host, view_label, args.is_object() ? args : json::object(), responder);
}

}  // namespace wrenly::host
