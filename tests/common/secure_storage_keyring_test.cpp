// Against the real gnome-keyring of the test desktop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/secure_storage.h"
#include "offline/offline_key.h"
#include "offline/offline_state.h"
#include "offline/session_record.h"

namespace {

// Runs a command through the shell with its error output folded in, and trims trailing line
// breaks. The status is the exit code, or -1 when the command did not exit normally; if the pipe
// cannot be opened, it is left as the caller set it.
std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string keyring_ctl(const std::string& args) {
  int st = 0;
  std::string out = run("/usr/bin/python3 " VB_SOURCE_DIR "/tests/common/keyring_ctl.py " + args, &st);
  EXPECT_EQ(st, 0) << out;
  return out;
}

// Each call is a new process, so the key has to come from the store and not from memory. The
// result is 64 hex digits, or a line starting with "error: ".
std::string probe() { return run(OFFLINE_KEY_PROBE); }

std::string temp_dir() {
  // mkdtemp writes the final name over the X's, so the template must be a writable string of our
  // own.
  std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/vb-state-XXXXXX";
  return mkdtemp(tmpl.data());
}

class Keyring : public ::testing::Test {
 protected:
  // The desktop check comes first and ends the set-up when it fails, so the delete does not touch
  // a keyring outside the test desktop. Removing the entry makes each test start without an
  // offline key; other entries are not cleared.
  void SetUp() override {
    ASSERT_NE(std::getenv("VB_TEST_DESKTOP"), nullptr) << "runs inside the test desktop";
    ASSERT_TRUE(vb::keyring_delete(vb::offline::kOfflineKeyEntry));
  }
};

TEST_F(Keyring, SetGetReplaceDelete) {
  // A missing entry is not an error: the outer result succeeds and the optional inside it is
  // empty.
  auto missing = vb::secure_get("never.stored");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(vb::secure_delete("never.stored"));

  // The longest key and value that the argument checks accept, so the real store has to hold them
  // too.
  const std::string key(128, 'k'), value(2048, 'v');
  ASSERT_TRUE(vb::secure_set(key, value));
  EXPECT_EQ(vb::secure_get(key)->value(), value);
  ASSERT_TRUE(vb::secure_set(key, "second"));
  EXPECT_EQ(vb::secure_get(key)->value(), "second") << "replaced, not added";
  ASSERT_TRUE(vb::secure_set("other:key", "kept"));
  ASSERT_TRUE(vb::secure_delete(key));
  EXPECT_FALSE(vb::secure_get(key)->has_value());
  EXPECT_EQ(vb::secure_get("other:key")->value(), "kept");
  EXPECT_TRUE(vb::secure_delete(key));
}

TEST_F(Keyring, OfflineKeyIsMadeOnceAndSurvivesARestart) {
  const std::string first = probe();
  ASSERT_EQ(first.size(), 64u) << first;
  auto stored = vb::keyring_get(vb::offline::kOfflineKeyEntry);
  ASSERT_TRUE(stored && stored->has_value());
  // 32 key bytes in base64 take 44 characters, padding included; the probe prints the same bytes
  // as 64 hex digits.
  EXPECT_EQ((*stored)->size(), 44u);
  EXPECT_EQ(probe(), first) << "a second start reads the same key";
  EXPECT_EQ(vb::keyring_get(vb::offline::kOfflineKeyEntry)->value(), **stored);
}

TEST_F(Keyring, EntryTextRulesDecideWhetherAKeyIsKept) {
  const std::string text = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  // Our own store takes no blanks, but another writer's may: blanks and a
  // line break around the text still give the key.
  int st = 0;
  // Written with secret-tool to get past our own value check, which refuses blanks. The attributes
  // must be the ones keyring_get looks up, or the entry would not be found below.
  const std::string out = run("printf '  %s\\n' " + text +
                                  " | secret-tool store --label=k service com.velbora.desktop username " +
                                  std::string(vb::offline::kOfflineKeyEntry),
                              &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_EQ(vb::keyring_get(vb::offline::kOfflineKeyEntry)->value(), "  " + text + "\n");
  EXPECT_EQ(probe(), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(vb::keyring_get(vb::offline::kOfflineKeyEntry)->value(), "  " + text + "\n") << "kept as it was";

  // This text is also 44 characters long, but its two padding signs mean 31 bytes. The length of
  // the decoded key decides, so the entry is replaced by a new 32-byte key.
  ASSERT_TRUE(vb::keyring_set(vb::offline::kOfflineKeyEntry, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="));
  const std::string replaced = probe();
  ASSERT_EQ(replaced.size(), 64u);
  EXPECT_NE(replaced, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e");
  EXPECT_EQ(probe(), replaced) << "the replacement was stored";
}

TEST_F(Keyring, LockedStoreLeavesTheKeyUntouched) {
  const std::string key = probe();
  ASSERT_EQ(key.size(), 64u);
  const std::string stored = vb::keyring_get(vb::offline::kOfflineKeyEntry)->value();

  keyring_ctl("lock");
  // A start that took a locked store for an empty one would make a new key, and data sealed under
  // the old one could no longer be opened. It must report an error instead.
  const std::string locked = probe();
  EXPECT_EQ(locked.rfind("error: ", 0), 0u) << "not ready while locked, got " << locked;
  auto get = vb::secure_get(vb::offline::kOfflineKeyEntry);
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error(), "Cannot get secret of a locked object");
  EXPECT_FALSE(vb::secure_set("while.locked", "x"));
  EXPECT_FALSE(vb::secure_delete(vb::offline::kOfflineKeyEntry));

  keyring_ctl(std::string("unlock ") + std::getenv("VB_TEST_KEYRING_PASSWORD"));
  // The raw text is compared as well as the key, which shows that neither the refused delete nor
  // the probe changed the entry.
  EXPECT_EQ(vb::keyring_get(vb::offline::kOfflineKeyEntry)->value(), stored);
  EXPECT_EQ(probe(), key);
}

// The state starts from the stored key, the outbox sealed under it and a
// valid session record; a record that does not verify gives no grace.
TEST_F(Keyring, StateStartsFromKeyOutboxAndSessionRecord) {
  using namespace vb::offline;
  const std::string dir = temp_dir();
  make_offline_dirs(dir);
  auto first = create_offline_state(dir, {});
  ASSERT_TRUE(first) << first.error();
  (*first)->fields.with([&](OfflineFields& f) {
    f.outbox.items.push_back(Upload{"doc1", "Plan.docx", "v1", 1, false});
    // The second state below finds the upload only because it is saved here; adding it to the list
    // changes just this state's memory.
    save_outbox(**first, f.outbox);
  });
  const std::int64_t end = now_ms() + 3'600'000;
  write_session_record((*first)->key, "qor_session=s1", end);

  // Stands for a restart: the same folder and key store, with nothing handed over from the first
  // state.
  auto second = create_offline_state(dir, {});
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)->key, (*first)->key);
  (*second)->fields.with([&](OfflineFields& f) {
    EXPECT_EQ(f.outbox.items.size(), 1u);
    EXPECT_EQ(f.grace_until, end);
    EXPECT_EQ(f.signed_in, 2);
    EXPECT_EQ(f.online, 0);
  });

  // The same record with an end one millisecond in the past, so a new state must start without
  // grace.
  write_session_record((*first)->key, "qor_session=s1", now_ms() - 1);
  (*create_offline_state(dir, {}))->fields.with([](OfflineFields& f) { EXPECT_FALSE(f.grace_until); });
  delete_session_record();
  EXPECT_FALSE(vb::keyring_get(kSessionRecordEntry)->has_value());

  keyring_ctl("lock");
  auto locked = create_offline_state(dir, {});
  EXPECT_FALSE(locked) << "not ready while the store is locked";
  keyring_ctl(std::string("unlock ") + std::getenv("VB_TEST_KEYRING_PASSWORD"));
  std::filesystem::remove_all(dir);
}

}  // namespace
