/*
 * Wraps one top-level GTK window behind calls that take and return physical pixels, while GTK
 * itself works in logical ones. The public operations hand their GTK work to the main thread and
 * wait; the signal handlers run there too and pass desktop changes to the event sink. Between them
 * they share the pending size request, the remembered frame and the fullscreen state. A mapped
 * window is mostly measured directly, whereas a hidden or just resized one is answered from that
 * shared state. Construction and destruction call GTK directly, so they belong on the main thread.
 */
#include "host/gtk_window.hpp"

#include <cmath>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "host/main_thread.hpp"

namespace wrenly::host {
namespace {

// Runs a GTK operation on the main thread and waits for it.
template <class Fn>
auto on_main(Fn&& fn) {
  // Because the call waits, the lambdas below can capture the caller's arguments and locals by
  // reference.
  return main_thread::call(std::forward<Fn>(fn));
}

// Rounds to the nearest pixel, halves upwards: 801 physical pixels at scale 2 are 400.5 and become
// 401. A scale below 1 counts as 1, so the division is never by zero.
int to_logical(std::uint32_t physical, int scale) {
  return static_cast<int>(std::lround(static_cast<double>(physical) / std::max(scale, 1)));
}

// Negative sizes become 0 before the cast, which would otherwise wrap them to huge unsigned
// numbers.
PhysicalSize to_physical(int width, int height, int scale) {
  return {static_cast<std::uint32_t>(std::max(width, 0) * scale), static_cast<std::uint32_t>(std::max(height, 0) * scale)};
}

// How long a size asked for stands in for the window's own before the desktop's answer.
constexpr gint64 kSizeRequestLifetimeUs = 500'000;

}  // namespace

// GDK gives the geometry in logical pixels, so place and size are both multiplied: a 1920x1080
// area at x 1920 with scale 2 becomes 3840x2160 at x 3840. This is the whole monitor, including
// any space desktop panels occupy.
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

// Order matters here: handlers and event masks are set up before the window is realised, and the
// frame is asked for last, because that request needs the X window that realising creates.
GtkShellWindow::GtkShellWindow(const WindowSettings& s, EventSink sink)
    : label_(s.label), sink_(std::move(sink)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // GTK holds its own reference to a top-level window. This one belongs to the wrapper and keeps
  // the pointer valid until the destructor releases it.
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
  // Records what was asked for; fullscreen_ follows later, when the desktop reports the change to
  // on_state.
  fullscreen_wanted_ = s.fullscreen;
  // A limit counts only when both its width and height are configured. At scale 2 a 400x300
  // minimum is stored as 800x600, and apply_geometry_hints divides it back for GTK.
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
  g_signal_connect(window_, "property-notify-event", G_CALLBACK(on_property), this);
  // Property events must be selected for on_property to hear the desktop's answer about the frame.
  gtk_widget_add_events(GTK_WIDGET(window_), GDK_PROPERTY_CHANGE_MASK);
  // Realise without mapping: the desktop sees a titled, unmapped window.
  gtk_widget_realize(GTK_WIDGET(window_));
  request_frame_extents();
}

GtkShellWindow::~GtkShellWindow() {
  if (window_) {
    // Disconnected first, so that signals raised while the window is destroyed cannot reach an
    // object already being torn down.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
}

// The content expands into whatever height is left; widgets packed at the start of the box sit
// above it.
void GtkShellWindow::set_content(GtkWidget* content) {
  gtk_box_pack_end(box_, content, TRUE, TRUE, 0);
  gtk_widget_show(content);
}

// Keeps the latest single primary press for start_dragging. Double and triple clicks arrive as
// other event types and are skipped. The fields are copied because the event does not outlive its
// handler, and root coordinates are kept because the move drag expects them.
void GtkShellWindow::record_press(const GdkEventButton* e) {
  if (e->button != GDK_BUTTON_PRIMARY || e->type != GDK_BUTTON_PRESS) return;
  last_press_ = Press{e->button, static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time,
                      g_get_monotonic_time()};
}

int GtkShellWindow::scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

// The GDK window is checked as well, since callers go on to measure its frame.
bool GtkShellWindow::mapped() const {
  return gtk_widget_get_window(GTK_WIDGET(window_)) && gtk_widget_get_mapped(GTK_WIDGET(window_));
}

// True from set_size until on_configure sees exactly that size, or until half a second has passed.
// The time limit covers a desktop that picks another size or does not answer. A hidden window has
// no pending resize, whatever was requested.
bool GtkShellWindow::resize_pending() const {
  return mapped() && size_request_ && g_get_monotonic_time() - size_request_->at_us < kSizeRequestLifetimeUs;
}

std::pair<int, int> GtkShellWindow::expected_inner() const {
  // Hidden, GTK answers with the size it will ask for when shown; mapped, with the last size
  // the desktop reported, which lags behind a resize just asked for.
  if (resize_pending()) return {size_request_->width, size_request_->height};
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  return {w, h};
}

// The remembered frame is left untouched while decorations are off, so it applies again once they
// are back on.
std::pair<int, int> GtkShellWindow::frame_extra() const {
  if (!gtk_window_get_decorated(window_)) return {0, 0};
  return frame_extra_;
}

void GtkShellWindow::place_hidden(std::optional<std::pair<int, int>> position) {
  // Once a window has been shown, GTK no longer applies what is asked of it while hidden: the
  // desktop maps it where it last was, and keeps it on screen by the size it had then. So the
  // hidden window gets its place and the size it will be shown with at once.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk) return;
  // The size is read back from GTK, so set_size must call gtk_window_resize before it comes here.
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  if (position)
    gdk_window_move_resize(gdk, position->first, position->second, w, h);
  else
    gdk_window_resize(gdk, w, h);
}

// The sink runs before close_prevented is read, which lets it keep the window open. Both paths
// return TRUE, because FALSE would let GTK go on to destroy the window.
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
  // A fullscreen window has no frame: keep the one a framed window gets.
  if (self->mapped() && !self->fullscreen_ && !gtk_window_is_maximized(self->window_)) {
    GdkRectangle r{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(self->window_)), &r);
    // The frame is what the outer rectangle adds to the content: 802x637 around 800x600 gives 2
    // and 37 logical pixels.
    self->frame_extra_ = {std::max(0, r.width - e->width), std::max(0, r.height - e->height)};
    // From now on a measured frame exists, and on_property no longer replaces it with the
    // desktop's estimate.
    self->frame_seen_ = true;
  }
  // Only an exact match ends the wait; an event still carrying an older size leaves the request in
  // force.
  if (self->size_request_ && self->size_request_->width == e->width && self->size_request_->height == e->height)
    self->size_request_.reset();
  // Moving the window also raises configure events; comparing sizes keeps those from being
  // reported as resizes.
  if (size != self->last_size_) {
    self->last_size_ = size;
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::Resized;
    ev.size = size;
    if (self->sink_) self->sink_(*self, ev);
  }
  return FALSE;
}

