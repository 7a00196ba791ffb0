/*
 * Turns a request for a document into a document window, or brings forward the window that already
 * shows it. The two gated entry points hand their work to the session-check hook, which later
 * calls open_file or new_document with the App it is given. Paths that can meet an open document
 * look it up first and end in open_document_window only when none is found. Cloud opening may turn
 * to an offline copy before it tries the service. Hooks in docs_services() are tested before use,
 * so an unset one ends or skips its step.
 */
#include "documents/doc_open.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdio>

#include "documents/doc_paths.h"
#include "documents/doc_registry.h"
#include "documents/doc_windows.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "documents/open_rules.h"
#include "documents/path_names.h"
#include "documents/recent_app.h"
#include "platform/gobj.h"
#include "platform/threads.h"

namespace vb::docs {
namespace {

using platform::App;

void show_open_failure(OpenFailure failure, const std::string& name, std::string_view error = {}) {
  const DialogText d = open_failure_dialog(failure, name, error);
  show_error_dialog(d.title, d.text);
}

// Without a session check nothing opens: the check is what keeps documents
// from opening for nobody.
void gated(App& app, std::function<void(App&)> action) {
  // The hook takes over the action and decides when it runs; with no hook set the action is
  // dropped and only the stderr line tells of it.
  if (auto& gate = docs_services().run_after_session_check) gate(app, std::move(action));
  else std::fprintf(stderr, "[docs] no session check; not opening\n");
}

}  // namespace

void open_file(App& app, const std::vector<std::string>& paths) {
  Docs& docs = app.state<Docs>();
  for (const auto& given : paths) {
    // Lookup, check, recent list and window target all use this one spelling, so they agree on
    // which file is meant.
    const std::string path = canonical_or_same(given);
    // Looked up before the file is checked: a document already open comes forward even if its file
    // would now fail the check.
    if (auto open = local_window_of_path(docs, path)) {
      focus_doc_window(app, *open);
      continue;
    }
    const std::string name = display_name(path);
    if (auto failure = check_local_file(path)) {
      show_open_failure(*failure, name);
      continue;
    }
    // Reached only after the check passed, so a path that fails it does not enter the recent list
    // from here.
    remember_recent_document(app, path);
    open_document_window(app, LocalTarget{path}, name, file_ext_lower(path), std::nullopt);
  }
}

void new_document(App& app, std::string_view kind) {
  const std::string_view k = new_document_kind(kind);
  // The count covers new documents open now, not those made since the start, so closing one lowers
  // the number passed here.
  const std::string name = new_document_name(k, count_new_documents(app.state<Docs>()));
  open_document_window(app, NewTarget{}, name, std::string(k), std::nullopt);
}

void open_file_when_ready(App& app, const std::vector<std::string>& paths) {
  // The paths are captured by value because the hook may run the action after the caller's vector
  // is gone.
  gated(app, [paths](App& a) { open_file(a, paths); });
}

void new_document_when_ready(App& app, const std::string& kind) {
  gated(app, [kind](App& a) { new_document(a, kind); });
}

void new_document_of_kind(App& app, std::string_view kind) { new_document_when_ready(app, std::string(kind)); }

Status open_cloud_document(App& app, std::string_view kind, std::string_view id, std::string_view name) {
  auto target = cloud_target(kind, id);
  if (!target) return err(target.error());
  const std::string cleaned = clean_cloud_name(name);
  // The extension comes from the name's last component only: a cloud name
  // may hold "/".
  const std::string ext = file_ext_lower(cleaned);
  auto& services = docs_services();
  // Only the "office" kind has this detour, and both hooks must be set and answer yes. If no
  // offline copy is found the call returns false and the normal window is opened below.
  if (kind == "office" && services.service_unreachable && services.service_unreachable(app) &&
      services.pack_installed && services.pack_installed(app) && open_offline_copy(app, std::string(id)))
    return {};
  if (auto open = cloud_window_of(app.state<Docs>(), *target)) {
    focus_doc_window(app, *open);
    return {};
  }
  // The target is moved only here, after the window lookup has read it for the last time.
  open_document_window(app, std::move(*target), cloud_display_name(cleaned), ext, std::nullopt);
  return {};
}

bool open_offline_copy(App& app, const std::string& id) {
  auto& services = docs_services();
  const auto path = services.cache_path ? services.cache_path(app, id) : std::nullopt;
  if (!path || !g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) return false;
  // Matches a local window on the copy's path or an office window with this id, so a document
  // already open from the service is focused instead of shown twice.
  if (auto open = offline_copy_window(app.state<Docs>(), *path, id)) {
    focus_doc_window(app, *open);
    return true;
  }
  // This name stays when the listing hook is unset or does not list the id, and the extension
  // below then becomes "docx".
  std::string name = "Document.docx";
  if (services.list_offline_copies)
    for (const auto& [copy_id, copy_name] : services.list_offline_copies(app))
      if (copy_id == id) name = copy_name;
  const std::string ext = file_ext_lower(name);
  open_document_window(app, LocalTarget{*path}, name, ext, id);
  return true;
}

void open_download_for_editing(App& app, const std::string& path) {
  const std::string name = display_name(path);
  // stat follows symbolic links, so a link to a regular file passes, while folders, missing paths
  // and files above the size limit are turned down before a worker starts.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxLocalDocBytes) {
    show_open_failure(OpenFailure::pdf_unusable, name);
    return;
  }
  // Both closures outlive this call and hold a plain pointer, so the App must outlive the worker
  // and the task it posts.
  App* handle = &app;
  // Up to 50 MB of copying stays off the main thread; the window is made
  // back on it.
  platform::spawn_blocking([handle, path, name] {
    std::string error;
    const std::string wanted = edited_copy_path(path);
    auto& unique = docs_services().unique_download_path;
    // Without the hook the wanted name is used as it is; a hook that returns nothing means no name
    // could be found, which is reported as an error.
    std::optional<std::string> copy = unique ? unique(wanted) : std::optional<std::string>(wanted);
    if (!copy) {
      error = "no free file name";
    } else {
      GPtr<GFile> from(g_file_new_for_path(path.c_str()));
      GPtr<GFile> to(g_file_new_for_path(copy->c_str()));
      GErr failure;
      // No overwrite: a file that appeared under the name meanwhile is kept.
      if (!g_file_copy(from.get(), to.get(), G_FILE_COPY_NONE, nullptr, nullptr, nullptr, out(failure)))
        error = failure ? failure->message : "copy failed";
    }
    // An empty error string is the sign of success. The branch without a copy name sets the error,
    // so copy is dereferenced only when it holds a value.
    platform::post_to_main([handle, name, error, copy] {
      if (!error.empty()) {
        show_open_failure(OpenFailure::copy_failed, name, error);
        return;
      }
      remember_recent_document(*handle, *copy);
      open_document_window(*handle, LocalTarget{*copy}, display_name(*copy), "pdf", std::nullopt);
    });
  });
}

}  // namespace vb::docs
