// The update flow over real HTTPS against the stand-in service: releases
// signed with the minisign tool at test time, the notices of each outcome,
// the tray item, the install into a program file of the test's own, and
// the restart.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "main/shared.h"
#include "main/updater.h"
#include "platform/app.h"
#include "platform/threads.h"
#include "support/signing.h"
#include "support/main_loop_wait.h"
#include "support/stand_in.h"

namespace vb {
namespace {

using platform::App;
using namespace std::chrono_literals;
using StandIn = vb::test::StandIn;

struct Seen {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> notices;
  std::vector<std::string> item_texts;
  int restarts = 0;
};
// A static record, because the hooks stay registered after the Flow that set them is gone and need
// something to write to that still exists.
Seen& seen() {
  static Seen s;
  return s;
}

// Set-up and helpers for one test. The folder must be declared before the program path, whose
// initial value is read from it.
struct Flow {
  vb::test::TempDir dir;
  std::string program = (dir.path() / "velbora").string();
  StandIn standin;

  Flow() {
    // The App is created by the first Flow only and outlives them all; app_() relies on it, so it
    // may be called only once a Flow exists.
    static App* app = [] {
      auto* a = new App({.app_id = "com.velbora.desktop.updatetest"});
      a->attach();
      platform::mark_main_thread();
      a->manage(std::make_shared<Shared>());
      return a;
    }();
    (void)app;
    EXPECT_TRUE(standin.clear());
    vb::test::write_text(program, "old program");
    ::chmod(program.c_str(), 0755);
    auto& hooks = update_hooks();
    // Copied into the hook by value, since the hook can outlive this Flow and its members.
    std::string path = program;
    hooks.updater = [path]() -> Result<update::UpdaterConfig> {
      update::UpdaterConfig c;
      c.endpoints = {StandIn::url("/desktop/latest.json")};
      c.public_key = vb::test::read_text(VB_SOURCE_DIR "/tests/fixtures/keys/test-update.pub");
      // Lower than the 1.5.0 that publish announces, so a published release counts as newer.
      c.current_version = "1.4.3";
      c.arch = "x86_64";
      c.install_path = path;
      return c;
    };
    hooks.notify = [](App&, const std::string& title, const std::string& body) {
      std::lock_guard lock(seen().mutex);
      seen().notices.emplace_back(title, body);
    };
    hooks.set_item_text = [](App&, const std::string& version) {
      std::lock_guard lock(seen().mutex);
      seen().item_texts.push_back(version);
    };
    // Only counts, so the test process goes on after an install.
    hooks.restart = [](App&) {
      std::lock_guard lock(seen().mutex);
      ++seen().restarts;
    };
    // App and Shared outlive each Flow. What an earlier test recorded or left pending would
    // otherwise show up in this one.
    std::lock_guard lock(seen().mutex);
    seen().notices.clear();
    seen().item_texts.clear();
    seen().restarts = 0;
    (void)app_().state<Shared>().update.try_with([](std::optional<PendingUpdate>& u) { u.reset(); });
  }
  // UpToDateAndUnreachable takes the service down, and the next test needs it running.
  ~Flow() { (void)standin.up(); }

  static App& app_() { return *App::current(); }

  // Publishes version 1.5.0 whose package is `served`, signed as `signature`.
  void publish(const std::string& served, const std::string& signature, long status = 200) {
    // The description is always served with status 200; the status parameter applies to the
    // package alone. The platform key has to fit the architecture set in the updater hook, or the
    // release would hold no package for it.
    nlohmann::json d = {{"version", "1.5.0"},
                        {"platforms",
                         {{"linux-x86_64", {{"url", StandIn::url("/desktop/files/velbora-1.5.0")},
                                            {"signature", signature}}}}}};
    ASSERT_TRUE(standin.set_route({{"path", "/desktop/latest.json"}, {"status", 200},
                                   {"headers", {{"content-type", "application/json"}}}, {"body", d.dump()}}));
    ASSERT_TRUE(standin.set_route({{"path", "/desktop/files/velbora-1.5.0"}, {"status", status},
                                   {"body", served}}));
  }

