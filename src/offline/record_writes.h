#pragma once
// Keeps the session record of the secret store in the order of the passes
// that decided it. Two passes can overlap (the worker's and one started by
// the session gate); each decides under the state's lock, but the store is
// slow and is reached after that lock is released, so an older pass's write
// could land after a newer pass's delete and let a signed-out user back in
// after a restart. Holding the state's lock across the store would stall
// every reader of the state, the main thread among them, for as long as the
// store takes.
//
// Each decision takes a ticket under the state's lock; the store calls run
// one at a time, and a decision that arrives while another is being carried
// out is left to that call's thread, which carries out the newest decision
// next. Older decisions that were overtaken are dropped, so the store always
// ends at the newest decision.

#include <cstdint>
#include <functional>
#include <mutex>

namespace vb::offline {

class RecordWrites {
 public:
  // Under the state's lock, in the same hold as the decision.
  std::uint64_t ticket();
  // Carries the decision out, or hands it to the call already under way.
  // Decisions with older tickets than one already submitted are dropped.
  void submit(std::uint64_t ticket, std::function<void()> store_call);

 private:
  std::mutex mutex_;
  std::uint64_t issued_ = 0;
  std::uint64_t newest_ = 0;  // newest ticket submitted
  std::uint64_t done_ = 0;    // newest ticket carried out
  std::function<void()> pending_;
  bool busy_ = false;
};

}  // namespace vb::offline
