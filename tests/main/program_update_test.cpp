// The program itself updates from the tray: a copy of the test build is
// started on the test desktop, the stand-in service publishes releases
// signed at test time, and the StatusNotifier host clicks the tray items.
// The new "program" of the good release is a small script that records
// that the restart started it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <mutex>
#include <thread>

#include <gio/gio.h>

#include "platform/gobj.h"
#include "support/main_loop_wait.h"
#include "support/notifications.h"
#include "support/program_run.h"
#include "support/signing.h"
#include "support/stand_in.h"
#include "support/tray.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using StandIn = vb::test::StandIn;
namespace fs = std::filesystem;

json release(const std::string& package_path, const std::string& signature) {
  return {{"version", "9.0.0"},
          {"platforms", {{"linux-x86_64", {{"url", StandIn::url(package_path)}, {"signature", signature}}}}}};
}

bool shown(const std::string& summary, std::size_t after) {
  auto all = vb::test::notifications_shown();
  for (std::size_t i = after; i < all.size(); ++i)
    if (all[i].value("summary", "") == summary) return true;
  return false;
}

TEST(ProgramUpdate, RefusesATamperedReleaseThenInstallsAndRestarts) {
  vb::test::TempDir dir;
  const fs::path exe = dir.path() / "velbora";
  fs::copy_file(VB_BINARY_DIR "/velbora-test", exe);
  ::chmod(exe.c_str(), 0755);
  const fs::path marker = dir.path() / "restarted";

  StandIn standin;
  ASSERT_TRUE(standin.clear());
  ASSERT_TRUE(standin.set_route({{"path", "/next/"}, {"prefix", true}, {"status", 200},
                                 {"headers", {{"content-type", "text/html"}}}, {"body", "<p>service</p>"}}));
  const std::string script = "#!/bin/sh\necho \"started $*\" > '" + marker.string() + "'\n";
  std::string tampered = script;
  tampered[tampered.size() - 2] ^= 1;
  ASSERT_TRUE(standin.set_route({{"path", "/desktop/latest.json"}, {"status", 200},
                                 {"body", release("/desktop/files/bad", vb::test::sign(script)).dump()}}));
  ASSERT_TRUE(standin.set_route({{"path", "/desktop/files/bad"}, {"status", 200}, {"body", tampered}}));

  vb::test::ProgramRun program({}, {}, exe.string());
  ASSERT_NE(program.pid(), -1);
  auto item = vb::test::wait_for_tray_item(30s);
  ASSERT_TRUE(item);

  // The tampered package: "Update failed", nothing ready, nothing replaced.
  std::size_t before = vb::test::notifications_shown().size();
  ASSERT_TRUE(vb::test::tray_click(*item, "Check for updates\u2026"));
  ASSERT_TRUE(vb::test::wait_until([&] { return shown("Update failed", before); }));
  EXPECT_FALSE(shown("Velbora update ready", before));
  EXPECT_TRUE(vb::test::read_text(exe).starts_with("\x7f" "ELF"));

  // The good one: ready, then installed and restarted.
  ASSERT_TRUE(standin.set_route({{"path", "/desktop/latest.json"}, {"status", 200},
                                 {"body", release("/desktop/files/good", vb::test::sign(script)).dump()}}));
  ASSERT_TRUE(standin.set_route({{"path", "/desktop/files/good"}, {"status", 200}, {"body", script}}));
  before = vb::test::notifications_shown().size();
  ASSERT_TRUE(vb::test::tray_click(*item, "Check for updates\u2026"));
  ASSERT_TRUE(vb::test::wait_until([&] { return shown("Velbora update ready", before); }));
  bool clicked =
      vb::test::wait_until([&] { return vb::test::tray_click(*item, "Restart to update (9.0.0)").ok(); });
  ASSERT_TRUE(clicked);
  EXPECT_EQ(program.wait_exit(), 0);
  ASSERT_TRUE(vb::test::wait_until([&] { return fs::exists(marker); }));
  EXPECT_EQ(vb::test::read_text(exe), script);
  EXPECT_TRUE(vb::test::read_text(marker).starts_with("started"));
  // The name is handed back while the application still holds the bus, so
  // the restart leaves no toolkit warning behind.
  EXPECT_TRUE(program.lines_containing("CRITICAL").empty()) << program.output();
}

}  // namespace
