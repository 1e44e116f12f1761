#pragma once
// Menu widgets built from the neutral menu description.
#include <functional>
#include <memory>
#include <string_view>

#include <gtk/gtk.h>

#include "host/menu.hpp"

namespace wrenly::host {

// What the items of a built menu do when activated. Each activation calls exactly one of these.
struct MenuActions {
  std::function<void(std::string_view id)> item;
  std::function<void(MenuItem::Kind kind)> standard;  // edit items and minimize
  std::function<void(const AboutMetadata& about)> about;
};

// A menu bar (for a window) or a popup menu (for the tray), all items shown. Accelerators go
// into `accel_group` when one is given. The menu must have passed validate_menu().
GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accel_group, std::shared_ptr<const MenuActions> actions);
GtkWidget* build_popup_menu(const Menu& menu, GtkAccelGroup* accel_group, std::shared_ptr<const MenuActions> actions);

// The toolkit's accelerator for a parsed one; false when the key has no key value.
bool to_gtk_accelerator(const Accelerator& accelerator, guint& key, GdkModifierType& mods);

// Shows the modal About dialog of the standard About item.
void show_about_dialog(GtkWindow* parent, const AboutMetadata& about);

}  // namespace wrenly::host
