#include "offline/sync_worker.h"

#include <cstdio>
#include <thread>
#include <vector>

#include "offline/offline_copies.h"
#include "offline/session_record.h"
#include "offline/sync_status.h"

namespace vb::offline {
namespace {

struct Pending {
  enum class Kind { Upload, Ai, Question } kind;
  std::string id;  // file id or request id
  std::string name;
  std::string base_version;
  std::string doc;
  nlohmann::json body;
};

// The items a send step works on, copied under the lock. Marked uploads are
// not sent; their question is asked when it is not on screen already.
std::vector<Pending> items_to_send(const Outbox& outbox) {
  std::vector<Pending> out;
  for (const auto& item : outbox.items) {
    if (const auto* u = std::get_if<Upload>(&item)) {
      out.push_back({u->conflict ? Pending::Kind::Question : Pending::Kind::Upload, u->file_id, u->name,
                     u->base_version, {}, {}});
    } else if (const auto* a = std::get_if<Ai>(&item); a && !a->result) {
      out.push_back({Pending::Kind::Ai, a->id, {}, {}, a->doc, a->body});
    }
  }
  return out;
}

void ask(const OfflinePtr& state, const SyncEnv& env, const std::string& file_id, const std::string& name) {
  (void)state;
  if (!env.questions->begin(file_id)) return;
  // Not posted: the mark stays and the next pass asks again.
  if (!env.ask_conflict || !env.ask_conflict(file_id, name)) env.questions->end(file_id);
}

// Sends the outbox once; true when every item that was tried went through.
bool send_items(const OfflinePtr& state, const SyncEnv& env, const std::string& cookie,
                const std::vector<Pending>& items) {
  bool failed = false;
  const ConflictEnv transfer = env.conflict_env();
  for (const auto& item : items) {
    switch (item.kind) {
      case Pending::Kind::Upload: {
        const auto sent = upload_offline_copy(*state, transfer.target, cookie, item.id, item.base_version, false);
        if (sent.kind == UploadOutcome::Kind::NewVersion) {
          note_cloud_copy(*state, item.id, sent.text);
        } else if (sent.kind == UploadOutcome::Kind::Conflict) {
          // Marked first, so a question that cannot be posted is asked later.
          (void)mark_conflict(*state, item.id);
          ask(state, env, item.id, item.name);
        } else {
          std::fprintf(stderr, "[sync] upload %s: %s\n", item.id.c_str(), sent.text.c_str());
          failed = true;
        }
        break;
      }
      case Pending::Kind::Question:
        ask(state, env, item.id, item.name);
        break;
      case Pending::Kind::Ai: {
        auto answer = replay_ai_request(env.origin, cookie, item.body, env.timeouts);
        if (!answer) {
          std::fprintf(stderr, "[sync] ai %s: %s\n", item.id.c_str(), answer.error().c_str());
          failed = true;
          break;
        }
        (void)state->fields.try_with([&](OfflineFields& f) {
          for (auto& it : f.outbox.items)
            if (auto* a = std::get_if<Ai>(&it); a && a->id == item.id) a->result = *answer;
          save_outbox(*state, f.outbox);
        });
        if (env.notify) env.notify("Velbora Assistant", "Your queued request for " + item.doc + " is ready.");
        break;
      }
    }
  }
  return !failed;
}

void send_outbox(const OfflinePtr& state, const SyncEnv& env, const std::string& cookie) {
  // Tested and set under one lock: only one pass sends at a time.
  auto taken = state->fields.try_with([](OfflineFields& f) -> std::optional<std::vector<Pending>> {
    if (f.syncing || pending_count(f.outbox) == 0) return std::nullopt;
    f.syncing = true;
    return items_to_send(f.outbox);
  });
  if (!taken || !*taken) return;
  notify_sync_change(state);
  const bool ok = send_items(state, env, cookie, **taken);
  (void)state->fields.try_with([&](OfflineFields& f) {
    f.syncing = false;
    if (!ok) {
      if (f.failures < UINT32_MAX) ++f.failures;
      f.next_check = env.clock->steady_now() + send_backoff(f.failures);
    }
  });
  notify_sync_change(state);
}

}  // namespace

ConflictEnv SyncEnv::conflict_env() const {
  ConflictEnv c;
  c.target.origin = origin;
  c.target.limits = timeouts.transfer;
  c.cookie_header = cookie_header;
  c.keep_server_version = keep_server_version;
  return c;
}

void use_secret_store_records(SyncEnv& env) {
  env.write_record = [](const OfflineKey& key, const std::string& cookie, std::int64_t end) {
    write_session_record(key, cookie, end);
  };
  env.delete_record = [] { delete_session_record(); };
}

void sync_pass(const OfflinePtr& state, const SyncEnv& env) {
  if (!state) return;
  const auto due = state->fields.try_with(
      [&](OfflineFields& f) { return env.clock->steady_now() >= f.next_check; });
  if (!due || !*due) return;
  const std::uint8_t was_online =
      state->fields.try_with([](OfflineFields& f) { return f.online; }).value_or(std::uint8_t{0});

  CheckOutcome check;
  std::optional<std::string> cookie;
  check.reachable = probe_office_health(env.origin, env.timeouts);
  if (check.reachable) {
    cookie = env.cookie_header ? env.cookie_header() : std::nullopt;
    check.policy = cookie ? fetch_offline_policy(env.origin, *cookie, env.timeouts)
                          : PolicyAnswer{SignIn::SignedOut, kDefaultGraceHours};
  }

  struct Applied {
    RecordChange change;
    std::uint8_t online;
    std::uint64_t ticket;
  };
  auto applied = state->fields.try_with([&](OfflineFields& f) {
    const RecordChange change = apply_check(f, check, *env.clock);
    // Taken in the same hold as the change, so tickets follow the order in
    // which overlapping passes changed the state.
    const std::uint64_t ticket = change.kind == RecordChange::Kind::None ? 0 : state->record_writes.ticket();
    return Applied{change, f.online, ticket};
  });
  if (!applied) return;
  const RecordChange change = applied->change;
  const std::uint8_t online = applied->online;
  // The secret store is slow: kept out of the state's lock, in pass order.
  if (change.kind == RecordChange::Kind::Write && env.write_record && cookie) {
    state->record_writes.submit(applied->ticket, [write = env.write_record, key = state->key, cookie = *cookie,
                                                  end = change.grace_end_ms] { write(key, cookie, end); });
  }
  if (change.kind == RecordChange::Kind::Delete && env.delete_record)
    state->record_writes.submit(applied->ticket, env.delete_record);

  const bool known = check.policy.sign_in != SignIn::Unknown;
  if (online != was_online || known) notify_sync_change(state);
  if (known && env.note_session_state) env.note_session_state(check.policy.sign_in == SignIn::SignedIn);

  if (check.reachable && cookie) send_outbox(state, env, *cookie);
}

void conflict_resolution_worker(const OfflinePtr& state, const SyncEnv& env, const std::string& file_id,
                                const std::string& name, const std::string& choice) {
  resolve_offline_conflict(state, env.conflict_env(), file_id, name, choice);
  // A mark left in place (a forced upload that met a conflict again, or no
  // session) is asked about at a later pass.
  env.questions->end(file_id);
}

OfflinePtr create_when_key_readable(const std::function<Result<OfflinePtr>()>& create,
                                    const std::function<void()>& pause) {
  bool failing = false;
  for (;;) {
    auto created = create();
    if (created) {
      if (failing) std::fprintf(stderr, "[sync] offline key: readable again\n");
      return std::move(*created);
    }
    // Without the key nothing sealed can be read; the store is asked again
    // after every pause, which while it stays locked would fill the log.
    if (!failing) std::fprintf(stderr, "[sync] offline key: %s\n", created.error().c_str());
    failing = true;
    pause();
  }
}

void offline_session_loop(std::string dir, SyncHooks hooks, std::shared_ptr<const SyncEnv> env,
                          std::function<void(OfflinePtr)> publish) {
  OfflinePtr state = create_when_key_readable([&] { return create_offline_state(dir, hooks); },
                                              [] { std::this_thread::sleep_for(kPassPause); });
  publish(state);
  for (;;) {
    sync_pass(state, *env);
    std::this_thread::sleep_for(kPassPause);
  }
}

}  // namespace vb::offline
