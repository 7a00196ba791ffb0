// The engine process: started on demand under the state's lock, watched
// through its standard output, told to stop through its standard input.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/engine_state.h"
#include "engine/monitor_line.h"

extern char** environ;

namespace vb::engine {
namespace fs = std::filesystem;

namespace {

// Setting the caller's variable to -1 makes a second call harmless; otherwise it could close a
// number the system has since given to another file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes to a pipe whose reader may be gone without the process being ended
// by SIGPIPE: the signal is held for this thread and a pending one taken.
void write_ignoring_pipe_signal(int fd, std::string_view text) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  sigset_t pending_before;
  sigpending(&pending_before);
  // A SIGPIPE that was already pending did not come from this write, so it must be left for its
  // owner.
  const bool was_pending = sigismember(&pending_before, SIGPIPE);
  ssize_t n = 0;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  // The signal is taken before the old mask returns, because unblocking it while pending would
  // deliver it. The zero timeout keeps this from waiting.
  if (n < 0 && errno == EPIPE && !was_pending) {
    const timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Reaps the process the moment it ends, so none is left a zombie even when
// the state let go of its handle while it still ran.
void start_reaper(const std::shared_ptr<EngineChild>& child) {
  // The only place that calls waitpid for this process; the others wait on `ended`. The thread's
  // own pointer keeps the record alive after the state has dropped its handle.
  std::thread([child] {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(child->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    std::lock_guard lock(child->mutex);
    child->exited = true;
    child->status = status;
    child->ended.notify_all();
  }).detach();
}

// Reads the state's child, so the state's lock must be held.
bool is_current(const Engine& e, const std::shared_ptr<EngineChild>& child) { return e.f.child == child; }

// Runs on a thread of its own for one process: turns its output lines into run states, clears the
// state when the output ends, then waits for the exit and posts a status. Owns `out_fd` and closes
// it.
void run_engine_monitor(std::shared_ptr<Engine> e, std::shared_ptr<EngineChild> child, int out_fd) {
  std::uint16_t listen_port = 0;
  std::string pending;
  char buffer[8192];
  bool reading = true;
  // Returns false only when the state's lock cannot be had, which ends the reading. A line from a
  // replaced process is dropped but still returns true, so its pipe goes on being drained.
  auto handle_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const MonitorLine m = read_monitor_line(line);
    auto lock = e->lock();
    if (!lock) return false;
    // A process the state has let go of no longer speaks for it.
    if (!is_current(*e, child)) return true;
    switch (m.kind) {
      case MonitorLine::Kind::Listen:
        // The port is only remembered here and published by Ready: Listen with 40000 and then
        // Ready gives ready(40000). A Ready with no port before it changes nothing.
        listen_port = m.port;
        break;
      case MonitorLine::Kind::Stopped:
        e->f.run = RunState::stopped();
        e->changed.notify_all();
        break;
      case MonitorLine::Kind::Failed:
        e->f.run = RunState::failed(m.message);
        e->changed.notify_all();
        break;
      case MonitorLine::Kind::Ready:
        if (listen_port != 0) {
          e->f.run = RunState::ready(listen_port);
          e->changed.notify_all();
        }
        break;
      case MonitorLine::Kind::Ignored:
        break;
    }
    return true;
  };
  while (reading) {
    const ssize_t n = ::read(out_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // A read can end in the middle of a line, so only whole lines are handled. With "ab\ncd"
    // pending, "ab" is handled, `start` becomes 3, and "cd" stays for the next read.
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (!handle_line(std::string_view(pending).substr(start, nl - start))) {
        reading = false;
        break;
      }
    }
    pending.erase(0, start);
  }
  // A last line without a newline still counts.
  if (reading && !pending.empty()) handle_line(pending);
  ::close(out_fd);

  if (auto lock = e->lock()) {
    // When stop_engine or a newer start has replaced this process, the fields belong to others and
    // stay untouched.
    if (is_current(*e, child)) {
      e->f.child.reset();
      close_fd(e->f.control);
      // A Failed state is kept so that ensure_engine can still return its message; any other
      // becomes Stopped, from which the next call starts the engine again.
      if (e->f.run.kind != RunState::Kind::Failed) e->f.run = RunState::stopped();
      e->changed.notify_all();
    }
  }
  {
    // Waits without the state's lock, so other callers go on meanwhile and the final status is
    // posted only after the process has ended.
    std::unique_lock lock(child->mutex);
    child->ended.wait(lock, [&] { return child->exited; });
  }
  if (e->env.post_status) e->env.post_status();
}

// Called with the lock held; every outcome lands in `run`.
void spawn_engine(Engine& e) {
  EngineFields& f = e.f;
  if (f.install.kind != InstallState::Kind::Installed) {
    f.run = RunState::failed("The offline editing pack is not installed.");
    return;
  }
  auto exe_dir = e.env.executable_dir ? e.env.executable_dir() : std::nullopt;
  std::error_code ec;
  const fs::path exe = exe_dir ? fs::path(*exe_dir) / std::string(kEngineExecutable) : fs::path();
  if (!exe_dir || !fs::exists(exe, ec)) {
    f.run = RunState::failed("The offline editor component is missing from this installation.");
    return;
  }
  auto pack = pack_dir(e);
  if (!pack) {
    f.run = RunState::failed("No application data folder.");
    return;
  }
  Result<std::uint16_t> port = e.env.local_port
                                   ? e.env.local_port()
                                   : Result<std::uint16_t>(err("the local document host is not available"));
  if (!port) {
    f.run = RunState::failed("Could not start the offline editor: " + port.error());
    return;
  }
  std::optional<std::string> log;
  if (auto dir = engine_dir(e)) log = (fs::path(*dir) / std::string(kEngineLog)).string();
  const unsigned cpus = engine_cpus(e.env.processors ? e.env.processors() : std::nullopt);

  std::vector<std::string> args{exe.string()};
  for (auto& a : engine_arguments(*pack, *port, cpus, log)) args.push_back(std::move(a));
  // These pointers lead into the strings of `args`, so `args` must be complete before this loop
  // and unchanged until posix_spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the original descriptors out of spawned programs; the copies made at 0 and
  // 1 below do not carry the flag. A stray copy of a write end would keep its reader from ever
  // seeing the end of input.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
    f.run = RunState::failed(std::string("Could not start the offline editor: ") + std::strerror(errno));
    return;
  }
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    // Saved first because close may overwrite errno.
    const int saved = errno;
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    f.run = RunState::failed(std::string("Could not start the offline editor: ") + std::strerror(saved));
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The engine starts with default signal handling, whatever this thread blocks.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc) below.
  const int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    f.run = RunState::failed(std::string("Could not start the offline editor: ") + std::strerror(rc));
    return;
  }
  auto child = std::make_shared<EngineChild>();
  child->pid = pid;
  child->generation = ++f.generation;
  start_reaper(child);
  // Closes the input pipe of a former engine, if one is still held, before its slot is reused.
  close_fd(f.control);
  f.control = in_pipe[1];
  f.child = child;  // a previous handle is let go, not killed; its reaper stays
  f.run = RunState::starting();
  // The monitor takes over the read end. It cannot change `run` before the caller releases the
  // lock, so Starting is always set first. shared_from_this needs an engine owned by a shared_ptr.
  std::thread(run_engine_monitor, e.shared_from_this(), child, out_pipe[0]).detach();
}

}  // namespace

