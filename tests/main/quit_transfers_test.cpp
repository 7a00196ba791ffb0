// Quitting while network requests are in flight: the service holds them
// open (no answer, or a body that trickles in) and the process still ends
// with status 0, several times over. Once the real program, quit from its
// tray during an update check; once a process whose detached workers are
// mid-request when main() returns and the exit handlers run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "documents/service_wait.h"
#include "shields/list_fetch.h"
#include "support/main_loop_wait.h"
#include "support/program_run.h"
#include "support/stand_in.h"
#include "support/tray.h"

namespace {

using namespace std::chrono_literals;
using StandIn = vb::test::StandIn;

constexpr char kChildMode[] = "VB_QUIT_TRANSFERS_CHILD";
constexpr int kRuns = 3;

bool requested(StandIn& standin, const std::string& path, long since) {
  return standin
      .wait_for_request([&](const nlohmann::json& e) { return e.value("path", "") == path; }, 30s, since)
      .has_value();
}

void slow_service(StandIn& standin) {
  ASSERT_TRUE(standin.clear());
  ASSERT_TRUE(standin.set_route({{"path", "/next/"},
                                 {"prefix", true},
                                 {"status", 200},
                                 {"headers", {{"content-type", "text/html"}}},
                                 {"body", "<p>service</p>"}}));
  ASSERT_TRUE(standin.set_route({{"path", "/desktop/latest.json"}, {"action", "hang"}}));
  ASSERT_TRUE(standin.set_route({{"path", "/quit/silent"}, {"action", "hang"}}));
  ASSERT_TRUE(standin.set_route({{"path", "/v1/office/health"}, {"action", "hang"}}));
  ASSERT_TRUE(standin.set_route({{"path", "/quit/trickle"},
                                 {"status", 200},
                                 {"body", std::string(100000, 'x')},
                                 {"chunk_size", 1},
                                 {"chunk_delay_ms", 200}}));
}

TEST(QuitWithTransfers, TheProgramQuitsDuringAnUpdateCheck) {
  StandIn standin;
  slow_service(standin);
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // The previous run's tray item is gone before the next registers.
    ASSERT_TRUE(vb::test::wait_until(
        [] {
          auto items = vb::test::tray_items();
          return items && items->empty();
        },
        30s));
    const long since = standin.last_seq();
    vb::test::ProgramRun program({});
    auto item = vb::test::wait_for_tray_item(30s);
    ASSERT_TRUE(item);
    ASSERT_TRUE(vb::test::tray_click(*item, "Check for updates\u2026"));
    ASSERT_TRUE(requested(standin, "/desktop/latest.json", since));
    ASSERT_TRUE(vb::test::tray_click(*item, "Quit Velbora"));
    EXPECT_EQ(program.wait_exit(60s), 0) << program.output();
  }
}

// In the child: workers start requests the service never finishes, and
// main() returns under them.
TEST(QuitWithTransfers, ChildEndsWithWorkersMidRequest) {
  if (!std::getenv(kChildMode)) GTEST_SKIP() << "runs as the child of the test below";
  StandIn standin;
  const long since = std::atol(std::getenv(kChildMode));
  std::thread([] { (void)vb::shields::http_get_whole_body(StandIn::url("/quit/silent")); }).detach();
  std::thread([] { (void)vb::shields::http_get_whole_body(StandIn::url("/quit/trickle")); }).detach();
  std::thread([] { (void)vb::docs::office_health_probe(); }).detach();
  for (const char* path : {"/quit/silent", "/quit/trickle", "/v1/office/health"})
    ASSERT_TRUE(requested(standin, path, since)) << path;
}

TEST(QuitWithTransfers, AProcessEndsCleanlyWithWorkersMidRequest) {
  if (std::getenv(kChildMode)) GTEST_SKIP();
  StandIn standin;
  slow_service(standin);
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    g_setenv(kChildMode, std::to_string(standin.last_seq()).c_str(), TRUE);
    vb::test::ProgramRun child({"--gtest_filter=QuitWithTransfers.ChildEndsWithWorkersMidRequest"}, {},
                               "/proc/self/exe");
    g_unsetenv(kChildMode);
    EXPECT_EQ(child.wait_exit(60s), 0) << child.output();
    EXPECT_NE(child.output().find("[  PASSED  ] 1 test"), std::string::npos) << child.output();
  }
}

}  // namespace
