// Windows that remember their place, views stacked in a window as the
// display shows them, and the clipboard.
#include <algorithm>
#include <cstdint>
#include <fstream>

#include "gui_fixture.h"
#include "main/startup.h"
#include "platform/desktop_services.h"
#include "platform/json_strict.h"
#include "support/shown_pixels.h"

namespace {

using namespace vbtest;

std::string temp_dir() {
  char* d = g_dir_make_tmp("vbwin-XXXXXX", nullptr);
  std::string s(d);
  g_free(d);
  return s;
}

class Windows : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& w : harness().app->window_labels()) harness().app->destroy(w);
    drain();
    harness().app->set_window_state(nullptr);
  }
  static bool open(const std::string& label, int width, int height) {
    vb::platform::WindowOptions w;
    w.label = label;
    w.size = {width, height};
    vb::platform::ViewOptions v;
    v.label = label + "-view";
    v.url = "about:blank";
    if (!harness().app->create_window(w, v)) return false;
    return pump_until([&] {
      auto s = harness().app->inner_size(label);
      return s && s->width > 1;
    });
  }
};

TEST_F(Windows, StateIsRestoredAndSavedExceptForDocumentsAndQuick) {
  const std::string path = temp_dir() + "/.window-state.json";
  std::ofstream(path) << R"({"main":{"width":555,"height":444,"x":10,"y":20,"maximized":false,"decorated":true},)"
                         R"("quick":{"width":300,"height":300,"x":0,"y":0,"maximized":false,"decorated":true}})";
  auto& app = *harness().app;
  app.set_window_state(std::make_shared<vb::platform::WindowStateStore>(
      path, vb::startup::keep_window_state, vb::startup::window_state_deny_list()));

  ASSERT_TRUE(open("main", 800, 600));
  ASSERT_TRUE(open("quick", 440, 560));
  ASSERT_TRUE(open("doc-1", 640, 480));
  ASSERT_TRUE(open("viewer-1", 1000, 800));
  EXPECT_EQ(app.inner_size("main")->width, 555);
  EXPECT_EQ(app.inner_size("main")->height, 444);
  EXPECT_EQ(app.inner_size("quick")->width, 440);  // never restored

  for (const auto& label : {"doc-1", "quick", "viewer-1", "main"}) app.destroy(label);
  drain();
  gchar* text = nullptr;
  ASSERT_TRUE(g_file_get_contents(path.c_str(), &text, nullptr, nullptr));
  const std::string body = text;
  g_free(text);
  auto saved = vb::parse_json_strict(body);
  SCOPED_TRACE(body);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->contains("main"));
  EXPECT_TRUE(saved->contains("viewer-1"));
  EXPECT_FALSE(saved->contains("quick"));
  EXPECT_FALSE(saved->contains("doc-1"));
  EXPECT_EQ((*saved)["viewer-1"]["width"], 1000);
}

TEST_F(Windows, MessageDialogAnswersWithThePressedButton) {
  std::optional<std::optional<int>> answer;
  vb::platform::MessageDialog d;
  d.text = "“report.docx” was changed on the service.";
  d.kind = vb::platform::MessageKind::Question;
  d.buttons = {"Keep Mine", "Keep Theirs", "Save Mine as a Copy"};
  vb::platform::show_message_dialog(d, [&](std::optional<int> pressed) { answer = pressed; });
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
    g_list_free(all);
    return dialog != nullptr;
  }));
  EXPECT_FALSE(answer.has_value());  // the main loop went on while it waited
  gtk_dialog_response(GTK_DIALOG(dialog), 1);
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, 1);

  answer.reset();
  dialog = nullptr;
  vb::platform::show_message_dialog(d, [&](std::optional<int> pressed) { answer = pressed; });
  ASSERT_TRUE(pump_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
    g_list_free(all);
    return dialog != nullptr;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::nullopt);  // dismissed
}

// A view over the whole window whose page paints one small box: a
// see-through view leaves the page below visible around the box, an
// ordinary view covers it with its own white. Read back from the display,
// where the engine's own drawing is what counts.
TEST_F(Windows, ASeeThroughViewShowsTheViewBelowAroundWhatItPaints) {
  auto& h = harness();
  h.pages["/below.html"] = {
      "text/html; charset=utf-8", "<html><body style='background:#c03020'></body></html>", {}};
  h.pages["/above.html"] = {
      "text/html; charset=utf-8",
      "<html style='background:transparent'><body style='margin:0;background:transparent'>"
      "<div style='width:60px;height:60px;background:#2050d0'></div></body></html>",
      {}};
  const struct {
    bool see_through;
    std::uint32_t around_the_box;
  } cases[] = {{true, 0xc03020}, {false, 0xffffff}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.see_through);
    const std::string window = "stack-" + std::to_string(++n);
    ASSERT_TRUE(open_window(window, window + "-below", "vbapp://localhost/below.html"));
    vb::platform::ViewOptions above;
    above.label = window + "-above";
    above.url = "vbapp://localhost/above.html";
    above.see_through = c.see_through;
    above.hooks = recording_hooks();
    ASSERT_TRUE(h.app->add_view(window, above));
    ASSERT_TRUE(pump_until([&] {
      auto& l = h.loads[above.label];
      return std::find(l.begin(), l.end(), vb::platform::LoadEvent::Finished) != l.end();
    }));
    GtkWidget* top = GTK_WIDGET(h.app->web_view(above.label));
    EXPECT_TRUE(pump_until([&] { return vb::test::shown_pixel(top, 30, 30) == 0x2050d0u; }));
    EXPECT_TRUE(pump_until([&] { return vb::test::shown_pixel(top, 300, 300) == c.around_the_box; }))
        << std::hex << vb::test::shown_pixel(top, 300, 300).value_or(0);
    h.app->destroy(window);
    drain();
  }
}

TEST_F(Windows, ClipboardKeepsText) {
  vb::platform::clipboard_set_text("LumoNumber 123 456");
  EXPECT_EQ(vb::platform::clipboard_get_text(), "LumoNumber 123 456");
}

}  // namespace
