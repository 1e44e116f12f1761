#pragma once
// The page's way to the native side: the script message handler with reply, the scripts that
// use it, and event delivery back into the page. Only the top frame of the main window's own
// page is answered.
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "host/page_message.hpp"
#include "host/responder.hpp"

namespace wrenly::host {

class Bridge {
public:
  // Where a call goes once it is known to come from the main window's own page.
  using Route = std::function<void(WebKitWebView* view, PageCall call, Responder responder)>;

  Bridge(std::function<WebKitWebView*()> main_view, Route route);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Makes the bridge reachable from the pages shown with `content`; this object must outlive it.
  void attach(WebKitUserContentManager* content);

private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);

  std::function<WebKitWebView*()> main_view_;
  Route route_;
  std::string seal_;  // marks the messages of the top frame's wrapper, new for every run
};

// Delivers one event to the page's listeners; `payload_text` is the payload's JSON. Main thread.
void deliver_event(WebKitWebView* view, const std::string& name, const std::string& payload_text);

}  // namespace wrenly::host
