/*
 * Gives document windows their menu bar and carries out what is picked from it. A picked id
 * arrives in on_doc_menu, which finds the document it applies to through menu_target_doc and
 * either acts itself or hands the action to doc_menu_action; saving and printing go on from there
 * to run_saving_action. The tabs preference, the windows showing it, the recent list and the last
 * focused window live in the shared Docs state. Lists are copied out of their guards before the
 * app is called with them.
 */
#include "documents/doc_menu.h"

#include <glib.h>

#include "common/log.h"
#include "documents/doc_closing.h"
#include "documents/doc_commands.h"
#include "documents/doc_menu_rules.h"
#include "documents/doc_open.h"
#include "documents/doc_paths.h"
#include "documents/doc_registry.h"
#include "documents/doc_saving.h"
#include "documents/doc_tabs.h"
#include "documents/doc_windows.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "documents/recent_app.h"
#include "platform/desktop_services.h"
#include "platform/gobj.h"
#include "platform/threads.h"

namespace vb::docs {
namespace {

using platform::App;
using Labels = std::vector<std::string>;
using Windows = std::unordered_map<std::string, DocWindow>;

// A window whose focus cannot be read counts as not focused. Nothing is returned while another
// program is in front.
std::optional<std::string> focused_window(App& app) {
  for (const auto& label : app.window_labels())
    if (app.is_focused(label).value_or(false)) return label;
  return std::nullopt;
}

// Asks the windowing system for the present state instead of keeping a flag, so it stays right
// when full screen was changed by other means.
void invert_fullscreen(App& app, const std::string& window) {
  GtkWindow* w = app.gtk_window(window);
  if (!w) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  // A state that cannot be read counts as not full screen.
  const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  if (full) gtk_window_unfullscreen(w);
  else gtk_window_fullscreen(w);
}

// No label, no record and no access to the map all give nothing, which new_kind_for_ext turns into
// "docx".
std::optional<std::string> doc_ext_of(App& app, const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  return docs_of(app).windows.try_with([&](Windows& w) -> std::optional<std::string> {
    auto it = w.find(*label);
    if (it == w.end()) return std::nullopt;
    return it->second.ext;
  }).value_or(std::nullopt);
}

// Appends without looking for the name, so a window attached twice would be listed twice.
void remember_window(Guarded<Labels>& list, const std::string& window) {
  (void)list.try_with([&](Labels& l) { l.push_back(window); });
}

}  // namespace

// The model's "Open Recent" submenu is empty at this point; attach_doc_menu fills it once the bar
// is on the window.
platform::MenuBar build_doc_menu(App& app) {
  return doc_menu_model(docs_of(app).prefer_tabs.load());
}

void attach_doc_menu(App& app, const std::string& window) {
  // On failure the window is not registered or listed, so later changes to the recent list or the
  // preference do not look for a menu it lacks.
  if (auto st = app.set_menu_bar(window, build_doc_menu(app)); !st) {
    log_line("docs", "menu of " + window + ": " + st.error());
    return;
  }
  register_recent_menu(app, window);
  build_recent_menu(app, window);
  // The window joins the list before the preference is read for the last time. A toggle after this
  // line reaches it through the list, and an earlier one is picked up by that read.
  remember_window(docs_of(app).prefer_tabs_items, window);
  // A toggle made while the bar was being built is not missed.
  app.set_menu_checked(window, kPreferTabsId, docs_of(app).prefer_tabs.load());
}

std::optional<std::string> menu_target_doc(App& app) {
  Docs& docs = docs_of(app);
  std::optional<std::string> label = focused_window(app);
  // The last focused window is asked only when no window has the focus. A focused window of
  // another sort ends at the bottom with nothing, so its commands do not land in a document behind
  // it.
  if (!label) label = docs.last_focused.try_with([](std::optional<std::string>& l) { return l; }).value_or(std::nullopt);
  if (!label) return std::nullopt;
  if (label->starts_with("doc-")) {
    // The remembered label may belong to a document closed since, so it must still have a record.
    const bool known = docs.windows.try_with([&](Windows& w) { return w.count(*label) > 0; }).value_or(false);
    return known ? label : std::nullopt;
  }
  // The two prefixes cannot both match, as "doctabs-" has a "t" where "doc-" has its hyphen. A
  // tabbed window stands for its active tab.
  if (label->starts_with("doctabs-")) {
    return docs.tab_windows
        .try_with([&](std::unordered_map<std::string, TabWindow>& t) -> std::optional<std::string> {
          auto it = t.find(*label);
          return it == t.end() ? std::nullopt : it->second.active;
        })
        .value_or(std::nullopt);
  }
  return std::nullopt;
}

// Returns true even when the command had nothing to act on, so the id is not offered to another
// handler.
bool on_doc_menu(App& app, const std::string& id) {
  constexpr std::string_view kPrefix = "doc:";
  if (!id.starts_with(kPrefix)) return false;
  const std::optional<std::string> target = menu_target_doc(app);
  const std::string rest = id.substr(kPrefix.size());

  if (rest == "open") {
    show_open_dialog(app);
  } else if (rest == "new_docx" || rest == "new_xlsx" || rest == "new_pptx") {
    // Cutting the four characters of "new_" leaves the kind: "new_xlsx" gives "xlsx".
    new_document_of_kind(app, rest.substr(4));
  } else if (rest == "new_same") {
    new_document_of_kind(app, new_kind_for_ext(doc_ext_of(app, target)));
  } else if (rest == "assistant") {
    if (target) send_doc_cmd(app, *target, {{"op", "assistant"}});
  } else if (rest == "fullscreen") {
    // Goes by the focused window and not the target document, so there is no fallback to the last
    // focused one.
    if (auto focused = focused_window(app)) invert_fullscreen(app, *focused);
  } else if (rest == "engine_pack") {
    if (const auto& open = docs_services().open_pack_window) open(app);
  } else if (rest == "prefer_tabs") {
    toggle_prefer_tabs(app);
  } else if (rest == "recent_clear") {
    clear_recent_documents(app);
  } else if (rest.starts_with("cloud:")) {
    if (!open_offline_copy(app, rest.substr(6)))
      show_error_dialog("Can't open the offline copy", "This document has no offline copy on this computer.");
  } else if (rest.starts_with("recent:")) {
    const RecentList recent =
        docs_of(app).recent_documents.try_with([](RecentList& l) { return l; }).value_or(RecentList{});
    // The number is checked against the same copy of the list that is then indexed, so it stays in
    // range even if the shared list changes meanwhile.
    if (auto i = recent_menu_index(std::string_view(rest).substr(7), recent.size()))
      open_file_when_ready(app, {recent[*i]});
  } else if (rest.starts_with("uno:")) {
    // "doc:uno:Undo" reaches the page as the command ".uno:Undo".
    if (target) send_doc_cmd(app, *target, {{"command", ".uno:" + rest.substr(4)}, {"op", "uno"}});
  } else if (target) {
    // What is left, such as "save", "print" or "close", needs a document and is dropped without
    // one.
    doc_menu_action(app, *target, rest);
  }
  return true;
}

void doc_menu_action(App& app, const std::string& label, const std::string& action) {
  if (action == "new") {
    // Goes back through on_doc_menu, which handles "new_same" itself, so the two do not call each
    // other in a loop. The kind then follows the menu's target document, not `label`.
    on_doc_menu(app, "doc:new_same");
  } else if (action == "open") {
    show_open_dialog(app);
  } else if (action == "close") {
    request_close(app, label);
  } else if (action == "fullscreen") {
    // The host is the window that holds the document, which may be a tabbed one. In that case its
    // tabs are laid out again after the switch.
    if (auto host = doc_host_window(app, label)) invert_fullscreen(app, *host);
    const auto tab = doc_tab_window(docs_of(app), label);
    if (tab && *tab) layout_tab_window(app, **tab);
  } else {
    // save, save_as, save_copy, export_pdf, print and retry_write.
    (void)run_saving_action(app, label, action);
  }
}

void show_open_dialog(App& app) {
  platform::FileChooser chooser;
  chooser.mode = platform::FileChooser::Mode::OpenMany;
  chooser.title = "Open";
  std::vector<std::string> patterns;
  for (auto ext : kSupportedDocExts) patterns.push_back("*." + std::string(ext));
  chooser.filters = {{"Documents", patterns}};
  const RecentList recent =
      docs_of(app).recent_documents.try_with([](RecentList& l) { return l; }).value_or(RecentList{});
  if (!recent.empty()) {
    GStr folder(g_path_get_dirname(recent.front().c_str()));
    // A recent entry without a directory part gives ".", which says nothing useful, so the
    // chooser's folder is left unset. "/docs/a.docx" gives "/docs".
    if (folder && std::string_view(folder.get()) != ".") chooser.folder = folder.get();
  }
  App* a = &app;
  platform::choose_files(chooser, [a](std::optional<std::vector<std::string>> paths) {
    std::vector<std::string> chosen = paths.value_or(std::vector<std::string>{});
    // Opening is posted as a task of its own instead of running inside the chooser's callback. The
    // lambda is mutable because its captures would otherwise be const and the list would be
    // copied, not moved.
    platform::post_to_main([a, chosen = std::move(chosen)]() mutable { open_chosen_files_task(*a, std::move(chosen)); });
  });
}

void new_same_task(App& app) {
  App* a = &app;
  // The target document is looked up when the task runs, not when it is posted.
  platform::post_to_main([a] { on_doc_menu(*a, "doc:new_same"); });
}

void open_chosen_files_task(App& app, std::vector<std::string> paths) { open_file_when_ready(app, paths); }

void toggle_prefer_tabs(App& app) {
  Docs& docs = docs_of(app);
  const bool now = !docs.prefer_tabs.load();
  // The new value is stored before the window list is read, the counterpart of the order in
  // attach_doc_menu. Reversed, a window attached in between could keep the old check mark.
  docs.prefer_tabs.store(now);
  const Labels windows = docs.prefer_tabs_items.try_with([](Labels& l) { return l; }).value_or(Labels{});
  for (const auto& window : windows) app.set_menu_checked(window, kPreferTabsId, now);
  // Without this hook the change stays in memory.
  if (const auto& store = docs_services().set_doc_tabs) store(app, now);
}

}  // namespace vb::docs
