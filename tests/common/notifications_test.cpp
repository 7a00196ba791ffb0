// Notifications as the recording notification server of the test desktop
// sees them: the exact cleaned and cut texts, the one "default" action, the
// escaped body for servers that read markup, the limit of 32 notifications
// waiting for a click, a click that reaches the main page, and a burst of
// notifications that does not multiply the program's threads.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "main/app_config.h"
#include "main/app_windows.h"
#include "common/notifications.h"
#include "main/notification_clicks.h"
#include "main/shared.h"
#include "platform/app.h"
#include "platform/autostart.h"
#include "platform/threads.h"
#include "support/main_loop_wait.h"
#include "support/notifications.h"
#include "support/stand_in.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using vb::platform::App;

const std::string kService = vb::test::StandIn::origin();

App& app() {
  static App* a = [] {
    auto* a = new App({.app_id = "com.velbora.desktop.notifytest"});
    a->attach();
    vb::platform::mark_main_thread();
    a->set_asset_resolver(vb::app_config::asset_resolver());
    a->manage(std::make_shared<vb::Shared>());
    return a;
  }();
  return *a;
}

std::optional<json> shown_with_summary(const std::string& summary) {
  return vb::test::wait_for_notification([&](const json& n) { return n.value("summary", "") == summary; });
}

// The value of a script in the main window.
json eval(const std::string& script) {
  std::optional<vb::Result<json>> out;
  app().evaluate("main", script, [&](vb::Result<json> r) { out.emplace(std::move(r)); });
  if (!vb::test::wait_until([&] { return out.has_value(); }, 30s)) return "timeout";
  return out->ok() ? out->value() : json("error: " + out->error());
}

// The main window on a service page, hidden; built on first use.
void open_main_window() {
  if (app().has_window("main")) return;
  vb::test::StandIn stand_in;
  ASSERT_TRUE(stand_in.set_route({{"path", "/next/"}, {"prefix", true}, {"status", 200},
                                  {"headers", {{"content-type", "text/html"}}},
                                  {"body", "<html><body>service</body></html>"}}));
  const std::string url = kService + "/next/home";
  vb::AppWindowBuilder b = vb::build_app_window(app(), "main", url);
  ASSERT_TRUE(b.build(app()));
  ASSERT_TRUE(vb::test::wait_until([&] { return app().view_url("main") == url; }, 30s));
  ASSERT_TRUE(vb::test::wait_until([&] { return eval("document.readyState") == "complete"; }, 30s));
  app().hide("main");
}

std::size_t thread_count() {
  std::size_t n = 0;
  if (GDir* dir = g_dir_open("/proc/self/task", 0, nullptr)) {
    while (g_dir_read_name(dir)) ++n;
    g_dir_close(dir);
  }
  return n;
}

TEST(Notifications, ServerSeesCleanedAndCutTexts) {
  std::string title(121, 'T');
  title[3] = '\t';  // removed before measuring: 120 characters remain
  std::string long_title(130, 'x');
  const std::string body = "line one\nline\ttwo\r\x1b" "end\xc2\x85";
  ASSERT_TRUE(vb::show_notification(app(), title, body));
  ASSERT_TRUE(vb::show_notification(app(), long_title, std::string(401, 'b')));
  ASSERT_TRUE(vb::show_notification(app(), "\x01\x02", "only control title"));

  auto first = shown_with_summary(std::string(120, 'T'));
  ASSERT_TRUE(first) << "the 120-character title was not shown whole";
  EXPECT_EQ((*first)["body"], "line one\nlinetwoend");
  EXPECT_EQ((*first)["app_name"], "Velbora");
  EXPECT_EQ((*first)["actions"], json({"default", "Open"}));
  EXPECT_FALSE((*first)["app_icon"].get<std::string>().empty());
  EXPECT_EQ((*first)["expire_timeout"], -1);

  auto second = shown_with_summary(std::string(119, 'x') + "\u2026");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["body"], std::string(399, 'b') + "\u2026");

  auto third = vb::test::wait_for_notification([](const json& n) { return n.value("body", "") == "only control title"; });
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)["summary"], "");
}

TEST(Notifications, BodyEscapedOnlyForMarkupServers) {
  ASSERT_TRUE(vb::test::set_notification_capabilities({"actions", "body", "body-markup"}));
  ASSERT_TRUE(vb::show_notification(app(), "markup on", "<a href=\"x\">Tom & Jerry</a>"));
  auto on = shown_with_summary("markup on");
  ASSERT_TRUE(vb::test::set_notification_capabilities({"actions", "body"}));
  ASSERT_TRUE(vb::show_notification(app(), "markup off", "<b>&</b>"));
  auto off = shown_with_summary("markup off");
  ASSERT_TRUE(on && off);
  EXPECT_EQ((*on)["body"], "&lt;a href=\"x\"&gt;Tom &amp; Jerry&lt;/a&gt;");
  EXPECT_EQ((*off)["body"], "<b>&</b>");
}

