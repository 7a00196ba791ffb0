#pragma once
// An engine state for tests: its own data and configuration folders, the
// stand-in engine beside the test programs, a clock the test moves, and a
// count of status notices.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>

#include "engine/engine_state.h"
#include "pack_signing.h"

namespace vb::engine {
// Readable failures.
inline void PrintTo(const InstallState& s, std::ostream* os) { *os << install_state_json(s).dump(); }
inline void PrintTo(const RunState& s, std::ostream* os) {
  *os << run_state_text(s) << " " << s.port << " " << s.message;
}
}  // namespace vb::engine

namespace vb::engine::test {

struct ManualClock {
  std::mutex mutex;
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  Clock::time_point get() {
    std::lock_guard lock(mutex);
    return now;
  }
  void advance(Clock::duration d) {
    std::lock_guard lock(mutex);
    now += d;
  }
};

struct EngineFixture {
  TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<std::atomic<int>> notices = std::make_shared<std::atomic<int>>(0);

  fs::path data() const { return dir.path() / "data"; }
  fs::path config() const { return dir.path() / "config"; }
  fs::path engine_folder() const { return data() / "engine"; }
  fs::path pack() const { return engine_folder() / "26.04.4.2.1-1"; }

  EngineEnv env() const {
    EngineEnv e = EngineEnv::defaults();
    const std::string d = data().string(), c = config().string();
    e.data_dir = [d] { return std::optional<std::string>(d); };
    e.config_dir = [c] { return std::optional<std::string>(c); };
    e.executable_dir = [] { return std::optional<std::string>(VB_BINARY_DIR "/tests/engine"); };
    e.local_port = [] { return Result<std::uint16_t>(std::uint16_t{45678}); };
    e.processors = [] { return std::optional<unsigned>(8); };
    auto clk = clock;
    e.now = [clk] { return clk->get(); };
    auto n = notices;
    e.post_status = [n] { ++*n; };
    e.emit_status = [n] { ++*n; };
    return e;
  }

  // The four files that make a pack present.
  void place_pack() const {
    for (const char* f : {"vmlinux", "initrd.gz", "rootfs.img"}) write_file(pack() / f, "x");
    // Shaped as the pack server writes it: sizes per platform.
    write_file(pack() / "manifest.json",
               R"({"version":"26.04.4.2.1-1","platforms":{"linux-x86_64":{"files":[{"size":1},{"size":2}]},)"
               R"("other":{"files":[{"size":40}]}}})");
  }
};

}  // namespace vb::engine::test
