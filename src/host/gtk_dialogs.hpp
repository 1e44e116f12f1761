#pragma once
// The native file chooser behind the dialog built-in.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "host/responder.hpp"

namespace wrenly::host {

struct FileFilterSpec {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, matched without regard to case
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;  // a folder to start in, or a file to preselect
  std::vector<FileFilterSpec> filters;
};

// Shows a modal chooser; settles with null when cancelled, else the chosen path, or the list of
// chosen paths when `multiple` is set.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, Responder responder);

// "*.[pP][nN][gG]" for "png": GTK's patterns are case-sensitive; glob characters stay literal.
std::string case_insensitive_glob(std::string_view extension);

}  // namespace wrenly::host