void GtkShellWindow::request_frame_extents() {
  // Placement before the first showing needs the frame too: ask the desktop which frame it will
  // draw. It answers with a property on the window, where one is running at all.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  // Without X11 no request is sent, and frame_extra_ keeps its value until on_configure measures a
  // frame.
  if (!gdk || !display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = gdk_x11_display_get_xdisplay(display);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = gdk_x11_window_get_xid(gdk);
  ev.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
  ev.xclient.format = 32;
  // The message names this window but goes to the root window with these two masks, which is how a
  // window manager receives client requests. The answer comes later, through on_property.
  XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

gboolean GtkShellWindow::on_property(GtkWidget*, GdkEventProperty* e, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  // Mapped, the frame is measured as it is; this is for the hidden window only.
  if (e->atom != gdk_atom_intern_static_string("_NET_FRAME_EXTENTS") || self->mapped() || self->frame_seen_) return FALSE;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(self->window_));
  if (!GDK_IS_X11_DISPLAY(display)) return FALSE;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The window may vanish before the read, and an untrapped X error would by default end the
  // program.
  gdk_x11_display_error_trap_push(display);
  int status = XGetWindowProperty(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(e->window),
                                  gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS"), 0, 4, False,
                                  XA_CARDINAL, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (status == Success && type == XA_CARDINAL && format == 32 && count == 4) {
    // Xlib hands back 32-bit items as an array of long, even where long has 64 bits.
    const auto* v = reinterpret_cast<const long*>(data);  // left, right, top, bottom
    int s = std::max(self->scale(), 1);
    // The property is in physical pixels: 2, 2, 70, 2 at scale 2 gives a frame of 2 by 36 logical
    // pixels.
    self->frame_extra_ = {static_cast<int>((v[0] + v[1]) / s), static_cast<int>((v[2] + v[3]) / s)};
  }
  if (data) XFree(data);
  return FALSE;
}

gboolean GtkShellWindow::on_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
  auto* self = static_cast<GtkShellWindow*>(p);
  if (e->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    self->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // The desktop's word replaces the earlier wish, so a fullscreen ended from outside is not
    // brought back by the next show().
    self->fullscreen_wanted_ = self->fullscreen_;
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::FullscreenChanged;
    ev.fullscreen = self->fullscreen_;
    if (self->sink_) self->sink_(*self, ev);
  }
  // One state event may carry both changes, so this is tested separately and can send a second
  // event.
  if (e->changed_mask & GDK_WINDOW_STATE_FOCUSED) {
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::Focused;
    ev.focused = (e->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0;
    if (self->sink_) self->sink_(*self, ev);
  }
  return FALSE;
}

// GTK reads just the fields named in the mask. With neither limit set the mask is 0, which lifts
// limits applied earlier; that is how passing an empty size to set_min_size or set_max_size takes
// effect.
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
    // GTK keeps the program's own fullscreen request and makes it again at every showing, even
    // after the desktop ended that fullscreen. Withdrawn while hidden, nothing reaches the desktop.
    if (!fullscreen_wanted_ && !mapped()) gtk_window_unfullscreen(window_);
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
    // Presenting also shows a hidden window and raises it, besides asking for the focus.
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
    // At least 1 pixel each way, because GTK refuses to resize to zero.
    int w = std::max(1, to_logical(inner.width, s)), h = std::max(1, to_logical(inner.height, s));
    // GTK keeps the request within the size limits; so will the desktop.
    if (min_) w = std::max(w, to_logical(min_->width, s)), h = std::max(h, to_logical(min_->height, s));
    // Applied after the minimum, so the maximum wins if they conflict: width 300 with minimum 400
    // and maximum 350 ends at 350.
    if (max_) w = std::min(w, to_logical(max_->width, s)), h = std::min(h, to_logical(max_->height, s));
    // The limited size is stored, not the one passed in, because on_configure compares it exactly
    // with what the desktop reports.
    size_request_ = SizeRequest{w, h, g_get_monotonic_time()};
    gtk_window_resize(window_, w, h);
    if (!mapped()) place_hidden(std::nullopt);
    return {};
  });
}

