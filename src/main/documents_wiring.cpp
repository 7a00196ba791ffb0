/*
 * Fills tables of callbacks so that the documents, the offline store, the windows and the engine
 * can call one another without including each other's headers. One direction goes through the
 * documents' service table, whose entries forward to the offline, local host, navigation and
 * window functions and convert types where the two sides differ. The other goes through the
 * offline, menu and engine hooks, whose entries lead back into the document code. Nothing is
 * looked up while wiring except the tables themselves. The state behind a callback is fetched when
 * it runs, so the wiring can come before that state exists.
 */
#include "main/documents_wiring.h"

#include "common/sealed_container.h"
#include "common/service_origin.h"
#include "common/unique_name.h"
#include "documents/assistant_panel.h"
#include "documents/doc_closing.h"
#include "documents/doc_commands.h"
#include "documents/doc_open.h"
#include "documents/doc_tabs.h"
#include "documents/doc_write_back.h"
#include "documents/docs_services.h"
#include "documents/service_wait.h"
#include "engine/engine_app.h"
#include "local_host/local_host_app.h"
#include "main/app_windows.h"
#include "nav/navigation_policy.h"
#include "offline/assistant_queue.h"
#include "offline/offline_copies.h"
#include "offline/service_session.h"
#include "offline/session_gate_app.h"
#include "offline/sync_status.h"
#include "platform/url.h"
#include "shell/menu_owners.h"

