/*
 * Keeps the recent documents in shared state and carries changes on to the file and the menus.
 * Remembering and clearing follow the same order: change the list under its lock, start the file
 * write in the background, then queue a menu rebuild on the main thread. A rebuild reaches only
 * the windows that register_recent_menu has listed.
 */
#include "documents/recent_app.h"

#include <algorithm>

#include "documents/doc_menu_rules.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "documents/recent_documents.h"
#include "documents/recent_file.h"
#include "platform/threads.h"

namespace vb::docs {
namespace {

using platform::App;
using Menus = std::vector<std::string>;

void write_in_background(App& app) {
  const auto path = recent_documents_path();
  if (!path) return;
  // The job holds a pointer to the state, which lives for the whole process, and so can outlast
  // this call.
  Docs* docs = &app.state<Docs>();
  platform::spawn_blocking([docs, path = *path] { sync_recent_file(*docs, path); });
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

void build_recent_menu(App& app, const std::string& window) {
  // Copied out, so the lock is free before the offline-copy hook and the toolkit are called.
  const RecentList recent = app.state<Docs>().recent_documents.try_with([](RecentList& l) { return l; }).value_or(RecentList{});
  std::vector<std::pair<std::string, std::string>> copies;
  if (auto& list = docs_services().list_offline_copies) copies = list(app);
  app.set_menu_items(window, kRecentSubmenuId, recent_menu_items(recent_menu_entries(recent, copies)));
}

void register_recent_menu(App& app, const std::string& window) {
  (void)app.state<Docs>().recent_menus.try_with([&](Menus& m) { m.push_back(window); });
}

void rebuild_doc_menu(App& app) {
  App* handle = &app;
  platform::post_to_main([handle] {
    // The windows are read when the posted call runs, so one registered between the request and
    // that moment is still included.
    const Menus menus = handle->state<Docs>().recent_menus.try_with([](Menus& m) { return m; }).value_or(Menus{});
    for (const auto& window : menus) build_recent_menu(*handle, window);
  });
}

}  // namespace vb::docs