// Loops on the run state: Stopped starts the engine, Starting waits, Ready and Failed answer. A
// Failed state is returned, not retried; engine_acquire is what starts again from it. The deadline
// is fixed once, so a restart does not extend it.
Result<std::uint16_t> ensure_engine(Engine& e) {
  const auto deadline = Clock::now() + e.env.ensure_timeout;
  auto lock = e.lock();
  if (!lock) return err("engine state");
  for (;;) {
    switch (e.f.run.kind) {
      case RunState::Kind::Ready:
        return e.f.run.port;
      case RunState::Kind::Failed:
        return err(e.f.run.message);
      case RunState::Kind::Stopped:
        spawn_engine(e);
        continue;
      case RunState::Kind::Starting:
        if (Clock::now() >= deadline) return err("The offline editor did not start in time.");
        // After a wake-up or a timeout the state is looked at before the clock, so an engine that
        // became ready at the last moment still counts.
        e.changed.wait_until(*lock, deadline);
        // The wait takes the lock again without going through e.lock(), so the check has to be
        // repeated here.
        if (e.poisoned()) return err("engine state");
        continue;
    }
  }
}

std::optional<std::uint16_t> engine_port(Engine& e) {
  auto lock = e.lock();
  if (!lock || e.f.run.kind != RunState::Kind::Ready) return std::nullopt;
  return e.f.run.port;
}

// Counts a user and clears the idle time, so the idle check leaves the engine running. It may
// start the engine but does not wait for it to be ready.
void engine_acquire(Engine& e) {
  auto lock = e.lock();
  if (!lock) return;
  e.f.users += 1;
  e.f.idle_since.reset();
  if (e.f.run.kind == RunState::Kind::Stopped || e.f.run.kind == RunState::Kind::Failed) {
    spawn_engine(e);
    e.changed.notify_all();
  }
}

void engine_release(Engine& e) {
  auto lock = e.lock();
  if (!lock) return;
  const unsigned before = e.f.users;
  if (e.f.users > 0) e.f.users -= 1;
  // The idle time starts when the last user leaves: going from 2 to 1 leaves it unset, from 1 to 0
  // sets it. A release at 0 stays at 0 and starts it anew.
  if (before <= 1) e.f.idle_since = e.env.now ? e.env.now() : Clock::now();
}

void idle_stop_check(Engine& e) {
  bool stop = false;
  if (auto lock = e.lock()) {
    const auto now = e.env.now ? e.env.now() : Clock::now();
    stop = e.f.users == 0 && e.f.idle_since && now - *e.f.idle_since >= e.env.idle_limit && e.f.child;
  }
  // Called after the lock is released, since stop_engine takes it itself and may wait for the
  // process.
  if (stop) stop_engine(e);
}

void stop_engine(Engine& e) {
  std::shared_ptr<EngineChild> child;
  {
    auto lock = e.lock();
    if (!lock) return;
    if (e.f.control >= 0) {
      // The line goes out before the pipe is closed, so the engine reads "stop" and then the end
      // of its input.
      write_ignoring_pipe_signal(e.f.control, "stop\n");
      close_fd(e.f.control);
    }
    e.f.run = RunState::stopped();
    // Letting go of the child makes is_current false for its monitor, so late lines cannot
    // overwrite the state of an engine started afterwards.
    child = std::move(e.f.child);
    e.f.child.reset();
    e.changed.notify_all();
  }
  if (!child) return;
  // Checked every 100 ms for the whole wait; an engine that ignores "stop"
  // is left to end by itself (its reaper collects it then), never killed.
  const auto start = Clock::now();
  // The lock is free during this wait. Each step lasts up to 100 ms, so a limit of 250 ms can take
  // about 300.
  while (Clock::now() - start < e.env.stop_wait) {
    if (child->wait_exited(std::chrono::milliseconds(100))) return;
  }
}

}  // namespace vb::engine
