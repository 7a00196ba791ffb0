// The shipped program itself, started as a user would: it comes up with the
// engine assembled, fetches nothing of the pack and writes no engine files.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/gobj.h"
#include "support/main_loop_wait.h"
#include "support/program_run.h"
#include "support/stand_in.h"

namespace {

using nlohmann::json;

TEST(ShippedProgram, StartsWithoutTouchingThePack) {
  vb::test::StandIn stand_in;
  ASSERT_TRUE(stand_in.clear());
  ASSERT_TRUE(stand_in.set_route({{"path", "/next/"}, {"prefix", true}, {"status", 200},
                                  {"headers", {{"content-type", "text/html"}}}, {"body", "<p>service</p>"}}));
  // Only requests logged after this point are judged.
  const long since = stand_in.last_seq();

  const std::string exe = std::string(VB_BINARY_DIR) + "/velbora";
  vb::GErr error;
  vb::GPtr<GSubprocess> program(g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, vb::out(error), exe.c_str(), nullptr));
  ASSERT_TRUE(program) << (error ? error->message : "spawn failed");
  auto page = stand_in.wait_for_request(
      [](const json& e) { return e["path"].get<std::string>().rfind("/next", 0) == 0; }, std::chrono::seconds(60),
      since);
  // Whether it is still running is read before the forced exit, and the exit comes before the
  // assertions, because a failing ASSERT returns at once and would leave the program running.
  const bool running = !vb::test::has_ended(program.get());
  g_subprocess_force_exit(program.get());
  vb::test::wait_until([&] { return vb::test::has_ended(program.get()); }, std::chrono::seconds(30));
  ASSERT_TRUE(page) << "the program never reached the service";
  EXPECT_TRUE(running);

  auto log = stand_in.log(since);
  ASSERT_TRUE(log);
  // rfind with position 0 returns 0 only when the path starts with the prefix.
  for (const auto& e : *log) EXPECT_NE(e["path"].get<std::string>().rfind("/desktop/files/engine", 0), 0u) << e.dump();
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The child inherits this environment, so both folders are the ones it used. Building a path
  // from a null pointer would be undefined.
  ASSERT_TRUE(data && config);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data) / "com.velbora.desktop" / "engine"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(config) / "com.velbora.desktop" / "docs-engine.json"));
}

}  // namespace
