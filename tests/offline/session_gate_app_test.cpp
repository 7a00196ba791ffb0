// The session gate and the conflict question inside a real application on
// the test desktop: actions wait for a check and run on the main thread, a
// closed gate shows the sign-in page, and the question answers off the main
// thread with the choice of the pressed button.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "common/cookies.h"
#include "main/setup.h"
#include "offline/conflicts.h"
#include "offline/session_gate_app.h"
#include "platform/app.h"
#include "platform/threads.h"
#include "support/main_loop_wait.h"
#include "support/stand_in.h"

namespace vb::offline {
namespace {

using namespace std::chrono_literals;

platform::App& app() {
  static platform::App* a = [] {
    auto* made = new platform::App({.app_id = "com.velbora.desktop.synctest"});
    made->attach();
    platform::mark_main_thread();
    return made;
  }();
  return *a;
}

GtkWidget* open_message_dialog() {
  GtkWidget* found = nullptr;
  test::wait_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
    g_list_free(all);
    return found != nullptr;
  });
  return found;
}

TEST(SessionGateApp, ConflictQuestionAnswersOffTheMainThread) {
  app();
  struct Case {
    int response;
    const char* choice;
  };
  for (const Case c : {Case{0, "mine"}, Case{1, "theirs"}, Case{2, "copy"}, Case{GTK_RESPONSE_DELETE_EVENT, "copy"}}) {
    SCOPED_TRACE(c.response);
    std::mutex mutex;
    std::optional<std::string> choice;
    std::thread::id answered_on;
    ask_conflict_question("Plan.xlsx", [&](std::string ch) {
      std::lock_guard lock(mutex);
      answered_on = std::this_thread::get_id();
      choice = std::move(ch);
    });
    GtkWidget* dialog = open_message_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Document changed on Velbora");
    gchar* text = nullptr;
    GtkMessageType type;
    g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
    EXPECT_EQ(std::string(text), conflict_question("Plan.xlsx").text);
    g_free(text);
    EXPECT_EQ(type, GTK_MESSAGE_WARNING);
    const char* labels[] = {"Keep Mine", "Keep Theirs", "Save Mine as a Copy"};
    for (int i = 0; i < 3; ++i) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), i);
      ASSERT_NE(button, nullptr);
      EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), labels[i]);
    }
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    ASSERT_TRUE(test::wait_until([&] {
      std::lock_guard lock(mutex);
      return choice.has_value();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(*choice, c.choice);
    EXPECT_NE(answered_on, std::this_thread::get_id());
  }
}

TEST(SessionGateApp, ActionsWaitForTheCheckOrShowSignIn) {
  test::StandIn service;
  ASSERT_TRUE(service.clear());
  auto& a = app();
  platform::WindowOptions w;
  w.label = "main";
  platform::ViewOptions v;
  v.label = "main";
  v.url = test::StandIn::url("/next/home");
  ASSERT_TRUE(a.create_window(w, v));
  ASSERT_TRUE(test::wait_until([&] { return a.view_url("main").has_value(); }));

  std::vector<std::string> opened;
  std::atomic<bool> on_main{true};
  offline_app_hooks().open_file = [&](platform::App&, const std::string& path) {
    if (!platform::is_main_thread()) on_main = false;
    opened.push_back(path);
  };

  connect_offline_hooks();
  start_offline(a);
  // No session cookie: the first check counts as signed out, the gate stays
  // closed and the main window goes to the sign-in page instead.
  const long since = service.last_seq();
  open_file_when_ready(a, "/docs/a.docx");
  ASSERT_TRUE(test::wait_until(
      [&] { return a.view_url("main").value_or("").find("signin") != std::string::npos; }, 30s))
      << a.view_url("main").value_or("");
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(session_ok(a));
  EXPECT_TRUE(service.wait_for_request(
      [](const nlohmann::json& e) { return e.value("path", "") == "/v1/office/health"; }, 1s, since));

  // Signed in on the service: the next action runs after its check.
  set_cookie_async(a, "qor_session", "abc", "velbora.com", 1);
  ASSERT_TRUE(test::wait_until([&] { return cookie_header(a, "velbora.com").has_value(); }, 30s));
  open_file_when_ready(a, "/docs/b.docx");
  ASSERT_TRUE(test::wait_until([&] { return !opened.empty(); }, 30s));
  EXPECT_EQ(opened, (std::vector<std::string>{"/docs/b.docx"}));
  EXPECT_TRUE(on_main);
  EXPECT_TRUE(session_ok(a));

  // Known signed in: runs at once.
  open_file_when_ready(a, "/docs/c.docx");
  EXPECT_EQ(opened.back(), "/docs/c.docx");
}

}  // namespace
}  // namespace vb::offline
