#include "documents/recent_app.h"

#include <algorithm>

#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "documents/recent_documents.h"
#include "documents/recent_file.h"
#include "platform/threads.h"

namespace vb::docs {
namespace {

using platform::App;
using Menus = std::vector<_GtkWidget*>;

void write_in_background(App& app) {
  const auto path = recent_documents_path();
  if (!path) return;
  Docs* docs = &app.state<Docs>();
  platform::spawn_blocking([docs, path = *path] { sync_recent_file(*docs, path); });
}

void append_entry(GtkMenuShell* submenu, const RecentMenuEntry& entry) {
  GtkWidget* item = entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
  if (!item) return;
  if (!entry.separator) {
    // The id the document menu acts on when the item is chosen.
    g_object_set_data_full(G_OBJECT(item), "vb-menu-id", g_strdup(entry.id.c_str()), g_free);
    gtk_widget_set_sensitive(item, entry.enabled);
  }
  gtk_widget_show(item);
  gtk_menu_shell_append(submenu, item);
}

}  // namespace

void remember_recent_document(App& app, const std::string& path) {
  Docs& docs = app.state<Docs>();
  if (!docs.recent_documents.try_with([&](RecentList& list) { remember_in_list(list, path); })) return;
  write_in_background(app);
  rebuild_doc_menu(app);
}

void load_recent_documents(App& app, bool doc_tabs) {
  Docs& docs = app.state<Docs>();
  docs.prefer_tabs.store(doc_tabs);
  RecentList loaded;
  if (auto path = recent_documents_path()) loaded = load_recent_file(*path);
  (void)docs.recent_documents.try_with([&](RecentList& list) { list = std::move(loaded); });
  if (auto& start = docs_services().start_disk_watch) start(app);
}

void clear_recent_documents(App& app) {
  (void)app.state<Docs>().recent_documents.try_with([](RecentList& list) { list.clear(); });
  write_in_background(app);
  rebuild_doc_menu(app);
}

void build_recent_menu(App& app, GtkMenuShell* submenu) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(submenu));
  for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  const RecentList recent = app.state<Docs>().recent_documents.try_with([](RecentList& l) { return l; }).value_or(RecentList{});
  std::vector<std::pair<std::string, std::string>> copies;
  if (auto& list = docs_services().list_offline_copies) copies = list(app);
  for (const auto& entry : recent_menu_entries(recent, copies)) append_entry(submenu, entry);
}

void register_recent_menu(App& app, GtkMenuShell* submenu) {
  Docs* docs = &app.state<Docs>();
  GtkWidget* widget = GTK_WIDGET(submenu);
  if (!docs->recent_menus.try_with([&](Menus& m) { m.push_back(widget); })) return;
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* self, gpointer data) {
                     (void)static_cast<Docs*>(data)->recent_menus.try_with(
                         [&](Menus& m) { std::erase(m, self); });
                   }),
                   docs);
}

void rebuild_doc_menu(App& app) {
  App* handle = &app;
  platform::post_to_main([handle] {
    const Menus menus = handle->state<Docs>().recent_menus.try_with([](Menus& m) { return m; }).value_or(Menus{});
    for (GtkWidget* menu : menus) build_recent_menu(*handle, GTK_MENU_SHELL(menu));
  });
}

}  // namespace vb::docs
