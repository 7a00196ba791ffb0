// The real program against the stand-in: its main window starts on the
// start page, which probes the service and hands over to a route of the
// service's application, loaded with the program's own user agent.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/gobj.h"
#include "support/main_loop_wait.h"
#include "support/program_run.h"
#include "support/stand_in.h"

namespace {

using nlohmann::json;

// The program, started without arguments; ended when the test ends.
class Running {
 public:
  Running() {
    const std::string exe = std::string(VB_BINARY_DIR) + "/velbora-test";
    program_.reset(g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, vb::out(error_), exe.c_str(), nullptr));
  }
  ~Running() {
    if (!program_) return;
    g_subprocess_force_exit(program_.get());
    vb::test::wait_until([&] { return vb::test::has_ended(program_.get()); }, std::chrono::seconds(30));
  }
  bool started() const { return program_ != nullptr; }
  std::string error() const { return error_ ? error_->message : "spawn failed"; }

 private:
  vb::GErr error_;
  vb::GPtr<GSubprocess> program_;
};

bool is_health(const json& e) { return e["path"] == "/v1/office/health"; }

bool is_service_page(const json& e) {
  const std::string path = e["path"];
  return path.rfind("/next", 0) == 0 &&
         e["headers"].value("accept", "").find("text/html") != std::string::npos;
}

TEST(ProgramStart, StartPageHandsOverToTheService) {
  vb::test::StandIn stand_in;
  ASSERT_TRUE(stand_in.clear());
  ASSERT_TRUE(stand_in.set_route({{"path", "/next/"}, {"prefix", true}, {"status", 200},
                                  {"headers", {{"content-type", "text/html"}}}, {"body", "<p>service</p>"}}));
  const long since = stand_in.last_seq();

  const std::string exe = std::string(VB_BINARY_DIR) + "/velbora-test";
  vb::GErr error;
  vb::GPtr<GSubprocess> program(g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, vb::out(error), exe.c_str(), nullptr));
  ASSERT_TRUE(program) << (error ? error->message : "spawn failed");

  auto probe = stand_in.wait_for_request([](const json& e) { return e["path"] == "/desktop/latest.json"; },
                                         std::chrono::seconds(30), since);
  auto page = stand_in.wait_for_request(
      [](const json& e) {
        const std::string path = e["path"];
        return path.rfind("/next", 0) == 0 && e["headers"].value("accept", "").find("text/html") != std::string::npos;
      },
      std::chrono::seconds(30), since);
  g_subprocess_force_exit(program.get());
  vb::test::wait_until([&] { return vb::test::has_ended(program.get()); }, std::chrono::seconds(30));
  ASSERT_TRUE(probe) << "the start page never probed the service";
  ASSERT_TRUE(page) << "the start page never handed over";
  EXPECT_GT((*page)["seq"].get<long>(), (*probe)["seq"].get<long>());
  const std::string agent = (*page)["headers"].value("user-agent", "");
  EXPECT_EQ(agent,
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15 "
            "Velbra-Desktop/1.4.3");
}

// The offline worker's first check of the service waits until the first
// page of the service has loaded, so it never competes with the start; while
// that page cannot come (the probe gets no answer) it still runs soon.
TEST(ProgramStart, FirstServiceCheckFollowsTheFirstPage) {
  vb::test::StandIn stand_in;
  ASSERT_TRUE(stand_in.clear());
  ASSERT_TRUE(stand_in.set_route({{"path", "/next/"},
                                  {"prefix", true},
                                  {"status", 200},
                                  {"headers", {{"content-type", "text/html"}}},
                                  {"body", "<p>service</p>"}}));
  ASSERT_TRUE(stand_in.set_route({{"path", "/v1/office/health"}, {"status", 200}, {"body", "ok"}}));
  {
    const long since = stand_in.last_seq();
    const double started = double(g_get_real_time()) / 1e6;
    Running program;
    ASSERT_TRUE(program.started()) << program.error();
    auto health = stand_in.wait_for_request(is_health, std::chrono::seconds(40), since);
    ASSERT_TRUE(health) << "the offline worker never checked the service";
    auto page = stand_in.wait_for_request(is_service_page, std::chrono::seconds(40), since);
    ASSERT_TRUE(page) << "the start page never handed over";
    // The worker waits for the page, or for its own five seconds when the
    // page is slow to come (a busy machine): only then may it come first.
    const bool after_page = (*health)["seq"].get<long>() > (*page)["seq"].get<long>();
    const bool after_fallback = (*health)["time"].get<double>() - started >= 5.0;
    EXPECT_TRUE(after_page || after_fallback) << "the health check came before the service page, "
                                              << (*health)["time"].get<double>() - started << " s after the start";
  }

  ASSERT_TRUE(stand_in.set_route({{"path", "/desktop/latest.json"}, {"action", "hang"}}));
  const long since = stand_in.last_seq();
  Running program;
  ASSERT_TRUE(program.started()) << program.error();
  EXPECT_TRUE(stand_in.wait_for_request(is_health, std::chrono::seconds(40), since))
      << "without the service's page the offline worker never checked the service";
  EXPECT_FALSE(stand_in.wait_for_request(is_service_page, std::chrono::seconds(0), since));
}

}  // namespace
