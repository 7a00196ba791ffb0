#pragma once
// The engine inside the running program: the one shared state, its status
// notices to the pack window and to whoever waits on it, the Offline
// Editing Pack window and its two page commands, and the answer to the
// pack offer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "engine/engine_state.h"
#include "platform/app.h"

namespace vb::engine {

inline constexpr const char* kPackWindow = "enginepack";
inline constexpr const char* kPackPagePath = "/enginepack.html";
// The page global that receives status notices.
inline constexpr const char* kPackPageGlobal = "__VELBORA_ENGINE_PACK__";

// What the program around the engine fills before the loop runs.
struct EngineAppHooks {
  // After every status notice, on the main thread (documents waiting for
  // the engine look at their route again).
  std::function<void(platform::App&)> on_engine_status;
};
EngineAppHooks& engine_app_hooks();

// Builds the shared state once (later calls do nothing), with the status
// notices wired to this application, and starts the idle check.
void init_engine(platform::App& app, EngineEnv env);
// The process's engine; null before init_engine.
std::shared_ptr<Engine> engine_slot();

// The status to the pack window, then on_engine_status. Main thread.
void emit_engine_status(platform::App& app);
void open_pack_window(platform::App& app);
// Plugs the bodies of engine_status and engine_action in.
void install_engine_commands(platform::App& app);
// The engine as the documents and the local document host reach it (through
// hooks the program fills at start-up). Before init_engine: the server
// route, no pack, no engine ("engine state").
DocumentRoute document_route(platform::App& app);
bool pack_installed(platform::App& app);
json engine_status_json(platform::App& app);
void start_pack_install(platform::App& app);
Result<std::uint16_t> ensure_engine(platform::App& app);
std::optional<std::uint16_t> engine_port(platform::App& app);  // while it is ready
void engine_acquire(platform::App& app);
void engine_release(platform::App& app);

// The pack offer's answer, on a thread of its own: true for "Download Pack".
void engine_offer_answer(platform::App& app, bool download);

}  // namespace vb::engine
