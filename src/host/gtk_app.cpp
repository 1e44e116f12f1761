// The GTK + WebKitGTK application: the AppHandle the modules see, the windows with their menus,
// the tray, the shortcut and the loop. The page's schemes, bridge and built-ins live beside it.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/app.hpp"
#include "host/dispatcher.hpp"
#include "host/gtk_automation.hpp"
#include "host/gtk_bridge.hpp"
#include "host/gtk_builtins.hpp"
#include "host/gtk_menu.hpp"
#include "host/gtk_schemes.hpp"
#include "host/gtk_tray.hpp"
#include "host/gtk_web_view.hpp"
#include "host/gtk_window.hpp"
#include "host/listeners.hpp"
#include "host/main_thread.hpp"
#include "host/restart.hpp"
#include "host/updater.hpp"
#include "host/x11_shortcut.hpp"
#include "support/xdg.hpp"

namespace wrenly::host {
namespace {

// A base folder that could not be determined goes in as an empty path instead of stopping
// construction.
AssetScope asset_scope_of(const ShellContext& context, const std::expected<std::filesystem::path, std::string>& data) {
  auto home = support::xdg::home();
  return make_asset_scope(context.asset_scope, data ? *data : std::filesystem::path(), support::xdg::temp(),
                          home ? *home : std::filesystem::path());
}

}  // namespace

// Joins the modules' hooks, the windows and the page calls around one GTK loop. Methods that touch
// GTK hand their work to the main thread: main_thread::post when the caller needs no answer,
// main_thread::call when it waits for one.
class GtkApp final : public AppHandle {
public:
  // Members are initialised in the order they are declared. builder_ refers to owned_builder_,
  // dispatcher_ keeps a reference to lanes_, and schemes_ reads context_ both directly and through
  // app_data_dir(), so those must stay declared earlier. The lambdas look up main_view_ and
  // windows_ only when called, since no window exists yet at this point.
  GtkApp(std::unique_ptr<AppBuilder> builder, ShellContext context, ShellOptions options)
      : owned_builder_(std::move(builder)), builder_(*owned_builder_), context_(std::move(context)),
        options_(options), dispatcher_(builder_.commands, *this, lanes_),
        schemes_(context_.assets, asset_scope_of(context_, app_data_dir())),
        bridge_([this] { return main_view_; },
                [this](WebKitWebView* view, PageCall call, Responder responder) {
                  route(view, std::move(call), std::move(responder));
                }),
        builtins_{context_.permissions, listeners_,
                  [this](std::string_view label) -> GtkShellWindow* {
                    auto it = windows_.find(std::string(label));
                    return it == windows_.end() ? nullptr : it->second.get();
                  },
                  [this](std::string_view url) { return open_url(url); }} {}

  ~GtkApp() override = default;

  // ---- AppHandle ----
  StateRegistry& states() override { return builder_.states; }

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // Nobody listens (the page has not subscribed, or not yet): no text to build, nothing to post.
    if (!listeners_.anyone_listens(event)) return;
    // The event name and the JSON text are made on the calling thread, so the task does not refer
    // to the caller's arguments. The listeners are asked again on the main thread, as a page may
    // have been replaced in the meantime.
    main_thread::post([this, name = std::string(event), text = payload.dump()] {
      for (const auto& label : listeners_.views_listening(name))
        if (auto view = views_.find(label); view != views_.end()) deliver_event(view->second, name, text);
    });
  }

