/*
 * Puts an icon with a menu into the desktop's tray through one of two backends. create_gtk_tray
 * prefers a GtkStatusIcon when an X11 tray is running, and otherwise loads the indicator library
 * at run time, with the status icon as the fallback on X11. The status icon reports clicks to the
 * sink, while the indicator takes its picture from a PNG file and only shows the menu. Both
 * classes hold a reference to the menu they are given.
 */
#include "host/gtk_tray.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace wrenly::host {
namespace {

// Expects tightly packed RGBA, four bytes a pixel: a side of 32 needs at least 4096 bytes. Extra
// bytes are ignored; too few, or a side of zero or less, give null.
GdkPixbuf* pixbuf_of(const TrayIconSpec& spec) {
  auto side = static_cast<std::size_t>(spec.icon_size);
  if (spec.icon_size <= 0 || spec.icon_rgba.size() < side * side * 4) return nullptr;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on spec afterwards.
  GBytes* bytes = g_bytes_new(spec.icon_rgba.data(), side * side * 4);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, spec.icon_size, spec.icon_size,
                                                spec.icon_size * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// ---- GtkStatusIcon, inside an XEmbed tray ----

class StatusIconTray final : public Tray {
public:
  // Sinking the menu's floating reference makes this object an owner of it. The handlers receive
  // this as a raw pointer, so the object must stay at one address while they are connected.
  StatusIconTray(const TrayIconSpec& spec, GtkWidget* menu, std::function<void(const TrayEvent&)> sink,
                 const std::string& name)
      : menu_(GTK_WIDGET(g_object_ref_sink(menu))), menu_on_left_click_(spec.menu_on_left_click), sink_(std::move(sink)) {
    GdkPixbuf* pixbuf = pixbuf_of(spec);
    // Without a usable picture the icon comes from the theme, so the tray entry still appears.
    icon_ = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new_from_icon_name("application-x-executable");
    if (pixbuf) g_object_unref(pixbuf);
    gtk_status_icon_set_tooltip_text(icon_, spec.tooltip.c_str());
    gtk_status_icon_set_title(icon_, spec.tooltip.c_str());
    gtk_status_icon_set_name(icon_, name.c_str());
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&StatusIconTray::on_press), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&StatusIconTray::on_release), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(&StatusIconTray::on_popup_menu), this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }

  ~StatusIconTray() override {
    // Must come before the unref: if someone else still holds the icon, its signals would
    // otherwise call into a destroyed object.
    g_signal_handlers_disconnect_by_data(icon_, this);
    g_object_unref(icon_);
    g_object_unref(menu_);
  }

  const char* backend() const override { return "status-icon"; }

private:
  static TrayEvent::Button button_of(guint b) {
    switch (b) {
      case GDK_BUTTON_SECONDARY: return TrayEvent::Button::Right;
      case GDK_BUTTON_MIDDLE: return TrayEvent::Button::Middle;
      // Every button besides the right and middle ones is reported as Left.
      default: return TrayEvent::Button::Left;
    }
  }

  void deliver(const GdkEventButton* e, TrayEvent::Kind kind, TrayEvent::ButtonState state) {
    // Event coordinates are in logical pixels and the sink gets device pixels: x_root 100 at scale
    // 2 is delivered as 200.
    int scale = e->window ? gdk_window_get_scale_factor(e->window) : 1;
    TrayEvent ev;
    ev.kind = kind;
    ev.button = button_of(e->button);
    ev.state = state;
    ev.x = e->x_root * scale;
    ev.y = e->y_root * scale;
    if (sink_) sink_(ev);
  }

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* e, gpointer p) {
    auto* self = static_cast<StatusIconTray*>(p);
    // GDK sends the second press of a double click as a normal press first, so the sink sees Down,
    // Up, Down, then DoubleClick, then Up.
    if (e->type == GDK_2BUTTON_PRESS) {
      self->deliver(e, TrayEvent::Kind::DoubleClick, TrayEvent::ButtonState::Down);
      return FALSE;
    }
    // Drops what is left, such as the triple-click event.
    if (e->type != GDK_BUTTON_PRESS) return FALSE;
    self->deliver(e, TrayEvent::Kind::Click, TrayEvent::ButtonState::Down);
    // The sink has already heard of the press when the menu opens. TRUE ends the handling of the
    // event here.
    if (e->button == GDK_BUTTON_PRIMARY && self->menu_on_left_click_) {
      gtk_menu_popup_at_pointer(GTK_MENU(self->menu_), reinterpret_cast<GdkEvent*>(e));
      return TRUE;
    }
    // FALSE lets GTK go on, which is how a right press comes to emit "popup-menu" and reach
    // on_popup_menu.
    return FALSE;
  }

  static gboolean on_release(GtkStatusIcon*, GdkEventButton* e, gpointer p) {
    auto* self = static_cast<StatusIconTray*>(p);
    // With the menu on the left button, its release belongs to the menu, not to a click.
    if (e->button == GDK_BUTTON_PRIMARY && self->menu_on_left_click_) return FALSE;
    self->deliver(e, TrayEvent::Kind::Click, TrayEvent::ButtonState::Up);
    return FALSE;
  }

  static void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer p) {
    auto* self = static_cast<StatusIconTray*>(p);
    // With a null event GTK falls back to the event being handled at the moment.
    gtk_menu_popup_at_pointer(GTK_MENU(self->menu_), nullptr);
  }

  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  bool menu_on_left_click_ = false;
  std::function<void(const TrayEvent&)> sink_;
};

