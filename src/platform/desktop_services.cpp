/*
 * Gives access to the desktop's clipboard, dialogs, default applications and file manager. The two
 * dialog functions return at once and deliver the result later through a callback from the GTK
 * main loop, so they need that loop running. Reading the clipboard and revealing a path wait for
 * their result instead.
 */
#include "platform/desktop_services.h"

#include <gtk/gtk.h>

#include "platform/app.h"
#include "platform/gobj.h"

namespace vb::platform {
namespace {

// A null result leaves the dialog without a parent; this happens when there is no current App, no
// label was given or the label is unknown.
GtkWindow* parent_window(const std::string& label) {
  App* app = App::current();
  return app && !label.empty() ? app->gtk_window(label) : nullptr;
}

}  // namespace

void clipboard_set_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Asks the clipboard manager, where there is one, to keep the text after the program exits.
  gtk_clipboard_store(clipboard);
}

std::optional<std::string> clipboard_get_text() {
  // GTK runs the main loop while it waits for the owner of the clipboard, so other handlers can
  // run before this returns. Null means that no text could be had.
  GStr text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

void show_message_dialog(const MessageDialog& d, std::function<void(std::optional<int>)> answer) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  switch (d.kind) {
    case MessageKind::Info: type = GTK_MESSAGE_INFO; break;
    case MessageKind::Warning: type = GTK_MESSAGE_WARNING; break;
    case MessageKind::Error: type = GTK_MESSAGE_ERROR; break;
    case MessageKind::Question: type = GTK_MESSAGE_QUESTION; break;
  }
  // The text goes through a "%s" format, so a percent sign in it is shown as it is.
  GtkWidget* dialog = gtk_message_dialog_new(parent_window(d.parent), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                             GTK_BUTTONS_NONE, "%s", d.text.c_str());
  if (!d.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  // Each button's index serves as its response id. GTK's own responses, such as closing the
  // dialog, are negative, so with two buttons the answer is 0, 1 or no value.
  for (std::size_t i = 0; i < d.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), d.buttons[i].c_str(), static_cast<gint>(i));
  auto* callback = new std::function<void(std::optional<int>)>(std::move(answer));
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                          auto* cb = static_cast<std::function<void(std::optional<int>)>*>(data);
                          // The callback is moved out and the dialog destroyed before it is
                          // called, so it runs with the dialog gone and may open another one. The
                          // emptied heap copy is deleted together with the signal closure.
                          auto done = std::move(*cb);
                          gtk_widget_destroy(GTK_WIDGET(self));
                          if (done) done(response >= 0 ? std::optional<int>(response) : std::nullopt);
                        }),
                        callback, +[](gpointer data, GClosure*) {
                          delete static_cast<std::function<void(std::optional<int>)>*>(data);
                        },
                        GConnectFlags(0));
  gtk_widget_show(dialog);
}

void choose_files(const FileChooser& c, std::function<void(std::optional<std::vector<std::string>>)> answer) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  if (c.mode == FileChooser::Mode::Save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  } else if (c.mode == FileChooser::Mode::Folder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  }
  // A native chooser is not a widget, and no container owns it. The reference returned here is
  // kept until the response handler releases it, which keeps the chooser alive after this function
  // returns.
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(c.title.c_str(), parent_window(c.parent), action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, c.mode == FileChooser::Mode::OpenMany);
  if (c.mode == FileChooser::Mode::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!c.folder.empty()) gtk_file_chooser_set_current_folder(chooser, c.folder.c_str());
  // A suggested name is set only for saving; in the other modes the user picks something that
  // already exists.
  if (!c.file_name.empty() && c.mode == FileChooser::Mode::Save)
    gtk_file_chooser_set_current_name(chooser, c.file_name.c_str());
  for (const auto& [name, patterns] : c.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const auto& p : patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  using Answer = std::function<void(std::optional<std::vector<std::string>>)>;
  g_signal_connect_data(native, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
                          auto done = std::move(*static_cast<Answer*>(data));
                          // No value means the user cancelled, while acceptance gives a list even
                          // when a single file was chosen. GTK hands over both the list and its
                          // strings, so each name is copied and freed, and then the list.
                          std::optional<std::vector<std::string>> paths;
                          if (response == GTK_RESPONSE_ACCEPT) {
                            paths.emplace();
                            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
                            for (GSList* f = files; f; f = f->next) {
                              paths->emplace_back(static_cast<char*>(f->data));
                              g_free(f->data);
                            }
                            g_slist_free(files);
                          }
                          g_object_unref(self);
                          if (done) done(std::move(paths));
                        }),
                        new Answer(std::move(answer)),
                        +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

Status open_uri(const std::string& uri) {
  GErr error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, out(error)))
    return err(error ? error->message : "no application");
  return {};
}

Status reveal_path(const std::string& path) {
  GStr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return err("invalid path");
  GErr error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out(error));
  if (bus) {
    const gchar* uris[] = {uri.get(), nullptr};
    // This blocks the caller for at most 3000 milliseconds. The call consumes the floating
    // argument variant, so only the reply and the bus reference are released here.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(^ass)", uris, ""), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    g_object_unref(bus);
    if (r) {
      g_variant_unref(r);
      return {};
    }
  }
  // Without a file manager service, open the folder that holds the file.
  GStr dir(g_path_get_dirname(path.c_str()));
  GStr dir_uri(g_filename_to_uri(dir.get(), nullptr, nullptr));
  if (!dir_uri) return err("invalid path");
  return open_uri(dir_uri.get());
}

}  // namespace vb::platform
