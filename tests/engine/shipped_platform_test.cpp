// The shipped program's choice: offline editing is not available here. The
// engine is assembled as the program assembles it; the pack window says so,
// no request ever goes to the pack routes, and every document goes to the
// service.
#include "engine/engine_app.h"
#include "main/engine_wiring.h"
#include "support/stand_in.h"
#include "window_fixture.h"

namespace vb::engine {
namespace {

using test::app;
using test::page_state;
using test::wait_for_state;
using vb::test::StandIn;

constexpr const char* kUnsupported =
    "Offline editing is coming to Windows and Linux. Until then, documents open with the Velbora server.";

long pack_requests(StandIn& s, long since) {
  long n = 0;
  if (auto log = s.log(since))
    for (const auto& e : *log)
      if (e.value("path", "").rfind("/desktop/files/engine", 0) == 0) ++n;
  return n;
}

TEST(ShippedPlatform, NotAvailableAndNothingIsFetched) {
  StandIn standin;
  ASSERT_TRUE(standin.clear());
  const long seq = standin.last_seq();
  install_engine(app());
  start_engine(app());
  auto e = engine_slot();
  ASSERT_TRUE(e);
  EXPECT_EQ(snapshot(*e).install, InstallState::unsupported(kUnsupported));
  EXPECT_EQ(document_route(*e), DocumentRoute::Server);

  open_pack_window(app());
  ASSERT_TRUE(wait_for_state("enginepack",
                             [](const json& s) { return s.is_object() && s["state"] == "Not available"; }));
  json s = page_state("enginepack");
  EXPECT_EQ(s["detail"], kUnsupported);
  EXPECT_TRUE(s["local_disabled"]);
  EXPECT_FALSE(s["install"]);

  json answer = test::invoke("enginepack", "engine_action", {{"action", "install"}});
  EXPECT_EQ(answer["value"]["install"], json({{"state", "unsupported"}, {"message", kUnsupported}}));
  answer = test::invoke("enginepack", "engine_action", {{"action", "use_local"}});
  EXPECT_EQ(answer["value"]["install"]["state"], "unsupported");

  // Remove: missing and server; installing again is refused again.
  test::invoke("enginepack", "engine_action", {{"action", "remove"}});
  ASSERT_TRUE(test::pump_until([&] { return snapshot(*e).install == InstallState::missing(); }));
  ASSERT_TRUE(test::pump_until([&] { return snapshot(*e).mode == EngineMode::Server; }));
  EXPECT_EQ(document_route(*e), DocumentRoute::Server);
  ASSERT_TRUE(wait_for_state(
      "enginepack", [](const json& s) { return s["state"] == "Not installed" && s["server"] == true; }));
  answer = test::invoke("enginepack", "engine_action", {{"action", "install"}});
  EXPECT_EQ(answer["value"]["install"]["state"], "unsupported");
  ASSERT_TRUE(wait_for_state("enginepack", [](const json& s) { return s["state"] == "Not available"; }));
  for (auto mode : {EngineMode::Ask, EngineMode::Local, EngineMode::Server}) {
    set_engine_mode(*e, mode);
    EXPECT_EQ(document_route(*e), DocumentRoute::Server);
  }
  // The engine never starts.
  EXPECT_EQ(ensure_engine(*e).error(), "The offline editing pack is not installed.");
  EXPECT_EQ(pack_requests(standin, seq), 0);
}

}  // namespace
}  // namespace vb::engine
