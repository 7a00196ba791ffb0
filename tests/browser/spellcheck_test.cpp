// Spell checking of the application's own views under the test desktop: the
// dictionaries the set-up installs are found, and a misspelt word in an
// editable field is marked under each of them, which the view's context
// menu shows (it offers spelling guesses only for a marked word).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>

#include "browser/browser_language.h"
#include "platform/app.h"
#include "platform/threads.h"
#include "support/main_loop_wait.h"
#include "support/page_script.h"
#include "support/stand_in.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using vb::platform::App;
using vb::test::StandIn;
using vb::test::wait_until;

App& app() {
  static App* a = [] {
    auto* a = new App({.app_id = "com.velbora.desktop.spelltest"});
    a->attach();
    vb::platform::mark_main_thread();
    return a;
  }();
  return *a;
}

json js(const std::string& view, const std::string& body) {
  auto r = vb::test::call_page_function(app().web_view(view), body);
  return r ? *r : json("script failed: " + r.error());
}

const char kPage[] =
    "<!doctype html><meta charset='utf-8'><title>spell</title>"
    "<style>body{margin:0} #e{font:40px sans-serif;padding:20px;width:900px;min-height:80px}</style>"
    "<div id='e' contenteditable='true' spellcheck='true'></div>";

// Types the word (then a space, which ends it) and answers the centre of
// the word in view coordinates.
json type_word(const std::string& view, const std::string& word) {
  return js(view,
            "const e = document.getElementById('e'); e.textContent = ''; e.focus();"
            "document.execCommand('insertText', false, " + json(word).dump() + " + ' ');"
            "const r = document.createRange(); r.setStart(e.firstChild, 0);"
            "r.setEnd(e.firstChild, " + json(word).dump() + ".length);"
            "const b = r.getBoundingClientRect();"
            "return {x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2)};");
}

struct MenuSeen {
  bool shown = false;
  std::set<WebKitContextMenuAction> actions;
  static gboolean on_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer self) {
    auto* seen = static_cast<MenuSeen*>(self);
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
      seen->actions.insert(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
    seen->shown = true;
    return TRUE;  // not shown on screen
  }
  bool marks_misspelling() const {
    return actions.count(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) ||
           actions.count(WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND) ||
           actions.count(WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING) ||
           actions.count(WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING);
  }
};

void mouse_button(WebKitWebView* view, GdkEventType type, int x, int y) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkEvent* event = gdk_event_new(type);
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.button = 3;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Right-clicks the word's centre and reads the context menu it brings.
std::optional<MenuSeen> context_menu_at(const std::string& view, const json& at) {
  WebKitWebView* web = app().web_view(view);
  MenuSeen seen;
  const gulong id = g_signal_connect(web, "context-menu", G_CALLBACK(MenuSeen::on_menu), &seen);
  mouse_button(web, GDK_BUTTON_PRESS, at["x"].get<int>(), at["y"].get<int>());
  mouse_button(web, GDK_BUTTON_RELEASE, at["x"].get<int>(), at["y"].get<int>());
  const bool came = wait_until([&] { return seen.shown; }, 30s);
  g_signal_handler_disconnect(web, id);
  if (!came) return std::nullopt;
  return seen;
}

TEST(SpellCheck, AMisspeltWordIsMarkedUnderEachDictionary) {
  StandIn stand_in;
  ASSERT_TRUE(stand_in.clear());
  ASSERT_TRUE(stand_in.set_route({{"path", "/next/spell"},
                                  {"headers", {{"content-type", "text/html; charset=utf-8"}}},
                                  {"body", kPage}}));
  vb::platform::WindowOptions w;
  w.label = "viewer-1";
  w.title = "Velbora";
  w.size = {1000, 400};
  w.restore_state = false;
  vb::platform::ViewOptions v;
  v.label = "viewer-1";
  v.url = StandIn::url("/next/spell");
  ASSERT_TRUE(app().create_window(w, v));
  WebKitWebView* web = app().web_view("viewer-1");
  ASSERT_NE(web, nullptr);
  vb::browser::enable_spellcheck(web);
  vb::browser::enable_spellcheck(nullptr);  // nothing to do, no failure

  WebKitWebContext* context = webkit_web_view_get_context(web);
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
  const gchar* const* langs = webkit_web_context_get_spell_checking_languages(context);
  std::vector<std::string> set;
  for (auto l = langs; l && *l; ++l) set.emplace_back(*l);
  // Only dictionaries that were found are kept, so both being here means
  // both are installed.
  EXPECT_EQ(set, (std::vector<std::string>{"en_US", "ne_NP"}));

  ASSERT_TRUE(wait_until([] { return !webkit_web_view_is_loading(app().web_view("viewer-1")); }, 30s));
  ASSERT_TRUE(wait_until([] { return js("viewer-1", "return !!document.getElementById('e');") == json(true); }, 30s));

  // A word is marked when no dictionary knows it, so a correct word of each
  // language being unmarked shows that its dictionary is in use.
  struct Case {
    const char* word;
    bool marked;
  };
  const Case cases[] = {
      {"wrold", true},
      {"world", false},
      {"\u0928\u0947\u092a\u093e\u0932", false},                           // "Nepal" in Nepali
      {"\u0928\u0947\u092a\u093e\u0932\u0932\u0932\u0915\u094d\u0937", true},  // the same, garbled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const json at = type_word("viewer-1", c.word);
    ASSERT_TRUE(at.is_object()) << at;
    auto menu = context_menu_at("viewer-1", at);
    ASSERT_TRUE(menu) << "no context menu";
    EXPECT_EQ(menu->marks_misspelling(), c.marked);
  }
  app().destroy("viewer-1");
}

}  // namespace
