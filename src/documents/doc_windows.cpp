/*
 * Looks after document windows once they are registered: checks who calls a command, brings a
 * document forward, updates its title and drops its record at the end. A document is known by its
 * "doc-" label, while the window on screen may be a tabbed one, so the functions first ask the
 * registry which window holds it. The registry belongs to the application; the hooks are one set
 * for the whole process.
 */
#include "documents/doc_windows.h"

#include <chrono>
#include <unordered_map>
#include <vector>

#include "documents/doc_registry.h"
#include "documents/doc_tabs.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "platform/desktop_services.h"
#include "platform/threads.h"

namespace vb::docs {
namespace {

using platform::App;

// Limits how long a command waits for the main thread to tell the view's address.
constexpr auto kPageUrlWait = std::chrono::seconds(5);

}  // namespace

DocsServices& docs_services() {
  // Never destroyed: the documents' own threads are not joined and may still
  // ask a hook while the process ends.
  static auto* services = new DocsServices;
  return *services;
}

Docs& docs_of(App& app) { return app.state<Docs>(); }

// A label of another kind is refused before the main thread is bothered. The address must be read
// there, since commands may come from any thread; if none arrives in time, the check runs with no
// address.
Result<std::string> doc_by_handle(App& app, const std::string& view_label, const std::string& handle) {
  if (!view_label.starts_with("doc-")) return err("forbidden");
  App* a = &app;
  auto url = platform::call_on_main<std::optional<std::string>>([a, view_label] { return a->view_url(view_label); },
                                                                std::chrono::duration_cast<std::chrono::milliseconds>(kPageUrlWait));
  DocPages pages;
  pages.is_service_doc_page = docs_services().is_service_doc_page;
  // The hook is copied into the closure, and stays unset when there is none.
  if (auto& local = docs_services().is_local_doc_page) pages.is_local_doc_page = [a, local](const std::string& u) {
    return local(*a, u);
  };
  return check_doc_caller(docs_of(app), pages, view_label, url ? *url : std::nullopt, handle);
}

bool is_doc_handle(App& app, const std::string& handle) { return vb::is_doc_handle(docs_of(app), handle); }

// A tab is selected before its window comes forward, so the window appears with the right
// document.
void focus_doc_window(App& app, const std::string& label) {
  const auto tab = doc_tab_window(docs_of(app), label);
  const std::string window = tab && *tab ? **tab : label;
  if (tab && *tab) show_doc_tab(app, window, label);
  if (!app.has_window(window)) return;
  app.unminimize(window);
  app.show(window);
  app.focus(window);
}

// The second part of the title pair is the tabbed window, if there is one. Then its whole bar is
// drawn again; otherwise the document's own window is retitled.
void refresh_doc_window(App& app, const std::string& label) {
  const auto title = doc_title_of(docs_of(app), label);
  if (!title) return;
  if (title->second)
    render_doc_tabs(app, *title->second);
  else if (app.has_window(label))
    app.set_title(label, title->first);
}

std::optional<std::string> doc_host_window(App& app, const std::string& label) {
  const auto tab = doc_tab_window(docs_of(app), label);
  const std::string window = tab && *tab ? **tab : label;
  if (!app.has_window(window)) return std::nullopt;
  return window;
}

// Each record is moved out under the lock and the hooks run afterwards. A second call for the same
// label finds nothing, so the engine is released at most once per record.
void forget_doc_window(App& app, const std::string& label) {
  // Every destroyed window comes here; only the documents' own are looked up.
  if (!label.starts_with("doc-") && !label.starts_with("doctabs-")) return;
  Docs& docs = docs_of(app);
  std::vector<std::string> labels;
  if (label.starts_with("doc-")) {
    labels.push_back(label);
  } else if (label.starts_with("doctabs-")) {
    docs.tab_windows.try_with([&](std::unordered_map<std::string, TabWindow>& t) {
      auto it = t.find(label);
      if (it == t.end()) return;
      labels = it->second.tabs;
      t.erase(it);
    });
  }
  for (const auto& l : labels) {
    auto gone = docs.windows.try_with([&](std::unordered_map<std::string, DocWindow>& w) -> std::optional<DocWindow> {
      auto it = w.find(l);
      if (it == w.end()) return std::nullopt;
      DocWindow record = std::move(it->second);
      w.erase(it);
      return record;
    });
    if (!gone || !*gone) continue;
    const auto& s = docs_services();
    if (s.forget_handle_files) s.forget_handle_files(app, (*gone)->handle);
    if ((*gone)->holds_engine && s.engine_release) s.engine_release(app);
  }
}

// The callback is empty because the single button decides nothing.
void show_error_dialog(const std::string& title, const std::string& text) {
  platform::MessageDialog dialog;
  dialog.title = title;
  dialog.text = text;
  dialog.kind = platform::MessageKind::Error;
  dialog.buttons = {"OK"};
  platform::show_message_dialog(dialog, [](std::optional<int>) {});
}

}  // namespace vb::docs
