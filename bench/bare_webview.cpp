// A bare GTK + WebKitGTK window loading a one-line page, with a script message handler that
// answers at once: the yardstick for start-up, memory and the IPC round trip. With
// --toggle-on-usr1 the window is titled "bare", starts hidden and is shown or hidden on each
// SIGUSR1, like a panel brought up by a shortcut. With --script FILE the page is a focused text
// field and that script, loaded from the same scheme: the floor for a page of that bundle size.
// With --no-compositing it draws as the program does, without accelerated compositing and with
// the document-viewer cache model, so that a comparison shows what the program adds; with
// --sandbox its web process runs in WebKit's sandbox, as the program's does.
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

WebKitWebView* g_view = nullptr;
GBytes* g_script = nullptr;

void finish(WebKitURISchemeRequest* request, GBytes* bytes, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), type);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  static const char kPage[] = "<!doctype html><title>bare</title><p>bare</p>";
  static const char kScriptPage[] =
      "<!doctype html><title>bare</title><body style=\"margin:0\">"
      "<textarea autofocus style=\"position:fixed;left:16px;right:16px;bottom:16px;height:48px;font:15px sans-serif\">"
      "</textarea><script src=\"bare://localhost/bundle.js\"></script>";
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (g_script && path && std::string_view(path) == "/bundle.js") {
    finish(request, g_script, "text/javascript");
    return;
  }
  const char* page = g_script ? kScriptPage : kPage;
  GBytes* bytes = g_bytes_new_static(page, std::strlen(page));
  finish(request, bytes, "text/html");
  g_bytes_unref(bytes);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

gboolean toggle_window(gpointer window) {
  GtkWidget* w = GTK_WIDGET(window);
  if (gtk_widget_get_visible(w)) {
    gtk_widget_hide(w);
  } else {
    gtk_widget_show(w);
    gtk_window_present(GTK_WINDOW(w));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false, toggle = false, composite = true, sandbox = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
    if (std::string_view(argv[i]) == "--toggle-on-usr1") toggle = true;
    if (std::string_view(argv[i]) == "--no-compositing") composite = false;
    if (std::string_view(argv[i]) == "--sandbox") sandbox = true;
    if (std::string_view(argv[i]) == "--script" && i + 1 < argc) {
      gchar* text = nullptr;
      gsize size = 0;
      if (!g_file_get_contents(argv[++i], &text, &size, nullptr)) return 2;
      g_script = g_bytes_new_take(text, size);
    }
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), nullptr);
  }
  if (!composite) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                        "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  if (!composite)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(g_view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(g_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 920);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  gtk_widget_show(GTK_WIDGET(g_view));
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  if (toggle) {
    g_unix_signal_add(SIGUSR1, toggle_window, window);
  }
  gtk_widget_realize(window);
  webkit_web_view_load_uri(g_view, "bare://localhost/");
  gtk_main();
  return 0;
}
