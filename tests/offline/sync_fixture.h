/*
 * Gives each test a clean service and a fresh temporary folder with its own random key, then
 * builds `state` and `env` from them. Tests hand both to the sync functions, and the callbacks in
 * `env` record what a pass reports in the vectors below. Those callbacks lock `mutex`, because a
 * pass may run on another thread. The helpers prepare both sides of a document and return copies
 * of the outcome, so assertions run without holding the state's lock.
 */
#pragma once
// A sync test's world: an offline state in a private folder, the stand-in
// service with the in-memory file model, and an environment for the worker
// whose clock moves only when the test says so.

#include <sodium.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <set>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/write_file_atomic.h"
#include "manual_clock.h"
#include "offline/assistant_queue.h"
#include "offline/offline_copies.h"
#include "offline/sync_worker.h"
#include "support/main_loop_wait.h"
#include "support/stand_in.h"

namespace vb::test {

inline constexpr const char* kCookie = "theme=dark; qor_session=s3cr3t-value; lang=en";

inline std::string b64(std::string_view s) {
  // The encoded length includes the terminating NUL, which the string must not keep: "old" needs 5
  // bytes here and ends as the 4 characters "b2xk".
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

inline std::string unb64(const std::string& s) {
  // Decoded data is never longer than its base64 text, so the input's size is room enough; `len`
  // then gives the real end.
  std::string out(s.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), s.data(), s.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return "<bad base64>";
  out.resize(len);
  return out;
}

class SyncFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Returns 1 when an earlier test already initialised the library, so only a negative result is
    // a failure.
    ASSERT_GE(sodium_init(), 0);
    ASSERT_TRUE(service.clear());
    ASSERT_TRUE(service.up());
    ASSERT_TRUE(service.load_plugin(std::string(VB_SOURCE_DIR) + "/tests/offline/wopi_model.py", "wopi"));
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vb-sync-XXXXXX";
    // Replaces the X's in place, so `root` can only be taken from `templ` afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root = templ;
    offline::make_offline_dirs(root);
    randombytes_buf(key.data(), key.size());
    offline::SyncHooks hooks;
    // Counts the posted work and drops it: closures meant for the main loop never run in these
    // tests.
    hooks.post_main = [this](std::function<void()>) {
      ++notices;
      return true;
    };
    offline::OfflineFields fields;
    // Due at once, so a first `sync_pass` checks the service without the clock being advanced.
    fields.next_check = std::chrono::steady_clock::now();
    state = std::make_shared<offline::Offline>(root, key, std::move(fields), std::move(hooks));

    env.origin = StandIn::origin();
    env.clock = clock;
    env.cookie_header = [this]() -> std::optional<std::string> {
      if (!signed_in) return std::nullopt;
      return std::string(kCookie);
    };
    env.note_session_state = [this](bool s) {
      std::lock_guard lock(mutex);
      session_notes.push_back(s);
    };
    // Records the question before answering whether it could be posted, so refused questions are
    // counted in `questions` too.
    env.ask_conflict = [this](const std::string& id, const std::string& name) {
      std::lock_guard lock(mutex);
      questions.push_back(id + "|" + name);
      return post_questions.load();
    };
    env.notify = [this](const std::string& title, const std::string& body) {
      std::lock_guard lock(mutex);
      notifications.push_back(title + "|" + body);
    };
    env.keep_server_version = [this](std::string path) {
      std::lock_guard lock(mutex);
      shown.push_back(path);
    };
    offline::use_secret_store_records(env);
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // The service holds `server` at `version`; the offline copy holds `mine`,
  // edited from `base` and queued for upload.
  void edited_offline(const std::string& id, const std::string& name, const std::string& base,
                      const std::string& server, const std::string& version, const std::string& mine) {
    // `base` against `version` picks the case: 8 and 8 lets the upload through, 7 and 8 makes a
    // conflict. A failed assertion leaves only this helper, not the calling test.
    ASSERT_TRUE(service.plugin_control("wopi", "POST", "/files",
                                       {{"id", id}, {"content_b64", b64(server)}, {"version", version}}));
    ASSERT_TRUE(offline::store_offline_copy(state, id, name, base, vb::as_bytes("as opened")));
    // Overwrites only the sealed file, so the entry stored above keeps `base` as its version.
    ASSERT_TRUE(write_file_atomic(*offline::cache_path(state, id), vb::seal(key, vb::as_bytes(mine))));
    offline::queue_offline_upload(state, id, name);
  }

  std::string copy_text(const std::string& id) {
    auto text = offline::read_offline_copy(state, *offline::cache_path(state, id));
    return text ? std::string(text->begin(), text->end()) : "<" + text.error() + ">";
  }

  nlohmann::json server_file(const std::string& id) {
    auto f = service.plugin_control("wopi", "GET", "/files/" + id);
    return f ? *f : nlohmann::json();
  }

  // Other kinds of outbox item, such as assistant requests, are skipped.
  std::vector<offline::Upload> uploads() {
    std::vector<offline::Upload> out;
    state->fields.with([&](offline::OfflineFields& f) {
      for (auto& item : f.outbox.items)
        if (auto* u = std::get_if<offline::Upload>(&item)) out.push_back(*u);
    });
    return out;
  }

  // Copied member by member: a field not listed here reads as its default in tests.
  offline::OfflineFields fields() {
    return state->fields.with([](offline::OfflineFields& f) {
      offline::OfflineFields copy;
      copy.grace_until = f.grace_until;
      copy.outbox = f.outbox;
      copy.next_check = f.next_check;
      copy.grace_hours = f.grace_hours;
      copy.failures = f.failures;
      copy.syncing = f.syncing;
      copy.online = f.online;
      copy.signed_in = f.signed_in;
      return copy;
    });
  }

  // Requests after `since` whose path starts with `prefix`.
  std::vector<nlohmann::json> requests(long since, const std::string& prefix) {
    std::vector<nlohmann::json> out;
    auto log = service.log(since);
    if (!log) return out;
    // Matches at position 0 only, so "/wopi/files/f1" also finds "/wopi/files/f1/contents".
    for (auto& e : *log)
      if (e.value("path", "").rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }

  StandIn service;
  std::string root;
  vb::OfflineKey key{};
  offline::OfflinePtr state;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Its callbacks capture the fixture, so a test must join any thread running a pass before it
  // ends.
  offline::SyncEnv env;
  std::atomic<bool> signed_in{true};
  std::atomic<bool> post_questions{true};
  std::atomic<int> notices{0};
  // Not recursive: a test that holds it to read the vectors must release it before starting
  // another pass.
  std::mutex mutex;
  std::vector<bool> session_notes;
  std::vector<std::string> questions;
  std::vector<std::string> notifications;
  std::vector<std::string> shown;
};

}  // namespace vb::test
