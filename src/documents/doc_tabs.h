#pragma once
// Tabbed document windows: which document is shown, where the tab bar and
// the documents sit, what the tab bar and the title show, the tab bar's
// commands, and the last focused window. Main thread.

#include <string>
#include <vector>

#include "documents/tab_rules.h"
#include "platform/app.h"

namespace vb::docs {

void show_doc_tab(platform::App& app, const std::string& tab_window, const std::string& label);
void layout_tab_window(platform::App& app, const std::string& tab_window);
void render_doc_tabs(platform::App& app, const std::string& tab_window);
// In tab order; documents without a record are left out.
std::vector<TabEntry> doc_tab_entries(platform::App& app, const std::string& tab_window);

// Every window whose focus changes; a gain is remembered whatever the window.
void note_focused_doc(platform::App& app, const std::string& label, bool focused);

// A new document of the kind of the document the user is in (a sheet gives
// a sheet, slides give slides, anything else a text document).
void new_same_document(platform::App& app);

// The tab bar's page commands.
void install_tab_commands(platform::App& app);

}  // namespace vb::docs
