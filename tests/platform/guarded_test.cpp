/*
 * Checks a lock that hands out its value through closures: an exception inside one blocks later
 * access, and a holder can see that another thread waits.
 */
#include "platform/guarded.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

TEST(Guarded, ExceptionInsideSectionPoisons) {
  vb::Guarded<int> g(1);
  EXPECT_EQ(g.with([](int& v) { return ++v; }), 2);
  EXPECT_THROW(g.with([](int&) { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(g.poisoned());
  EXPECT_THROW(g.with([](int& v) { return v; }), vb::PoisonedLock);
  EXPECT_FALSE(g.try_with([](int& v) { return v; }).has_value());
  // For a closure without a result, `try_with` answers with a plain false instead of an empty
  // optional.
  EXPECT_FALSE(g.try_with([](int&) {}));
}

// A holder can see that another thread waits for the lock, and the count
// ends once that thread has it.
TEST(Guarded, ContendedWhileAnotherThreadWaits) {
  vb::Guarded<int> g(0);
  EXPECT_FALSE(g.contended());
  std::atomic<bool> seen{false};
  std::thread waiter;
  g.with([&](int&) {
    waiter = std::thread([&] { g.with([](int& v) { ++v; }); });
    // The waiter cannot get the lock until this closure returns, so the time limit is what ends
    // the loop if `contended()` stays false.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g.contended() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    seen = g.contended();
  });
  waiter.join();
  EXPECT_TRUE(seen.load());
  EXPECT_FALSE(g.contended());
  EXPECT_EQ(g.with([](int& v) { return v; }), 1);
}

}  // namespace
