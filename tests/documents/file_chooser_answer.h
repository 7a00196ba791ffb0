#pragma once
// Answers the program's save dialog on the test desktop as a user would: the
// toolkit's own file chooser, a name typed into it, then Save or Cancel.
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/main_loop_wait.h"

namespace vb::docs {

struct ChooserSeen {
  std::string title;  // "(no dialog)" when none showed
  std::string name;   // the name it offered
};

inline GtkWidget* shown_file_chooser() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_WIDGET(w->data);
  g_list_free(all);
  return found;
}

// Waits for the save dialog; saves under `path` (its folder chosen, its name
// typed), or cancels with nothing.
inline ChooserSeen answer_file_chooser(const std::optional<std::string>& path) {
  using namespace std::chrono_literals;
  ChooserSeen seen{"(no dialog)", ""};
  if (!test::wait_until([] { return shown_file_chooser() != nullptr; }, 30s)) return seen;
  GtkWidget* dialog = shown_file_chooser();
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  seen.title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
  if (gchar* name = gtk_file_chooser_get_current_name(chooser)) {
    seen.name = name;
    g_free(name);
  }
  if (!path) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return seen;
  }
  const std::filesystem::path p(*path);
  gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  // As a user who presses Save again when the chooser was still busy with
  // the folder (it checks the name's folder before it answers).
  for (int attempt = 0; attempt < 6; ++attempt) {
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    if (test::wait_until([&] { return shown_file_chooser() != dialog; }, 5s)) return seen;
  }
  gchar* file = gtk_file_chooser_get_filename(chooser);
  seen.title = "(still open on " + std::string(file ? file : "nothing") + ")";
  g_free(file);
  return seen;
}

}  // namespace vb::docs
