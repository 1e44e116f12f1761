#pragma once
// The GTK implementation of a shell window: a GtkWindow holding one web view.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>

#include "host/app.hpp"
#include "host/window.hpp"

namespace wrenly::host {

class GtkShellWindow : public Window {
public:
  using EventSink = std::function<void(Window&, const WindowEvent&)>;

  GtkShellWindow(const WindowSettings& settings, EventSink sink);
  ~GtkShellWindow() override;

  std::string label() const override { return label_; }
  GtkWindow* gtk() const { return window_; }
  // Adds the content widget (the web view) below an optional menu bar.
  void set_content(GtkWidget* content);
  GtkBox* box() const { return box_; }
  // The last primary-button press on the content, for window dragging.
  void record_press(const GdkEventButton* event);

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> set_decorations(bool on) override;
  Result<void> set_resizable(bool on) override;
  Result<void> set_always_on_top(bool on) override;
  Result<void> set_min_size(std::optional<PhysicalSize> size) override;
  Result<void> set_max_size(std::optional<PhysicalSize> size) override;
  Result<void> set_size(PhysicalSize inner) override;
  Result<void> set_position(PhysicalPosition outer) override;
  Result<void> center() override;
  Result<void> set_fullscreen(bool on) override;
  Result<void> minimize() override;
  Result<void> toggle_maximize() override;
  Result<void> start_dragging() override;
  Result<bool> is_visible() override;
  Result<bool> is_fullscreen() override;
  Result<bool> is_maximized() override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalPosition> outer_position() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;

private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_property(GtkWidget*, GdkEventProperty*, gpointer self);
  void request_frame_extents();
  // Logical position; none keeps the window where it is.
  void place_hidden(std::optional<std::pair<int, int>> position);
  void apply_geometry_hints();
  int scale() const;
  bool mapped() const;
  // A resize was asked for and the desktop has not reported it yet.
  bool resize_pending() const;
  // Logical inner size: the one last asked for until the desktop has answered it.
  std::pair<int, int> expected_inner() const;
  // Logical frame minus inner size, when the window is framed.
  std::pair<int, int> frame_extra() const;

  std::string label_;
  GtkWindow* window_ = nullptr;
  GtkBox* box_ = nullptr;
  EventSink sink_;
  std::optional<PhysicalSize> min_, max_;
  PhysicalSize last_size_{};
  // Frame minus inner size, logical, as last seen on a mapped window that was not fullscreen.
  std::pair<int, int> frame_extra_{0, 0};
  bool frame_seen_ = false;  // measured on the mapped window, better than what the desktop announced
  struct SizeRequest {
    int width = 0, height = 0;  // logical
    gint64 at_us = 0;
  };
  std::optional<SizeRequest> size_request_;
  bool fullscreen_ = false;
  // Whether a fullscreen is still wanted: the program's last request, or the desktop's last word.
  bool fullscreen_wanted_ = false;
  struct Press {
    guint button = 0;
    gint root_x = 0, root_y = 0;
    guint32 time = 0;
    gint64 at_us = 0;
  };
  std::optional<Press> last_press_;
};

Monitor monitor_info(GdkMonitor* monitor);

}  // namespace wrenly::host
