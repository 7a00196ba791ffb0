/*
 * Hands work to waiting threads through a queue, starts a detached thread when none is free, and
 * lets a caller wait for one piece to finish. Queue and idle count change under one mutex, and the
 * threads share ownership of that state.
 */
#include "local_host/reused_threads.h"

#include <system_error>
#include <thread>
#include <utility>

namespace vb::local_host {

ReusedThreads::ReusedThreads(std::size_t keep_idle, std::chrono::milliseconds idle_for)
    : shared_(std::make_shared<Shared>()) {
  shared_->keep_idle = keep_idle;
  shared_->idle_for = idle_for;
}

bool ReusedThreads::run(std::function<void()> work) {
  {
    std::lock_guard lock(shared_->mutex);
    // Each queued piece already claims one idle thread that has not woken yet: with 2 idle and 2
    // queued, a third piece gets a new thread.
    if (shared_->queued.size() < shared_->idle) {
      shared_->queued.push_back(std::move(work));
      shared_->wake.notify_one();
      return true;
    }
  }
  try {
    // The thread holds the shared part, not this object: it may outlive it.
    std::thread([shared = shared_, work = std::move(work)]() mutable {
      serve(shared, std::move(work));
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

std::size_t ReusedThreads::idle() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle;
}

void ReusedThreads::serve(const std::shared_ptr<Shared>& shared, std::function<void()> work) {
  for (;;) {
    work();
    // Whatever the work captured goes now, not when the next work comes.
    work = nullptr;
    std::unique_lock lock(shared->mutex);
    if (shared->idle >= shared->keep_idle) return;
    ++shared->idle;
    // The result is that of the predicate, not of the clock: work queued just as the time runs out
    // is still taken.
    const bool woken = shared->wake.wait_for(lock, shared->idle_for, [&] { return !shared->queued.empty(); });
    --shared->idle;
    if (!woken) return;
    work = std::move(shared->queued.front());
    shared->queued.pop_front();
  }
}

std::function<void()> WorkDone::wrap(std::function<void()> work) const {
  return [state = state_, work = std::move(work)] {
    work();
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->done_cv.notify_all();
  };
}

// Returns at once if the work has already run. Call it only when run() accepted the wrapped work,
// since nothing else sets done.
void WorkDone::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->done_cv.wait(lock, [&] { return state_->done; });
}

}  // namespace vb::local_host