  // Null when no window has that label. The map keeps ownership of the window.
  Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // Only composes the path; the folder is not created here.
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
    // Capturing by reference works because call returns the lambda's result, so the arguments are
    // still alive when it runs.
    return main_thread::call([&]() -> std::expected<void, std::string> {
      GError* error = nullptr;
      // GLib needs a terminated string, which a string_view does not promise.
      std::string u(url);
      if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
        // The message is copied before the error that owns it is freed.
        std::string text = error ? error->message : "the URL could not be opened";
        g_clear_error(&error);
        return std::unexpected(text);
      }
      return {};
    });
  }

  // The hook can set exit_prevented on the event; the loop then keeps running and no Exit event
  // follows.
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

  // Sends ExitRequested with the restart flag, but does not go through quit, so no Exit event is
  // sent here.
  void request_restart() override {
    main_thread::post([this] {
      RunEvent ev;
      ev.kind = RunEvent::Kind::ExitRequested;
      ev.restart = true;
      if (builder_.on_run_event) builder_.on_run_event(*this, ev);
      // A restart goes ahead even when refused, once no command is half done.
      std::thread([this] {
        // Waiting happens on a separate thread because a running command may itself be waiting in
        // main_thread::call; blocking the main thread here would leave both stuck.
        lanes_.wait_idle();
        exec_self();
      }).detach();
    });
  }

  Result<void> set_app_menu(const Menu& menu) override {
    return main_thread::call([&]() -> Result<void> {
      // Checked before it is stored, so a refused menu leaves the current one and its bars in
      // place. The accepted menu is kept because install_menu_bar reads it, also for windows
      // created later.
      if (auto valid = validate_menu(menu, true); !valid) return valid;
      app_menu_ = menu;
      for (auto& [label, window] : windows_) install_menu_bar(*window);
      return {};
    });
  }

  Result<void> create_tray(TrayIconSpec spec) override {
    return main_thread::call([&]() -> Result<void> {
      if (auto valid = validate_menu(spec.menu, false); !valid) return valid;
      // The tray belongs to no window, so its standard items act on the one labelled "main".
      GtkWidget* menu = build_popup_menu(spec.menu, nullptr, menu_actions("main"));
      // Copied into the sink because spec ends with this call while the tray lives on.
      auto handler = spec.on_event;
      auto sink = [this, handler](const TrayEvent& ev) {
        if (handler) handler(*this, ev);
      };
      auto cache = app_cache_dir();
      std::string name = context_.product_name.empty() ? std::string("tray") : context_.product_name;
      // Lowers ASCII letters only. With the product name "My App" and no cache folder, the icons
      // go to "my app-tray" in the temporary folder.
      for (char& ch : name) ch = g_ascii_tolower(ch);
      std::filesystem::path icon_dir = cache ? *cache / "tray" : std::filesystem::path(g_get_tmp_dir()) / (name + "-tray");
      auto tray = create_gtk_tray(spec, menu, sink, name, icon_dir);
      if (!tray) return std::unexpected(tray.error());
      // An earlier tray is replaced only once the new one exists, so a failure above keeps it.
      tray_ = std::move(*tray);
      return {};
    });
  }

  Result<void> register_global_shortcut(std::string_view accelerator) override {
    return main_thread::call([&]() -> Result<void> {
      // Created at the first registration and shared by later ones, so a program without shortcuts
      // never sets it up.
      if (!shortcuts_)
        shortcuts_ = std::make_unique<X11Shortcuts>([this](const std::string& name, ShortcutState state) {
          if (builder_.on_global_shortcut) builder_.on_global_shortcut(*this, name, state);
        });
      return shortcuts_->add(accelerator);
    });
  }

  // ---- start-up ----
  void start() {
    // The web context has to exist before the schemes are installed on it, and both must be done
    // before on_ready creates the first view.
    install_default_icon();
    web_context_ = create_web_context(app_data_dir(), app_cache_dir());
    schemes_.install(web_context_);
    if (options_.automation)
      allow_automation(web_context_, context_.product_name, context_.version, [this] { return main_view_; });
    // Queued rather than called, so that windows, the Ready event and setup come with gtk_main
    // already running.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkApp::on_ready, this, nullptr);
  }

  int exit_code() const { return exit_code_; }

