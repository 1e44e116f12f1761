/*
 * Runs the built-in commands a page may call. run_builtin checks the grant, looks up the command's
 * spec and lets that spec turn the raw arguments into one of several typed calls; a visit then
 * picks the matching run overload. Each overload does its work through BuiltinHost and settles the
 * responder itself, except for the dialog, which passes the responder on.
 */
#include "host/gtk_builtins.hpp"

#include <variant>

#include "host/builtin_args.hpp"
#include "host/dispatcher.hpp"
#include "host/gtk_dialogs.hpp"
#include "support/unicode.hpp"

namespace wrenly::host {
namespace {

void settle(const Responder& responder, const Result<void>& result) {
  if (result)
    responder.resolve(nullptr);
  else
    responder.reject(result.error());
}

// The switch has no default case; a value outside the enumeration falls through to the error
// below.
Result<void> act(Window& window, WindowAction action) {
  switch (action) {
    case WindowAction::Minimize: return window.minimize();
    case WindowAction::ToggleMaximize: return window.toggle_maximize();
    case WindowAction::Hide: return window.hide();
    case WindowAction::StartDragging: return window.start_dragging();
  }
  return std::unexpected(std::string("unknown window action"));
}

// The page gets its own handler value back as the answer.
void run(const BuiltinHost& host, std::string_view view_label, const ListenCall& c, const Responder& responder) {
  host.listeners.add(view_label, c.event, c.handler);
  responder.resolve(c.handler);
}

void run(const BuiltinHost& host, std::string_view view_label, const UnlistenCall& c, const Responder& responder) {
  host.listeners.remove(view_label, c.event, c.event_id);
  responder.resolve(nullptr);
}

void run(const BuiltinHost& host, std::string_view, const WindowCall& c, const Responder& responder) {
  GtkShellWindow* window = host.window(c.label);
  // The label comes from the page, so it is clipped before being quoted in the error.
  if (!window) return responder.reject("window not found: " + support::unicode::clip(c.label, kQuotedInputChars));
  settle(responder, act(*window, c.action));
}

void run(const BuiltinHost& host, std::string_view view_label, const OpenDialogCall& c, const Responder& responder) {
  GtkShellWindow* parent = host.window(view_label);
  // A missing window is no error here: the chooser opens without a parent. The dialog code settles
  // the call once the user responds.
  show_open_dialog(parent ? parent->gtk() : nullptr, c.options, responder);
}

void run(const BuiltinHost& host, std::string_view, const OpenUrlCall& c, const Responder& responder) {
  // The permission check must come before the URL is opened, and its error goes back to the page.
  if (auto allowed = check_open_url(host.permissions, c.url); !allowed) return responder.reject(allowed.error());
  settle(responder, host.open_url(c.url));
}

}  // namespace

void run_builtin(const BuiltinHost& host, std::string_view view_label, bool local, const PageCall& call,
                 const Responder& responder) {
  auto granted = decide(host.permissions, call.cmd, view_label, view_label, local);
  const BuiltinSpec* spec = find_builtin(call.cmd);
  // A refused command and an unknown one get the same text, so the page cannot tell which it was.
  if (!granted || !spec) return responder.reject(acl_refusal_text(call.cmd));
  // The lambda captures by reference and must therefore run before this function returns.
  run_guarded(call.cmd, spec->args, call.payload, responder, [&](const support::args::Args& args) {
    auto typed = spec->read(args);
    if (!typed) return responder.reject(std::move(typed.error()));
    std::visit([&](const auto& builtin) { run(host, view_label, builtin, responder); }, *typed);
  });
}

}  // namespace wrenly::host
