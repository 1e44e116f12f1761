/*
 * Turns the neutral menu description into GTK widgets and routes their activation back to the
 * caller's actions. build_menu_bar and build_popup_menu make the outer shell and let fill add the
 * entries, recursing into submenus and calling make_leaf for the rest. Each leaf carries its own
 * ItemData, and all leaves of a menu share one MenuActions, so the actions live as long as the
 * last leaf that needs them. show_about_dialog stands apart and shows the metadata of an About
 * item.
 */
#include "host/gtk_menu.hpp"

#include <string>
#include <vector>

namespace wrenly::host {
namespace {

struct ItemData {
  MenuItem::Kind kind;
  std::string id;
  std::optional<AboutMetadata> about;
  std::shared_ptr<const MenuActions> actions;
};

// Dispatches on the kind stored when the leaf was built. An unset action makes the activation do
// nothing, as does an About item without metadata.
void on_activate(GtkMenuItem*, gpointer p) {
  const auto* data = static_cast<const ItemData*>(p);
  const MenuActions& a = *data->actions;
  switch (data->kind) {
    case MenuItem::Kind::Item:
      if (a.item) a.item(data->id);
      break;
    case MenuItem::Kind::About:
      if (a.about && data->about) a.about(*data->about);
      break;
    // Separators and submenus never get this handler, so what lands here are the predefined items.
    default:
      if (a.standard) a.standard(data->kind);
      break;
  }
}

struct Standard {
  const char* text;
  const char* accelerator;  // toolkit syntax
};

// Fixed labels and shortcuts for the predefined items. Other kinds get an empty label and no
// shortcut.
Standard standard_of(MenuItem::Kind kind) {
  switch (kind) {
    case MenuItem::Kind::Undo: return {"Undo", "<Control>z"};
    case MenuItem::Kind::Redo: return {"Redo", "<Control><Shift>z"};
    case MenuItem::Kind::Cut: return {"Cut", "<Control>x"};
    case MenuItem::Kind::Copy: return {"Copy", "<Control>c"};
    case MenuItem::Kind::Paste: return {"Paste", "<Control>v"};
    case MenuItem::Kind::SelectAll: return {"Select All", "<Control>a"};
    case MenuItem::Kind::Minimize: return {"Minimize", "<Control>m"};
    default: return {"", nullptr};
  }
}

GtkWidget* make_leaf(const MenuItem& item, GtkAccelGroup* group, const std::shared_ptr<const MenuActions>& actions) {
  std::string text = item.text;
  const char* std_accel = nullptr;
  // Only Item and About keep the text of the description; for the other kinds it is replaced by
  // the fixed label.
  if (item.kind != MenuItem::Kind::Item && item.kind != MenuItem::Kind::About) {
    Standard s = standard_of(item.kind);
    text = s.text;
    std_accel = s.accelerator;
  }
  GtkWidget* widget = gtk_menu_item_new_with_label(text.c_str());
  gtk_widget_set_sensitive(widget, item.enabled);
  auto* data = new ItemData{item.kind, item.id, item.about, actions};
  // The destroy notifier frees data together with the signal connection, so it lasts exactly as
  // long as on_activate can be called.
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), data,
                        +[](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); },
                        static_cast<GConnectFlags>(0));
  if (group) {
    guint key = 0;
    GdkModifierType mods{};
    bool have = false;
    // Only plain items use the accelerator of the description. One that does not parse or has no
    // key value leaves the item usable but without a shortcut. About items get none, since
    // std_accel stays null for them.
    if (item.kind == MenuItem::Kind::Item && item.accelerator) {
      if (auto parsed = parse_accelerator(*item.accelerator)) have = to_gtk_accelerator(*parsed, key, mods);
    } else if (std_accel) {
      gtk_accelerator_parse(std_accel, &key, &mods);
      // gtk_accelerator_parse reports failure by setting the key to zero.
      have = key != 0;
    }
    if (have) gtk_widget_add_accelerator(widget, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
  }
  return widget;
}

