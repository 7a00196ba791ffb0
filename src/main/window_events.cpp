/*
 * Routes window events to the browser, document and main-window code. Resizing is told apart by
 * label prefix and closing by label, while destroyed and focus events go to both the browser and
 * the document code, whichever window they come from. Those functions therefore have to cope with
 * labels that are not theirs.
 */
#include "main/window_events.h"

#include <vector>

#include "browser/browser_language.h"
#include "browser/browser_windows.h"
#include "documents/doc_closing.h"
#include "documents/doc_paths.h"
#include "documents/doc_tabs.h"
#include "documents/doc_windows.h"
#include "main/app_windows.h"
#include "main/handoff.h"

namespace vb {
namespace {

using Kind = platform::WindowEvent::Kind;

void on_resized(platform::App& app, const std::string& label) {
  if (label.size() >= 8 && label.starts_with("browser-")) {
    browser::layout_tabs(app, label);
    return;
  }
  // Windows with neither prefix need no layout from here.
  if (label.starts_with("doctabs-")) docs::layout_tab_window(app, label);
}

void on_close_requested(platform::App& app, const std::string& label, platform::WindowEvent& event) {
  if (label == kMainWindowLabel || label == kQuickWindowLabel) {
    // The flag is the answer to the platform: without it the window would be destroyed after being
    // hidden. The early return keeps the document code from being asked about these two.
    event.prevent_close = true;
    app.hide(label);
    return;
  }
  // Documents with unsaved work ask first; no other window is kept.
  if (docs::on_doc_close_requested(app, label)) event.prevent_close = true;
}

void on_destroyed(platform::App& app, const std::string& label) {
  browser::on_browser_window_destroyed(app, label);
  docs::forget_doc_window(app, label);
  docs::forget_print_job(app, label);
}

void on_focused(platform::App& app, const std::string& label, bool focused) {
  browser::on_browser_window_focused(app, label, focused);
  docs::note_focused_doc(app, label, focused);
}

void on_files_dropped(platform::App& app, const std::vector<std::string>& paths) {
  // Unsupported files are left out silently and the others keep their order. If none remain,
  // nothing is handed over.
  std::vector<std::string> kept;
  for (const auto& p : paths)
    if (is_supported_doc_ext(p)) kept.push_back(p);
  if (!kept.empty()) hand_over_documents(app, kept);
}

}  // namespace

void handle_window_event(platform::App& app, const std::string& label, platform::WindowEvent& event) {
  switch (event.kind) {
    case Kind::Resized: on_resized(app, label); break;
    // The handler gets the event itself because it writes its answer into it.
    case Kind::CloseRequested: on_close_requested(app, label, event); break;
    case Kind::Destroyed: on_destroyed(app, label); break;
    case Kind::Focused: on_focused(app, label, event.focused); break;
    case Kind::FileDropped: on_files_dropped(app, event.paths); break;
    case Kind::Moved: break;
  }
}

}  // namespace vb
