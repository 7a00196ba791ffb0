#include "main/engine_wiring.h"

#include "documents/docs_services.h"
#include "engine/engine_app.h"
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
  // The local document host is not part of the program yet: until it is,
  // an engine start fails with the host's absence as its reason.
  engine::init_engine(app, std::move(env));
}

void connect_engine_to_documents() {
  auto& s = docs::docs_services();
  s.pack_installed = [](App& a) { return engine::pack_installed(a); };
  s.pack_offer_answer = [](App& a, bool download) { engine::engine_offer_answer(a, download); };
  // The documents' route question and their status hook are connected here
  // once the document windows ask them.
}

}  // namespace vb
