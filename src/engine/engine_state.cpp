/*
 * Builds the shared engine state from the settings file and the pack folder, then reads and
 * changes it under one lock. While make_engine fills the fields nobody else holds the object, so
 * it takes no lock there; later access goes through Engine::lock(). Once that yields nothing,
 * readers answer with a fallback and setters skip the field. Both setters drop the lock before
 * they call a notice hook, so a hook can ask for the state again without deadlocking on the
 * non-recursive mutex.
 */
#include "engine/engine_state.h"

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/build_config.h"
#include "engine/pack_install.h"
#include "platform/dirs.h"

namespace vb::engine {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file sets the failbit of s, not of in, so it comes back as an empty string rather
  // than none.
  if (in.bad()) return std::nullopt;
  return s.str();
}

std::optional<std::string> own_executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  std::string text = exe.string();
  // After an update replaced the file the link names the old one as deleted.
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  fs::path parent = fs::path(text).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent.string();
}

// Prefers the affinity mask, which counts what this process may run on: pinned to 2 of 16
// processors, it gets 2. The fallback reports 0 for unknown, which becomes none.
std::optional<unsigned> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace

EngineEnv EngineEnv::defaults() {
  EngineEnv env;
  env.data_dir = [] { return dirs::app_data(); };
  env.config_dir = [] { return dirs::app_config(); };
  env.executable_dir = own_executable_dir;
  env.processors = available_processors;
  env.now = [] { return Clock::now(); };
  // Nothing joins this thread, so f must own whatever it uses, as start_pack_install does by
  // capturing a shared_ptr.
  env.spawn = [](std::function<void()> f) { std::thread(std::move(f)).detach(); };
  env.service_origin = std::string(build::kServiceOrigin);
  env.update_public_key = std::string(build::kUpdatePublicKey);
  env.free_space = free_disk_space;
  return env;
}

bool EngineChild::wait_exited(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  // The predicate makes an exit that came before the call return true at once; false means the
  // timeout passed first.
  return ended.wait_for(lock, timeout, [&] { return exited; });
}

std::optional<std::unique_lock<std::mutex>> Engine::lock() {
  std::unique_lock lock(mutex);
  if (poisoned_) return std::nullopt;
  return lock;
}

std::optional<std::string> engine_dir(const Engine& e) {
  auto data = e.env.data_dir ? e.env.data_dir() : std::nullopt;
  if (!data) return std::nullopt;
  return (fs::path(*data) / "engine").string();
}

std::optional<std::string> pack_dir(const Engine& e) {
  auto dir = engine_dir(e);
  if (!dir) return std::nullopt;
  return (fs::path(*dir) / std::string(kPackVersion)).string();
}

std::optional<std::string> engine_settings_path(const Engine& e) {
  auto config = e.env.config_dir ? e.env.config_dir() : std::nullopt;
  if (!config) return std::nullopt;
  return (fs::path(*config) / std::string(kSettingsFile)).string();
}

bool pack_present(const Engine& e) {
  auto dir = pack_dir(e);
  if (!dir) return false;
  // Tests names only, not sizes or digests; a lookup that fails counts as absent.
  for (auto name : kPackFiles) {
    std::error_code ec;
    if (!fs::exists(fs::path(*dir) / std::string(name), ec)) return false;
  }
  return true;
}

std::shared_ptr<Engine> make_engine(EngineEnv env) {
  auto e = std::make_shared<Engine>(std::move(env));
  const bool present = pack_present(*e);
  EngineMode mode = EngineMode::Ask;
  if (auto path = engine_settings_path(*e)) {
    if (auto bytes = read_small_file(*path)) mode = parse_engine_settings(*bytes);
  }
  e->f.mode = mode;
  // The platform check wins over a pack on disk, yet such a pack still lets the older ones be
  // pruned below.
  if (e->env.unsupported_reason)
    e->f.install = InstallState::unsupported(*e->env.unsupported_reason);
  else
    e->f.install = present ? InstallState::installed() : InstallState::missing();
  if (present) prune_old_packs(*e);
  return e;
}

void start_idle_loop(const std::shared_ptr<Engine>& e) {
  // The captured shared_ptr keeps the engine alive as long as the loop runs, which is until the
  // process ends.
  std::thread([e] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(30));
      idle_stop_check(*e);
    }
  }).detach();
}

void set_install_state(Engine& e, InstallState s) {
  if (auto lock = e.lock()) e.f.install = std::move(s);
  if (e.env.post_status) e.env.post_status();
}

void set_engine_mode(Engine& e, EngineMode m) {
  if (auto lock = e.lock()) e.f.mode = m;
  if (auto path = engine_settings_path(e)) {
    std::error_code ec;
    fs::create_directories(fs::path(*path).parent_path(), ec);
    // Written without the lock, so slow disk work does not hold up other threads. If the file
    // cannot be opened, the new mode lives in memory only.
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out << engine_settings_text(m);
  }
  if (e.env.emit_status) e.env.emit_status();
}

bool pack_installed(Engine& e) {
  auto lock = e.lock();
  return lock && e.f.install.kind == InstallState::Kind::Installed;
}

DocumentRoute document_route(Engine& e) {
  auto lock = e.lock();
  if (!lock) return DocumentRoute::Server;
  return route_for(e.f.mode, e.f.install);
}

EngineSnapshot snapshot(Engine& e) {
  auto lock = e.lock();
  if (!lock) return {};
  return {e.f.mode, e.f.install, e.f.run};
}

json engine_status_json(Engine& e) {
  std::optional<EngineSnapshot> snap;
  // The fields are copied under the lock and the manifest is read after its release; without a
  // readable manifest the size stays 0.
  if (auto lock = e.lock()) snap = EngineSnapshot{e.f.mode, e.f.install, e.f.run};
  if (!snap) return json::object();
  std::uint64_t bytes = 0;
  if (auto dir = pack_dir(e)) {
    if (auto manifest = read_small_file((fs::path(*dir) / "manifest.json").string()))
      bytes = installed_bytes_from_manifest(*manifest, kPlatformKey);
  }
  return engine_status_json(*snap, bytes);
}

void request_cancel(Engine& e) {
  // Only raises a flag that the pack file transfers poll, so it has no effect once verifying has
  // begun. start_pack_install clears it, so a stale request does not end the next install.
  if (auto lock = e.lock()) e.f.cancel = true;
}

}  // namespace vb::engine
