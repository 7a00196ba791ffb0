#pragma once
// `Offline`: the shared state of the offline store, created by the offline
// worker once it has the key, the outbox and the session record, and kept
// for the life of the process. `dir` and `key` never change; everything else
// sits behind the one lock of the state.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/sealed_container.h"
#include "offline/outbox.h"
#include "offline/record_writes.h"
#include "platform/guarded.h"
#include "platform/result.h"

namespace vb::offline {

struct OfflineFields {
  std::optional<std::int64_t> grace_until;  // ms since the epoch
  Outbox outbox;
  std::chrono::steady_clock::time_point next_check;
  std::uint32_t grace_hours = 24;
  std::uint32_t failures = 0;
  bool syncing = false;
  std::uint8_t online = 0;     // 0 not known, 1 answered, 2 did not
  std::uint8_t signed_in = 2;  // 0 signed out, 1 signed in, 2 not known
};

// How a change of the outbox or of the connection reaches the windows. The
// application fills it in; an empty member means that part is not there yet.
struct SyncHooks {
  // Runs the task on the main thread; false when it cannot be posted.
  std::function<bool(std::function<void()>)> post_main;
  // Sends the session answer and status text to every document window.
  std::function<void()> broadcast_session;
  // Sets the tray's documents item from the status text.
  std::function<void(const std::string&)> set_docs_sync_label;
};

class Offline {
 public:
  Offline(std::string dir, const OfflineKey& key, OfflineFields initial, SyncHooks hooks = {});
  Offline(const Offline&) = delete;
  Offline& operator=(const Offline&) = delete;

  const std::string dir;
  const OfflineKey key;
  Guarded<OfflineFields> fields;
  const SyncHooks hooks;
  // The session record's store calls, in the order of the passes' decisions.
  RecordWrites record_writes;

  std::string outbox_path() const;
  std::string cloud_dir() const;
};

using OfflinePtr = std::shared_ptr<Offline>;

// Where the application keeps its `Offline` once the worker made it. Empty
// until then, which every operation answers as "not ready".
class OfflineSlot {
 public:
  void set(OfflinePtr state);
  OfflinePtr get() const;

 private:
  mutable std::mutex mutex_;
  OfflinePtr state_;
};

// "offline" in the application data folder, else in the temporary folder.
std::string default_offline_dir();

// Makes the offline folder and its "cloud" folder; failures are ignored.
void make_offline_dirs(const std::string& dir);

// The state as the offline worker starts it: the key (the secret store's
// error while it cannot be read, and then nothing else happens), the outbox
// of "{dir}/outbox.bin", the grace end of a valid stored session record, and
// every other field at its starting value. Blocking.
Result<OfflinePtr> create_offline_state(const std::string& dir, SyncHooks hooks);

// A copy of the key for the browser history; nothing before the state exists.
std::optional<OfflineKey> history_key(const OfflineSlot& slot);

// Writes the outbox as it stands; called under the lock by every change.
// A write error is dropped: the next change tries again.
void save_outbox(const Offline& state, const Outbox& outbox);

std::int64_t now_ms();

}  // namespace vb::offline
