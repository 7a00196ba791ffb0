#include "documents/doc_windows.h"

#include <chrono>
#include <cstdio>

#include "documents/doc_registry.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "common/random_hex.h"
#include "platform/desktop_services.h"
#include "platform/threads.h"

namespace vb::docs {
namespace {

using platform::App;

constexpr auto kPageUrlWait = std::chrono::seconds(5);

Docs& docs_of(App& app) { return app.state<Docs>(); }

}  // namespace

DocsServices& docs_services() {
  static DocsServices services;
  return services;
}

std::string open_document_window(App& app, DocTarget target, std::string name, std::string ext,
                                 std::optional<std::string> offline_id) {
  Docs& docs = docs_of(app);
  const std::string label = "doc-" + std::to_string(docs.take_window_number());
  DocWindow record;
  record.target = std::move(target);
  record.handle = random_hex(16);
  record.name = std::move(name);
  record.ext = std::move(ext);
  record.offline_id = std::move(offline_id);
  const std::string kind(target_kind(record.target));
  const std::string shown = record.name;
  insert_doc(docs, label, std::move(record));
  // Until document windows are built, the record is all there is; say so
  // rather than let the opening look complete.
  std::fprintf(stderr, "[docs] %s (%s \u201c%s\u201d) recorded; document windows are not available in this build\n",
               label.c_str(), kind.c_str(), shown.c_str());
  return label;
}

Result<std::string> doc_by_handle(App& app, const std::string& view_label, const std::string& handle) {
  if (!view_label.starts_with("doc-")) return err("forbidden");
  App* a = &app;
  auto url = platform::call_on_main<std::optional<std::string>>([a, view_label] { return a->view_url(view_label); },
                                                                std::chrono::duration_cast<std::chrono::milliseconds>(kPageUrlWait));
  DocPages pages;
  pages.is_service_doc_page = docs_services().is_service_doc_page;
  if (auto& local = docs_services().is_local_doc_page) pages.is_local_doc_page = [a, local](const std::string& u) {
    return local(*a, u);
  };
  return check_doc_caller(docs_of(app), pages, view_label, url ? *url : std::nullopt, handle);
}

bool is_doc_handle(App& app, const std::string& handle) { return vb::is_doc_handle(docs_of(app), handle); }

void focus_doc_window(App& app, const std::string& label) {
  const auto tab = doc_tab_window(docs_of(app), label);
  // A tab is made the visible one by its tab window, once those exist.
  const std::string window = tab && *tab ? **tab : label;
  if (!app.has_window(window)) return;
  app.unminimize(window);
  app.show(window);
  app.focus(window);
}

void refresh_doc_window(App& app, const std::string& label) {
  const auto title = doc_title_of(docs_of(app), label);
  if (!title) return;
  // A tab's title is shown by its tab window's bar, once those exist.
  if (!title->second && app.has_window(label)) app.set_title(label, title->first);
}

std::optional<std::string> doc_host_window(App& app, const std::string& label) {
  const auto tab = doc_tab_window(docs_of(app), label);
  const std::string window = tab && *tab ? **tab : label;
  if (!app.has_window(window)) return std::nullopt;
  return window;
}

void show_error_dialog(const std::string& title, const std::string& text) {
  platform::MessageDialog dialog;
  dialog.title = title;
  dialog.text = text;
  dialog.kind = platform::MessageKind::Error;
  dialog.buttons = {"OK"};
  platform::show_message_dialog(dialog, [](std::optional<int>) {});
}

}  // namespace vb::docs
