#include "host/gtk_window.hpp"

#include <cmath>

#include "host/main_thread.hpp"

namespace wrenly::host {
namespace {

// Runs a GTK operation on the main thread and waits for it.
template <class Fn>
auto on_main(Fn&& fn) {
  return main_thread::call(std::forward<Fn>(fn));
}

int to_logical(std::uint32_t physical, int scale) {
  return static_cast<int>(std::lround(static_cast<double>(physical) / std::max(scale, 1)));
}

}  // namespace

Monitor monitor_info(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor m;
  m.position = {geometry.x * scale, geometry.y * scale};
  m.size = {static_cast<std::uint32_t>(geometry.width * scale),
            static_cast<std::uint32_t>(geometry.height * scale)};
  m.scale_factor = scale;
  return m;
}

GtkShellWindow::GtkShellWindow(const WindowSettings& s, EventSink sink)
    : label_(s.label), sink_(std::move(sink)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, s.title.c_str());
  gtk_window_set_default_size(window_, s.width, s.height);
  gtk_window_set_decorated(window_, s.decorations);
  gtk_window_set_resizable(window_, s.resizable);
  gtk_window_set_keep_above(window_, s.always_on_top);
  gtk_window_set_accept_focus(window_, s.focus);
  gtk_window_set_skip_taskbar_hint(window_, s.skip_taskbar);
  if (s.maximized) gtk_window_maximize(window_);
  if (s.fullscreen) gtk_window_fullscreen(window_);
  if (s.min_width && s.min_height)
    min_ = PhysicalSize{static_cast<std::uint32_t>(*s.min_width * scale()), static_cast<std::uint32_t>(*s.min_height * scale())};
  if (s.max_width && s.max_height)
    max_ = PhysicalSize{static_cast<std::uint32_t>(*s.max_width * scale()), static_cast<std::uint32_t>(*s.max_height * scale())};
  // The configured limits are logical pixels; they are kept as physical ones.
  apply_geometry_hints();

  box_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(box_));
  gtk_widget_show(GTK_WIDGET(box_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  // Realise without mapping: the desktop sees a titled, unmapped window.
  gtk_widget_realize(GTK_WIDGET(window_));
}

GtkShellWindow::~GtkShellWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
}

void GtkShellWindow::set_content(GtkWidget* content) {
  gtk_box_pack_end(box_, content, TRUE, TRUE, 0);
  gtk_widget_show(content);
}

void GtkShellWindow::record_press(const GdkEventButton* e) {
  if (e->button != GDK_BUTTON_PRIMARY || e->type != GDK_BUTTON_PRESS) return;
  last_press_ = Press{e->button, static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time,
                      g_get_monotonic_time()};
}

int GtkShellWindow::scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::CloseRequested;
  if (self->sink_) self->sink_(*self, ev);
  if (ev.close_prevented) return TRUE;
  gtk_widget_hide(GTK_WIDGET(self->window_));
  return TRUE;  // windows are hidden, never destroyed, by a close
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  int s = self->scale();
  PhysicalSize size{static_cast<std::uint32_t>(e->width * s), static_cast<std::uint32_t>(e->height * s)};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(self->window_)); gdk && gtk_widget_get_mapped(GTK_WIDGET(self->window_))) {
    GdkRectangle r{};
    gdk_window_get_frame_extents(gdk, &r);
    self->frame_extra_ = {std::max(0, r.width - e->width), std::max(0, r.height - e->height)};
  }
  if (size != self->last_size_) {
    self->last_size_ = size;
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::Resized;
    ev.size = size;
    if (self->sink_) self->sink_(*self, ev);
  }
  return FALSE;
}

gboolean GtkShellWindow::on_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  if (e->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    self->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::FullscreenChanged;
    ev.fullscreen = self->fullscreen_;
    if (self->sink_) self->sink_(*self, ev);
  }
  if (e->changed_mask & GDK_WINDOW_STATE_FOCUSED) {
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::Focused;
    ev.focused = (e->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0;
    if (self->sink_) self->sink_(*self, ev);
  }
  return FALSE;
}

