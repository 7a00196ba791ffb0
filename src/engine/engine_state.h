#pragma once
// The shared engine state: the pack's install state, the route preference,
// and the local editing engine process with its users. One lock over all
// fields and one condition variable that wakes every waiter whenever the
// run state changes. Display-free: what the program around it provides
// (directories, the platform check, the local host's port, status notices)
// comes in through EngineEnv, filled at assembly and by tests.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/engine_rules.h"
#include "platform/result.h"

namespace vb::engine {

using Clock = std::chrono::steady_clock;

struct EngineEnv {
  // The platform check: a text when offline editing cannot run here.
  std::optional<std::string> unsupported_reason;
  // The application's data and configuration folders (none: unknown).
  std::function<std::optional<std::string>()> data_dir;
  std::function<std::optional<std::string>()> config_dir;
  // The folder of the program's own executable.
  std::function<std::optional<std::string>()> executable_dir;
  // The local document host's port, started when needed; an error text when
  // it cannot run.
  std::function<Result<std::uint16_t>()> local_port;
  // Processors this process may use (none: unknown).
  std::function<std::optional<unsigned>()> processors;
  std::function<Clock::time_point()> now;
  // A status notice for the main thread (install state set, an engine ended).
  std::function<void()> post_status;
  // A status notice on the calling thread (the route preference changed).
  std::function<void()> emit_status;
  // Long work started without waiting (the pack install).
  std::function<void(std::function<void()>)> spawn;

  // The pack download.
  std::string service_origin;
  std::string update_public_key;  // minisign public key text; empty: none
  std::function<std::optional<std::uint64_t>(const std::string& dir)> free_space;
  long stall_bytes_per_second = 1024;  // a transfer slower than this ...
  long stall_seconds = 60;             // ... for this long is interrupted
  std::chrono::milliseconds progress_interval{250};

  std::chrono::seconds ensure_timeout{120};
  std::chrono::seconds idle_limit{600};
  std::chrono::milliseconds stop_wait{3000};

  // Real directories, processors, clock and threads; no platform check,
  // no local host, no notices.
  static EngineEnv defaults();
};

// One engine process: its id, reaped by a thread of its own as soon as it
// ends, whoever still holds the handle.
struct EngineChild {
  pid_t pid = -1;
  std::uint64_t generation = 0;
  std::mutex mutex;
  std::condition_variable ended;
  bool exited = false;
  int status = 0;
  bool wait_exited(std::chrono::milliseconds timeout);
};

struct EngineFields {
  InstallState install;
  RunState run;
  std::optional<Clock::time_point> idle_since;
  unsigned users = 0;
  std::shared_ptr<EngineChild> child;
  int control = -1;  // write end of the engine's standard input
  bool cancel = false;
  bool pack_task = false;  // a pack install task runs (until its very end)
  EngineMode mode = EngineMode::Ask;
  std::uint64_t generation = 0;  // of the last started process
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  explicit Engine(EngineEnv env) : env(std::move(env)) {}
  const EngineEnv env;

  // The fields under the lock, or none when the lock is poisoned.
  std::optional<std::unique_lock<std::mutex>> lock();
  void poison() { poisoned_ = true; }  // for tests
  bool poisoned() const { return poisoned_; }

  std::mutex mutex;
  std::condition_variable changed;
  EngineFields f;

 private:
  bool poisoned_ = false;
};

// Builds the state from the disk and the platform check: the mode from the
// preference file, installed when the pack is present (unless the platform
// check refuses), older packs pruned when it is present.
std::shared_ptr<Engine> make_engine(EngineEnv env);
// The idle check every 30 seconds, for the life of the process.
void start_idle_loop(const std::shared_ptr<Engine>& e);

// Paths (none without the folder they live in).
std::optional<std::string> engine_dir(const Engine& e);
std::optional<std::string> pack_dir(const Engine& e);
std::optional<std::string> engine_settings_path(const Engine& e);
bool pack_present(const Engine& e);

void set_install_state(Engine& e, InstallState s);
void set_engine_mode(Engine& e, EngineMode m);
bool pack_installed(Engine& e);
DocumentRoute document_route(Engine& e);
EngineSnapshot snapshot(Engine& e);  // defaults when poisoned
json engine_status_json(Engine& e);  // {} when poisoned
void request_cancel(Engine& e);

// The engine process.
Result<std::uint16_t> ensure_engine(Engine& e);
std::optional<std::uint16_t> engine_port(Engine& e);  // when ready
void engine_acquire(Engine& e);
void engine_release(Engine& e);
void idle_stop_check(Engine& e);
void stop_engine(Engine& e);

}  // namespace vb::engine
