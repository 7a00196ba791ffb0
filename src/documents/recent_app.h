#pragma once
// The recent documents inside the application: remembering a file, loading
// the list at start-up, clearing it, and the "Open Recent" submenus that
// show it.

#include <string>

#include "platform/app.h"

namespace vb::docs {

// Any thread. Moves the path to the front of the list, then writes the file
// on the blocking pool and rebuilds every "Open Recent" submenu.
void remember_recent_document(platform::App& app, const std::string& path);
// Once, by the setup step: the tabs preference and the list from its file;
// then starts the watch of open local files. Writes nothing.
void load_recent_documents(platform::App& app, bool doc_tabs);
// "Clear Menu": empties the list, deletes the file, rebuilds the submenus.
void clear_recent_documents(platform::App& app);

// Main thread: fills the "Open Recent" submenu of one window's document
// menu from the offline copies and the list.
void build_recent_menu(platform::App& app, const std::string& window);
// Keeps the window's submenu among those refilled on every change.
void register_recent_menu(platform::App& app, const std::string& window);
// Any thread: refills every registered submenu on the main thread.
void rebuild_doc_menu(platform::App& app);

}  // namespace vb::docs
