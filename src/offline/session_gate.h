#pragma once
// The session gate: whether documents and browser windows may open now
// (a signed-in session, or an unknown one inside the grace period), and a
// fresh check for callers that would otherwise be turned away.

#include "offline/offline_state.h"
#include "offline/sync_worker.h"

namespace vb::offline {

bool session_ok(const OfflinePtr& state, const SyncClock& clock);
// Checks the service now (one pass), then answers the gate.
bool sync_then(const OfflinePtr& state, const SyncEnv& env);

}  // namespace vb::offline
