#pragma once
// Threads for the host's connections, kept after their work for the next
// piece of work: on a busy machine starting a thread takes longer than a
// small proxied request itself. Work never queues behind other work: with
// no idle thread a new one starts at once, so every connection still has a
// thread of its own for as long as it waits on its sockets.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vb::local_host {

class ReusedThreads {
 public:
  // At most `keep_idle` threads wait for work, each at most `idle_for`;
  // more, or longer, end.
  ReusedThreads(std::size_t keep_idle, std::chrono::milliseconds idle_for);
  ReusedThreads(const ReusedThreads&) = delete;
  ReusedThreads& operator=(const ReusedThreads&) = delete;

  // Runs `work` on an idle thread, or else on a new one. False when no
  // thread could be started (the work is then dropped unrun).
  bool run(std::function<void()> work);

  // Threads waiting for work (for tests).
  std::size_t idle() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queued;
    // Threads waiting for work; never fewer than the work queued, so queued
    // work always has a thread on its way to it.
    std::size_t idle = 0;
    std::size_t keep_idle;
    std::chrono::milliseconds idle_for;
  };
  static void serve(const std::shared_ptr<Shared>& shared, std::function<void()> work);

  std::shared_ptr<Shared> shared_;
};

// Waits for one piece of work handed to ReusedThreads (the join of a
// thread of one's own).
class WorkDone {
 public:
  WorkDone() : state_(std::make_shared<State>()) {}
  // Wraps `work` so that wait() returns once it has run.
  std::function<void()> wrap(std::function<void()> work) const;
  void wait() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vb::local_host
