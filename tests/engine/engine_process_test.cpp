// The engine process with a stand-in engine: its command line, the output
// protocol as it arrives, ensure/acquire/release, the idle stop on a moved
// clock, stop_engine that never kills, and no engine left a zombie.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "engine/engine_state.h"
#include "engine/pack_install.h"
#include "engine_env.h"

namespace vb::engine {
namespace {

using namespace std::chrono_literals;
using test::EngineFixture;
using test::read_file;
using test::write_file;

// Polls the condition until it holds or the limit has passed. The condition is tested before the
// clock, so one that already holds returns true without sleeping. False means it was still unmet
// past the limit, so callers put the result in EXPECT_TRUE.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  // steady_clock is not moved by changes of the system time, so such a change neither stretches
  // nor cuts the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Gone from the process table: ended and reaped (a zombie still has an entry).
bool reaped(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Sets up one engine mode for a test. Member order matters: record's path comes from fx, so fx
// must be built first, and the constructor then exports both values. The variables belong to the
// whole process, so a later instance replaces the values of an earlier one.
struct StandInEngine {
  EngineFixture fx;
  std::string record = (fx.dir.path() / "engine").string();
  explicit StandInEngine(const char* mode) {
    // The final 1 overwrites a value left by an earlier test; with 0 the first mode set would stay
    // in force.
    setenv("VB_TEST_ENGINE_MODE", mode, 1);
    setenv("VB_TEST_ENGINE_RECORD", record.c_str(), 1);
  }
  // Waits for content and not just for the file, because the file can exist before its number is
  // written. If nothing arrives within the limit, the extraction fails and -1 comes back.
  pid_t pid() const {
    pid_t p = -1;
    wait_for([&] { return !read_file(record + ".pid").empty(); });
    std::ifstream(record + ".pid") >> p;
    return p;
  }
  std::string stdin_text() const { return read_file(record + ".stdin"); }
  // One element per recorded line, so an argument with a space in it stays whole. A missing file
  // gives an empty list.
  std::vector<std::string> args() const {
    std::vector<std::string> out;
    std::ifstream in(record + ".args");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

RunState run_of(Engine& e) { return snapshot(e).run; }

TEST(EngineProcess, StartsWithItsCommandLineAndStopsOnRequest) {
  StandInEngine s("normal");
  s.fx.place_pack();
  auto e = make_engine(s.fx.env());
  // The result holds either the port or an error text, so the assertion can print the reason and
  // end the test before the port is read.
  auto port = ensure_engine(*e);
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(*port, 40123);
  EXPECT_EQ(engine_port(*e), std::optional<std::uint16_t>(40123));
  EXPECT_EQ(engine_status_json(*e)["running"], "ready");
  const std::string pack = s.fx.pack().string();
  // The whole list is compared, so a reordered, missing or additional argument fails.
  EXPECT_EQ(s.args(),
            (std::vector<std::string>{"--pack", pack, "--wopi-port", "45678", "--memory-mb", "2048", "--cpus",
                                      "4", "--log", (s.fx.engine_folder() / "engine.log").string()}));
  const pid_t pid = s.pid();
  // A second caller finds it ready; nothing new starts.
  EXPECT_EQ(ensure_engine(*e).value_or(0), 40123);

  // Taken before the stop, so notices sent during start-up cannot satisfy the wait at the end.
  const int before = *s.fx.notices;
  stop_engine(*e);
  EXPECT_EQ(s.stdin_text(), "stop\n");
  EXPECT_EQ(run_of(*e), RunState::stopped());
  // The process may disappear a little after stop_engine has returned, so this polls instead of
  // checking once.
  EXPECT_TRUE(wait_for([&] { return reaped(pid); }));
  // The monitor's notice once the output ended.
  EXPECT_TRUE(wait_for([&] { return *s.fx.notices > before; }));
}

// Each block has its own fixture and ends in a different refusal: no pack, no engine program, and
// an error reported by the engine itself.
TEST(EngineProcess, StartFailuresBecomeTheFailedState) {
  {
    StandInEngine s("normal");
    auto e = make_engine(s.fx.env());  // no pack
    auto r = ensure_engine(*e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The offline editing pack is not installed.");
    EXPECT_EQ(engine_status_json(*e)["error"], "The offline editing pack is not installed.");
  }
  {
    StandInEngine s("normal");
    s.fx.place_pack();
    EngineEnv env = s.fx.env();
    // The lambda holds s by reference, which works because s is declared before e and is therefore
    // destroyed after it.
    env.executable_dir = [&] { return std::optional<std::string>(s.fx.dir.path().string()); };
    auto e = make_engine(env);
    EXPECT_EQ(ensure_engine(*e).error(), "The offline editor component is missing from this installation.");
  }
  {
    StandInEngine s("error");
    s.fx.place_pack();
    auto e = make_engine(s.fx.env());
    EXPECT_EQ(ensure_engine(*e).error(), "boom");
    const pid_t pid = s.pid();
    // The engine that reported the error is stopped as well, so that no process stays behind after
    // the block.
    stop_engine(*e);
    EXPECT_TRUE(wait_for([&] { return reaped(pid); }));
  }
}

// In neither mode may the state turn ready: it stays at starting until ensure_engine gives up with
// its time-out text.
TEST(EngineProcess, ReadyCountsOnlyAfterAListenPort) {
  for (const char* mode : {"ready_first", "listen_zero"}) {
    StandInEngine s(mode);
    s.fx.place_pack();
    EngineEnv env = s.fx.env();
    // Keeps each pass short, since the test has to sit through the whole time-out. It must be set
    // before make_engine receives env.
    env.ensure_timeout = 2s;
    auto e = make_engine(env);
    auto r = ensure_engine(*e);
    ASSERT_FALSE(r) << mode;
    EXPECT_EQ(r.error(), "The offline editor did not start in time.") << mode;
    EXPECT_EQ(run_of(*e), RunState::starting()) << mode;
    const pid_t pid = s.pid();
    // The time-out leaves the state at starting, so the test asks for the stop itself and waits
    // until the process is gone.
    stop_engine(*e);
    EXPECT_TRUE(wait_for([&] { return reaped(pid); })) << mode;
  }
}

// The engine is started through engine_acquire, which hands back no port or error. The outcome is
// read from the state, which must end as stopped and not as failed.
TEST(EngineProcess, AnEngineThatEndsAtOnceIsReapedAndReported) {
  StandInEngine s("exits");
  s.fx.place_pack();
  auto e = make_engine(s.fx.env());
  engine_acquire(*e);
  const pid_t pid = s.pid();
  EXPECT_TRUE(wait_for([&] { return reaped(pid); }));
  EXPECT_TRUE(wait_for([&] { return *s.fx.notices > 0; }));
  EXPECT_EQ(run_of(*e), RunState::stopped());
}

TEST(EngineProcess, AnEngineLetGoOfNoLongerSpeaksForTheState) {
  // The first engine reports a failure but runs on; the next start lets it
  // go. When it ends, the new engine's state stays as it is.
  StandInEngine s("error");
  s.fx.place_pack();
  auto e = make_engine(s.fx.env());
  ASSERT_EQ(ensure_engine(*e).error(), "boom");
  const pid_t first = s.pid();
  // Without this, the next s.pid() would find the first engine's number at once and the comparison
  // of the two pids would fail.
  std::filesystem::remove(s.record + ".pid");
  // Affects only processes started from here on; the first engine is already running with its own
  // environment.
  setenv("VB_TEST_ENGINE_MODE", "normal", 1);
  const int before = *s.fx.notices;
  engine_acquire(*e);
  ASSERT_EQ(ensure_engine(*e).value_or(0), 40123);
  const pid_t second = s.pid();
  ASSERT_NE(first, second);
  EXPECT_TRUE(wait_for([&] { return reaped(first); }));
  EXPECT_TRUE(wait_for([&] { return *s.fx.notices > before; }));  // its monitor has finished
  // Checked only after the first engine is gone and a notice has come, which is when a late report
  // from it could have cleared the port.
  EXPECT_EQ(engine_port(*e), std::optional<std::uint16_t>(40123));
  stop_engine(*e);
  EXPECT_TRUE(wait_for([&] { return reaped(second); }));
}

TEST(EngineProcess, StopNeverKillsAnEngineThatIgnoresIt) {
  StandInEngine s("ignores_stop");
  s.fx.place_pack();
  auto e = make_engine(s.fx.env());
  ASSERT_EQ(ensure_engine(*e).value_or(0), 40123);  // lines ended by "\r\n" read the same
  const pid_t pid = s.pid();
  stop_engine(*e);  // waits its whole 3 seconds, then lets go
  EXPECT_EQ(s.stdin_text(), "stop\n");
  // Signal 0 delivers nothing; kill only reports whether the pid exists and may be signalled, so
  // the probe does not disturb the engine.
  EXPECT_EQ(::kill(pid, 0), 0) << "the engine was ended";
  EXPECT_FALSE(reaped(pid));
  // The state turns to stopped although the process is still there: it tells what the Engine
  // holds, not what runs on the machine.
  EXPECT_EQ(run_of(*e), RunState::stopped());
  // When it ends later, nobody holds it any more; it is still reaped.
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(wait_for([&] { return reaped(pid); }));
}

// The user count goes 2, 1, 0 and stays at 0 on a third release. The idle time is set only when
// the count reaches 0, not at 1.
TEST(EngineProcess, UsersAndTheIdleStop) {
  StandInEngine s("normal");
  s.fx.place_pack();
  auto e = make_engine(s.fx.env());
  // The auto return type makes a copy while the lock is still held, so the caller can look at the
  // value after the lock is released.
  auto idle_since = [&] {
    auto lock = e->lock();
    return e->f.idle_since;
  };
  engine_acquire(*e);
  engine_acquire(*e);
  ASSERT_TRUE(ensure_engine(*e));
  const pid_t pid = s.pid();
  engine_release(*e);
  EXPECT_FALSE(idle_since());
  engine_release(*e);
  ASSERT_TRUE(idle_since());
  engine_release(*e);  // never below zero
  EXPECT_EQ(e->f.users, 0u);

  // The fixture's clock moves only by hand here. At 599 s nothing happens; one more second makes
  // 600, and the engine is stopped, so the limit itself already counts as idle long enough.
  s.fx.clock->advance(599s);
  idle_stop_check(*e);
  EXPECT_EQ(engine_port(*e), std::optional<std::uint16_t>(40123));
  EXPECT_TRUE(s.stdin_text().empty());
  s.fx.clock->advance(1s);
  idle_stop_check(*e);
  EXPECT_EQ(s.stdin_text(), "stop\n");
  EXPECT_TRUE(wait_for([&] { return reaped(pid); }));
  EXPECT_EQ(run_of(*e), RunState::stopped());

  // Acquiring starts it again and clears the idle time.
  engine_acquire(*e);
  EXPECT_FALSE(idle_since());
  EXPECT_TRUE(ensure_engine(*e));
  stop_engine(*e);
}

TEST(EngineState, StartUpFromTheDiskAndThePlatformCheck) {
  EngineFixture fx;
  write_file(fx.config() / "docs-engine.json", R"({"mode":"server"})");
  fx.place_pack();
  // Three neighbours of the current pack. Making the engine removes the folder of the other
  // version, but leaves the partial download and the log file.
  write_file(fx.engine_folder() / "25.01.0.0.0-1" / "vmlinux", "old");
  write_file(fx.engine_folder() / "26.04.4.2.1-1.partial" / "x", "keep");
  write_file(fx.engine_folder() / "engine.log", "log");
  auto e = make_engine(fx.env());
  EXPECT_EQ(snapshot(*e).mode, EngineMode::Server);
  EXPECT_TRUE(pack_installed(*e));
  EXPECT_EQ(document_route(*e), DocumentRoute::Server);
  EXPECT_EQ(engine_status_json(*e)["installed_bytes"], 3);
  EXPECT_FALSE(std::filesystem::exists(fx.engine_folder() / "25.01.0.0.0-1"));
  EXPECT_TRUE(std::filesystem::exists(fx.engine_folder() / "26.04.4.2.1-1.partial"));
  EXPECT_TRUE(std::filesystem::exists(fx.engine_folder() / "engine.log"));

  set_engine_mode(*e, EngineMode::Ask);
  EXPECT_EQ(read_file(fx.config() / "docs-engine.json"), R"({"mode":"ask"})");
  // With the pack installed, the Ask mode leads to Local; there is nothing left to ask about.
  EXPECT_EQ(document_route(*e), DocumentRoute::Local);

  // A missing piece of the pack: not installed.
  std::filesystem::remove(fx.pack() / "initrd.gz");
  // A new engine is made so that the disk is looked at again. The temporary pointer lives until
  // the end of the full expression, so dereferencing it here is valid.
  EXPECT_FALSE(pack_installed(*make_engine(fx.env())));

  EngineEnv env = fx.env();
  env.unsupported_reason = "not here";
  // Puts the removed file back, so that the refusal below comes from the platform and not from an
  // incomplete pack.
  fx.place_pack();
  auto refused = make_engine(env);
  EXPECT_EQ(snapshot(*refused).install, InstallState::unsupported("not here"));
  EXPECT_EQ(document_route(*refused), DocumentRoute::Server);
  EXPECT_EQ(ensure_engine(*refused).error(), "The offline editing pack is not installed.");
}

// After poison() each call must still return: the queries give their defaults, ensure_engine gives
// an error text, and acquire and release do nothing that throws.
TEST(EngineState, APoisonedLockAnswersItsDefaults) {
  EngineFixture fx;
  fx.place_pack();
  auto e = make_engine(fx.env());
  ASSERT_TRUE(pack_installed(*e));
  e->poison();
  EXPECT_FALSE(pack_installed(*e));
  EXPECT_EQ(document_route(*e), DocumentRoute::Server);
  EXPECT_EQ(engine_status_json(*e), json::object());
  EXPECT_EQ(ensure_engine(*e).error(), "engine state");
  engine_acquire(*e);
  engine_release(*e);
  set_install_state(*e, InstallState::missing());  // dropped, still noticed
  EXPECT_GT(*fx.notices, 0);
}

TEST(EngineState, PruningNeverFollowsALink) {
  EngineFixture fx;
  // A separate directory, so a deletion that went through the link would show as the loss of
  // "precious".
  test::TempDir outside;
  write_file(outside.path() / "precious", "keep me");
  write_file(fx.engine_folder() / "old" / "f", "x");
  std::filesystem::create_directory_symlink(outside.path(), fx.engine_folder() / "linked-old");
  auto e = make_engine(fx.env());
  prune_old_packs(*e);
  EXPECT_FALSE(std::filesystem::exists(fx.engine_folder() / "old"));
  // is_symlink looks at the entry itself, whereas exists would follow the link and report on its
  // target.
  EXPECT_FALSE(std::filesystem::is_symlink(fx.engine_folder() / "linked-old"));
  EXPECT_EQ(read_file(outside.path() / "precious"), "keep me");
}

}  // namespace
}  // namespace vb::engine
