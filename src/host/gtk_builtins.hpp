#pragma once
// The shell's own "plugin:" commands that the page uses, under the permission grants.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "host/acl.hpp"
#include "host/gtk_window.hpp"
#include "host/listeners.hpp"
#include "host/page_message.hpp"
#include "host/responder.hpp"

namespace wrenly::host {

struct BuiltinHost {
  const Acl& permissions;
  ListenerTable& listeners;
  std::function<GtkShellWindow*(std::string_view label)> window;  // null when there is none
  std::function<std::expected<void, std::string>(std::string_view url)> open_url;
};

// Answers one built-in call from the page of the view `view_label`; `local` when that view shows
// the program's own page. Main thread.
void run_builtin(const BuiltinHost& host, std::string_view view_label, bool local, const PageCall& call,
                 const Responder& responder);

}  // namespace wrenly::host
