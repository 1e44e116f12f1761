#include "host/gtk_web_view.hpp"

#include <cstdlib>

#include "host/gtk_schemes.hpp"

namespace wrenly::host {
namespace {

using OpenExternal = std::function<void(const std::string& uri)>;

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer p) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (uri.starts_with(kAppOrigin) || uri == "about:blank" || uri == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action)) (*static_cast<OpenExternal*>(p))(uri);
  return TRUE;
}

}  // namespace

WebKitWebContext* create_web_context(const std::expected<std::filesystem::path, std::string>& data_dir,
                                     const std::expected<std::filesystem::path, std::string>& cache_dir) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (data_dir && cache_dir) {
    std::string store = (*data_dir / ".webview").string();
    std::string cache = (*cache_dir / ".webview").string();
    manager = webkit_website_data_manager_new("base-data-directory", store.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The web process runs in bubblewrap with no access to the user's files: the page reaches
  // them only through the schemes, which the UI process serves.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  return context;
}

WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* content, const ViewOptions& options) {
  WebKitSettings* settings = webkit_settings_new();
  // Only what the page uses: scripts and local storage (the theme). Everything a web page could
  // reach beyond that stays off.
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_html5_local_storage(settings, TRUE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_allow_modal_dialogs(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mock_capture_devices(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_top_navigation_to_data_urls(settings, FALSE);
  webkit_settings_set_disable_web_security(settings, FALSE);
  // Painted without compositing. Where there is no GPU (software GL) the compositor takes
  // seconds to set up on the first show and keeps its own buffers, while this page, a mostly
  // still panel, paints in tens of milliseconds without it (bench/panel_bench).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The inspector only for the automation driver, or on request in a debug build.
  bool inspector = options.automation;
#ifndef NDEBUG
  inspector = inspector || std::getenv("WRENLY_DEVTOOLS") != nullptr;
#endif
  webkit_settings_set_enable_developer_extras(settings, inspector);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("WRENLY_CONSOLE") != nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  return view;
}

void keep_on_app_page(WebKitWebView* view, std::function<void(const std::string& uri)> open_external) {
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(&on_decide_policy), new OpenExternal(std::move(open_external)),
                        [](gpointer p, GClosure*) { delete static_cast<OpenExternal*>(p); }, GConnectFlags{});
}

}  // namespace wrenly::host
