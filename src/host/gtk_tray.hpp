#pragma once
// The tray icon. Where an XEmbed tray runs on X11, a GtkStatusIcon (it reports clicks with their
// positions); otherwise libayatana-appindicator3, loaded at run time (a menu only, no clicks).
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "host/menu.hpp"

namespace wrenly::host {

class Tray {
public:
  virtual ~Tray() = default;
  // "status-icon" or "appindicator".
  virtual const char* backend() const = 0;
};

// Whether some client holds the X11 system-tray selection of the default screen.
bool xembed_tray_present();

// Creates the icon. `menu` is a built popup menu (the tray keeps a reference); `sink` gets the
// icon's own events. `name` identifies the icon to the desktop; `icon_dir` is where the
// indicator backend writes its icon picture.
std::expected<std::unique_ptr<Tray>, std::string> create_gtk_tray(const TrayIconSpec& spec, GtkWidget* menu,
                                                                  std::function<void(const TrayEvent&)> sink,
                                                                  const std::string& name,
                                                                  const std::filesystem::path& icon_dir);

}  // namespace wrenly::host
