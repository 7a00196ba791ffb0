#include "support/main_loop_wait.h"

namespace vb::test {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  GMainContext* ctx = g_main_context_ref_thread_default();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A ticking source wakes the blocking iteration, so conditions that no
  // main-loop event announces are still seen promptly.
  GSource* tick = g_timeout_source_new(10);
  g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, ctx);
  bool met = done();
  while (!met && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(ctx, TRUE);
    met = done();
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  g_main_context_unref(ctx);
  return met;
}

}  // namespace vb::test
