/*
 * Runs store calls one at a time without holding the mutex, so that submit can replace the waiting
 * call meanwhile.
 */
#include "offline/record_writes.h"

namespace vb::offline {

std::uint64_t RecordWrites::ticket() {
  std::lock_guard lock(mutex_);
  return ++issued_;
}

void RecordWrites::submit(std::uint64_t ticket, std::function<void()> store_call) {
  std::unique_lock lock(mutex_);
  if (ticket <= newest_) return;
  newest_ = ticket;
  pending_ = std::move(store_call);
  if (busy_) return;
  busy_ = true;
  // If tickets 2 and 3 arrive while 1 is running, 3 replaces 2 and the next round carries out only
  // 3.
  while (done_ < newest_) {
    const std::uint64_t carrying = newest_;
    std::function<void()> call = std::move(pending_);
    pending_ = nullptr;
    lock.unlock();
    try {
      if (call) call();
    } catch (...) {
      // Later decisions must still reach the store.
      lock.lock();
      busy_ = false;
      throw;
    }
    lock.lock();
    done_ = carrying;
  }
  busy_ = false;
}

}  // namespace vb::offline
