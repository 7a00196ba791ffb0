#include "browser/history_keeper.h"

#include "browser/browser_store.h"

namespace vb::browser {
namespace {

bool settled(Browser& b) {
  return with_lock(b.history, [](History& h) { return h.stored_settled; });
}

}  // namespace

void history_worker(const BrowserPtr& b) {
  const auto& timing = b->env.timing;
  bool have_key = false;
  for (int attempt = 0; attempt < timing.key_attempts; ++attempt) {
    if (auto key = history_key_of(*b)) {
      (void)settle_stored_history(*b, *key);
      have_key = true;
      break;
    }
    if (!b->keeper_sleep(timing.key_wait)) return;
  }
  if (!have_key) b->keeper_event(KeeperEvent::key_never_came);

  while (b->keeper_sleep(timing.save_period)) {
    // A key that came late still brings the stored history in, and until
    // it does nothing is written over that file.
    if (!settled(*b)) {
      if (auto key = history_key_of(*b)) (void)settle_stored_history(*b, *key);
    }
    if (b->history_dirty.exchange(false)) save_history(*b);
    if (b->session_dirty.exchange(false)) save_session(*b);
    b->keeper_event(KeeperEvent::pass_done);
  }
}

std::thread start_history_keeper(BrowserPtr b) {
  return std::thread([b = std::move(b)] { history_worker(b); });
}

}  // namespace vb::browser
