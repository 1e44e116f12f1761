/*
 * Lets WebDriver sessions drive the web views of a context. allow_automation packs the name, the
 * version and the view getter into one heap object and hands it to on_started, which describes the
 * program to each new session and then passes the same object on to on_create_view. The pointer
 * travels as signal user data, so it must stay valid for as long as either signal can fire.
 */
#include "host/gtk_automation.hpp"

#include <cstdio>

namespace wrenly::host {
namespace {

struct Automation {
  std::string product_name;
  std::string version;
  std::function<WebKitWebView*()> main_view;
};

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer p) {
  return static_cast<Automation*>(p)->main_view();
}

void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  auto* automation = static_cast<Automation*>(p);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation->product_name.c_str());
  // Parts the version text lacks keep their zero: "2.5" gives 2, 5, 0.
  guint64 major = 0, minor = 0, micro = 0;
  std::sscanf(automation->version.c_str(), "%lu.%lu.%lu", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_view), automation);
}

}  // namespace

void allow_automation(WebKitWebContext* context, std::string product_name, std::string version,
                      std::function<WebKitWebView*()> main_view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Lives as long as the context, which lives as long as the process.
  auto* automation = new Automation{std::move(product_name), std::move(version), std::move(main_view)};
  g_signal_connect(context, "automation-started", G_CALLBACK(&on_started), automation);
}

}  // namespace wrenly::host
