#pragma once
// Where work runs: the main loop (every window and web view operation), a
// small task pool for asynchronous commands, a blocking pool for file,
// SQLite and secret-store work, and timers on the main loop.
//
// The main thread is the thread that owns GLib's default main context while
// the loop runs; it is recorded once by mark_main_thread() before the loop
// starts, so a main-thread call made there runs at once instead of queuing
// behind itself.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace vb::platform {

using Closure = std::function<void()>;

// Records the calling thread as the main thread (idempotent for that thread).
void mark_main_thread();
bool is_main_thread();

// Runs the closure on the main loop; inline when already on the main thread.
void run_on_main(Closure f);
// Always queues, even from the main thread (for work that must not re-enter
// the caller, e.g. from inside a web engine callback).
void post_to_main(Closure f);

// A one-shot channel: one side sends once, the other waits with a deadline.
template <class T>
class OneShot {
 public:
  OneShot() : state_(std::make_shared<State>()) {}
  void send(T value) const {
    std::lock_guard lock(state_->mutex);
    if (state_->value) return;
    state_->value.emplace(std::move(value));
    state_->ready.notify_all();
  }
  std::optional<T> wait_for(std::chrono::milliseconds deadline) const {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, deadline, [&] { return state_->value.has_value(); });
    return state_->value;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
  };
  std::shared_ptr<State> state_;
};

// Runs f on the main thread and waits up to `deadline` for its value;
// nothing when the deadline passes first (the closure may still run later,
// its value is then dropped). On the main thread f runs at once.
template <class T>
std::optional<T> call_on_main(std::function<T()> f, std::chrono::milliseconds deadline) {
  if (is_main_thread()) return f();
  OneShot<T> channel;
  post_to_main([f = std::move(f), channel] { channel.send(f()); });
  return channel.wait_for(deadline);
}

// Task pool (asynchronous commands, network calls) and blocking pool
// (files, SQLite, secret store). Both are small and process-wide.
void spawn_task(Closure f);
void spawn_blocking(Closure f);

// Threads of one kind of long wait of their own (requests a server may
// leave unanswered for minutes): at most `max_threads` run at once, later
// work queues behind them only, never in the task or blocking pools.
// Threads are made when work comes and end when idle. Lives for the process.
class OwnThreads {
 public:
  explicit OwnThreads(int max_threads);
  OwnThreads(const OwnThreads&) = delete;
  OwnThreads& operator=(const OwnThreads&) = delete;
  void spawn(Closure f);

 private:
  void* pool_;  // GThreadPool
};

// Timers on the main loop. A removed or fired timer's id is dead; removing
// it again does nothing.
using TimerId = unsigned;
TimerId run_after(unsigned ms, Closure f);
void cancel_timer(TimerId id);

}  // namespace vb::platform
