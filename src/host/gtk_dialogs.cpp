/*
 * Shows the native file chooser without blocking and settles the caller's responder when the user
 * is done. show_open_dialog configures the dialog and moves the responder into a heap Pending;
 * on_response reads the choice, settles, and frees both Pending and the dialog.
 */
#include "host/gtk_dialogs.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

namespace wrenly::host {
namespace {

struct Pending {
  Responder responder;
  bool multiple;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Any response other than accept leaves this null, which is the answer for a cancelled dialog.
  nlohmann::json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    nlohmann::json list = nlohmann::json::array();
    for (GSList* f = files; f; f = f->next) {
      // The JSON value copies the name, so the chooser's string can be freed right after.
      list.push_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // With multiple set, even a single choice is answered as a list.
    if (pending->multiple)
      result = list;
    else if (!list.empty())
      result = list[0];
  }
  pending->responder.resolve(result);
  delete pending;
  g_object_unref(dialog);
}

}  // namespace

// Each ASCII letter becomes a two-letter set and each glob character a set of its own: "tar.gz"
// gives "*.[tT][aA][rR].[gG][zZ]" and "a*" gives "*.[aA][*]".
std::string case_insensitive_glob(std::string_view extension) {
  std::string out = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, Responder responder) {
  std::string title = options.title.value_or(options.directory ? "Choose a folder" : "Choose a file");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent, options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (options.default_path && !options.default_path->empty()) {
    std::error_code ec;
    // An existing folder is opened; anything else is handed over as a file name to preselect. The
    // error_code overload keeps a failed lookup from throwing and counts it as not a folder.
    if (std::filesystem::is_directory(*options.default_path, ec))
      gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
    else
      gtk_file_chooser_set_filename(chooser, options.default_path->c_str());
  }
  for (const auto& spec : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, spec.name.c_str());
    for (const auto& ext : spec.extensions) gtk_file_filter_add_pattern(filter, case_insensitive_glob(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  auto* pending = new Pending{std::move(responder), options.multiple};
  // From here on_response owns pending and the reference returned by gtk_file_chooser_native_new.
  g_signal_connect(dialog, "response", G_CALLBACK(&on_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace wrenly::host
