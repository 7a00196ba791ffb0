#include "platform/ipc.h"

#include <atomic>

namespace vb::ipc {

struct Reply::State {
  Sink sink;
  std::atomic<bool> done{false};
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Reply::resolve(nlohmann::json value) const {
  if (!state_->done.exchange(true) && state_->sink) state_->sink(true, std::move(value));
}

void Reply::reject(const std::string& text) const {
  if (!state_->done.exchange(true) && state_->sink) state_->sink(false, nlohmann::json(text));
}

bool Reply::answered() const { return state_->done.load(); }

}  // namespace vb::ipc
