#include "main/documents_wiring.h"

#include "documents/doc_open.h"
#include "documents/docs_services.h"
#include "common/unique_name.h"
#include "local_host/local_host_app.h"
#include "nav/navigation_policy.h"
#include "offline/offline_copies.h"
#include "offline/session_gate_app.h"
#include "platform/url.h"

namespace vb {

using platform::App;

void install_documents(App& /*app*/) {
  auto& s = docs::docs_services();
  s.run_after_session_check = [](App& a, std::function<void(App&)> action) {
    offline::run_after_session_check(a, std::move(action));
  };
  s.cache_path = [](App&, const std::string& id) { return offline::cache_path(offline::offline_slot().get(), id); };
  s.list_offline_copies = [](App&) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [id, entry] : offline::list_offline_copies(offline::offline_slot().get()))
      out.emplace_back(id, entry.name);
    return out;
  };
  s.service_unreachable = [](App&) {
    const auto state = offline::offline_slot().get();
    if (!state) return false;
    return state->fields.try_with([](offline::OfflineFields& f) { return f.online == 2; }).value_or(false);
  };
  // The Offline Editing Pack's hooks are the engine's (engine_wiring.cpp);
  // the on-disk watch is not part of the program yet: its hook stays empty.
  s.is_local_doc_page = [](App& a, const std::string& text) { return local_host::is_doc_page_url(a, text); };
  s.is_service_doc_page = [](const std::string& text) {
    auto u = url::parse(text);
    return u && nav::is_app_origin(*u) && u->pathname() == "/desktop/doc";
  };
  s.unique_download_path = [](const std::string& path) { return unique_download_path(path); };

  auto& hooks = offline::offline_app_hooks();
  hooks.open_file = [](App& a, const std::string& path) { docs::open_file(a, {path}); };
  hooks.new_document = [](App& a, const std::string& kind) { docs::new_document(a, kind); };
}

}  // namespace vb
