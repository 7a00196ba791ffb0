#pragma once
// An async command whose answer comes from work that runs elsewhere (a
// network request on threads of its own, a file written on the blocking
// pool, the user's choice in a dialog) hands that work the page's answer
// and returns at once. No task worker waits for the work, so a request the
// service leaves hanging never holds the commands of every other window.
//
//   return answer_from<json>(caller, platform::spawn_blocking, [..] { return read(..); });
//
// Through the dispatcher the command is answered with what the work gives,
// whenever it gives it, and the body's own return value is dropped. A body
// called directly (a test, a caller without the dispatcher's slot) waits
// for the work instead and returns its value.

#include <atomic>
#include <exception>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/ipc.h"
#include "platform/result.h"
#include "platform/threads.h"

namespace vb {

// The dispatcher's hold on one invocation's answer.
class AnswerSlot {
 public:
  explicit AnswerSlot(ipc::Reply reply) : reply_(std::move(reply)) {}
  // The body answers later; the dispatcher leaves the reply alone.
  void take() { taken_.store(true); }
  bool taken() const { return taken_.load(); }
  template <class Value>
  void answer(const Result<Value>& result) const {
    if (!result)
      reply_.reject(result.error());
    else
      reply_.resolve(result.value());
  }

 private:
  ipc::Reply reply_;
  std::atomic<bool> taken_{false};
};

template <class Value>
using Finish = std::function<void(Result<Value>)>;
using Spawner = std::function<void(std::function<void()>)>;

// Starts `begin`, which calls the finish function it is given exactly once,
// from any thread. `slot` is the caller's `answer_slot`.
template <class Value>
Result<Value> answer_when_done(const std::shared_ptr<AnswerSlot>& slot,
                               std::function<void(Finish<Value>)> begin) {
  if (slot) {
    slot->take();
    begin([slot](Result<Value> r) { slot->answer(r); });
    return err("answered later");
  }
  platform::OneShot<Result<Value>> done;
  begin([done](Result<Value> r) { done.send(std::move(r)); });
  std::optional<Result<Value>> value;
  while (!(value = done.wait_for(std::chrono::hours(1)))) {
  }
  return std::move(*value);
}

// What `work` returns, or the text of what it threw: the page's call must
// never wait for an answer that does not come.
template <class Value>
Result<Value> result_of(const std::function<Result<Value>()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return err(e.what());
  } catch (...) {
    return err("the task failed");
  }
}

// Runs `work` through `spawn` (a pool, or threads of the command's own) and
// answers what it returns.
template <class Value>
Result<Value> answer_from(const std::shared_ptr<AnswerSlot>& slot, const Spawner& spawn,
                          std::function<Result<Value>()> work) {
  return answer_when_done<Value>(slot, [spawn, work = std::move(work)](Finish<Value> finish) {
    spawn([work, finish] { finish(result_of<Value>(work)); });
  });
}

}  // namespace vb
