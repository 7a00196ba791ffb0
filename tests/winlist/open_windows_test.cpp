// The open-windows list of a real application on the test desktop: real
// GTK windows with web views, the main page receiving the list, the
// commands' bodies and the poller.

#include <gtest/gtest.h>

#include <mutex>

#include "shell/dispatcher_bodies.h"
#include "main/tray_menu.h"
#include "platform/app.h"
#include "platform/threads.h"
#include "support/main_loop_wait.h"
#include "winlist/open_windows.h"

namespace vb::winlist {
namespace {

using platform::App;
using namespace std::chrono_literals;
const std::string kDash = " \u2014 ";

struct Published {
  std::mutex mutex;
  int publishes = 0;
  std::vector<WindowsSubmenu::Item> items;
  std::string text = "Open windows";
  bool enabled = false;
};

Published& published() {
  static Published p;
  return p;
}

App& app() {
  static App* a = [] {
    auto* a = new App({.app_id = "com.velbora.desktop.winlisttest"});
    a->attach();
    platform::mark_main_thread();
    // Stands where the tray's submenu is: records what was published.
    WindowsSubmenu submenu;
    submenu.set_items = [](const std::vector<WindowsSubmenu::Item>& items) {
      std::lock_guard lock(published().mutex);
      ++published().publishes;
      published().items = items;
    };
    submenu.set_text = [](const std::string& t) { published().text = t; };
    submenu.set_enabled = [](bool e) { published().enabled = e; };
    EXPECT_TRUE(set_windows_submenu(submenu));
    EXPECT_FALSE(set_windows_submenu(WindowsSubmenu{}));  // the first one stays
    install_open_windows(*a);
    return a;
  }();
  return *a;
}

void open(const std::string& label, const std::string& title, bool visible = true) {
  platform::WindowOptions w;
  w.label = label;
  w.title = title;
  w.size = {320, 240};
  w.visible = visible;
  w.restore_state = false;
  platform::ViewOptions v;
  v.label = label;
  v.url = "about:blank";
  ASSERT_TRUE(app().create_window(w, v)) << label;
}

std::vector<std::string> labels_of(const std::vector<WindowEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.label);
  return out;
}

// The value of a script in the main page.
nlohmann::json eval_main(const std::string& script) {
  std::optional<Result<nlohmann::json>> out;
  app().evaluate("main", script, [&](Result<nlohmann::json> r) { out.emplace(std::move(r)); });
  EXPECT_TRUE(test::wait_until([&] { return out.has_value(); }, 30s));
  if (!out || !*out) return nullptr;
  return **out;
}

TEST(OpenWindows, ListPublishFocusAndCommands) {
  App& a = app();
  open("main", "Velbora");
  open("doc-12", "Plan" + kDash + "Velbora Docs" + kDash + "Velbora");
  open("doc-3", "*Report.docx" + kDash + "Velbora Docs");
  open("browser-1", "");
  open("viewer-1", "Help");
  open("doc-7", "Hidden.docx", false);
  // The main page's list global, as the desktop bridge has it.
  ASSERT_TRUE(test::wait_until([&] {
    return eval_main("(window.__VELBORA_WINDOWS__={sets:[],set(l){this.sets.push(l)}},1)") == 1;
  }));

  // Order and titles; the viewer, the main and the hidden window are not listed.
  auto list = collect_windows(a);
  EXPECT_EQ(labels_of(list), (std::vector<std::string>{"doc-3", "doc-12", "browser-1"}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].title, "*Report.docx");
  EXPECT_EQ(list[1].title, "Plan" + kDash + "Velbora Docs");
  EXPECT_EQ(list[2].title, "Velbora Browser");
  EXPECT_FALSE(list[0].minimized);

  // The first refresh publishes to the submenu and the main page.
  refresh_window_list(a, false);
  {
    std::lock_guard lock(published().mutex);
    EXPECT_EQ(published().publishes, 1);
    ASSERT_EQ(published().items.size(), 3u);
    EXPECT_EQ(published().items[0].id, "win:doc-3");
    EXPECT_EQ(published().items[0].label, "Document: *Report.docx");
    EXPECT_EQ(published().items[2].label, "Browser: Velbora Browser");
    EXPECT_EQ(published().text, "Open windows (3)");
    EXPECT_TRUE(published().enabled);
  }
  auto sets = eval_main("window.__VELBORA_WINDOWS__.sets");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0], nlohmann::json::parse(window_list_json(list)));

  // Nothing changed: nothing is published; forced: published again.
  refresh_window_list(a, false);
  EXPECT_EQ(published().publishes, 1);
  EXPECT_EQ(eval_main("window.__VELBORA_WINDOWS__.sets.length"), 1);
  refresh_window_list(a, true);
  EXPECT_EQ(published().publishes, 2);

  // windows_list answers the list from the main thread and from a worker,
  // and publishes nothing.
  auto on_main = command_bodies().windows_list(Caller{}, NoArgs{});
  ASSERT_TRUE(on_main) << on_main.error();
  EXPECT_EQ(*on_main, nlohmann::json::parse(window_list_json(list)));
  auto from_worker = test::beside_main_loop([] { return command_bodies().windows_list(Caller{}, NoArgs{}); });
  ASSERT_TRUE(from_worker) << from_worker.error();
  EXPECT_EQ(*from_worker, nlohmann::json::parse(window_list_json(list)));
  EXPECT_EQ(published().publishes, 2);

  // Focusing a hidden listed kind shows it; unlisted kinds and unknown
  // labels do nothing, and the command still answers null.
  EXPECT_TRUE(focus_window(a, "doc-7"));
  EXPECT_TRUE(a.is_visible("doc-7").value_or(false));
  a.hide("viewer-1");
  EXPECT_FALSE(focus_window(a, "viewer-1"));
  EXPECT_FALSE(focus_window(a, "doc-99"));
  auto focused = command_bodies().windows_focus(Caller{}, IdArgs{"viewer-1"});
  ASSERT_TRUE(focused);
  EXPECT_TRUE(focused->is_null());
  EXPECT_FALSE(a.is_visible("viewer-1").value_or(true));
  a.hide("doc-12");
  ASSERT_TRUE(command_bodies().windows_focus(Caller{}, IdArgs{"doc-12"}));
  EXPECT_TRUE(a.is_visible("doc-12").value_or(false));

  // Menu ids: every "win:" id is taken, "win:main" and "win:tray" do nothing.
  a.hide("main");
  EXPECT_TRUE(handle_window_menu_id(a, "win:main"));
  EXPECT_TRUE(handle_window_menu_id(a, "win:tray"));
  EXPECT_FALSE(a.is_visible("main").value_or(true));
  EXPECT_FALSE(handle_window_menu_id(a, "open"));
  EXPECT_FALSE(handle_window_menu_id(a, "doc:win:doc-3"));
  a.hide("doc-7");
  EXPECT_TRUE(handle_window_menu_id(a, "win:doc-7"));
  EXPECT_TRUE(a.is_visible("doc-7").value_or(false));
  // The same through the one handler of every menu.
  a.hide("doc-7");
  handle_menu_event(a, "win:doc-7");
  EXPECT_TRUE(a.is_visible("doc-7").value_or(false));
  handle_menu_event(a, "win:main");
  EXPECT_FALSE(a.is_visible("main").value_or(true));

  // Private windows never show their title.
  set_private_window_check([](App&, const std::string& label) { return label == "browser-1"; });
  a.set_title("browser-1", "Secret");
  refresh_window_list(a, false);
  {
    std::lock_guard lock(published().mutex);
    ASSERT_EQ(published().items.size(), 4u);
    EXPECT_EQ(published().items[3].id, "win:browser-1");
    EXPECT_EQ(published().items[3].label, "Private window");
  }
  set_private_window_check(nullptr);
  a.destroy("main");
}

