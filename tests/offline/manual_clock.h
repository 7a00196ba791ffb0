#pragma once
// A clock for the sync tests that moves only when told to: steady time runs
// from the real now plus an offset (so deadlines set by the store itself,
// which reads the real clock, stay comparable), wall time is fixed.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "offline/signin_grace.h"

namespace vb::test {

class ManualClock final : public offline::SyncClock {
 public:
  explicit ManualClock(std::int64_t wall_ms = 1'800'000'000'000) : wall_ms_(wall_ms) {}
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(offset_ms_.load());
  }
  std::int64_t now_ms() const override { return wall_ms_.load() + offset_ms_.load(); }
  void advance(std::chrono::milliseconds by) { offset_ms_ += by.count(); }

 private:
  std::atomic<std::int64_t> wall_ms_;
  std::atomic<std::int64_t> offset_ms_{0};
};

}  // namespace vb::test
