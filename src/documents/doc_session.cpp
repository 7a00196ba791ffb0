// The asynchronous document commands that hand the page what only the
// native side has (its session, the local file's bytes) or keep what it
// gives (a cloud document's saved bytes), and the tasks that keep open
// document windows in step with the offline state.
#include <glib.h>

#include "common/sealed_container.h"
#include "documents/doc_command_rules.h"
#include "documents/doc_commands.h"
#include "documents/doc_registry.h"
#include "documents/doc_windows.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "documents/local_bytes.h"
#include "platform/gobj.h"
#include "platform/threads.h"
#include "shell/dispatcher_bodies.h"

namespace vb::docs {
namespace {

using platform::App;
using Windows = std::unordered_map<std::string, DocWindow>;

std::string base64_of(std::string_view bytes) {
  GStr text(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return text ? std::string(text.get()) : std::string();
}

json session_description(App& app) {
  const auto& info = docs_services().session_info;
  json out = info ? info(app) : json(nullptr);
  if (!out.is_object()) out = json{{"online", nullptr}, {"signed_in", nullptr}};
  return out;
}

Result<json> doc_session(App& app, const Caller& c, const HandleArgs& a) {
  auto label = doc_by_handle(app, c.webview_label, a.handle);
  if (!label) return err(label.error());
  const auto& s = docs_services();
  if (s.request_session_check) s.request_session_check(app);
  // This runs on a worker already: the copy may wait for the cookie stores.
  const bool cookie = s.share_session_cookies && s.share_session_cookies(app, *label);
  json out = session_description(app);
  out["cookie"] = cookie;
  return out;
}

Result<LocalDocument> read_for_page(App& app, const std::string& path) {
  const auto& s = docs_services();
  const bool sealed = s.is_offline_copy_path && s.is_offline_copy_path(path);
  // An offline copy's limit is on the document inside it, not on the sealed
  // file, which is always a little longer.
  auto doc =
      read_local_document(path, sealed ? kMaxLocalDocumentBytes + kSealOverhead : kMaxLocalDocumentBytes);
  if (!doc || !sealed) return doc;
  if (!s.read_offline_copy) return err("not ready");
  auto plain = s.read_offline_copy(app, path);
  if (!plain) return err(plain.error());
  if (plain->size() > kMaxLocalDocumentBytes) return err("too_large");
  // The stamp stays the sealed file's: that is what lies on disk.
  doc->bytes = std::move(*plain);
  return doc;
}

Result<json> doc_read_local(App& app, const Caller& c, const HandleArgs& a) {
  auto label = doc_by_handle(app, c.webview_label, a.handle);
  if (!label) return err(label.error());
  const auto path = docs_local_file(app.state<Docs>(), *label);
  if (!path || !*path) return err("not a local document");
  App* handle = &app;
  // The file is read on the blocking pool, which answers the page.
  return answer_from<json>(c.answer_slot, platform::spawn_blocking,
                           [handle, l = *label, p = **path]() -> Result<json> {
                             auto doc = read_for_page(*handle, p);
                             if (!doc) return err(doc.error());
                             set_file_stamp(handle->state<Docs>(), l, doc->stamp);
                             return json(base64_of(doc->bytes));
                           });
}

Result<json> doc_cache(App& app, const Caller& c, const RawRequest& r) {
  const std::string handle = header_text(r.headers, "x-doc-handle").value_or("");
  auto label = doc_by_handle(app, c.webview_label, handle);
  if (!label) return err(label.error());
  const std::string version = header_text(r.headers, "x-doc-version").value_or("");
  const auto entry = docs_cache_entry(app.state<Docs>(), *label);
  if (!entry || !*entry) return err("not a cloud document");
  auto bytes = decode_data_arg(r.payload);
  if (!bytes) return err(bytes.error());
  if (bytes->size() > kMaxLocalDocumentBytes) return err("too large");
  const auto& store = docs_services().store_offline_copy;
  if (!store) return err("not ready");
  if (auto st = store(app, (*entry)->first, (*entry)->second, version, bytes->span()); !st)
    return err(st.error());
  return json(nullptr);
}

}  // namespace

void install_session_commands(App& app) {
  App* a = &app;
  auto& b = command_bodies();
  b.doc_session = [a](const Caller& c, const HandleArgs& args) { return doc_session(*a, c, args); };
  b.doc_read_local = [a](const Caller& c, const HandleArgs& args) { return doc_read_local(*a, c, args); };
  b.doc_cache = [a](const Caller& c, const RawRequest& r) { return doc_cache(*a, c, r); };
}

void broadcast_session(App& app) {
  const json session = session_description(app);
  const auto& text_hook = docs_services().sync_status_text;
  const std::string text = text_hook ? text_hook(app) : std::string("All synced");
  Docs& docs = app.state<Docs>();
  auto listed = docs.windows.try_with([](Windows& w) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& [label, doc] : w) out.emplace_back(label, doc.offline_id.has_value());
    return out;
  });
  if (!listed) return;
  for (const auto& [label, offline] : *listed) {
    if (offline) {
      docs.windows.try_with([&, label = label](Windows& w) {
        auto it = w.find(label);
        if (it == w.end()) return;
        if (text == "All synced")
          it->second.title_note.reset();
        else
          it->second.title_note = text;
      });
      refresh_doc_window(app, label);
    }
    send_doc_cmd(app, label, json{{"op", "session"}, {"session", session}});
  }
}

void keep_server_version_task(App& app, const std::string& copy_path) {
  const auto label = local_window_of_path(app.state<Docs>(), copy_path);
  if (!label) return;
  if (const auto& reload = docs_services().reload_from_disk)
    reload(app, *label, "Showing the Velbora version.");
}

}  // namespace vb::docs
