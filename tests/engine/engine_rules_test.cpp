// The engine's decisions from values alone: routes, the preference file,
// the command line, the output protocol, the status and the caller check.
#include <gtest/gtest.h>

#include "engine/engine_rules.h"
#include "engine/monitor_line.h"

namespace vb::engine {
namespace {

using K = InstallState::Kind;

// The rows follow an order of precedence. Server mode and an unsupported platform both give
// Server. Otherwise an installed pack gives Local, and a download or verification in progress
// gives Wait. Only for a missing or failed pack do the modes differ: Local waits, Ask asks.
TEST(EngineRoute, TableOfModesAndInstallStates) {
  struct Case {
    EngineMode mode;
    InstallState install;
    DocumentRoute want;
  };
  const Case cases[] = {
      {EngineMode::Ask, InstallState::installed(), DocumentRoute::Local},
      {EngineMode::Local, InstallState::installed(), DocumentRoute::Local},
      {EngineMode::Server, InstallState::installed(), DocumentRoute::Server},
      {EngineMode::Ask, InstallState::unsupported("no"), DocumentRoute::Server},
      {EngineMode::Local, InstallState::unsupported("no"), DocumentRoute::Server},
      {EngineMode::Ask, InstallState::downloading(1, 2), DocumentRoute::Wait},
      {EngineMode::Local, InstallState::verifying(), DocumentRoute::Wait},
      {EngineMode::Server, InstallState::downloading(1, 2), DocumentRoute::Server},
      {EngineMode::Local, InstallState::missing(), DocumentRoute::Wait},
      {EngineMode::Local, InstallState::error("x"), DocumentRoute::Wait},
      {EngineMode::Ask, InstallState::missing(), DocumentRoute::Ask},
      {EngineMode::Ask, InstallState::error("x"), DocumentRoute::Ask},
      {EngineMode::Server, InstallState::missing(), DocumentRoute::Server},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_for(c.mode, c.install), c.want)
        << mode_text(c.mode) << " " << install_state_json(c.install).dump();
  }
  // The numbers are fixed too, so reordering the enumerators fails here even though the table
  // above would still pass.
  EXPECT_EQ(static_cast<int>(DocumentRoute::Local), 0);
  EXPECT_EQ(static_cast<int>(DocumentRoute::Ask), 3);
}

// Any text that does not hold exactly one valid mode falls back to Ask, without an error for the
// caller. Spaces and unknown keys beside the mode do no harm.
TEST(EngineSettings, OnlyOneValidModeKeyCounts) {
  EXPECT_EQ(parse_engine_settings(R"({"mode":"local"})"), EngineMode::Local);
  EXPECT_EQ(parse_engine_settings(R"({ "mode" : "server" , "other": 1 })"), EngineMode::Server);
  // Covers cut-off text, values that are no object, wrong case, an unknown mode, a number, a
  // misspelt key, trailing text and invalid UTF-8. With the mode given twice neither value is
  // taken; a parser that keeps the last one would answer Local.
  for (const char* bad :
       {"", "{", "[]", "null", R"({"mode":"Local"})", R"({"mode":"offline"})", R"({"mode":1})",
        R"({"mod":"local"})", R"({"mode":"server","mode":"local"})", "{\"mode\":\"local\"} x", "\xff\xfe"}) {
    EXPECT_EQ(parse_engine_settings(bad), EngineMode::Ask) << bad;
  }
  EXPECT_EQ(engine_settings_text(EngineMode::Local), R"({"mode":"local"})");
  // The writer and the parser must agree, or a saved choice would be lost at the next start.
  for (auto m : {EngineMode::Ask, EngineMode::Local, EngineMode::Server})
    EXPECT_EQ(parse_engine_settings(engine_settings_text(m)), m);
}

TEST(EngineCommandLine, CpusAndArgumentOrder) {
  // Half the processors, rounded down and held between 2 and 4: 1 gives 0 and is raised to 2, 7
  // gives 3, 64 gives 32 and is lowered to 4. An unknown count gives 2.
  const std::pair<std::optional<unsigned>, unsigned> cpus[] = {
      {std::nullopt, 2}, {1, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {9, 4}, {64, 4}};
  for (auto [n, want] : cpus) EXPECT_EQ(engine_cpus(n), want) << (n ? *n : 0);

  EXPECT_EQ(
      engine_arguments("/d/engine/26.04.4.2.1-1", 41000, 3, std::string("/d/engine/engine.log")),
      (std::vector<std::string>{"--pack", "/d/engine/26.04.4.2.1-1", "--wopi-port", "41000", "--memory-mb",
                                "2048", "--cpus", "3", "--log", "/d/engine/engine.log"}));
  // Without a log path both the option and its value are left out, so the ten arguments above
  // become eight.
  EXPECT_EQ(engine_arguments("/p", 1, 2, std::nullopt).size(), 8u);
}

TEST(EngineMonitor, LinesOfTheOutputProtocol) {
  using MK = MonitorLine::Kind;
  struct Case {
    const char* line;
    MK kind;
    std::uint16_t port;
    const char* message;
  };
  // LISTEN needs the space after it; a number that is absent or does not fit a port still gives
  // Listen, but with port 0. READY must match exactly. STOPPED is matched as a prefix, and "error"
  // anywhere after it turns the line into Failed. Leading "error:" marks are stripped repeatedly,
  // so "error:error: twice" leaves "twice", while "disk error" has none at its start and stays
  // whole.
  const Case cases[] = {
      {"LISTEN 41234", MK::Listen, 41234, ""},
      {"LISTEN  +80 ", MK::Listen, 80, ""},
      {"LISTEN 65536", MK::Listen, 0, ""},
      {"LISTEN -1", MK::Listen, 0, ""},
      {"LISTEN ", MK::Listen, 0, ""},
      {"LISTEN", MK::Ignored, 0, ""},
      {"READY", MK::Ready, 0, ""},
      {"READY ", MK::Ignored, 0, ""},
      {"ready", MK::Ignored, 0, ""},
      {"STOPPED", MK::Stopped, 0, ""},
      {"STOPPED by request", MK::Stopped, 0, ""},
      {"STOPPED error: boom", MK::Failed, 0, "boom"},
      {"STOPPED error:error: twice", MK::Failed, 0, "twice"},
      {"STOPPED disk error", MK::Failed, 0, "disk error"},
      {"STOPPEDerror", MK::Failed, 0, "error"},
      {"STOPPED error:", MK::Failed, 0, ""},
      {"STOP", MK::Ignored, 0, ""},
      {"", MK::Ignored, 0, ""},
  };
  for (const auto& c : cases) {
    const MonitorLine m = read_monitor_line(c.line);
    EXPECT_EQ(m.kind, c.kind) << c.line;
    EXPECT_EQ(m.port, c.port) << c.line;
    EXPECT_EQ(m.message, c.message) << c.line;
  }
}

TEST(EngineStatus, JsonShapes) {
  // The keys come out in alphabetical order, because the JSON object sorts them; the expected
  // texts depend on that.
  EXPECT_EQ(install_state_json(InstallState::downloading(5, 9)).dump(),
            R"({"done":5,"state":"downloading","total":9})");
  EXPECT_EQ(install_state_json(InstallState::unsupported("m")).dump(),
            R"({"message":"m","state":"unsupported"})");
  EXPECT_EQ(install_state_json(InstallState::missing()).dump(), R"({"state":"missing"})");

  // The text "gone" belongs to the run state and must come out under "error", while the install
  // state is reported separately beside it.
  EngineSnapshot s{EngineMode::Local, InstallState::installed(), RunState::failed("gone")};
  json status = engine_status_json(s, 77);
  EXPECT_EQ(status["version"], "26.04.4.2.1-1");
  EXPECT_EQ(status["platform"], "linux-x86_64");
  EXPECT_EQ(status["mode"], "local");
  EXPECT_EQ(status["install"]["state"], "installed");
  EXPECT_EQ(status["installed_bytes"], 77);
  EXPECT_EQ(status["running"], "failed");
  EXPECT_EQ(status["error"], "gone");
  // Once the run state is no longer failed, the earlier error text must not linger, and the field
  // reads as null.
  s.run = RunState::ready(5);
  EXPECT_TRUE(engine_status_json(s, 0)["error"].is_null());
  EXPECT_EQ(engine_status_json(s, 0)["running"], "ready");
}

TEST(EngineStatus, InstalledBytesFromTheManifest) {
  // The sizes of this platform's files, as the pack server's manifest lists
  // them; a top-level list, which no pack has, counts for nothing.
  struct Case {
    const char* manifest;
    std::uint64_t bytes;
  };
  // Only this platform's entries with a non-negative whole size count. In the first row 10 + 5
  // gives 15 and the other platform's 1000 is left out; in the second only the 10 counts. The sum
  // stops at UINT64_MAX: the largest value plus 2 would otherwise wrap round to 1. Wrong shapes
  // and unreadable text give 0.
  const Case cases[] = {
      {R"({"version":"v","platforms":{"linux-x86_64":{"files":[{"name":"a","size":10,"sha256":""},{"size":5}]},)"
       R"("other":{"files":[{"size":1000}]}}})",
       15},
      {R"({"platforms":{"linux-x86_64":{"files":[{"size":10},{"size":-1},{"size":2.5},{"size":"3"},7,{}]}}})",
       10},
      {R"({"platforms":{"linux-x86_64":{"files":[{"size":18446744073709551615},{"size":2}]}}})", UINT64_MAX},
      {R"({"files":[{"size":10}]})", 0},
      {R"({"platforms":{"other":{"files":[{"size":10}]}}})", 0},
      {R"({"platforms":{"linux-x86_64":{"files":{}}}})", 0},
      {R"({"platforms":{"linux-x86_64":[]}})", 0},
      {R"({"platforms":[]})", 0},
      {"[]", 0},
      {"not json", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(installed_bytes_from_manifest(c.manifest), c.bytes) << c.manifest;
}

// Both parts must hold: the window's name and the page's origin. The path is not part of the test,
// as "/x" is accepted.
TEST(EngineCallers, OnlyThePackWindowOnOwnPages) {
  EXPECT_TRUE(is_local_pack_page("enginepack", "vbapp://localhost/enginepack.html"));
  EXPECT_TRUE(is_local_pack_page("enginepack", "http://vbapp.localhost/enginepack.html"));
  EXPECT_TRUE(is_local_pack_page("enginepack", "https://vbapp.localhost/x"));
  // The host must be vbapp.localhost exactly; another name under localhost does not pass.
  EXPECT_FALSE(is_local_pack_page("enginepack", "https://https.localhost/x"));
  EXPECT_FALSE(is_local_pack_page("main", "vbapp://localhost/enginepack.html"));
  EXPECT_FALSE(is_local_pack_page("enginepack", "https://velbora.com/enginepack.html"));
  // Plain localhost counts only together with the vbapp scheme, not with http.
  EXPECT_FALSE(is_local_pack_page("enginepack", "http://localhost/enginepack.html"));
  EXPECT_FALSE(is_local_pack_page("enginepack", "vbapp://evil.localhost/"));
  // Text that is no URL, like the empty text below, is answered with false and not with an
  // exception.
  EXPECT_FALSE(is_local_pack_page("enginepack", "not a url"));
  EXPECT_FALSE(is_local_pack_page("enginepack", ""));
}

}  // namespace
}  // namespace vb::engine