  // Returns only after the pending main-loop work has run, so tests can read notices and tray
  // texts straight away. Pass true for a check the user asked for, false for a quiet one.
  void check(bool interactive) {
    App* app = &app_();
    test::beside_main_loop([app, interactive] { check_for_updates(*app, interactive); });
    // The check posts its tray change to the main loop before it returns:
    // run what is pending, however long the machine takes to get to it.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Hands out a copy made under the lock, so the caller can look at it without holding the mutex.
  std::vector<std::pair<std::string, std::string>> notices() {
    std::lock_guard lock(seen().mutex);
    return seen().notices;
  }
  // Nests two optionals: the outer one is empty when the state could not be reached, the inner one
  // when no update is pending. Both come back as empty.
  std::optional<std::string> pending_version() {
    auto v = app_().state<Shared>().update.try_with([](std::optional<PendingUpdate>& u) {
      return u ? std::optional<std::string>(u->version) : std::nullopt;
    });
    return v ? *v : std::nullopt;
  }
};

using Notices = std::vector<std::pair<std::string, std::string>>;
const std::string kReady = "Version 1.5.0 is downloaded. Choose \"Restart to update\" from the tray menu.";

TEST(UpdateFlow, SignedReleaseInstallsAndRestarts) {
  Flow f;
  const std::string package = "new program 1.5.0";
  f.publish(package, vb::test::sign(package));
  f.check(false);
  // The quiet check announces a downloaded release all the same.
  EXPECT_EQ(f.notices(), (Notices{{"Velbora update ready", kReady}}));
  EXPECT_EQ(seen().item_texts, std::vector<std::string>{"1.5.0"});
  EXPECT_EQ(f.pending_version(), "1.5.0");

  // Later checks stop before asking the service; on request they say so.
  const long since = f.standin.last_seq();
  f.check(false);
  f.check(true);
  EXPECT_EQ(f.notices().back(),
            (std::pair<std::string, std::string>{"Update ready",
                                                 "Choose \"Restart to update\" from the Velbora tray menu."}));
  // One notice for the download and one for the check on request; the quiet check in between added
  // none.
  EXPECT_EQ(f.notices().size(), 2u);
  // The log from the noted sequence number on is empty, which shows that a pending update stops a
  // check before it sends a request.
  auto log = f.standin.log(since);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->empty()) << log->dump();

