/*
 * Hands closures to GLib's main loop or to thread pools. Each closure moves to the heap and
 * travels through GLib as a raw pointer until a runner or a destroy callback deletes it. Standard
 * exceptions are caught and printed at that border, because they must not unwind through GLib's C
 * code. Until mark_main_thread() has run, no thread counts as the main one and run_on_main()
 * queues everything.
 */
#include "platform/threads.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace vb::platform {
namespace {

std::atomic<std::thread::id> g_main_thread{};

gboolean run_closure_once(gpointer data) {
  auto* f = static_cast<Closure*>(data);
  try {
    (*f)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[platform] main-thread task failed: %s\n", e.what());
  }
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source goes away, whether it fired or was cancelled, so the closure is
// freed once either way.
void delete_closure(gpointer data) { delete static_cast<Closure*>(data); }

void run_pool_item(gpointer data, gpointer) {
  std::unique_ptr<Closure> f(static_cast<Closure*>(data));
  try {
    (*f)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[platform] pool task failed: %s\n", e.what());
  }
}

GThreadPool* make_pool(int threads) {
  GError* error = nullptr;
  GThreadPool* pool = g_thread_pool_new(run_pool_item, nullptr, threads, FALSE, &error);
  if (!pool) {
    std::fprintf(stderr, "[platform] thread pool: %s\n", error ? error->message : "failed");
    g_clear_error(&error);
  }
  return pool;
}

void push(GThreadPool* pool, Closure f) {
  auto* item = new Closure(std::move(f));
  GError* error = nullptr;
  if (!pool || !g_thread_pool_push(pool, item, &error)) {
    g_clear_error(&error);
    // Without a pool the work still has to happen somewhere.
    std::thread([item] { run_pool_item(item, nullptr); }).detach();
  }
}

}  // namespace

void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool is_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void post_to_main(Closure f) {
  // An idle source rather than g_main_context_invoke: that one runs the
  // closure right here when no thread owns the context yet.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_closure_once, new Closure(std::move(f)), delete_closure);
  // The null context is the default one. Attaching takes a reference, so the source outlives the
  // unref below.
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void run_on_main(Closure f) {
  if (is_main_thread()) {
    f();
    return;
  }
  post_to_main(std::move(f));
}

void spawn_task(Closure f) {
  static GThreadPool* pool = make_pool(4);
  push(pool, std::move(f));
}

// Has a pool separate from spawn_task's, so four closures stuck on files do not hold up the tasks
// there.
void spawn_blocking(Closure f) {
  static GThreadPool* pool = make_pool(4);
  push(pool, std::move(f));
}

OwnThreads::OwnThreads(int max_threads) : pool_(make_pool(max_threads)) {}

void OwnThreads::spawn(Closure f) { push(static_cast<GThreadPool*>(pool_), std::move(f)); }

TimerId run_after(unsigned ms, Closure f) {
  return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_closure_once, new Closure(std::move(f)),
                            delete_closure);
}

void cancel_timer(TimerId id) {
  // Zero is not a valid source id, and GLib would complain about looking it up.
  if (id == 0) return;
  // A fired one-shot timer is already gone; looking it up first keeps GLib
  // from warning about a missing source.
  if (GSource* s = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(s);
}

}  // namespace vb::platform