private:
  // ---- loop ----
  static gboolean on_ready(gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    // Windows come first so that the Ready hook and setup can already find them through window().
    for (const auto& ws : self->context_.windows) self->create_window(ws);
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    if (self->builder_.on_run_event) self->builder_.on_run_event(*self, ready);
    if (self->builder_.setup) {
      auto result = self->builder_.setup(*self);
      if (!result) {
        std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
        // _exit skips the usual flushing of open streams, so it is done by hand.
        std::fflush(nullptr);
        _exit(101);
      }
    }
    // Removes the idle source; otherwise start-up would run again on the next turn of the loop.
    return G_SOURCE_REMOVE;
  }

  void quit(int code) {
    // Stored before the loop ends, because run_application reads it as soon as gtk_main returns.
    exit_code_ = code;
    RunEvent ev;
    ev.kind = RunEvent::Kind::Exit;
    ev.code = code;
    if (builder_.on_run_event) builder_.on_run_event(*this, ev);
    gtk_main_quit();
  }

  void install_default_icon() {
    // Four bytes per pixel: a size of 32 needs 32 * 32 * 4 = 4096 bytes. With fewer, no default
    // icon is set, as the pixbuf would read past the end.
    if (context_.default_icon_rgba.size() <
        static_cast<std::size_t>(context_.default_icon_size * context_.default_icon_size * 4))
      return;
    // The pixbuf does not copy the pixels. They stay in context_, which lives as long as the
    // application.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               context_.default_icon_size, context_.default_icon_size,
                                               context_.default_icon_size * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  // ---- page calls ----
  void route(WebKitWebView* view, PageCall call, Responder responder) {
    // Built-ins and commands are told apart by the prefix alone, so a command whose name starts
    // with it would never reach the dispatcher.
    if (call.cmd.starts_with(kBuiltinPrefix)) {
      const std::string& label = view_labels_[view];
      const char* uri = webkit_web_view_get_uri(view);
      // The address is read at the time of the call; a view that has none yet does not count as
      // showing an app page.
      run_builtin(builtins_, label, uri && std::string_view(uri).starts_with(kAppOrigin), call, responder);
      return;
    }
    // Kept for the rejection text, since call.cmd is moved away. The responder is passed as a copy
    // for the same reason: it is still needed when the name is unknown.
    std::string name = call.cmd;
    if (!dispatcher_.dispatch(std::move(call.cmd), std::move(call.payload), responder))
      responder.reject(not_found_text(name));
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
      // A hidden window is not used as the parent; the dialog then opens without one.
      if (it != windows_.end() && gtk_widget_get_visible(GTK_WIDGET(it->second->gtk()))) parent = it->second->gtk();
      show_about_dialog(parent, about);
    };
    return actions;
  }

  // Minimize acts on the window, the editing kinds become WebKit commands for its page, and any
  // other kind is ignored. A label without a window or view does nothing.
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
    // A window has at most one bar. The old accelerator group must go along with the old bar, or
    // its keys would stay attached to the window beside the new ones.
    if (auto old = menu_bars_.find(label); old != menu_bars_.end()) {
      gtk_widget_destroy(old->second.bar);
      gtk_window_remove_accel_group(window.gtk(), old->second.accel);
      g_object_unref(old->second.accel);
      menu_bars_.erase(old);
    }
    // This reference is kept in menu_bars_ and released when the bar is replaced.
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

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Attached before the view is built and loaded, so the bridge is in place for the first
    // document.
    bridge_.attach(content);
    WebKitWebView* view = create_web_view(web_context_, content, {.automation = options_.automation});
    // Gives up the reference that webkit_user_content_manager_new returned to this function.
    g_object_unref(content);

    keep_on_app_page(view, [this](const std::string& uri) {
      // An address handed over here is opened outside the app only if the permissions allow it.
      // The result is dropped because no page call is waiting for it.
      if (check_open_url(context_.permissions, uri)) (void)open_url(uri);
    });
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), this);
    g_signal_connect(view, "close", G_CALLBACK(&GtkApp::on_view_close), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkApp::on_web_process_terminated), this);
    // This handler gets the window as its data, not the app. The pointer survives the move into
    // windows_ below, which transfers ownership without moving the object.
    g_signal_connect(view, "button-press-event", G_CALLBACK(&GtkApp::on_view_press), window.get());

    window->set_content(GTK_WIDGET(view));
    if (ws.label == "main") {
      main_view_ = view;
      schemes_.set_main_view(view);
    }
    // Both maps must be filled before loading starts: on_load_changed looks the label up with
    // operator[], which would otherwise insert an empty one.
    view_labels_[view] = ws.label;
    views_[ws.label] = view;
    install_menu_bar(*window);

    std::string url = ws.url.starts_with("app://") ? ws.url : std::string(kAppOrigin) + ws.url;
    webkit_web_view_load_uri(view, url.c_str());
    // A window that starts hidden still has its page loaded by now.
    if (ws.visible) gtk_widget_show(GTK_WIDGET(window->gtk()));
    windows_[ws.label] = std::move(window);
  }

  static gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer window) {
    static_cast<GtkShellWindow*>(window)->record_press(event);
    // Lets the press travel on to the page; TRUE would swallow it.
    return FALSE;
  }

  // Commit is the point where the new document takes over. Clearing earlier would cut off a page
  // still on show, and clearing later could drop listeners the new page has already added.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    // A new document has no listeners yet.
    if (event == WEBKIT_LOAD_COMMITTED) self->listeners_.clear(self->view_labels_[view]);
  }

  // A dead web process leaves the view blank: load the page again, which starts it afresh, and
  // tell the modules. A page that keeps dying is left alone after a few tries in a short time.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    // A process ended on request through the API is not a failure, so nothing is reported or
    // reloaded.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const std::string label = self->view_labels_[view];
    // Cleared at once rather than at the reload's commit, so that events in between are not sent
    // to a dead page.
    self->listeners_.clear(label);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
    if (self->builder_.on_page_process_ended) self->builder_.on_page_process_ended(*self, label, why);

    auto& recent = self->page_restarts_[label];
    const gint64 now = g_get_monotonic_time();
    // Only reloads of the last 60 seconds count. After ends at 0, 10, 20, 30 and 40 s, one at 50 s
    // finds five entries and gives up, while one at 61 s finds the entry for 0 dropped, four left,
    // and reloads.
    std::erase_if(recent, [&](gint64 at) { return now - at > kRestartWindowUs; });
    if (recent.size() >= kMaxRestarts) {
      std::fprintf(stderr, "the page of window %s keeps ending; it is not loaded again\n", label.c_str());
      return;
    }
    recent.push_back(now);
    // Not from inside the signal: WebKit is still tearing the old process down.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer v) -> gboolean {
          auto* view = static_cast<WebKitWebView*>(v);
          webkit_web_view_reload(view);
          // Releases the reference taken when the reload was queued, which kept the view alive
          // until now.
          g_object_unref(view);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(view), nullptr);
  }

  static void on_view_close(WebKitWebView*, gpointer p) {
    auto* self = static_cast<GtkApp*>(p);
    // Only the automation driver closes the view: end the process with it.
    if (self->options_.automation) self->quit(0);
  }

  std::unique_ptr<AppBuilder> owned_builder_;
  AppBuilder& builder_;
  ShellContext context_;
  ShellOptions options_;
  Lanes lanes_;
  Dispatcher dispatcher_;
  ListenerTable listeners_;
  PageSchemes schemes_;
  Bridge bridge_;
  BuiltinHost builtins_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* main_view_ = nullptr;
  std::map<std::string, std::unique_ptr<GtkShellWindow>> windows_;
  // The reverse of views_, for signals and page calls that arrive with only the view.
  std::map<WebKitWebView*, std::string> view_labels_;
  std::map<std::string, WebKitWebView*> views_;
  struct MenuBar {
    GtkWidget* bar = nullptr;
    GtkAccelGroup* accel = nullptr;
  };
  // Empty until set_app_menu accepts a menu; until then windows get no bar.
  std::optional<Menu> app_menu_;
  std::map<std::string, MenuBar> menu_bars_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<X11Shortcuts> shortcuts_;
  static constexpr std::size_t kMaxRestarts = 5;
  // In microseconds, the unit of g_get_monotonic_time.
  static constexpr gint64 kRestartWindowUs = 60 * G_USEC_PER_SEC;
  // Times of recent reloads by window label, so one failing page does not use up another's tries.
  std::map<std::string, std::vector<gint64>> page_restarts_;
  int exit_code_ = 0;
};

int run_application(std::unique_ptr<AppBuilder> builder, ShellContext context, ShellOptions options) {
  // Comes first because the code below relies on main_thread reaching this thread, which later
  // runs the loop.
  main_thread::adopt_current();
  updater::running_executable();  // resolved now, before an install can replace the file
  // Unlike gtk_init, this returns on failure instead of ending the process, so the caller receives
  // an exception.
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("failed to initialise GTK: no display available");
  // The application lives until the process ends; worker threads may still hold it.
  auto* app = new GtkApp(std::move(builder), std::move(context), options);
  app->start();
  // Blocks until quit calls gtk_main_quit.
  gtk_main();
  return app->exit_code();
}

}  // namespace wrenly::host
