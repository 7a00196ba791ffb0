/*
 * Builds the shared offline state and passes it around. create_offline_state must have the key
 * first, because the outbox is opened and the session record verified with it. OfflineSlot then
 * hands out shared pointers, so a reader keeps the state alive after the slot's own lock is
 * released; before anything is set, that pointer is null.
 */
#include "offline/offline_state.h"

#include <sys/stat.h>

#include <cstdlib>

#include "common/secure_storage.h"
#include "offline/offline_key.h"
#include "offline/session_record.h"
#include "platform/dirs.h"

namespace vb::offline {

Offline::Offline(std::string dir_in, const OfflineKey& key_in, OfflineFields initial, SyncHooks hooks_in)
    : dir(std::move(dir_in)), key(key_in), fields(std::move(initial)), hooks(std::move(hooks_in)) {}

std::string Offline::outbox_path() const { return dir + "/" + std::string(kOutboxFile); }
std::string Offline::cloud_dir() const { return dir + "/cloud"; }

void OfflineSlot::set(OfflinePtr state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

OfflinePtr OfflineSlot::get() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::string default_offline_dir() {
  if (auto data = dirs::app_data()) return *data + "/offline";
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  return base + "/offline";
}

void make_offline_dirs(const std::string& dir) {
  // Parents first; the application data folder may not exist yet.
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    // For "/a/b" this makes "/a" at i = 2 and "/a/b" at i = 4. Starting at 1 skips the leading
    // slash, which would give an empty name. Folders that already exist just fail here.
    if (i == dir.size() || dir[i] == '/') (void)::mkdir(dir.substr(0, i).c_str(), 0700);
  }
  (void)::mkdir((dir + "/cloud").c_str(), 0700);
}

Result<OfflinePtr> create_offline_state(const std::string& dir, SyncHooks hooks) {
  auto key = offline_key();
  if (!key) return err(key.error());
  OfflineFields fields;
  fields.outbox = load_outbox(dir + "/" + std::string(kOutboxFile), *key);
  // A record that is missing, unreadable or invalid is no error: grace_until stays empty and the
  // state is still made.
  if (auto record = keyring_get(kSessionRecordEntry); record && record->has_value()) {
    const auto check = verify_session_record(*key, **record, now_ms());
    if (check.valid) fields.grace_until = check.grace_end_ms;
  }
  // Due at once. The steady clock keeps a change of the system time from moving the check.
  fields.next_check = std::chrono::steady_clock::now();
  return std::make_shared<Offline>(dir, *key, std::move(fields), std::move(hooks));
}

std::optional<OfflineKey> history_key(const OfflineSlot& slot) {
  if (auto st = slot.get()) return st->key;
  return std::nullopt;
}

void save_outbox(const Offline& state, const Outbox& outbox) {
  (void)write_outbox(state.outbox_path(), state.key, outbox);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vb::offline