namespace vb {

using platform::App;

namespace {

// The lambdas that need the offline state read offline_slot() on every call instead of capturing
// its content. A state put into the slot after this function has run is therefore still found, and
// callers here have to reckon with an empty slot.
void connect_offline_store(docs::DocsServices& s) {
  s.run_after_session_check = [](App& a, std::function<void(App&)> action) {
    offline::run_after_session_check(a, std::move(action));
  };
  s.cache_path = [](App&, const std::string& id) {
    return offline::cache_path(offline::offline_slot().get(), id);
  };
  s.list_offline_copies = [](App&) {
    std::vector<std::pair<std::string, std::string>> out;
    // Reduces each entry to its id and name, in the order the store lists them; the other fields
    // of an entry do not reach the documents.
    for (const auto& [id, entry] : offline::list_offline_copies(offline::offline_slot().get()))
      out.emplace_back(id, entry.name);
    return out;
  };
  s.service_unreachable = [](App&) {
    const auto state = offline::offline_slot().get();
    if (!state) return false;
    // Only the value 2 counts as unreachable. Any other value, a missing state and a try_with that
    // yields nothing all answer false, so the documents treat the service as unreachable only on a
    // definite finding.
    return state->fields.try_with([](offline::OfflineFields& f) { return f.online == 2; }).value_or(false);
  };
  s.is_offline_copy_path = [](std::string_view path) { return offline::is_offline_copy_path(path); };
  s.share_session_cookies = [](App& a, const std::string& label) {
    return offline::share_session_cookies(a, label);
  };
  s.request_session_check = [](App& a) { offline::request_session_check(a); };
  s.session_info = [](App&) { return offline::session_info(offline::offline_slot().get()); };
  s.sync_status_text = [](App&) { return offline::sync_status_text(offline::offline_slot().get()); };
  s.read_offline_copy = [](App&, const std::string& path) -> Result<std::string> {
    auto bytes = offline::read_offline_copy(offline::offline_slot().get(), path);
    if (!bytes) return err(bytes.error());
    // The string serves as a byte container here. Building it from the iterator range copies every
    // byte, so a zero byte inside a document does not cut it short, and nothing is decoded as
    // text.
    return std::string(bytes->begin(), bytes->end());
  };
  s.store_offline_copy = [](App&, const std::string& id, const std::string& name, const std::string& version,
                            std::span<const std::uint8_t> bytes) {
    return offline::store_offline_copy(offline::offline_slot().get(), id, name, version, bytes);
  };
  s.seal_offline_copy = [](App&, std::string_view plain) -> Result<std::string> {
    const auto state = offline::offline_slot().get();
    // The key lives in the offline state, so nothing can be sealed before that state exists. The
    // caller gets an error instead of the unsealed text.
    if (!state) return err("not ready");
    const Bytes sealed = seal(state->key, as_bytes(plain));
    return std::string(sealed.begin(), sealed.end());
  };
  // Returns nothing, so the documents learn nothing from this call about whether the upload was
  // queued.
  s.queue_offline_upload = [](App&, const std::string& id, const std::string& name) {
    offline::queue_offline_upload(offline::offline_slot().get(), id, name);
  };
  s.queue_ai_request = [](App&, const std::string& doc, const nlohmann::json& body) {
    return offline::queue_ai_request(offline::offline_slot().get(), doc, body);
  };
  s.queued_ai_requests = [](App&, const std::string& doc, const std::optional<std::string>& take) {
    return offline::queued_ai_requests(offline::offline_slot().get(), doc, take);
  };
}

// These entries capture nothing: the App arrives with each call, and those that judge only an
// address or a path take no App at all.
void connect_windows(docs::DocsServices& s) {
  s.is_local_doc_page = [](App& a, const std::string& text) { return local_host::is_doc_page_url(a, text); };
  s.is_local_host_url = [](App& a, const std::string& url) { return local_host::is_local_host_url(a, url); };
  s.local_port = [](App& a) { return local_host::local_port(a); };
  s.forget_handle_files = [](App& a, const std::string& handle) { local_host::forget_handle_files(a, handle); };
  s.is_service_doc_page = [](const std::string& text) {
    auto u = url::parse(text);
    // The parse result is tested first because the other two tests dereference it. The path must
    // match exactly: "/desktop/doc/7" is not a document page, and neither is the right path on a
    // foreign origin.
    return u && nav::is_app_origin(*u) && u->pathname() == "/desktop/doc";
  };
  s.classify_navigation = [](const std::string& url) {
    // Translates the navigation policy's enum into the documents' own. Block leaves the switch and
    // reaches the last return, which also catches a value without a case, so an unknown class is
    // blocked rather than opened.
    switch (nav::classify_navigation(std::string_view(url))) {
      case nav::NavClass::Internal:
        return NavKind::Internal;
      case nav::NavClass::External:
        return NavKind::External;
      case nav::NavClass::Block:
        break;
    }
    return NavKind::Block;
  };
  s.is_app_origin = [](const std::string& url) { return is_app_origin(std::string_view(url)); };
  s.app_view = [](App& a, const std::string& label, const std::string& url) {
    // Only the view of the new window is handed on; the rest of what build_app_window returns
    // stops here.
    return build_app_window(a, label, url).view;
  };
  // The unqualified calls in this and the next lambdas reach the free functions of the namespace.
  // The table's entries of the same name are members of s, so no entry calls itself.
  s.enable_spell_checking = [](App& a, const std::string& label) { enable_spell_checking(a, label); };
  s.open_external_url = [](const std::string& url) { open_external_url(url); };
  s.navigate_main_window = [](App& a, const std::string& route) { navigate_main_window(a, route); };
  s.unique_download_path = [](const std::string& path) { return unique_download_path(path); };
}

}  // namespace

void install_documents(App& app) {
  // A reference to the shared table, not a copy: with a plain auto the assignments below would be
  // lost at the end of the function.
  auto& s = docs::docs_services();
  connect_offline_store(s);
  connect_windows(s);
  // The Offline Editing Pack's hooks are the engine's (engine_wiring.cpp);
  // the document menu is not part of the program yet: its hooks stay empty.
  s.close_doc_window = [](App& a, const std::string& label) { docs::close_doc_window(a, label); };
  s.remove_doc_window = [](App& a, const std::string& label) { docs::remove_doc_window(a, label); };
  s.show_doc_tab = [](App& a, const std::string& window, const std::string& label) {
    docs::show_doc_tab(a, window, label);
  };
  docs::install_tab_commands(app);
  // "Quit Velbora" lets every document save or let go first.
  menu_owners().quit_all = [](App& a) { docs::close_all_doc_windows(a); };
  s.start_disk_watch = [](App& a) { docs::start_disk_watch(a); };
  s.assistant_script = [] { return docs::assistant_panel_script(); };
  s.reload_from_disk = [](App& a, const std::string& label, const std::string& text) {
    docs::reload_from_disk(a, label, text);
  };
  docs::install_doc_commands(app);
  // Windows waiting for the Offline Editing Pack look at their route again
  // after every status notice of the engine.
  engine::engine_app_hooks().on_engine_status = [](App& a) { docs::on_engine_status(a); };

  // From here on the direction is reversed: the offline side calls these entries and the document
  // code does the work.
  auto& hooks = offline::offline_app_hooks();
  // open_file takes a list of paths, so the single path is wrapped in one.
  hooks.open_file = [](App& a, const std::string& path) { docs::open_file(a, {path}); };
  hooks.new_document = [](App& a, const std::string& kind) { docs::new_document(a, kind); };
  hooks.broadcast_session = [](App& a) { docs::broadcast_session(a); };
  hooks.keep_server_version_task = [](App& a, const std::string& path) {
    docs::keep_server_version_task(a, path);
  };
}

}  // namespace vb