// Appends in list order, and so keeps the order of the description. Depth is bounded only by the
// nesting of the menu itself.
void fill(GtkMenuShell* shell, const Menu& items, GtkAccelGroup* group, const std::shared_ptr<const MenuActions>& actions) {
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    if (item.kind == MenuItem::Kind::Separator) {
      widget = gtk_separator_menu_item_new();
    } else if (item.kind == MenuItem::Kind::Submenu) {
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      GtkWidget* sub = gtk_menu_new();
      // The submenu gets the same group as its parent, so shortcuts at every depth end up in one
      // group.
      if (group) gtk_menu_set_accel_group(GTK_MENU(sub), group);
      fill(GTK_MENU_SHELL(sub), item.children, group, actions);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
    } else {
      widget = make_leaf(item, group, actions);
    }
    gtk_menu_shell_append(shell, widget);
  }
}

}  // namespace

bool to_gtk_accelerator(const Accelerator& accelerator, guint& key, GdkModifierType& mods) {
  key = gdk_keyval_from_name(accelerator.key.c_str());
  // GDK answers an unknown key name with VoidSymbol. On this path mods is left unset, so callers
  // must look at the result first.
  if (key == GDK_KEY_VoidSymbol || key == 0) return false;
  unsigned m = 0;
  // The modifier bits are translated one by one because the two sides number them differently from
  // each other's point of view; control with shift becomes GDK_CONTROL_MASK | GDK_SHIFT_MASK. Alt
  // is Mod1 in GDK.
  if (accelerator.modifiers & kControl) m |= GDK_CONTROL_MASK;
  if (accelerator.modifiers & kShift) m |= GDK_SHIFT_MASK;
  if (accelerator.modifiers & kAlt) m |= GDK_MOD1_MASK;
  if (accelerator.modifiers & kSuper) m |= GDK_SUPER_MASK;
  mods = static_cast<GdkModifierType>(m);
  return true;
}

// Returns a new widget with a floating reference, which the container it is added to takes over.
GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accel_group, std::shared_ptr<const MenuActions> actions) {
  GtkWidget* bar = gtk_menu_bar_new();
  fill(GTK_MENU_SHELL(bar), menu, accel_group, actions);
  gtk_widget_show_all(bar);
  return bar;
}

// The popup also starts out floating, but no container claims it, so the caller has to sink the
// reference, as the tray classes do.
GtkWidget* build_popup_menu(const Menu& menu, GtkAccelGroup* accel_group, std::shared_ptr<const MenuActions> actions) {
  GtkWidget* popup = gtk_menu_new();
  if (accel_group) gtk_menu_set_accel_group(GTK_MENU(popup), accel_group);
  fill(GTK_MENU_SHELL(popup), menu, accel_group, actions);
  gtk_widget_show_all(popup);
  return popup;
}

void show_about_dialog(GtkWindow* parent, const AboutMetadata& about) {
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
  gtk_about_dialog_set_program_name(dialog, about.name.c_str());
  gtk_about_dialog_set_version(dialog, about.version.c_str());
  if (!about.copyright.empty()) gtk_about_dialog_set_copyright(dialog, about.copyright.c_str());
  if (about.comments) gtk_about_dialog_set_comments(dialog, about.comments->c_str());
  if (about.license) gtk_about_dialog_set_license(dialog, about.license->c_str());
  if (about.website) gtk_about_dialog_set_website(dialog, about.website->c_str());
  if (about.website_label) gtk_about_dialog_set_website_label(dialog, about.website_label->c_str());
  if (!about.authors.empty()) {
    std::vector<const char*> names;
    for (const auto& a : about.authors) names.push_back(a.c_str());
    // GTK expects a null-terminated array and copies the strings, so the vector may go away
    // afterwards.
    names.push_back(nullptr);
    gtk_about_dialog_set_authors(dialog, names.data());
  }
  // The credits text is not part of this dialog.
  gtk_window_set_title(GTK_WINDOW(dialog), ("About " + about.name).c_str());
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Nothing waits for the dialog: the function returns at once, and any response, closing
  // included, destroys it. The swapped connection passes the dialog itself to gtk_widget_destroy.
  g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_widget_destroy), dialog);
  gtk_widget_show(GTK_WIDGET(dialog));
}

}  // namespace wrenly::host
