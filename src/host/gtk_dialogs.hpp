#pragma once
// The native file chooser behind the dialog built-in.
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "host/builtin_args.hpp"
#include "host/responder.hpp"

namespace wrenly::host {

// Shows a modal chooser; settles with null when cancelled, else the chosen path, or the list of
// chosen paths when `multiple` is set.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, Responder responder);

// "*.[pP][nN][gG]" for "png": GTK's patterns are case-sensitive; glob characters stay literal.
std::string case_insensitive_glob(std::string_view extension);

}  // namespace wrenly::host