// ---- libayatana-appindicator3, loaded at run time ----

struct Indicator {
  using New = void* (*)(const char* id, const char* icon_name, int category);
  using SetStatus = void (*)(void*, int);
  using SetMenu = void (*)(void*, GtkMenu*);
  using SetTitle = void (*)(void*, const char*);
  // Filled in by load(), which returns an Indicator only when all four are set, so users need not
  // test them.
  New make = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetTitle set_title = nullptr;

  static std::expected<Indicator, std::string> load() {
    // Loading at run time lets the program start on systems that do not have this library.
    void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_GLOBAL);
    if (!lib) {
      // dlerror may return null, which must not be added to a std::string.
      const char* why = dlerror();
      return std::unexpected(std::string("the tray library could not be loaded: ") + (why ? why : "unknown reason"));
    }
    Indicator i;
    i.make = reinterpret_cast<New>(dlsym(lib, "app_indicator_new"));
    i.set_status = reinterpret_cast<SetStatus>(dlsym(lib, "app_indicator_set_status"));
    i.set_menu = reinterpret_cast<SetMenu>(dlsym(lib, "app_indicator_set_menu"));
    i.set_title = reinterpret_cast<SetTitle>(dlsym(lib, "app_indicator_set_title"));
    if (!i.make || !i.set_status || !i.set_menu || !i.set_title)
      return std::unexpected(std::string("the tray library lacks the functions it needs"));
    // The library stays loaded for the life of the process.
    return i;
  }
};

// Writes the icon picture as a PNG (folder 0700, file 0600, replaced atomically).
std::expected<std::string, std::string> write_icon_png(const TrayIconSpec& spec, const std::string& name,
                                                       const std::filesystem::path& dir) {
  // Reuses the size check of pixbuf_of, so an incomplete picture fails before any folder is made.
  GdkPixbuf* pixbuf = pixbuf_of(spec);
  if (!pixbuf) return std::unexpected(std::string("the tray icon picture is incomplete"));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    g_object_unref(pixbuf);
    return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  }
  ::chmod(dir.c_str(), 0700);
  std::string path = (dir / (name + "-tray.png")).string();
  // For the name "demo" and process 41 this is demo-tray.png.41.tmp. It sits beside the target
  // because a rename is atomic only within one file system, and the process number keeps two
  // instances from writing the same temporary file.
  std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, temp.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    // The message is copied before g_clear_error frees it.
    std::string why = error ? error->message : "unknown reason";
    g_clear_error(&error);
    std::filesystem::remove(temp, ec);
    return std::unexpected("cannot write the tray icon: " + why);
  }
  ::chmod(temp.c_str(), 0600);
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return std::unexpected("cannot write the tray icon: " + ec.message());
  }
  return path;
}

class IndicatorTray final : public Tray {
public:
  // The icon is either the path of the written PNG or a theme icon name. No sink is taken, so this
  // backend delivers no TrayEvent; the user acts through the menu items.
  IndicatorTray(const Indicator& lib, const TrayIconSpec& spec, GtkWidget* menu, const std::string& name,
                const std::string& icon)
      : menu_(GTK_WIDGET(g_object_ref_sink(menu))) {
    constexpr int kCategoryApplicationStatus = 0;
    constexpr int kStatusActive = 1;
    indicator_ = lib.make(name.c_str(), icon.c_str(), kCategoryApplicationStatus);
    lib.set_title(indicator_, spec.tooltip.c_str());
    // The menu is in place before the status turns active, so the entry never shows without one.
    lib.set_menu(indicator_, GTK_MENU(menu_));
    lib.set_status(indicator_, kStatusActive);
  }

  const char* backend() const override { return "appindicator"; }

private:
  GtkWidget* menu_ = nullptr;
  void* indicator_ = nullptr;  // kept until the process ends
};

}  // namespace

// A running XEmbed tray owns a selection named after its screen, "_NET_SYSTEM_TRAY_S0" for screen
// 0; no owner means no tray. The display type is tested first because the Xlib calls are valid
// only on an X11 display.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

std::expected<std::unique_ptr<Tray>, std::string> create_gtk_tray(const TrayIconSpec& spec, GtkWidget* menu,
                                                                  std::function<void(const TrayEvent&)> sink,
                                                                  const std::string& name,
                                                                  const std::filesystem::path& icon_dir) {
  GdkDisplay* display = gdk_display_get_default();
  bool x11 = display && GDK_IS_X11_DISPLAY(display);
  if (x11 && xembed_tray_present())
    return std::make_unique<StatusIconTray>(spec, menu, std::move(sink), name);
  auto lib = Indicator::load();
  if (!lib) {
    // Without the indicator library an X11 icon still appears once a tray starts.
    if (x11) return std::make_unique<StatusIconTray>(spec, menu, std::move(sink), name);
    // On failure nobody takes the menu over. Sinking and then releasing it frees a floating menu,
    // while one that the caller holds a reference to survives.
    g_object_ref_sink(menu);
    g_object_unref(menu);
    return std::unexpected(lib.error());
  }
  // A failed write does not fail the tray: the error is dropped and a theme icon is used instead.
  auto icon = write_icon_png(spec, name, icon_dir);
  return std::make_unique<IndicatorTray>(*lib, spec, menu, name,
                                         icon ? *icon : std::string("application-x-executable"));
}

}  // namespace wrenly::host