void GtkShellWindow::apply_geometry_hints() {
  GdkGeometry g{};
  int mask = 0;
  int s = scale();
  if (min_) {
    g.min_width = to_logical(min_->width, s);
    g.min_height = to_logical(min_->height, s);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (max_) {
    g.max_width = to_logical(max_->width, s);
    g.max_height = to_logical(max_->height, s);
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window_, nullptr, &g, static_cast<GdkWindowHints>(mask));
}

Result<void> GtkShellWindow::show() {
  return on_main([&]() -> Result<void> {
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  });
}

Result<void> GtkShellWindow::hide() {
  return on_main([&]() -> Result<void> {
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  });
}

Result<void> GtkShellWindow::set_focus() {
  return on_main([&]() -> Result<void> {
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    return {};
  });
}

Result<void> GtkShellWindow::set_decorations(bool on) {
  return on_main([&]() -> Result<void> {
    gtk_window_set_decorated(window_, on);
    return {};
  });
}

Result<void> GtkShellWindow::set_resizable(bool on) {
  return on_main([&]() -> Result<void> {
    gtk_window_set_resizable(window_, on);
    return {};
  });
}

Result<void> GtkShellWindow::set_always_on_top(bool on) {
  return on_main([&]() -> Result<void> {
    gtk_window_set_keep_above(window_, on);
    return {};
  });
}

Result<void> GtkShellWindow::set_min_size(std::optional<PhysicalSize> size) {
  return on_main([&]() -> Result<void> {
    min_ = size;
    apply_geometry_hints();
    return {};
  });
}

Result<void> GtkShellWindow::set_max_size(std::optional<PhysicalSize> size) {
  return on_main([&]() -> Result<void> {
    max_ = size;
    apply_geometry_hints();
    return {};
  });
}

Result<void> GtkShellWindow::set_size(PhysicalSize inner) {
  return on_main([&]() -> Result<void> {
    int s = scale();
    gtk_window_resize(window_, std::max(1, to_logical(inner.width, s)), std::max(1, to_logical(inner.height, s)));
    return {};
  });
}

Result<void> GtkShellWindow::set_position(PhysicalPosition outer) {
  return on_main([&]() -> Result<void> {
    int s = std::max(scale(), 1);
    gtk_window_set_gravity(window_, GDK_GRAVITY_NORTH_WEST);
    gtk_window_move(window_, outer.x / s, outer.y / s);
    return {};
  });
}

Result<void> GtkShellWindow::center() {
  auto monitor = current_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  if (!*monitor) {
    monitor = primary_monitor();
    if (!monitor) return std::unexpected(monitor.error());
  }
  if (!*monitor) return {};
  auto size = outer_size();
  if (!size) return std::unexpected(size.error());
  const Monitor& m = **monitor;
  auto x = m.position.x + (static_cast<std::int64_t>(m.size.width) - size->width) / 2;
  auto y = m.position.y + (static_cast<std::int64_t>(m.size.height) - size->height) / 2;
  return set_position({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
}

Result<void> GtkShellWindow::set_fullscreen(bool on) {
  return on_main([&]() -> Result<void> {
    if (on)
      gtk_window_fullscreen(window_);
    else
      gtk_window_unfullscreen(window_);
    return {};
  });
}

Result<void> GtkShellWindow::minimize() {
  return on_main([&]() -> Result<void> {
    gtk_window_iconify(window_);
    return {};
  });
}

Result<void> GtkShellWindow::toggle_maximize() {
  return on_main([&]() -> Result<void> {
    if (gtk_window_is_maximized(window_))
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
    return {};
  });
}

Result<void> GtkShellWindow::start_dragging() {
  return on_main([&]() -> Result<void> {
    // A drag starts only from a press the user just made.
    if (!last_press_ || g_get_monotonic_time() - last_press_->at_us > 1'000'000)
      return std::unexpected(std::string("No pointer press to start dragging from."));
    gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button), last_press_->root_x,
                               last_press_->root_y, last_press_->time);
    last_press_.reset();
    return {};
  });
}

Result<bool> GtkShellWindow::is_visible() {
  return on_main([&]() -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; });
}

Result<bool> GtkShellWindow::is_fullscreen() {
  return on_main([&]() -> Result<bool> { return fullscreen_; });
}

Result<bool> GtkShellWindow::is_maximized() {
  return on_main([&]() -> Result<bool> { return gtk_window_is_maximized(window_) != FALSE; });
}

Result<PhysicalSize> GtkShellWindow::outer_size() {
  return on_main([&]() -> Result<PhysicalSize> {
    int s = scale();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
      GdkRectangle r{};
      gdk_window_get_frame_extents(gdk, &r);
      frame_extra_ = {std::max(0, r.width - w), std::max(0, r.height - h)};
      return PhysicalSize{static_cast<std::uint32_t>(r.width * s), static_cast<std::uint32_t>(r.height * s)};
    }
    // Hidden, the desktop drops the frame: count the one it drew last time.
    if (gtk_window_get_decorated(window_)) {
      w += frame_extra_.first;
      h += frame_extra_.second;
    }
    return PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
  });
}

Result<PhysicalPosition> GtkShellWindow::outer_position() {
  return on_main([&]() -> Result<PhysicalPosition> {
    int s = scale();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
      GdkRectangle r{};
      gdk_window_get_frame_extents(gdk, &r);
      return PhysicalPosition{r.x * s, r.y * s};
    }
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return PhysicalPosition{x * s, y * s};
  });
}

Result<std::optional<Monitor>> GtkShellWindow::current_monitor() {
  return on_main([&]() -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!display || !gdk) return std::optional<Monitor>{};
    GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk);
    if (!m) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_info(m)};
  });
}

Result<std::optional<Monitor>> GtkShellWindow::primary_monitor() {
  return on_main([&]() -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (!display) return std::optional<Monitor>{};
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_info(m)};
  });
}

Result<std::vector<Monitor>> GtkShellWindow::available_monitors() {
  return on_main([&]() -> Result<std::vector<Monitor>> {
    std::vector<Monitor> out;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (!display) return out;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i)
      if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_info(m));
    return out;
  });
}

}  // namespace wrenly::host
