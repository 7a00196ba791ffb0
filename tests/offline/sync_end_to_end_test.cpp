// The worker in real time: an upload that was queued while the service was
// away (in the outbox of an earlier run) goes out once the service is back.
#include <gtest/gtest.h>

#include <thread>

#include "common/write_file_atomic.h"
#include "offline/offline_key.h"
#include "offline/sync_worker.h"
#include "support/main_loop_wait.h"
#include "support/stand_in.h"
#include "sync_fixture.h"

namespace vb::offline {
namespace {

using namespace std::chrono_literals;

TEST(SyncEndToEnd, QueuedWhileDownIsSentWhenBack) {
  test::StandIn service;
  ASSERT_TRUE(service.clear());
  ASSERT_TRUE(service.load_plugin(std::string(VB_SOURCE_DIR) + "/tests/offline/wopi_model.py", "wopi"));
  ASSERT_TRUE(service.plugin_control("wopi", "POST", "/files",
                                     {{"id", "doc-1"}, {"content_b64", test::b64("old")}, {"version", "3"}}));

  // What an earlier run left: the edited copy and its queued upload.
  auto key = offline_key();
  ASSERT_TRUE(key) << key.error();
  const std::string dir = default_offline_dir();
  make_offline_dirs(dir);
  ASSERT_TRUE(write_file_atomic(dir + "/cloud/doc-1.vbcache", seal(*key, as_bytes("edited offline"))));
  Outbox outbox;
  outbox.items.push_back(Upload{"doc-1", "Budget.xlsx", "3", now_ms(), false});
  outbox.cloud["doc-1"] = CloudEntry{"Budget.xlsx", "3", now_ms()};
  ASSERT_TRUE(write_outbox(dir + "/" + std::string(kOutboxFile), *key, outbox));

  ASSERT_TRUE(service.down());
  auto env = std::make_shared<SyncEnv>();
  env->origin = test::StandIn::origin();
  env->cookie_header = [] { return std::optional<std::string>(test::kCookie); };
  use_secret_store_records(*env);
  std::atomic<std::shared_ptr<Offline>*> published{nullptr};
  static OfflinePtr holder;
  std::thread([dir, env, &published] {
    offline_session_loop(dir, SyncHooks{}, env, [&published](OfflinePtr st) {
      holder = std::move(st);
      published = &holder;
    });
  }).detach();

  // The first pass finds the service away.
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto* p = published.load();
        return p && (*p)->fields.with([](OfflineFields& f) { return f.online == 2; });
      },
      30s));
  const long since = service.last_seq();
  ASSERT_TRUE(service.up());
  // Back-off after one failed check is 15 s; the upload follows that check.
  auto put = service.wait_for_request(
      [](const nlohmann::json& e) { return e.value("path", "") == "/wopi/files/doc-1/contents"; }, 30s, since);
  ASSERT_TRUE(put);
  EXPECT_EQ(test::StandIn::body_of(*put), "edited offline");
  ASSERT_TRUE(test::wait_until(
      [&] {
        return holder->fields.with([](OfflineFields& f) { return f.outbox.items.empty() && !f.syncing; });
      },
      30s));
  EXPECT_EQ(holder->fields.with([](OfflineFields& f) { return f.outbox.cloud.at("doc-1").version; }), "4");
  EXPECT_EQ(test::unb64((*service.plugin_control("wopi", "GET", "/files/doc-1"))["content_b64"]), "edited offline");
}

}  // namespace
}  // namespace vb::offline
