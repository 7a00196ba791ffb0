#pragma once
// The offline worker: one thread for the life of the process that creates
// the offline state and then runs a sync pass every 3 seconds. A pass checks
// the service when a check is due, keeps the sign-in state, the grace period
// and its record in step, tells the windows, and sends the outbox.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "offline/conflicts.h"
#include "offline/connectivity.h"
#include "offline/offline_state.h"
#include "offline/signin_grace.h"

namespace vb::offline {

// Everything a pass needs from outside the offline store.
struct SyncEnv {
  std::string origin;  // the service's https origin
  std::shared_ptr<SyncClock> clock = system_clock();
  SyncTimeouts timeouts;
  // The service cookie header, or nothing without a signed-in session.
  std::function<std::optional<std::string>()> cookie_header;
  // Every definite sign-in status (true: signed in).
  std::function<void(bool)> note_session_state;
  // Posts the conflict question to the main thread; false when it could not.
  std::function<bool(const std::string& file_id, const std::string& name)> ask_conflict;
  // A desktop notification without a click action.
  std::function<void(const std::string& title, const std::string& body)> notify;
  // Posts the "showing the service's version" notice for a copy's path.
  std::function<void(std::string)> keep_server_version;
  // The session record in the secret store.
  std::function<void(const OfflineKey&, const std::string& cookie_header, std::int64_t grace_end_ms)> write_record;
  std::function<void()> delete_record;
  std::shared_ptr<ConflictQuestions> questions = std::make_shared<ConflictQuestions>();

  ConflictEnv conflict_env() const;
};

// The record functions of the secret store.
void use_secret_store_records(SyncEnv& env);

// One pass; does nothing before the state exists or before a check is due.
void sync_pass(const OfflinePtr& state, const SyncEnv& env);

// Carries a conflict answer out and lets the question be asked again later
// if the document is still marked. Meant for a thread of its own.
void conflict_resolution_worker(const OfflinePtr& state, const SyncEnv& env, const std::string& file_id,
                                const std::string& name, const std::string& choice);

// Makes the state, asking again after each `pause` while the secret store
// cannot give the key; says once that it cannot and once that it can again.
OfflinePtr create_when_key_readable(const std::function<Result<OfflinePtr>()>& create,
                                    const std::function<void()>& pause);

// The worker's body: creates the state (waiting for the secret store while
// it cannot give the key), publishes it through `publish`, then passes for
// ever, pausing 3 seconds after each.
[[noreturn]] void offline_session_loop(std::string dir, SyncHooks hooks, std::shared_ptr<const SyncEnv> env,
                                       std::function<void(OfflinePtr)> publish);

}  // namespace vb::offline
