#pragma once
// State behind a mutex that becomes poisoned when an exception leaves a
// critical section, so later users know the state may be half-changed.
//
//   vb::Guarded<Settings> settings;
//   settings.with([](Settings& s) { s.doc_tabs = true; });    // throws PoisonedLock if poisoned
//   if (auto v = settings.try_with([](Settings& s) { return s.doc_tabs; })) ...  // nullopt if poisoned

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace vb {

struct PoisonedLock : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // Runs f on the value under the lock. Throws PoisonedLock when poisoned;
  // an exception thrown by f poisons the lock and propagates.
  template <class F>
  decltype(auto) with(F&& f) {
    waiting_.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock lock(mutex_);
    waiting_.fetch_sub(1, std::memory_order_relaxed);
    if (poisoned()) throw PoisonedLock("poisoned lock");
    Poisoner guard{this};
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      f(value_);
      guard.armed = false;
    } else {
      decltype(auto) r = f(value_);
      guard.armed = false;
      return r;
    }
  }

  // Like with(), but answers nullopt (false for void) instead of throwing
  // when the lock is poisoned: for users that skip their work then.
  template <class F>
  auto try_with(F&& f) {
    using R = std::invoke_result_t<F, T&>;
    try {
      if constexpr (std::is_void_v<R>) {
        with(std::forward<F>(f));
        return true;
      } else {
        return std::optional<std::decay_t<R>>(with(std::forward<F>(f)));
      }
    } catch (const PoisonedLock&) {
      if constexpr (std::is_void_v<R>) return false;
      else return std::optional<std::decay_t<R>>();
    }
  }

  // Whether another thread is waiting for the lock: a reader that takes it
  // in many short holds lets such a thread in between them, since a mutex
  // released and at once taken again by the same thread starves the others.
  bool contended() const { return waiting_.load(std::memory_order_relaxed) > 0; }

  // For tests: poison the lock as a failed critical section would.
  void poison() { poisoned_.store(true, std::memory_order_release); }

 private:
  struct Poisoner {
    Guarded* self;
    bool armed = true;
    ~Poisoner() {
      if (armed) self->poisoned_.store(true, std::memory_order_release);
    }
  };

  std::mutex mutex_;
  std::atomic<int> waiting_{0};
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace vb
