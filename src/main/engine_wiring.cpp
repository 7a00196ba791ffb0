#include "main/engine_wiring.h"

#include "documents/docs_services.h"
#include "engine/engine_app.h"
#include "local_host/local_host_app.h"
#include "main/engine_platform.h"

namespace vb {

using platform::App;

void install_engine(App& app) {
  engine::install_engine_commands(app);
  connect_engine_to_documents();
}

void start_engine(App& app) {
  engine::EngineEnv env = engine::EngineEnv::defaults();
  env.unsupported_reason = engine_unsupported_reason();
  // The engine's documents come from the local document host.
  env.local_port = [&app]() -> Result<std::uint16_t> {
    const std::uint16_t port = local_host::local_port(app);
    if (port == 0) return err("the local document host is not available");
    return port;
  };
  engine::init_engine(app, std::move(env));
}

void connect_engine_to_local_host() {
  auto& h = local_host::local_host_hooks();
  h.ready_engine_port = [](App& a) { return engine::engine_port(a); };
  h.ensure_engine = [](App& a) { return engine::ensure_engine(a); };
}

void connect_engine_to_documents() {
  auto& s = docs::docs_services();
  s.pack_installed = [](App& a) { return engine::pack_installed(a); };
  s.pack_offer_answer = [](App& a, bool download) { engine::engine_offer_answer(a, download); };
  // The documents' route question and their status hook are connected here
  // once the document windows ask them.
}

}  // namespace vb
