/*
 * Reads the gate from the locked state, taking a null state or a try_with without a result as
 * closed; sync_then makes a check due and runs one pass first.
 */
#include "offline/session_gate.h"

namespace vb::offline {

bool session_ok(const OfflinePtr& state, const SyncClock& clock) {
  if (!state) return false;
  const std::int64_t now = clock.now_ms();
  return state->fields.try_with([&](OfflineFields& f) { return session_open(f, now); }).value_or(false);
}

bool sync_then(const OfflinePtr& state, const SyncEnv& env) {
  if (!state) return false;
  (void)state->fields.try_with([&](OfflineFields& f) { f.next_check = env.clock->steady_now(); });
  sync_pass(state, env);
  return session_ok(state, *env.clock);
}

}  // namespace vb::offline
