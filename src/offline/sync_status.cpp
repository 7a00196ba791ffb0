/*
 * Turns the fields of the offline state into a JSON answer and a status line, and carries news of
 * a change to the main thread. Readers go through try_with, which can come back empty, so each has
 * a fallback. pending_text works on fields already held, which lets session_info and
 * sync_status_text share it without locking twice.
 */
#include "offline/sync_status.h"

namespace vb::offline {

std::string pending_text(const OfflineFields& fields) {
  if (fields.syncing) return "Syncing\u2026";
  const std::size_t n = pending_count(fields.outbox);
  if (n == 0) return "All synced";
  if (n == 1) return "1 change waiting to sync";
  return std::to_string(n) + " changes waiting to sync";
}

std::string sync_status_text(const OfflinePtr& state) {
  if (!state) return "All synced";
  auto text = state->fields.try_with([](OfflineFields& f) { return pending_text(f); });
  return text ? *text : std::string("All synced");
}

nlohmann::json session_info(const OfflinePtr& state) {
  using nlohmann::json;
  if (!state) return json{{"online", nullptr}, {"signed_in", nullptr}};
  auto info = state->fields.try_with([](OfflineFields& f) {
    const std::int64_t now = now_ms();
    json out = json::object();
    // Zero differs between the two codes: online 0 gives null, while signed_in 0 gives false.
    out["online"] = f.online == 1 ? json(true) : f.online == 2 ? json(false) : json(nullptr);
    out["signed_in"] = f.signed_in == 1 ? json(true) : f.signed_in == 0 ? json(false) : json(nullptr);
    // Only an end still ahead is sent: with now at 5000, 5001 goes out and 5000 gives null.
    out["offline_grace_until"] =
        f.grace_until && *f.grace_until > now ? json(*f.grace_until) : json(nullptr);
    out["grace_hours"] = f.grace_hours;
    out["pending"] = pending_count(f.outbox);
    out["syncing"] = f.syncing;
    out["sync_text"] = pending_text(f);
    return out;
  });
  return info ? *info : json::object();
}

void request_session_check(const OfflinePtr& state) {
  if (!state) return;
  (void)state->fields.try_with([](OfflineFields& f) { f.next_check = std::chrono::steady_clock::now(); });
}

void notify_sync_change(const OfflinePtr& state) {
  if (!state || !state->hooks.post_main) return;
  // A queued task must not prolong the state's life. The label is built when the task runs, so it
  // shows the count of that moment.
  std::weak_ptr<Offline> weak = state;
  (void)state->hooks.post_main([weak] {
    auto st = weak.lock();
    if (!st) return;
    if (st->hooks.broadcast_session) st->hooks.broadcast_session();
    if (st->hooks.set_docs_sync_label) st->hooks.set_docs_sync_label(sync_status_text(st));
  });
}

}  // namespace vb::offline
