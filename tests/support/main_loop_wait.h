#pragma once
// Waiting in tests without sleeping: the calling thread keeps iterating its
// GLib main context (the thread-default one, else the global default), so
// in-process D-Bus objects, web views and timers keep running while a test
// waits for something to happen.

#include <glib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>

namespace vb::test {

using namespace std::chrono_literals;

// Iterates the main context until `done()` is true (then true) or `timeout`
// has passed (then false). `done` is checked at least every 10 ms, so it may
// also watch things outside the main loop (files, other processes).
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s);

// Runs `work` (blocking I/O) on a worker thread while iterating the main
// context, and returns its result.
template <class Work>
auto beside_main_loop(Work work) -> decltype(work()) {
  GMainContext* ctx = g_main_context_ref_thread_default();
  std::atomic<bool> finished{false};
  using R = decltype(work());
  if constexpr (std::is_void_v<R>) {
    std::thread worker([&] { work(); finished = true; g_main_context_wakeup(ctx); });
    while (!finished) g_main_context_iteration(ctx, TRUE);
    worker.join();
    g_main_context_unref(ctx);
  } else {
    std::optional<R> result;
    std::thread worker([&] { result.emplace(work()); finished = true; g_main_context_wakeup(ctx); });
    while (!finished) g_main_context_iteration(ctx, TRUE);
    worker.join();
    g_main_context_unref(ctx);
    return std::move(*result);
  }
}

}  // namespace vb::test