// The poller publishes a change within its period and nothing while
// nothing changes; with every listed window gone, the empty list is
// published and the submenu is disabled again.
TEST(OpenWindows, PollerPublishesChanges) {
  App& a = app();
  start_window_list_poller(a);
  start_window_list_poller(a);  // once per process
  refresh_window_list(a, true);
  const int before = published().publishes;
  a.set_title("doc-3", "Budget.xlsx" + kDash + "Velbora Docs");
  ASSERT_TRUE(test::wait_until(
      [&] {
        std::lock_guard lock(published().mutex);
        return !published().items.empty() && published().items.front().label == "Document: Budget.xlsx";
      },
      30s));
  EXPECT_EQ(published().publishes, before + 1);
  // Two more periods without a change publish nothing.
  const auto quiet_until = std::chrono::steady_clock::now() + 2600ms;
  test::wait_until([&] { return std::chrono::steady_clock::now() > quiet_until; }, 5s);
  EXPECT_EQ(published().publishes, before + 1);

  for (const char* label : {"doc-3", "doc-12", "doc-7", "browser-1", "viewer-1"}) a.destroy(label);
  ASSERT_TRUE(test::wait_until(
      [&] {
        std::lock_guard lock(published().mutex);
        return published().items.empty();
      },
      30s));
  EXPECT_EQ(published().text, "Open windows");
  EXPECT_FALSE(published().enabled);
}

}  // namespace
}  // namespace vb::winlist
