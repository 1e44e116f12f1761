// The GTK + WebKitGTK backend of the window shell: windows, the page, its schemes, the IPC
// bridge, the built-in commands and the loop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/acl.hpp"
#include "host/app.hpp"
#include "host/builtin_args.hpp"
#include "host/dispatcher.hpp"
#include "host/gtk_menu.hpp"
#include "host/gtk_tray.hpp"
#include "host/gtk_window.hpp"
#include "host/main_thread.hpp"
#include "host/page_scripts.hpp"
#include "host/scope.hpp"
#include "host/updater.hpp"
#include "host/x11_shortcut.hpp"
#include "support/json_escapes.hpp"
#include "support/xdg.hpp"

namespace wrenly::host {
namespace {

constexpr const char* kAppScheme = "app";
constexpr const char* kAssetScheme = "asset";
constexpr const char* kAppOrigin = "app://localhost/";
constexpr const char* kBridgeName = "wrenly";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The path part of a URI, still percent-encoded.
std::string raw_path_of(const char* uri) {
  GUri* parsed = g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH), nullptr);
  if (!parsed) return "/";
  std::string path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  return path;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

std::vector<std::string> own_argv() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::string cur;
  for (char c : all) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return out;
}

}  // namespace

class GtkApp final : public AppHandle {
public:
  GtkApp(std::unique_ptr<AppBuilder> builder, ShellContext context, ShellOptions options)
      : owned_builder_(std::move(builder)), builder_(*owned_builder_), context_(std::move(context)),
        options_(options), dispatcher_(builder_.commands, *this, lanes_) {}

  ~GtkApp() override = default;

  // ---- AppHandle ----
  StateRegistry& states() override { return builder_.states; }

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    main_thread::post([this, name = std::string(event), text = payload.dump()] { deliver_event(name, text); });
  }

  Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  std::expected<std::filesystem::path, std::string> app_data_dir() const override {
    auto base = support::xdg::data_home();
    if (!base) return std::unexpected(base.error());
    return *base / context_.identifier;
  }

  std::expected<std::filesystem::path, std::string> app_cache_dir() const override {
    auto base = support::xdg::cache_home();
    if (!base) return std::unexpected(base.error());
    return *base / context_.identifier;
  }

  std::filesystem::path resource_dir() const override { return context_.resource_dir; }

  std::expected<void, std::string> open_url(std::string_view url) override {
    return main_thread::call([&]() -> std::expected<void, std::string> {
      GError* error = nullptr;
      std::string u(url);
      if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "the URL could not be opened";
        g_clear_error(&error);
        return std::unexpected(text);
      }
      return {};
    });
  }

  void request_exit(int code) override {
    main_thread::post([this, code] {
      RunEvent ev;
      ev.kind = RunEvent::Kind::ExitRequested;
      ev.code = code;
      if (builder_.on_run_event) builder_.on_run_event(*this, ev);
      if (ev.exit_prevented) return;
      quit(code);
    });
  }

  void request_restart() override {
    main_thread::post([this] {
      RunEvent ev;
      ev.kind = RunEvent::Kind::ExitRequested;
      ev.restart = true;
      if (builder_.on_run_event) builder_.on_run_event(*this, ev);
      // A restart goes ahead even when refused, once no command is half done.
      std::thread([this] {
        lanes_.wait_idle();
        auto args = own_argv();
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const char* appimage = std::getenv("APPIMAGE");
        // After an install /proc/self/exe names the replaced file, so the path found at start is used.
        const auto& installed = updater::running_executable();
        std::string target = appimage && *appimage ? appimage
                             : installed.empty()   ? std::string("/proc/self/exe")
                                                   : installed.string();
        std::fflush(nullptr);
        execv(target.c_str(), argv.data());
        std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
        _exit(1);
      }).detach();
    });
  }

  Result<void> set_app_menu(const Menu& menu) override {
    return main_thread::call([&]() -> Result<void> {
      if (auto valid = validate_menu(menu, true); !valid) return valid;
      app_menu_ = menu;
      for (auto& [label, window] : windows_) install_menu_bar(*window);
      return {};
    });
  }

  Result<void> create_tray(TrayIconSpec spec) override {
    return main_thread::call([&]() -> Result<void> {
      if (auto valid = validate_menu(spec.menu, false); !valid) return valid;
      GtkWidget* menu = build_popup_menu(spec.menu, nullptr, menu_actions("main"));
      auto handler = spec.on_event;
      auto sink = [this, handler](const TrayEvent& ev) {
        if (handler) handler(*this, ev);
      };
      auto cache = app_cache_dir();
      std::string name = context_.product_name.empty() ? std::string("tray") : context_.product_name;
      for (char& ch : name) ch = g_ascii_tolower(ch);
      std::filesystem::path icon_dir = cache ? *cache / "tray" : std::filesystem::path(g_get_tmp_dir()) / (name + "-tray");
      auto tray = create_gtk_tray(spec, menu, sink, name, icon_dir);
      if (!tray) return std::unexpected(tray.error());
      tray_ = std::move(*tray);
      return {};
    });
  }

  Result<void> register_global_shortcut(std::string_view accelerator) override {
    return main_thread::call([&]() -> Result<void> {
      if (!shortcuts_)
        shortcuts_ = std::make_unique<X11Shortcuts>([this](const std::string& name, ShortcutState state) {
          if (builder_.on_global_shortcut) builder_.on_global_shortcut(*this, name, state);
        });
      return shortcuts_->add(accelerator);
    });
  }

  // ---- start-up ----
  void start() {
    install_default_icon();
    create_web_context();
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkApp::on_ready, this, nullptr);
  }

  int exit_code() const { return exit_code_; }

