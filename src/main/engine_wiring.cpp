/*
 * Joins the engine to its surroundings in steps that are called separately: commands and document
 * hooks first, the engine state at setup, the local document host's hooks on their own. Requests
 * then flow from the documents and the host into the engine, while the engine asks the host for
 * its port.
 */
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

// The environment must be complete before init_engine, which takes it over by move. The port
// callback keeps a reference to app, so app must outlive the engine's use of it.
void start_engine(App& app) {
  engine::EngineEnv env = engine::EngineEnv::defaults();
  env.unsupported_reason = engine_unsupported_reason();
  // The engine's documents come from the local document host.
  env.local_port = [&app]() -> Result<std::uint16_t> {
    const std::uint16_t port = local_host::local_port(app);
    // Port 0 is the host's sign for "none"; it becomes an error here so that the engine never
    // takes it for a real port.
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

// Sets other entries of the table than install_documents does, so neither overwrites the other.
void connect_engine_to_documents() {
  auto& s = docs::docs_services();
  s.pack_installed = [](App& a) { return engine::pack_installed(a); };
  s.pack_offer_answer = [](App& a, bool download) { engine::engine_offer_answer(a, download); };
  s.document_route = [](App& a) -> std::string {
    switch (engine::document_route(a)) {
      case engine::DocumentRoute::Local: return "local";
      case engine::DocumentRoute::Wait: return "wait";
      case engine::DocumentRoute::Ask: return "ask";
      case engine::DocumentRoute::Server: break;
    }
    // Reached for Server and for any value without a case.
    return "server";
  };
  s.engine_status_json = [](App& a) { return engine::engine_status_json(a); };
  s.engine_acquire = [](App& a) { engine::engine_acquire(a); };
  s.engine_release = [](App& a) { engine::engine_release(a); };
  s.start_pack_install = [](App& a) { engine::start_pack_install(a); };
}

}  // namespace vb
