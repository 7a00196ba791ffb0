// The host's connection threads: a thread that is done serves the next
// connection, work never waits behind work that is still running, and
// idle threads beyond the kept number, or idle too long, end.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "local_host/reused_threads.h"

namespace vb::local_host::test {
namespace {

constexpr auto kDeadline = std::chrono::seconds(60);

// Waits, up to the suite's long deadline, until `ready` holds.
template <class F>
bool eventually(F ready) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A gate that work waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  // True once opened; false when the deadline passed first.
  bool wait() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kDeadline, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(LocalHostThreads, ADoneThreadServesTheNextWork) {
  ReusedThreads threads(4, std::chrono::seconds(60));
  std::thread::id first, second;
  WorkDone one;
  ASSERT_TRUE(threads.run(one.wrap([&] { first = std::this_thread::get_id(); })));
  one.wait();
  ASSERT_TRUE(eventually([&] { return threads.idle() == 1; }));
  WorkDone two;
  ASSERT_TRUE(threads.run(two.wrap([&] { second = std::this_thread::get_id(); })));
  two.wait();
  EXPECT_EQ(first, second);
  EXPECT_NE(first, std::this_thread::get_id());
}

TEST(LocalHostThreads, WorkNeverWaitsBehindRunningWork) {
  ReusedThreads threads(1, std::chrono::seconds(60));
  // Each piece waits for the next one to have started: queued behind one
  // another they would never finish.
  constexpr int kPieces = 6;
  Gate gates[kPieces];
  std::atomic<int> finished{0};
  std::vector<WorkDone> done(kPieces);
  for (int i = 0; i < kPieces; ++i) {
    ASSERT_TRUE(threads.run(done[i].wrap([&, i] {
      if (i > 0) gates[i - 1].release();
      if (i + 1 == kPieces || gates[i].wait()) finished.fetch_add(1);
    })));
  }
  for (auto& d : done) d.wait();
  EXPECT_EQ(finished.load(), kPieces);
  // Only one of the threads stays waiting for more.
  ASSERT_TRUE(eventually([&] { return threads.idle() == 1; }));
}

TEST(LocalHostThreads, IdleThreadsEndAfterTheirTime) {
  ReusedThreads threads(4, std::chrono::seconds(2));
  WorkDone one;
  ASSERT_TRUE(threads.run(one.wrap([] {})));
  one.wait();
  ASSERT_TRUE(eventually([&] { return threads.idle() == 1; }));
  EXPECT_TRUE(eventually([&] { return threads.idle() == 0; }));
  // A later piece of work starts a thread afresh.
  WorkDone two;
  std::atomic<bool> ran{false};
  ASSERT_TRUE(threads.run(two.wrap([&] { ran = true; })));
  two.wait();
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace vb::local_host::test