Result<void> GtkShellWindow::set_position(PhysicalPosition outer) {
  return on_main([&]() -> Result<void> {
    int s = std::max(scale(), 1);
    // With this gravity the move refers to the top-left corner of the frame, matching the outer
    // position the caller gives.
    gtk_window_set_gravity(window_, GDK_GRAVITY_NORTH_WEST);
    gtk_window_move(window_, outer.x / s, outer.y / s);
    if (!mapped()) place_hidden(std::pair{outer.x / s, outer.y / s});
    return {};
  });
}

// Uses the window's monitor, then the primary one; with neither it succeeds without moving
// anything. Each query makes its own trip to the main thread.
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
  // Signed 64-bit arithmetic allows a window larger than the monitor: 1000 minus 1200 gives an
  // offset of -100 instead of wrapping. An 800 wide window on a 1920 wide monitor at x 1920 lands
  // at 2480.
  auto x = m.position.x + (static_cast<std::int64_t>(m.size.width) - size->width) / 2;
  auto y = m.position.y + (static_cast<std::int64_t>(m.size.height) - size->height) / 2;
  return set_position({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
}

// is_fullscreen keeps giving the old answer until the desktop confirms the change through
// on_state.
Result<void> GtkShellWindow::set_fullscreen(bool on) {
  return on_main([&]() -> Result<void> {
    fullscreen_wanted_ = on;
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
    // Each press serves one drag; another call needs a new press, even within the same second.
    last_press_.reset();
    return {};
  });
}

Result<bool> GtkShellWindow::is_visible() {
  // This is GTK's own flag, set by showing and cleared by hiding, so a minimised window still
  // counts as visible.
  return on_main([&]() -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; });
}

Result<bool> GtkShellWindow::is_fullscreen() {
  return on_main([&]() -> Result<bool> { return fullscreen_; });
}

Result<bool> GtkShellWindow::is_maximized() {
  return on_main([&]() -> Result<bool> { return gtk_window_is_maximized(window_) != FALSE; });
}

Result<PhysicalSize> GtkShellWindow::inner_size() {
  return on_main([&]() -> Result<PhysicalSize> {
    auto [w, h] = expected_inner();
    return to_physical(w, h, scale());
  });
}

Result<PhysicalSize> GtkShellWindow::outer_size() {
  return on_main([&]() -> Result<PhysicalSize> {
    auto [w, h] = expected_inner();
    // Hidden the desktop drops the frame, and a resize just asked for has not reached it yet:
    // count the frame it drew last time. Otherwise the frame is measured as it is.
    if (mapped() && !resize_pending()) {
      GdkRectangle r{};
      gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window_)), &r);
      return to_physical(r.width, r.height, scale());
    }
    auto [fw, fh] = frame_extra();
    // The frame is added before scaling: 800x600 with a frame of 2 by 37 at scale 2 gives
    // 1604x1274.
    return to_physical(w + fw, h + fh, scale());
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
    // A hidden window has no frame on screen to measure, so GTK's own record of the position is
    // used.
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return PhysicalPosition{x * s, y * s};
  });
}

Result<std::optional<Monitor>> GtkShellWindow::current_monitor() {
  return on_main([&]() -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // No monitor is an empty result rather than an error; center() relies on this to try the
    // primary one.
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
    // GDK returns null where the desktop names no primary monitor.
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