  install_update_and_restart(Flow::app_());
  EXPECT_EQ(vb::test::read_text(f.program), package);
  struct stat st {};
  ASSERT_EQ(::stat(f.program.c_str(), &st), 0);
  // The new file must be executable like the one it replaces, which the constructor set to 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(seen().restarts, 1);
  EXPECT_FALSE(f.pending_version());
  // Nothing left to install: a second choice does nothing.
  install_update_and_restart(Flow::app_());
  EXPECT_EQ(seen().restarts, 1);
}

TEST(UpdateFlow, RefusedPackagesAreNeverKept) {
  const std::string package = "new program 1.5.0";
  std::string changed = package;
  // Flips the lowest bit of the last character, so the final '0' becomes '1': same length, one
  // byte different, while the signature still belongs to the unchanged package.
  changed.back() ^= 1;
  struct Case {
    const char* what;
    std::string served;
    std::string signature;
    long status;
    std::string body_part;
  };
  // Each row breaks one link: the content, the signing key, or the download itself. In the last
  // row the status is what gets reported, not the signature that would not fit the page either.
  const Case cases[] = {
      {"one byte changed", changed, vb::test::sign(package), 200, "signature verification failed"},
      {"another key", package, vb::test::sign(package, vb::test::kOtherKey), 200, "key id"},
      {"error page", "<html>", vb::test::sign(package), 503, "Download request failed with status: 503"},
  };
  for (const auto& c : cases) {
    // A new Flow for each row gives a new "old program" file and an empty record, so the counts
    // below belong to this row alone.
    Flow f;
    f.publish(c.served, c.signature, c.status);
    f.check(false);  // quiet: nothing shown
    EXPECT_TRUE(f.notices().empty()) << c.what;
    f.check(true);
    auto n = f.notices();
    // The quiet check failed in the same way before, so exactly one notice proves that only the
    // check on request speaks up.
    ASSERT_EQ(n.size(), 1u) << c.what;
    EXPECT_EQ(n[0].first, "Update failed") << c.what;
    EXPECT_NE(n[0].second.find(c.body_part), std::string::npos) << c.what << ": " << n[0].second;
    EXPECT_FALSE(f.pending_version()) << c.what;
    EXPECT_TRUE(seen().item_texts.empty()) << c.what;
    // With nothing pending this must leave the file alone and not restart.
    install_update_and_restart(Flow::app_());
    EXPECT_EQ(vb::test::read_text(f.program), "old program") << c.what;
    EXPECT_EQ(seen().restarts, 0) << c.what;
  }
}

TEST(UpdateFlow, UpToDateAndUnreachable) {
  Flow f;
  // Status 204 means that there is no release to offer. The notice then names the running version
  // from the updater hook.
  ASSERT_TRUE(f.standin.set_route({{"path", "/desktop/latest.json"}, {"status", 204}, {"body", ""}}));
  f.check(false);
  EXPECT_TRUE(f.notices().empty());
  f.check(true);
  EXPECT_EQ(f.notices(), (Notices{{"Velbora is up to date", "Version 1.4.3"}}));

  // An error status: the updater's own text.
  ASSERT_TRUE(f.standin.clear());
  ASSERT_TRUE(f.standin.set_route({{"path", "/desktop/latest.json"}, {"status", 500}, {"body", "oops"}}));
  f.check(true);
  EXPECT_EQ(f.notices().back(),
            (std::pair<std::string, std::string>{"Could not check for updates",
                                                 "update endpoint did not respond with a successful status code"}));

  // The service is down: quiet checks show nothing, a check on request
  // shows the failure.
  ASSERT_TRUE(f.standin.down());
  // Counted after the service went down, so the comparisons below cover only the checks made
  // without it.
  const auto before = f.notices().size();
  f.check(false);
  EXPECT_EQ(f.notices().size(), before);
  f.check(true);
  ASSERT_EQ(f.notices().size(), before + 1);
  EXPECT_EQ(f.notices().back().first, "Could not check for updates");
  EXPECT_FALSE(f.notices().back().second.empty());
}

TEST(UpdateFlow, FailedInstallIsReportedAndForgotten) {
  Flow f;
  const std::string package = "new program 1.5.0";
  f.publish(package, vb::test::sign(package));
  f.check(true);
  // Asserted because the rest of the test needs an update that is ready to install.
  ASSERT_EQ(f.pending_version(), "1.5.0");
  // The program file went away: the install fails and says why.
  std::filesystem::remove(f.program);
  install_update_and_restart(Flow::app_());
  EXPECT_EQ(f.notices().back(), (std::pair<std::string, std::string>{"Update failed",
                                                                     "the installed program could not be found"}));
  EXPECT_EQ(seen().restarts, 0);
  // A failed install also drops the pending update. The second install below is therefore silent
  // and does not repeat the notice.
  EXPECT_FALSE(f.pending_version());
  const auto count = f.notices().size();
  install_update_and_restart(Flow::app_());
  EXPECT_EQ(f.notices().size(), count);
  // The next check downloads it again.
  f.check(false);
  // With nothing pending, the check is no longer cut short and fetches the release anew. The
  // program file is still missing, which matters to the install but not to the download.
  EXPECT_EQ(f.pending_version(), "1.5.0");
}

}  // namespace
}  // namespace vb
