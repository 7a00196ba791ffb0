// Document transfers over slow links: no overall limit, so a transfer that
// keeps moving completes however long it takes, while one that stalls
// (under 1 KiB/s for a whole window) ends and is tried again later. The
// window is shortened here; the transfers run for several windows, as a
// slow link's do for minutes, where a limit on the whole transfer ended them.
#include "sync_fixture.h"

#include "slow_uplink.h"

namespace vb::offline {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kWindow{2};

std::string document(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += "row " + std::to_string(i) + ";";
  out.resize(size);
  return out;
}

class SlowTransfers : public test::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    env.timeouts.transfer = transfer_limits(kWindow);
  }
  void slow_download(const std::string& body, std::size_t chunk, int delay_ms) {
    ASSERT_TRUE(service.set_route({{"method", "GET"},
                                   {"path", "/v1/office/files/f1/download"},
                                   {"headers", {{"x-wopi-itemversion", "8"}}},
                                   {"body_b64", test::b64(body)},
                                   {"chunk_size", chunk},
                                   {"chunk_delay_ms", delay_ms}}));
  }
};

// The cases here shorten the stall window and run for seconds, so they
// cannot tell a shipped overall limit (say a minute) from none: the settings
// the program ships with are checked themselves.
TEST(TransferSettings, ShippedTransfersHaveNoOverallLimit) {
  const RequestLimits shipped = SyncEnv{}.timeouts.transfer;
  EXPECT_EQ(shipped.total.count(), 0);
  EXPECT_EQ(shipped.stall_bytes_per_second, 1024);
  EXPECT_EQ(shipped.stall_window, std::chrono::seconds(60));
  // The shortened window of the cases changes only the window.
  const RequestLimits shortened = transfer_limits(kWindow);
  EXPECT_EQ(shortened.total.count(), 0);
  EXPECT_EQ(shortened.stall_bytes_per_second, shipped.stall_bytes_per_second);
}

TEST_F(SlowTransfers, KeepTheirsOverASlowDownloadCompletes) {
  edited_offline("f1", "Plan.xlsx", "7", "theirs", "8", "mine");
  ASSERT_TRUE(mark_conflict(*state, "f1"));
  // 24 KiB at about 4 KiB/s: three windows and more.
  const std::string theirs = document(24 * 1024);
  slow_download(theirs, 1024, 250);
  const auto started = Clock::now();
  conflict_resolution_worker(state, env, "f1", "Plan.xlsx", "theirs");
  EXPECT_GE(Clock::now() - started, 2 * kWindow);
  EXPECT_TRUE(copy_text("f1") == theirs);
  EXPECT_TRUE(uploads().empty());
}

TEST_F(SlowTransfers, AStalledDownloadEnds) {
  edited_offline("f1", "Plan.xlsx", "7", "theirs", "8", "mine");
  ASSERT_TRUE(mark_conflict(*state, "f1"));
  // 2 KiB, then nothing for ten minutes.
  slow_download(document(8 * 1024), 2048, 600'000);
  testing::internal::CaptureStderr();
  conflict_resolution_worker(state, env, "f1", "Plan.xlsx", "theirs");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[sync] conflict f1: transfer stalled"), std::string::npos) << log;
  // The edits stay and the upload is tried again.
  EXPECT_EQ(copy_text("f1"), "mine");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_FALSE(uploads()[0].conflict);
}

TEST_F(SlowTransfers, AQueuedUploadOverASlowUplinkCompletes) {
  // 32 KiB, all but the first 4 KiB at 4 KiB/s.
  const std::string mine = document(32 * 1024);
  edited_offline("f1", "Plan.xlsx", "8", "theirs", "8", mine);
  test::SlowUplink link(4096, 4096);
  env.origin = link.origin();
  const auto started = Clock::now();
  testing::internal::CaptureStderr();
  sync_pass(state, env);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_GE(Clock::now() - started, 2 * kWindow);
  EXPECT_EQ(log, "");
  EXPECT_TRUE(uploads().empty());
  EXPECT_TRUE(test::unb64(server_file("f1")["content_b64"]) == mine);
}

TEST_F(SlowTransfers, AStalledUploadEndsAndStaysQueued) {
  const std::string mine = document(32 * 1024);
  edited_offline("f1", "Plan.xlsx", "8", "theirs", "8", mine);
  test::SlowUplink link(0, 8192);
  env.origin = link.origin();
  testing::internal::CaptureStderr();
  sync_pass(state, env);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[sync] upload f1: transfer stalled"), std::string::npos) << log;
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(test::unb64(server_file("f1")["content_b64"]), "theirs");
}

}  // namespace
}  // namespace vb::offline