TEST(Notifications, ThirtyThreeWaitingAndSlotsComeBack) {
  ASSERT_EQ(vb::live_notifications(), 0u);
  std::atomic<int> clicks{0};
  auto action = [&](App&) { ++clicks; };
  for (int i = 0; i < 33; ++i) ASSERT_TRUE(vb::show_notification(app(), "wait " + std::to_string(i), "b", action));
  std::vector<json> shown(33);
  for (int i = 0; i < 33; ++i) {
    auto n = shown_with_summary("wait " + std::to_string(i));
    ASSERT_TRUE(n) << i;
    shown[i] = *n;
  }
  EXPECT_EQ(vb::live_notifications(), 32u);

  // The one that found no slot: shown, but its click runs nothing. Which one
  // it is depends on thread order, so click every one and count.
  for (int i = 0; i < 33; ++i) ASSERT_TRUE(vb::test::click_notification(shown[i]["id"].get<std::uint32_t>()));
  ASSERT_TRUE(vb::test::wait_until([&] { return vb::live_notifications() == 0; }));
  EXPECT_EQ(clicks.load(), 32);

  // Closing without a click runs nothing and frees the slot.
  ASSERT_TRUE(vb::show_notification(app(), "closed unclicked", "b", action));
  auto closed = shown_with_summary("closed unclicked");
  ASSERT_TRUE(closed);
  ASSERT_TRUE(vb::test::wait_until([&] { return vb::live_notifications() == 1; }));
  ASSERT_TRUE(vb::test::close_notification((*closed)["id"].get<std::uint32_t>()));
  ASSERT_TRUE(vb::test::wait_until([&] { return vb::live_notifications() == 0; }));
  EXPECT_EQ(clicks.load(), 32);
}

TEST(Notifications, PageNotificationClickReachesMainPage) {
  open_main_window();

  // The page does not know notification 7, so the desktop bridge follows the
  // fallback route; that the route arrives shows the click reached
  // __VELBORA_NOTIFY__.clicked with both arguments.
  ASSERT_TRUE(vb::show_notification(app(), "page note", "b", vb::notification_click_action(7, "/next/mail")));
  auto n = shown_with_summary("page note");
  ASSERT_TRUE(n);
  ASSERT_TRUE(vb::test::click_notification((*n)["id"].get<std::uint32_t>()));
  EXPECT_TRUE(vb::test::wait_until([&] { return app().view_url("main") == kService + "/next/mail"; }, 30s))
      << app().view_url("main").value_or("(none)");
  EXPECT_EQ(app().is_visible("main"), true);
}

TEST(Notifications, ABurstKeepsTheThreadCountBounded) {
  // As a page calling notify_native a thousand times at once.
  open_main_window();
  ASSERT_TRUE(vb::test::wait_until([] { return vb::live_notifications() == 0; }));
  constexpr int kBurst = 1000;
  const std::size_t shown_before = vb::test::notifications_shown().size();
  const std::size_t threads_before = thread_count();
  std::size_t most = threads_before;
  for (int i = 0; i < kBurst; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_TRUE(vb::show_notification(app(), "burst " + n, "b", vb::notification_click_action(i, "/next/burst/" + n)))
        << i;
    most = std::max(most, thread_count());
  }
  EXPECT_TRUE(vb::test::wait_until(
      [&] {
        most = std::max(most, thread_count());
        return vb::test::notifications_shown().size() >= shown_before + kBurst;
      },
      180s))
      << vb::test::notifications_shown().size() - shown_before << " shown";
  // The waiting slots hold a thread each; everything else shares a few.
  EXPECT_LE(most, threads_before + vb::kMaxWaitingNotifications + 8) << "threads before: " << threads_before;
  EXPECT_EQ(vb::live_notifications(), vb::kMaxWaitingNotifications);

  // The first 32 took the slots: a click on one still reaches the main page.
  auto first = shown_with_summary("burst 0");
  ASSERT_TRUE(first);
  ASSERT_TRUE(vb::test::click_notification((*first)["id"].get<std::uint32_t>()));
  EXPECT_TRUE(vb::test::wait_until([&] { return app().view_url("main") == kService + "/next/burst/0"; }, 30s))
      << app().view_url("main").value_or("(none)");
  for (int i = 1; i < static_cast<int>(vb::kMaxWaitingNotifications); ++i) {
    auto waiting = shown_with_summary("burst " + std::to_string(i));
    ASSERT_TRUE(waiting) << i;
    ASSERT_TRUE(vb::test::close_notification((*waiting)["id"].get<std::uint32_t>())) << i;
  }
  EXPECT_TRUE(vb::test::wait_until([] { return vb::live_notifications() == 0; }));
}

}  // namespace
