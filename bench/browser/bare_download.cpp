// The yardstick of the download bench: the least a WebKitGTK program does to
// download, one web view that loads each address given as "tab ADDRESS" on
// standard input; an answer it cannot show becomes a download saved under
// the proposed name in $HOME/Downloads. Waits to be ended.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  gchar* base = g_path_get_basename(suggested && *suggested ? suggested : "download");
  gchar* path = g_build_filename(g_get_home_dir(), "Downloads", base, nullptr);
  webkit_download_set_destination(download, path);
  g_free(path);
  g_free(base);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer view) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return FALSE;
  std::string text(line);
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.starts_with("tab ")) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), text.substr(4).c_str());
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(webkit_web_context_get_default(), "download-started", G_CALLBACK(on_download_started),
                   nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
  gtk_widget_show_all(window);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN, on_input, view);
  gtk_main();
  return 0;
}
