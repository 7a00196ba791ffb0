/*
 * Keeps tabbed document windows in step with the shared Docs state, where tab_windows holds each
 * window's tab order and active tab and windows holds the document records. Showing a tab first
 * changes the active entry, then the views' visibility, bounds and tab bar, so what is drawn
 * follows the state. State is copied out under try_with and the views are touched afterwards. The
 * tab bar's page drives this through commands that first work out which window the calling view
 * belongs to.
 */
#include "documents/doc_tabs.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "documents/doc_closing.h"
#include "documents/doc_open.h"
#include "documents/doc_windows.h"
#include "documents/docs_state.h"
#include "documents/save_rules.h"
#include "platform/threads.h"
#include "shell/dispatcher.h"
#include "shell/dispatcher_bodies.h"

namespace vb::docs {
namespace {

using platform::App;
using Windows = std::unordered_map<std::string, DocWindow>;
using TabWindows = std::unordered_map<std::string, TabWindow>;

// A widget has no GDK window until it is realized; such a window counts as not full screen.
bool is_full_screen(App& app, const std::string& window) {
  GtkWindow* win = app.gtk_window(window);
  GdkWindow* gdk = win ? gtk_widget_get_window(GTK_WIDGET(win)) : nullptr;
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}

void focus_view(App& app, const std::string& view) {
  if (WebKitWebView* web = app.web_view(view)) gtk_widget_grab_focus(GTK_WIDGET(web));
}

// Gives nothing both for an unknown tab window and for one without an active tab.
std::optional<std::string> active_tab_of(Docs& docs, const std::string& tab_window) {
  auto active = docs.tab_windows.try_with([&](TabWindows& t) -> std::optional<std::string> {
    auto it = t.find(tab_window);
    return it == t.end() ? std::nullopt : it->second.active;
  });
  return active ? *active : std::nullopt;
}

// The document a "new of the same kind" follows: the focused window's, or
// the last focused one's; a tabbed window stands for its visible tab.
std::optional<std::string> current_document(App& app) {
  Docs& docs = docs_of(app);
  std::optional<std::string> window;
  for (const auto& label : app.window_labels())
    if (app.is_focused(label).value_or(false)) {
      window = label;
      break;
    }
  // No window of the program may have the focus, for instance while another program is in front;
  // the remembered one then stands in.
  if (!window) {
    auto last = docs.last_focused.try_with([](std::optional<std::string>& l) { return l; });
    if (last) window = *last;
  }
  if (!window) return std::nullopt;
  // The two prefixes do not overlap: "doctabs-" has a "t" where "doc-" has its hyphen. Other
  // windows, such as a main window, give no document.
  if (window->starts_with("doctabs-")) return active_tab_of(docs, *window);
  if (window->starts_with("doc-")) return window;
  return std::nullopt;
}

Result<std::string> caller_tab_window(App& app, const Caller& c) {
  // The view's own committed address, not what the page says of itself; a
  // view whose address cannot be read is refused.
  const auto url = app.view_url(c.webview_label);
  std::optional<std::string_view> where;
  if (url) where = *url;
  // When the address could not be read, `where` is still empty here, and tab_window_of_bar decides
  // on that.
  auto window = tab_window_of_bar(c.webview_label, where);
  if (!window) return err("forbidden");
  return *window;
}

}  // namespace

// Makes one tab the visible one. A label that is not among the window's tabs changes nothing,
// which lets tabs_activate pass on the id it got from the page unchecked.
void show_doc_tab(App& app, const std::string& tab_window, const std::string& label) {
  auto tabs =
      docs_of(app).tab_windows.try_with([&](TabWindows& t) -> std::optional<std::vector<std::string>> {
        auto it = t.find(tab_window);
        if (it == t.end()) return std::nullopt;
        auto& w = it->second;
        if (std::find(w.tabs.begin(), w.tabs.end(), label) == w.tabs.end()) return std::nullopt;
        w.active = label;
        return w.tabs;
      });
  if (!tabs || !*tabs) return;
  for (const auto& l : **tabs) {
    // A tab may be listed while it has no view; it is skipped, and the others are still shown or
    // hidden.
    if (!app.has_view(l)) continue;
    app.set_view_visible(l, l == label);
    if (l == label) {
      app.raise_view(l);
      focus_view(app, l);
    }
  }
  layout_tab_window(app, tab_window);
  render_doc_tabs(app, tab_window);
}

// Places the tab bar and every document view, hidden ones included, so that a tab has the right
// size when it is next shown. The full-screen state is read afresh on each call, so this has to
// run again after the window's size or state changes.
void layout_tab_window(App& app, const std::string& tab_window) {
  if (!app.has_window(tab_window)) return;
  // GTK 3 measures windows in logical pixels already.
  const auto size = app.inner_size(tab_window);
  if (!size) return;
  const TabLayout layout = tab_layout(size->height, is_full_screen(app, tab_window));
  for (const auto& view : app.view_labels(tab_window)) {
    if (view.starts_with("doctabbar-"))
      app.set_view_bounds(view, platform::Rect{0, layout.bar_y, size->width, layout.bar_height});
    else
      app.set_view_bounds(view, platform::Rect{0, layout.doc_y, size->width, layout.doc_height});
  }
}

std::vector<TabEntry> doc_tab_entries(App& app, const std::string& tab_window) {
  Docs& docs = docs_of(app);
  auto tabs = docs.tab_windows.try_with([&](TabWindows& t) -> std::optional<TabWindow> {
    auto it = t.find(tab_window);
    if (it == t.end()) return std::nullopt;
    return it->second;
  });
  if (!tabs || !*tabs) return {};
  // The tab window is copied first and the records are read in a second step, so the two locks are
  // not held together. A document closed in between is missing from the records and simply drops
  // out.
  const TabWindow copy = **tabs;
  auto entries = docs.windows.try_with([&](Windows& w) {
    std::vector<TabEntry> out;
    for (const auto& label : copy.tabs)
      if (auto it = w.find(label); it != w.end()) out.push_back(tab_entry(label, it->second, copy.active));
    return out;
  });
  return entries ? *entries : std::vector<TabEntry>{};
}

void render_doc_tabs(App& app, const std::string& tab_window) {
  const auto entries = doc_tab_entries(app, tab_window);
  if (!app.has_window(tab_window)) return;
  // Without a title to show, the window keeps the one it has.
  if (auto title = tab_window_title(entries)) app.set_title(tab_window, *title);
  for (const auto& view : app.view_labels(tab_window))
    if (view.starts_with("doctabbar-")) {
      app.evaluate(view, tabs_render_script(entries));
      break;
    }
}

void note_focused_doc(App& app, const std::string& label, bool focused) {
  // A loss of focus is ignored, so the last window that gained it stays remembered for
  // new_same_document.
  if (!focused) return;
  // Every window's focus comes here, also in programs assembled without
  // documents (their tests): those have nothing to note it in.
  Docs* docs = app.find_state<Docs>();
  if (!docs) return;
  docs->last_focused.try_with([&](std::optional<std::string>& l) { l = label; });
}

// Starts from "docx" and changes it only for the sheet and slides families. No current document, a
// missing record or another family therefore all give a text document.
void new_same_document(App& app) {
  std::string kind = "docx";
  if (auto label = current_document(app)) {
    auto ext = docs_of(app).windows.try_with([&](Windows& w) -> std::optional<std::string> {
      auto it = w.find(*label);
      if (it == w.end()) return std::nullopt;
      return it->second.ext;
    });
    // The outer optional is for the state access, the inner one for the record; both must hold
    // before the extension is used.
    if (ext && *ext) {
      const auto family = editor_family(**ext);
      if (family == "sheet")
        kind = "xlsx";
      else if (family == "slides")
        kind = "pptx";
    }
  }
  new_document_of_kind(app, kind);
}

// Each command checks the caller before acting, and the bodies keep a pointer to app, which must
// outlive them.
void install_tab_commands(App& app) {
  App* a = &app;
  auto& b = command_bodies();
  b.tabs_state = [a](const Caller& c, const NoArgs&) -> Result<ordered_json> {
    auto window = caller_tab_window(*a, c);
    if (!window) return err(window.error());
    return tab_entries_json(doc_tab_entries(*a, *window));
  };
  b.tabs_activate = [a](const Caller& c, const IdArgs& args) -> Result<json> {
    auto window = caller_tab_window(*a, c);
    if (!window) return err(window.error());
    show_doc_tab(*a, *window, args.id);
    return json(nullptr);
  };
  b.tabs_close = [a](const Caller& c, const IdArgs& args) -> Result<json> {
    auto window = caller_tab_window(*a, c);
    if (!window) return err(window.error());
    // Only a tab of the caller's own window.
    auto mine = docs_of(*a).windows.try_with([&](Windows& w) {
      auto it = w.find(args.id);
      return it != w.end() && it->second.tab_window == *window;
    });
    // An id that is unknown or belongs to another window is passed over silently; the page gets
    // the same null answer.
    if (mine && *mine) request_close(*a, args.id);
    return json(nullptr);
  };
  b.tabs_new = [a](const Caller& c, const NoArgs&) -> Result<json> {
    auto window = caller_tab_window(*a, c);
    if (!window) return err(window.error());
    // Posted rather than called, so the command can answer the tab bar without waiting for the new
    // document to open.
    platform::post_to_main([a] { new_same_document(*a); });
    return json(nullptr);
  };
}

}  // namespace vb::docs
