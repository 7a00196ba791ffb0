// The open-windows submenu and the update items of the real tray, as the
// test desktop's StatusNotifier host reads and clicks them, with the real
// notifications and the built-in update source (the stand-in service, the
// test build's key). Only the program file the install replaces and the
// restart are the test's own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/signing.h"
#include "main/shared.h"
#include "main/tray.h"
#include "main/updater.h"
#include "platform/app.h"
#include "platform/autostart.h"
#include "platform/threads.h"
#include "support/main_loop_wait.h"
#include "support/notifications.h"
#include "support/stand_in.h"
#include "support/tray.h"
#include "winlist/open_windows.h"
#include "main/windows_submenu.h"

namespace vb {
namespace {

using nlohmann::json;
using platform::App;
using namespace std::chrono_literals;
using StandIn = vb::test::StandIn;
const std::string kDash = " \u2014 ";

int g_restarts = 0;

// Built on the first call and shared by both tests, since the tray and the windows belong to one
// App. The thread that makes that first call becomes the main thread. The object is never deleted,
// so no destructor runs for it at exit.
App& app() {
  static App* a = [] {
    auto* a = new App({.app_id = "com.velbora.desktop.winlisttraytest"});
    a->attach();
    platform::mark_main_thread();
    a->manage(std::make_shared<Shared>());
    a->manage(std::make_shared<platform::Autostart>("com.velbora.desktop.winlisttraytest", "Velbora",
                                                    "/usr/bin/velbora", std::vector<std::string>{"--autostart"}));
    return a;
  }();
  return *a;
}

// The first call creates the tray, builds the windows submenu and only then waits for the tray
// item; later calls return the stored name. A failed wait is stored too, as an empty string, which
// is why each test begins by asserting that the name is not empty.
std::string item() {
  static std::string name = [] {
    EXPECT_TRUE(create_tray(app()));
    auto built = vb::build_windows_submenu(app());
    EXPECT_TRUE(built) << built.error();
    winlist::install_open_windows(app());
    return vb::test::wait_for_tray_item().value_or("");
  }();
  return name;
}

// Reads the menu afresh on each call, so it can be polled, and returns a copy of the first
// top-level entry whose label starts with the prefix. "Open windows" thus finds "Open windows (2)"
// as well. Without a menu or a match the result is null JSON.
json entry(const std::string& label_prefix) {
  auto m = vb::test::tray_menu(item());
  EXPECT_TRUE(m) << m.error();
  if (!m) return json();
  for (const auto& c : (*m)["children"])
    if (c["properties"].value("label", "").starts_with(label_prefix)) return c;
  return json();
}

void open(const std::string& label, const std::string& title) {
  platform::WindowOptions w;
  w.label = label;
  w.title = title;
  w.size = {320, 240};
  w.restore_state = false;
  platform::ViewOptions v;
  v.label = label;
  v.url = "about:blank";
  ASSERT_TRUE(app().create_window(w, v)) << label;
}

TEST(WinlistTray, SubmenuShowsAndFocusesWindows) {
  ASSERT_FALSE(item().empty());
  json sub = entry("Open windows");
  EXPECT_EQ(sub["properties"].value("label", ""), "Open windows");
  // The fallback is the opposite of the expected value, so an entry that carries no "enabled"
  // property fails the check instead of passing by default.
  EXPECT_FALSE(sub["properties"].value("enabled", true));

  open("doc-3", "*Report.docx" + kDash + "Velbora Docs");
  open("browser-1", "");
  winlist::refresh_window_list(app(), false);
  ASSERT_TRUE(test::wait_until([] { return entry("Open windows")["properties"].value("label", "") == "Open windows (2)"; }));
  sub = entry("Open windows");
  EXPECT_TRUE(sub["properties"].value("enabled", false));
  std::vector<std::string> labels;
  for (const auto& c : sub["children"]) labels.push_back(c["properties"].value("label", ""));
  EXPECT_EQ(labels, (std::vector<std::string>{"Document: *Report.docx", "Browser: Velbora Browser"}));

  // Clicking an entry brings its window back.
  app().hide("doc-3");
  ASSERT_TRUE(vb::test::tray_click(item(), "Document: *Report.docx"));
  // A query that gives no value counts as not visible, so the wait goes on until the window is
  // shown or the time is up.
  EXPECT_TRUE(test::wait_until([] { return app().is_visible("doc-3").value_or(false); }));

  app().destroy("doc-3");
  app().destroy("browser-1");
  winlist::refresh_window_list(app(), false);
  // Compared as a whole label, because entry() would also accept "Open windows (2)" for this
  // prefix.
  ASSERT_TRUE(test::wait_until([] { return entry("Open windows")["properties"].value("label", "") == "Open windows"; }));
  EXPECT_FALSE(entry("Open windows")["properties"].value("enabled", true));
}

TEST(WinlistTray, UpdateFromTheTrayInstallsAndRestarts) {
  ASSERT_FALSE(item().empty());
  vb::test::TempDir dir;
  const std::string program = (dir.path() / "velbora").string();
  vb::test::write_text(program, "old program");
  ::chmod(program.c_str(), 0755);
  install_updater(app());
  auto& hooks = update_hooks();
  // The built-in source and key; the file it replaces is the test's own.
  auto builtin = hooks.updater;
  // Calls the saved copy; going through hooks.updater here would call this lambda itself. Both
  // captures are copies, so the hook holds no reference to the test's locals, and an error from
  // the built-in source is passed on unchanged.
  hooks.updater = [builtin, program]() -> Result<update::UpdaterConfig> {
    auto c = builtin();
    if (!c) return c;
    c->install_path = program;
    c->bundle = update::BundleType::Unknown;
    return c;
  };
  hooks.restart = [](App&) { ++g_restarts; };

  StandIn standin;
  ASSERT_TRUE(standin.clear());
  // The signature below is made over the same bytes that the file route serves, and 9.0.0 is above
  // the 1.4.3 that the program reports at the end, so the check has an update to find.
  const std::string package = "new program 9.0.0";
  json d = {{"version", "9.0.0"},
            {"platforms", {{"linux-x86_64", {{"url", StandIn::url("/desktop/files/velbora-9.0.0")},
                                             {"signature", vb::test::sign(package)}}}}}};
  ASSERT_TRUE(standin.set_route({{"path", "/desktop/latest.json"}, {"status", 200}, {"body", d.dump()}}));
  ASSERT_TRUE(standin.set_route({{"path", "/desktop/files/velbora-9.0.0"}, {"status", 200}, {"body", package}}));

  ASSERT_TRUE(vb::test::tray_click(item(), "Check for updates\u2026"));
  auto ready = vb::test::wait_for_notification(
      [](const json& n) { return n.value("summary", "") == "Velbora update ready"; }, 30s);
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["body"],
            "Version 9.0.0 is downloaded. Choose \"Restart to update\" from the tray menu.");
  ASSERT_TRUE(test::wait_until([] { return entry("Restart to update")["properties"].value("label", "") ==
                                           "Restart to update (9.0.0)"; }));
  EXPECT_TRUE(entry("Restart to update")["properties"].value("enabled", false));

  ASSERT_TRUE(vb::test::tray_click(item(), "Restart to update (9.0.0)"));
  ASSERT_TRUE(test::wait_until([] { return g_restarts == 1; }));
  // Read only after the restart hook has run, so the new bytes must be in place before the restart
  // is asked for.
  EXPECT_EQ(vb::test::read_text(program), package);

  // Nothing is pending any more; the stand-in now says nothing is newer.
  ASSERT_TRUE(standin.clear());
  ASSERT_TRUE(standin.set_route({{"path", "/desktop/latest.json"}, {"status", 204}, {"body", ""}}));
  ASSERT_TRUE(vb::test::tray_click(item(), "Check for updates\u2026"));
  auto up_to_date = vb::test::wait_for_notification(
      [](const json& n) { return n.value("summary", "") == "Velbora is up to date"; }, 30s);
  ASSERT_TRUE(up_to_date);
  // Still the old number: the install replaced the test's file, not the process that is running.
  EXPECT_EQ((*up_to_date)["body"], "Version 1.4.3");
}

}  // namespace
}  // namespace vb
