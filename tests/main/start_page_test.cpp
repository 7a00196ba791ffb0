// The start page in the main window against the stand-in service: offline
// while it is down, and the start route by itself once it is up again.
#include <chrono>

#include "app_fixture.h"
#include "main/app_windows.h"
#include "support/stand_in.h"

namespace {

using namespace vbtest;
using Clock = std::chrono::steady_clock;

bool panel_shown(const std::string& id) {
  auto r = run_js("main", "var e = document.getElementById('" + id + "'); return !!e && !e.hidden;");
  return r && r->is_boolean() && r->get<bool>();
}

TEST(StartPage, OfflineWhileDownThenOpensTheStartRouteWhenUp) {
  vb::test::StandIn stand_in;
  ASSERT_TRUE(stand_in.clear());
  ASSERT_TRUE(stand_in.set_route({{"path", "/next/"}, {"prefix", true}, {"status", 200},
                                  {"headers", {{"content-type", "text/html"}}},
                                  {"body", "<!doctype html><title>service</title><p>home</p>"}}));
  ASSERT_TRUE(stand_in.down());

  // A refused connection fails the probe at once; the probe's own limit (8 s)
  // only matters for a service that never answers. The deadline is that limit
  // plus room for a loaded machine: the panel must come, not hang on "connecting".
  ASSERT_TRUE(vb::create_main_window(app(), "/next/mail/inbox?x=1", true));
  ASSERT_TRUE(pump_until([] { return panel_shown("offline"); }, 8 + 22)) << "no offline panel";
  auto texts = run_js("main", "return document.getElementById('offline').innerText;");
  ASSERT_TRUE(texts);
  const std::string shown = texts->get<std::string>();
  EXPECT_NE(shown.find("You're offline"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Velbora will open as soon as your connection is back. Mail you already queued stays in "
                       "your Outbox and is sent then."),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Try again"), std::string::npos) << shown;
  EXPECT_EQ(vb::platform::App::current()->view_url("main"), "vbapp://localhost/index.html");

  // The service comes back: the page's own retry (every 5 s) finds it with no
  // click. The bound is that period plus room for a loaded machine; it still
  // tells a retry that keeps coming from one that stopped or backs off for
  // long. The probe's own status does not matter, so latest.json is left
  // unrouted.
  const long since = stand_in.last_seq();
  ASSERT_TRUE(stand_in.up());
  const auto up = Clock::now();
  auto probe = stand_in.wait_for_request([](const nlohmann::json& e) { return e["path"] == "/desktop/latest.json"; },
                                         std::chrono::seconds(5 + 25), since);
  ASSERT_TRUE(probe.has_value()) << "no retry";
  EXPECT_LT(Clock::now() - up, std::chrono::seconds(5 + 15));
  ASSERT_TRUE(wait_for_url("main", vb::test::StandIn::url("/next/mail/inbox?x=1"), 30));
  destroy_all_windows();
}

TEST(StartPage, TryAgainProbesAtOnceAndABadRouteFallsBackHome) {
  vb::test::StandIn stand_in;
  ASSERT_TRUE(stand_in.clear());
  ASSERT_TRUE(stand_in.set_route({{"path", "/next/"}, {"prefix", true}, {"status", 200},
                                  {"headers", {{"content-type", "text/html"}}}, {"body", "<p>home</p>"}}));
  ASSERT_TRUE(stand_in.down());
  ASSERT_TRUE(vb::create_main_window(app(), "/next/../admin", true));
  ASSERT_TRUE(pump_until([] { return panel_shown("offline"); }, 30));
  ASSERT_TRUE(stand_in.up());
  // The button does not wait for the retry timer: with every timer of the
  // page cancelled, only the click can bring the start route.
  ASSERT_TRUE(run_js("main",
                     "var last = setTimeout(function () {}, 0);"
                     "for (var id = 0; id <= last; ++id) clearTimeout(id);"
                     "document.getElementById('retry').click(); return true;"));
  ASSERT_TRUE(wait_for_url("main", vb::test::StandIn::url("/next/home"), 30));
  destroy_all_windows();
}

}  // namespace
