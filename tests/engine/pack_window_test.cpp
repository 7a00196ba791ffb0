// The Offline Editing Pack window with offline editing supported: what it
// shows for each install state (polled and pushed), its choices reaching the
// engine, and its commands refusing every other caller.
#include "engine/engine_app.h"
#include "engine/pack_install.h"
#include "engine_env.h"
#include "window_fixture.h"

namespace vb::engine {
namespace {

using test::app;
using test::page_state;
using test::wait_for_state;

// One engine serves the whole suite and its state is not reset between tests. The first test
// expects the local choice to be unset, while the last leaves the mode at Local, so they depend on
// running in the order written.
class PackWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static test::EngineFixture* fx = new test::EngineFixture;  // lives as long as the process's engine
    install_engine_commands(app());
    EngineEnv env = fx->env();
    // The download job is dropped, so an install state stays as a test set it until the test or a
    // command changes it.
    env.spawn = [](std::function<void()>) {};  // no download in these tests
    init_engine(app(), env);
    config = fx->config();
  }
  // Windows left open would carry over into the next test, and the offer test checks that
  // declining opens no pack window.
  void TearDown() override {
    for (const auto& w : app().window_labels()) app().destroy(w);
  }
  static inline std::filesystem::path config;
};

TEST_F(PackWindow, ShowsEachStateAndSendsTheChoices) {
  auto e = engine_slot();
  ASSERT_TRUE(e);
  open_pack_window(app());
  ASSERT_TRUE(app().has_window("enginepack"));
  EXPECT_EQ(app().inner_size("enginepack")->width, 520);
  // page_state gives null until the page has its state element, and indexing a null value would
  // throw, hence the is_object check. Later waits can omit it because the page has loaded by then.
  ASSERT_TRUE(wait_for_state("enginepack",
                             [](const json& s) { return s.is_object() && s["state"] == "Not installed"; }));
  json s = page_state("enginepack");
  EXPECT_EQ(s["detail"], "About 440 MB download, about 450 MB on disk.");
  EXPECT_TRUE(s["install"]);
  EXPECT_EQ(s["install_text"], "Download Pack");
  EXPECT_FALSE(s["local"]);
  EXPECT_FALSE(s["server"]);

  // Pushed notices render at once.
  set_install_state(*e, InstallState::downloading(3 * 1048576, 12 * 1048576));
  ASSERT_TRUE(wait_for_state("enginepack", [](const json& s) { return s["state"] == "Downloading…"; }));
  s = page_state("enginepack");
  // Sizes are shown in units of 1048576 bytes, and 3 of 12 gives 25%.
  EXPECT_EQ(s["detail"], "3 MB of 12 MB (25%)");
  EXPECT_TRUE(s["cancel"]);
  EXPECT_FALSE(s["install"]);

  // An error without text falls back to a general message. The state line is the same as for a
  // missing pack, so the button's text is what tells the two apart.
  set_install_state(*e, InstallState::error(""));
  ASSERT_TRUE(wait_for_state("enginepack", [](const json& s) {
    return s["state"] == "Not installed" && s["install_text"] == "Try Again";
  }));
  EXPECT_EQ(page_state("enginepack")["detail"], "The download failed.");

  // The server choice: the preference file and the radio buttons follow.
  ASSERT_TRUE(test::run_js("enginepack", "document.getElementById('mode-server').click(); return null;"));
  ASSERT_TRUE(wait_for_state("enginepack", [](const json& s) { return s["server"] == true; }));
  EXPECT_EQ(snapshot(*e).mode, EngineMode::Server);
  EXPECT_EQ(test::read_file(config / "docs-engine.json"), R"({"mode":"server"})");

  // Cancel from the page reaches the download's flag.
  set_install_state(*e, InstallState::downloading(0, 0));
  // With a total of 0 there is no percentage to give, so the page shows a starting text instead.
  ASSERT_TRUE(
      wait_for_state("enginepack", [](const json& s) { return s["detail"] == "Starting the download…"; }));
  ASSERT_TRUE(test::run_js("enginepack", "document.getElementById('cancel').click(); return null;"));
  // The click has to travel from the page to the command, so the main loop is pumped, and the flag
  // is read under the engine's lock.
  EXPECT_TRUE(test::pump_until([&] {
    auto lock = e->lock();
    return e->f.cancel;
  }));

  EXPECT_EQ(test::invoke("enginepack", "engine_action", {{"action", "dance"}}),
            json({{"error", "unknown action"}}));
  set_install_state(*e, InstallState::missing());
  // The click is deferred so that the script can return its value before the window running it
  // goes away.
  ASSERT_TRUE(test::run_js("enginepack",
                           "setTimeout(() => document.getElementById('close').click(), 0); return null;"));
  EXPECT_TRUE(test::pump_until([] { return !app().has_window("enginepack"); }));
}

TEST_F(PackWindow, OtherCallersAreForbidden) {
  // The bodies check again, whatever let the call through.
  auto& bodies = command_bodies();
  // Each caller has one thing wrong: another window with the right page, the right window with an
  // outside address, and the right window with no address.
  const std::pair<const char*, const char*> callers[] = {
      {"main", "vbapp://localhost/enginepack.html"},
      {"enginepack", "https://velbora.com/enginepack.html"},
      {"enginepack", ""},
  };
  for (auto [window, url] : callers) {
    Caller c{window, window, url};
    auto st = bodies.engine_status(c, NoArgs{});
    ASSERT_FALSE(st) << window << " " << url;
    EXPECT_EQ(st.error(), "forbidden");
    auto act = bodies.engine_action(c, EngineActionArgs{"use_server"});
    ASSERT_FALSE(act);
    EXPECT_EQ(act.error(), "forbidden");
  }
  // Another window showing the very same page gets no answer either.
  platform::WindowOptions w;
  w.label = "viewer-9";
  platform::ViewOptions v;
  v.label = "viewer-9";
  v.url = "vbapp://localhost/enginepack.html";
  ASSERT_TRUE(app().create_window(w, v));
  // The permission check is given the view's address, so the call must wait until the page's
  // address is in place. Otherwise the refusal could come from the address and not from the
  // window.
  ASSERT_TRUE(
      test::pump_until([] { return app().view_url("viewer-9") == "vbapp://localhost/enginepack.html"; }));
  json answer = test::invoke("viewer-9", "engine_status");
  EXPECT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(page_state("viewer-9")["state"], "Checking…");
}

TEST_F(PackWindow, TheOfferAnswerSetsTheModeAndStartsTheInstall) {
  auto e = engine_slot();
  set_install_state(*e, InstallState::missing());
  engine_offer_answer(app(), false);
  EXPECT_EQ(snapshot(*e).mode, EngineMode::Server);
  EXPECT_EQ(document_route(app()), DocumentRoute::Server);
  EXPECT_FALSE(app().has_window("enginepack"));

  engine_offer_answer(app(), true);
  EXPECT_EQ(snapshot(*e).mode, EngineMode::Local);
  // The dropped job never reports progress, so the state remains at 0 of 0 and documents wait for
  // the pack.
  EXPECT_EQ(snapshot(*e).install, InstallState::downloading(0, 0));
  EXPECT_EQ(document_route(app()), DocumentRoute::Wait);
  EXPECT_TRUE(test::pump_until([] { return app().has_window("enginepack"); }));
  // Puts the shared engine back to a state with no download pending.
  set_install_state(*e, InstallState::missing());
}

}  // namespace
}  // namespace vb::engine
