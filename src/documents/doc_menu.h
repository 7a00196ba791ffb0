#pragma once
// The menu bar of document windows and tabbed document windows: its items,
// the handler of its "doc:" ids, the document a menu command applies to,
// the one dispatcher of document actions (shared with the page's
// doc_command), the Open dialog and the tabs preference. Main thread.

#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/menu_model.h"

namespace vb::docs {

// The menu bar with "Open Recent" filled and the tabs item checked as the
// preference stands.
platform::MenuBar build_doc_menu(platform::App& app);
// Builds the menu bar, attaches it to the window and keeps the window among
// those whose "Open Recent" and tabs item follow every change. A window
// whose menu cannot be built goes on without one.
void attach_doc_menu(platform::App& app, const std::string& window);

// Takes every id beginning "doc:" (whatever it then does), no other.
bool on_doc_menu(platform::App& app, const std::string& id);
// The focused window's document (the visible tab of a tabbed window), else
// the last focused one's; nothing for other windows.
std::optional<std::string> menu_target_doc(platform::App& app);
// "new", "open", "save", "save_as", "save_copy", "export_pdf", "print",
// "close", "fullscreen", "retry_write"; anything else does nothing.
void doc_menu_action(platform::App& app, const std::string& label, const std::string& action);
// Several files of the supported types, starting in the newest recent
// entry's folder; not waited for.
void show_open_dialog(platform::App& app);
// Posted by the tab bar's "+": a new document like the one in front.
void new_same_task(platform::App& app);
// The Open dialog's answer (empty when cancelled): opened after the session
// check.
void open_chosen_files_task(platform::App& app, std::vector<std::string> paths);
// "Open Documents in Tabs": flips the preference, every window's check mark
// and the stored setting.
void toggle_prefer_tabs(platform::App& app);

}  // namespace vb::docs