private:
  // ---- loop ----
  static gboolean on_ready(gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    for (const auto& ws : self->context_.windows) self->create_window(ws);
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    if (self->builder_.on_run_event) self->builder_.on_run_event(*self, ready);
    if (self->builder_.setup) {
      auto result = self->builder_.setup(*self);
      if (!result) {
        std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
        std::fflush(nullptr);
        _exit(101);
      }
    }
    return G_SOURCE_REMOVE;
  }

  void quit(int code) {
    exit_code_ = code;
    RunEvent ev;
    ev.kind = RunEvent::Kind::Exit;
    ev.code = code;
    if (builder_.on_run_event) builder_.on_run_event(*this, ev);
    gtk_main_quit();
  }

  void install_default_icon() {
    if (context_.default_icon_rgba.size() <
        static_cast<std::size_t>(context_.default_icon_size * context_.default_icon_size * 4))
      return;
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               context_.default_icon_size, context_.default_icon_size,
                                               context_.default_icon_size * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  // ---- web context, schemes ----
  void create_web_context() {
    WebKitWebsiteDataManager* manager = nullptr;
    auto data = app_data_dir();
    auto cache = app_cache_dir();
    if (data && cache) {
      // A dot-folder: the asset scope's wildcards never reach it.
      std::string store = (*data / ".webview").string();
      std::string cache_dir = (*cache / ".webview").string();
      manager = webkit_website_data_manager_new("base-data-directory", store.c_str(), "base-cache-directory",
                                                cache_dir.c_str(), nullptr);
    } else {
      manager = webkit_website_data_manager_new_ephemeral();
    }
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_web_context_register_uri_scheme(web_context_, kAppScheme, &GtkApp::on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_, kAssetScheme, &GtkApp::on_asset_scheme, this, nullptr);

    auto home = support::xdg::home();
    asset_scope_ = make_asset_scope(context_.asset_scope, data ? *data : std::filesystem::path(),
                                    support::xdg::temp(), home ? *home : std::filesystem::path());

    if (options_.automation) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkApp::on_automation_started), this);
    }
  }

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    std::string path = raw_path_of(webkit_uri_scheme_request_get_uri(request));
    auto asset = resolve_asset(path, self->context_.assets);
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer v) { delete static_cast<std::vector<std::uint8_t>*>(v); },
                                              bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
  }

  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    auto refuse = [&] {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Refused");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    };
    if (webkit_uri_scheme_request_get_web_view(request) != self->main_view_) return refuse();
    std::string raw = raw_path_of(webkit_uri_scheme_request_get_uri(request));
    if (!raw.empty() && raw.front() == '/') raw.erase(0, 1);
    char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
    if (!decoded) return refuse();
    std::string path = decoded;
    g_free(decoded);
    auto allowed = self->asset_scope_.allow(path);
    if (!allowed) return refuse();
    // Open what was checked: the descriptor must still name the canonical path.
    int fd = open(allowed->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refuse();
    struct stat st {};
    std::error_code ec;
    auto opened = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ec || opened != *allowed) {
      close(fd);
      return refuse();
    }
    GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(allowed->c_str(), nullptr, 0, &uncertain);
    gchar* mime = g_content_type_get_mime_type(type);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, st.st_size);
    webkit_uri_scheme_response_set_content_type(response, mime ? mime : "application/octet-stream");
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_free(mime);
    g_free(type);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // ---- menus ----
  std::shared_ptr<const MenuActions> menu_actions(const std::string& label) {
    auto actions = std::make_shared<MenuActions>();
    actions->item = [this](std::string_view id) {
      if (builder_.on_menu_event) builder_.on_menu_event(*this, id);
    };
    actions->standard = [this, label](MenuItem::Kind kind) { standard_action(label, kind); };
    actions->about = [this, label](const AboutMetadata& about) {
      auto it = windows_.find(label);
      GtkWindow* parent = nullptr;
      if (it != windows_.end() && gtk_widget_get_visible(GTK_WIDGET(it->second->gtk()))) parent = it->second->gtk();
      show_about_dialog(parent, about);
    };
    return actions;
  }

  void standard_action(const std::string& label, MenuItem::Kind kind) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    if (kind == MenuItem::Kind::Minimize) {
      (void)it->second->minimize();
      return;
    }
    auto view = views_.find(label);
    if (view == views_.end()) return;
    const char* command = nullptr;
    switch (kind) {
      case MenuItem::Kind::Undo: command = WEBKIT_EDITING_COMMAND_UNDO; break;
      case MenuItem::Kind::Redo: command = WEBKIT_EDITING_COMMAND_REDO; break;
      case MenuItem::Kind::Cut: command = WEBKIT_EDITING_COMMAND_CUT; break;
      case MenuItem::Kind::Copy: command = WEBKIT_EDITING_COMMAND_COPY; break;
      case MenuItem::Kind::Paste: command = WEBKIT_EDITING_COMMAND_PASTE; break;
      case MenuItem::Kind::SelectAll: command = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
      default: return;
    }
    webkit_web_view_execute_editing_command(view->second, command);
  }

  // The application menu as the window's menu bar, above the page, with its accelerators.
  void install_menu_bar(GtkShellWindow& window) {
    if (!app_menu_) return;
    const std::string label = window.label();
    if (auto old = menu_bars_.find(label); old != menu_bars_.end()) {
      gtk_widget_destroy(old->second.bar);
      gtk_window_remove_accel_group(window.gtk(), old->second.accel);
      g_object_unref(old->second.accel);
      menu_bars_.erase(old);
    }
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(window.gtk(), accel);
    GtkWidget* bar = build_menu_bar(*app_menu_, accel, menu_actions(label));
    gtk_box_pack_start(window.box(), bar, FALSE, FALSE, 0);
    menu_bars_[label] = MenuBar{bar, accel};
  }

  // ---- windows and the page ----
  void create_window(const WindowSettings& ws) {
    auto window = std::make_unique<GtkShellWindow>(ws, [this](Window& w, const WindowEvent& ev) {
      if (builder_.on_window_event) builder_.on_window_event(*this, w, ev);
    });

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeName, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + kBridgeName;
    g_signal_connect(ucm, signal.c_str(), G_CALLBACK(&GtkApp::on_script_message), this);
    WebKitUserScript* link_script =
        webkit_user_script_new(scripts::kLinkHandler, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, link_script);
    webkit_user_script_unref(link_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, options_.automation || std::getenv("WRENLY_DEVTOOLS"));
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("WRENLY_CONSOLE") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", ucm, "settings", settings,
                                              "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);

    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), this);
    g_signal_connect(view, "close", G_CALLBACK(&GtkApp::on_view_close), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&GtkApp::on_view_press), window.get());

    window->set_content(GTK_WIDGET(view));
    if (ws.label == "main") main_view_ = view;
    view_labels_[view] = ws.label;
    views_[ws.label] = view;
    install_menu_bar(*window);

    std::string url = starts_with(ws.url, "app://") ? ws.url : std::string(kAppOrigin) + ws.url;
    webkit_web_view_load_uri(view, url.c_str());
    if (ws.visible) gtk_widget_show(GTK_WIDGET(window->gtk()));
    windows_[ws.label] = std::move(window);
  }

  static gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer window) {
    static_cast<GtkShellWindow*>(window)->record_press(event);
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    // A new document has no listeners yet.
    if (event == WEBKIT_LOAD_COMMITTED) self->listeners_[view].clear();
  }

  static void on_view_close(WebKitWebView*, gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    // Only the automation driver closes the view: end the process with it.
    if (self->options_.automation) self->quit(0);
  }

  // The main frame stays on the program's own page; links out go to the opener when allowed.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (starts_with(uri, kAppOrigin) || uri == "about:blank" || uri == "about:srcdoc")) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action) && check_open_url(self->context_.permissions, uri))
      (void)self->open_url(uri);
    return TRUE;
  }

  // ---- automation ----
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_.product_name.c_str());
    auto version = self->context_.version;
    guint64 major = 0, minor = 0, micro = 0;
    std::sscanf(version.c_str(), "%lu.%lu.%lu", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkApp::on_automation_create_view), self);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer p) {
    return static_cast<GtkApp*>(p)->main_view_;
  }

  // ---- IPC bridge ----
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    WebKitWebView* view = self->main_view_;
    // Only the main window's own page is answered; anything else gets no envelope.
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri || !starts_with(uri, kAppOrigin)) return TRUE;

    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    Responder responder([js, reply](bool ok, nlohmann::ordered_json v) {
      nlohmann::ordered_json envelope;
      envelope["ok"] = ok;
      envelope[ok ? "v" : "e"] = std::move(v);
      std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      main_thread::post([js, reply, text = std::move(text)] {
        // As text: a structured reply crosses to the web process without its key order.
        JSCValue* result = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    });

    char* json_text = jsc_value_to_json(value, 0);
    // The page's strings may hold lone surrogates, which the reader would refuse outright.
    nlohmann::json message =
        json_text ? nlohmann::json::parse(support::json_escapes::mend_lone_surrogates(json_text), nullptr, false)
                  : nlohmann::json(nlohmann::json::value_t::discarded);
    g_free(json_text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      responder.reject("Invalid IPC message: expected {cmd, args}.");
      return TRUE;
    }
    std::string cmd = message["cmd"].get<std::string>();
    support::args::Payload payload;
    if (auto it = message.find("args"); it != message.end()) payload.json = *it;
    if (starts_with(cmd, "plugin:")) {
      self->run_builtin(view, cmd, payload.json, responder);
      return TRUE;
    }
    if (!self->dispatcher_.dispatch(cmd, std::move(payload), responder)) responder.reject(not_found_text(cmd));
    return TRUE;
  }

  void deliver_event(const std::string& name, const std::string& payload_text) {
    for (auto& [view, table] : listeners_) {
      auto it = table.find(name);
      if (it == table.end() || it->second.empty()) continue;
      GVariantDict dict;
      g_variant_dict_init(&dict, nullptr);
      g_variant_dict_insert(&dict, "n", "s", name.c_str());
      g_variant_dict_insert(&dict, "p", "s", payload_text.c_str());
      webkit_web_view_call_async_javascript_function(view, scripts::kDeliverEvent, -1, g_variant_dict_end(&dict),
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  // ---- built-in commands ----
  void run_builtin(WebKitWebView* view, const std::string& key, const nlohmann::json& args, const Responder& responder) {
    const std::string& view_label = view_labels_[view];
    const char* uri = webkit_web_view_get_uri(view);
    bool local = uri && starts_with(uri, kAppOrigin);
    auto granted = decide(context_.permissions, key, view_label, view_label, local);
    auto handler = builtin(key);
    if (!granted || !handler) {
      responder.reject(acl_refusal_text(key));
      return;
    }
    if (auto decoded = decode_builtin(key, args); !decoded) {
      responder.reject(decoded.error());
      return;
    }
    (this->*handler)(view, args.is_object() ? args : nlohmann::json::object(), responder);
  }

  using Builtin = void (GtkApp::*)(WebKitWebView*, const nlohmann::json&, const Responder&);

  static Builtin builtin(std::string_view key) {
    static const std::map<std::string, Builtin, std::less<>> table = {
        {"plugin:event|listen", &GtkApp::builtin_listen},
        {"plugin:event|unlisten", &GtkApp::builtin_unlisten},
        {"plugin:window|minimize", &GtkApp::builtin_minimize},
        {"plugin:window|toggle_maximize", &GtkApp::builtin_toggle_maximize},
        {"plugin:window|internal_toggle_maximize", &GtkApp::builtin_toggle_maximize},
        {"plugin:window|hide", &GtkApp::builtin_hide},
        {"plugin:window|start_dragging", &GtkApp::builtin_start_dragging},
        {"plugin:dialog|open", &GtkApp::builtin_dialog_open},
        {"plugin:opener|open_url", &GtkApp::builtin_open_url},
    };
    auto it = table.find(key);
    return it == table.end() ? nullptr : it->second;
  }

  static std::string string_arg(const nlohmann::json& args, const char* key, std::string fallback = {}) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
  }

  void builtin_listen(WebKitWebView* view, const nlohmann::json& args, const Responder& responder) {
    std::string event = string_arg(args, "event");
    auto handler = args.find("handler");
    if (!valid_event_name(event)) return responder.reject("Invalid event name: " + event);
    if (handler == args.end() || !handler->is_number_unsigned())
      return responder.reject("Event listener needs a numeric handler id.");
    listeners_[view][event].insert(handler->get<std::uint64_t>());
    responder.resolve(*handler);
  }

  void builtin_unlisten(WebKitWebView* view, const nlohmann::json& args, const Responder& responder) {
    std::string event = string_arg(args, "event");
    auto id = args.find("eventId");
    if (id != args.end() && id->is_number_unsigned()) {
      auto& table = listeners_[view];
      if (auto it = table.find(event); it != table.end()) it->second.erase(id->get<std::uint64_t>());
    }
    responder.resolve(nullptr);
  }

  GtkShellWindow* target_window(const nlohmann::json& args, const Responder& responder) {
    std::string label = string_arg(args, "label", "main");
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      responder.reject("window not found: " + label);
      return nullptr;
    }
    return it->second.get();
  }

  static void settle(const Responder& responder, const Result<void>& result) {
    if (result)
      responder.resolve(nullptr);
    else
      responder.reject(result.error());
  }

  void builtin_minimize(WebKitWebView*, const nlohmann::json& args, const Responder& r) {
    if (auto* w = target_window(args, r)) settle(r, w->minimize());
  }
  void builtin_toggle_maximize(WebKitWebView*, const nlohmann::json& args, const Responder& r) {
    if (auto* w = target_window(args, r)) settle(r, w->toggle_maximize());
  }
  void builtin_hide(WebKitWebView*, const nlohmann::json& args, const Responder& r) {
    if (auto* w = target_window(args, r)) settle(r, w->hide());
  }
  void builtin_start_dragging(WebKitWebView*, const nlohmann::json& args, const Responder& r) {
    if (auto* w = target_window(args, r)) settle(r, w->start_dragging());
  }

  void builtin_open_url(WebKitWebView*, const nlohmann::json& args, const Responder& r) {
    std::string url = string_arg(args, "url");
    if (auto allowed = check_open_url(context_.permissions, url); !allowed) return r.reject(allowed.error());
    settle(r, open_url(url));
  }

  void builtin_dialog_open(WebKitWebView* view, const nlohmann::json& args, const Responder& r) {
    auto options = read_dialog_options(args);
    if (!options) return r.reject(options.error());
    bool directory = options->directory;
    bool multiple = options->multiple;
    std::string title = options->title.value_or(directory ? "Choose a folder" : "Choose a file");
    GtkWindow* parent = nullptr;
    if (auto it = windows_.find(view_labels_[view]); it != windows_.end()) parent = it->second->gtk();
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (auto path = options->default_path.value_or(""); !path.empty()) {
      if (std::filesystem::is_directory(path))
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
      else
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
    for (const auto& f : options->filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, case_insensitive_glob(e).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    struct Pending {
      Responder responder;
      bool multiple;
    };
    auto* pending = new Pending{r, multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       auto* pending = static_cast<Pending*>(data);
                       nlohmann::json result = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         nlohmann::json list = nlohmann::json::array();
                         for (GSList* f = files; f; f = f->next) {
                           list.push_back(static_cast<char*>(f->data));
                           g_free(f->data);
                         }
                         g_slist_free(files);
                         if (pending->multiple)
                           result = list;
                         else if (!list.empty())
                           result = list[0];
                       }
                       pending->responder.resolve(result);
                       delete pending;
                       g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  static std::string case_insensitive_glob(const std::string& ext) {
    std::string out = "*.";
    for (char c : ext) {
      if (g_ascii_isalpha(c)) {
        out += '[';
        out += g_ascii_tolower(c);
        out += g_ascii_toupper(c);
        out += ']';
      } else if (c == '*' || c == '?' || c == '[' || c == ']') {
        out += '[';
        out += c;
        out += ']';
      } else {
        out += c;
      }
    }
    return out;
  }

  std::unique_ptr<AppBuilder> owned_builder_;
  AppBuilder& builder_;
  ShellContext context_;
  ShellOptions options_;
  Lanes lanes_;
  Dispatcher dispatcher_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* main_view_ = nullptr;
  AssetScope asset_scope_;
  std::map<std::string, std::unique_ptr<GtkShellWindow>> windows_;
  std::map<WebKitWebView*, std::string> view_labels_;
  std::map<std::string, WebKitWebView*> views_;
  struct MenuBar {
    GtkWidget* bar = nullptr;
    GtkAccelGroup* accel = nullptr;
  };
  std::optional<Menu> app_menu_;
  std::map<std::string, MenuBar> menu_bars_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<X11Shortcuts> shortcuts_;
  std::map<WebKitWebView*, std::map<std::string, std::set<std::uint64_t>>> listeners_;
  int exit_code_ = 0;
};

int run_application(std::unique_ptr<AppBuilder> builder, ShellContext context, ShellOptions options) {
  main_thread::adopt_current();
  updater::running_executable();  // resolved now, before an install can replace the file
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("failed to initialise GTK: no display available");
  // The application lives until the process ends; worker threads may still hold it.
  auto* app = new GtkApp(std::move(builder), std::move(context), options);
  app->start();
  gtk_main();
  return app->exit_code();
}

}  // namespace wrenly::host
