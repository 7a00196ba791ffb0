// The window and tab rules and the chrome state, without a display.
#include "browser/tab_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/browser_lists.h"
#include "browser/browser_store.h"
#include "browser/chrome_state.h"
#include "browser/input_resolution.h"
#include "browser_test_support.h"

namespace {

using namespace vb::browser;
using nlohmann::json;

// Builds tabs from pairs of id and pinned flag and keeps the given order. Each address is made
// from the id, so no tab here has an empty one.
std::vector<Tab> tabs_of(std::initializer_list<std::pair<const char*, bool>> ids) {
  std::vector<Tab> out;
  for (auto [id, pinned] : ids) {
    Tab t;
    t.id = id;
    t.url = std::string("https://example.com/") + id;
    t.pinned = pinned;
    out.push_back(t);
  }
  return out;
}

// Writes the ids from left to right, with "*" after a pinned one and a space after each. The last
// id gets its space too, so the expected texts end in one: "c* a b ".
std::string order(const std::vector<Tab>& tabs) {
  std::string out;
  for (const auto& t : tabs) out += t.id + std::string(t.pinned ? "*" : "") + " ";
  return out;
}

// A tab's label carries its window's number first, so the window can be worked out from the label
// alone: "btab-12-40" gives "browser-12". The second number may be absent, but another prefix
// gives no value, even when a number follows it.
TEST(Labels, WindowOfTabAndChrome) {
  EXPECT_EQ(window_label(1), "browser-1");
  EXPECT_EQ(tab_label(1, 2), "btab-1-2");
  EXPECT_EQ(window_label_of_tab("btab-12-40"), "browser-12");
  EXPECT_EQ(window_label_of_tab("btab-7"), "browser-7");
  EXPECT_EQ(window_label_of_tab("bpopup-7"), std::nullopt);
  EXPECT_EQ(window_label_of_tab("browser-7"), std::nullopt);
  EXPECT_EQ(chrome_label("browser-3"), "bchrome-3");
  // A doubled prefix gives the same label as a single one.
  EXPECT_EQ(chrome_label("browser-browser-3"), "bchrome-3");
}

// The two checks answer different questions. chrome.html is an address of the application but has
// no page name, so it passes the first and gives nothing for the second. Page names in addresses
// are matched by exact case, a query or fragment is ignored, and a port makes the host a foreign
// one.
TEST(OwnPages, AddressesTable) {
  struct Case {
    const char* address;
    bool own;
    std::optional<std::string> page;
  } cases[] = {
      {"vbapp://localhost/browser/history.html", true, "history"},
      {"vbapp://localhost/browser/newtab.html?x=1#y", true, "newtab"},
      {"http://vbapp.localhost/browser/source.html", true, "source"},
      {"https://vbapp.localhost/browser/settings.html", true, "settings"},
      {"vbapp://localhost/browser/chrome.html", true, std::nullopt},
      {"vbapp://localhost/browser/History.html", true, std::nullopt},
      {"vbapp://other/browser/history.html", false, std::nullopt},
      {"http://vbapp.localhost:8080/browser/history.html", false, std::nullopt},
      {"https://velbora.com/browser/history.html", false, std::nullopt},
      {"not a url", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_url(c.address), c.own) << c.address;
    EXPECT_EQ(internal_page_name(c.address), c.page) << c.address;
  }
  // Going from name to address is looser about case than the check above: "NewTab" works. A name
  // with a slash or a question mark leads to the settings page, and "licenses" leaves the
  // application for the service's site. "source" has a name when read from an address, yet gives
  // no address when asked for by name.
  EXPECT_EQ(internal_page_url("NewTab"), "vbapp://localhost/browser/newtab.html");
  EXPECT_EQ(internal_page_url("about/x"), "vbapp://localhost/browser/settings.html");
  EXPECT_EQ(internal_page_url("shields?x"), "vbapp://localhost/browser/settings.html");
  EXPECT_EQ(internal_page_url("licenses"), std::string(VB_SERVICE_ORIGIN) + "/legal/docs-licences");
  EXPECT_EQ(internal_page_url("source"), std::nullopt);
  EXPECT_EQ(internal_page_url(""), std::nullopt);
}

TEST(Zoom, StepsTable) {
  // The sum is rounded to a tenth and kept within 0.3 and 3.0: 1.04 + 0.01 = 1.05 becomes 1.1, and
  // 1.2 - 1 = 0.2 is raised to 0.3. A delta of 0 does not mean "no change" but goes back to 1.0.
  struct Case {
    double zoom, delta, expected;
  } cases[] = {{1.0, 0.1, 1.1}, {1.2, -1, 0.3}, {2.5, 0, 1.0}, {2.95, 0.1, 3.0}, {3.0, 0.1, 3.0},
               {1.0, -0.1, 0.9}, {0.3, -0.1, 0.3}, {1.04, 0.01, 1.1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(next_zoom(c.zoom, c.delta), c.expected) << c.zoom << " " << c.delta;
  // Twenty steps reach 3.0 and the other twenty must stay there, without rounding errors adding up
  // on the way.
  double z = 1.0;
  for (int i = 0; i < 40; ++i) z = next_zoom(z, 0.1);
  EXPECT_DOUBLE_EQ(z, 3.0);
}

TEST(ChromeHeight, LayoutArgumentTable) {
  // Numbers are limited to the range 40 to 260, and fractions are kept. A missing value or one of
  // another type is not converted, so the text "120" gives the default of 84.
  EXPECT_EQ(chrome_height_from(json{{"h", 20}}), 40.0);
  EXPECT_EQ(chrome_height_from(json{{"h", 300}}), 260.0);
  EXPECT_EQ(chrome_height_from(json::object()), 84.0);
  EXPECT_EQ(chrome_height_from(json{{"h", "120"}}), 84.0);
  EXPECT_EQ(chrome_height_from(json{{"h", 120.5}}), 120.5);
  EXPECT_EQ(chrome_height_from(json(nullptr)), 84.0);
  // A 300 px window: the tab keeps at least 50 px under a tall chrome.
  EXPECT_EQ(tab_box(800, 300, 260).height, 50);
  // The tab gets what the chrome leaves, 300 - 84 = 216, and starts right below it.
  EXPECT_EQ(tab_box(800, 300, 84).height, 216);
  EXPECT_EQ(tab_box(800, 300, 84).y, 84);
  // With the flag set the chrome covers the whole window, whatever its own height is.
  EXPECT_EQ(chrome_box(800, 300, 84, true).height, 300);
  EXPECT_EQ(chrome_box(800, 300, 84, false).height, 84);
}

// Pinning is a toggle. A newly pinned tab goes to the end of the pinned group, and an unpinned one
// to the front of the rest. From "c a b", pinning b gives "b* c a", and pinning a then gives "b*
// a* c". An unknown id returns false.
TEST(TabOrder, PinAndMove) {
  auto tabs = tabs_of({{"a", false}, {"b", false}, {"c", false}});
  EXPECT_TRUE(pin_tab(tabs, "c"));
  EXPECT_EQ(order(tabs), "c* a b ");
  EXPECT_TRUE(pin_tab(tabs, "c"));
  EXPECT_EQ(order(tabs), "c a b ");
  EXPECT_TRUE(pin_tab(tabs, "b"));
  EXPECT_TRUE(pin_tab(tabs, "a"));
  EXPECT_EQ(order(tabs), "b* a* c ");
  EXPECT_FALSE(pin_tab(tabs, "zz"));

  tabs = tabs_of({{"a", false}, {"b", false}, {"c", false}});
  // A position past the end means the last place, and a negative one is read by arg_to as 0.
  EXPECT_TRUE(move_tab(tabs, "a", 99));
  EXPECT_EQ(order(tabs), "b c a ");
  EXPECT_TRUE(move_tab(tabs, "a", arg_to(json{{"to", -3}})));
  EXPECT_EQ(order(tabs), "a b c ");
  // The position counts in the list as it is after the move: c leaves "a b" and enters at 1, which
  // gives "a c b".
  EXPECT_TRUE(move_tab(tabs, "c", 1));
  EXPECT_EQ(order(tabs), "a c b ");
  EXPECT_FALSE(move_tab(tabs, "zz", 0));
}

// Any negative index means the last tab and does not count back from the end, so -7 of 3 gives 2.
// An index past the end is not clamped but gives nothing, and so does an empty window, even for
// -1.
TEST(TabOrder, ActivateIndex) {
  EXPECT_EQ(index_to_activate(-1, 3), 2u);
  EXPECT_EQ(index_to_activate(-7, 3), 2u);
  EXPECT_EQ(index_to_activate(0, 3), 0u);
  EXPECT_EQ(index_to_activate(2, 3), 2u);
  EXPECT_EQ(index_to_activate(3, 3), std::nullopt);
  EXPECT_EQ(index_to_activate(-1, 0), std::nullopt);
  // arg_index has to let negative numbers through because they select the last tab, unlike arg_to,
  // which turns them into 0. Fractions and texts become 0.
  EXPECT_EQ(arg_index(json{{"i", -1}}), -1);
  EXPECT_EQ(arg_index(json{{"i", 1.5}}), 0);
  EXPECT_EQ(arg_index(json{{"i", "2"}}), 0);
}

// Each row closes one tab of a fresh window. `next` is the tab that must be active afterwards, and
// `leaves_entry` says whether the tab can be reopened later, which a private window or an empty
// address rules out.
TEST(Closing, NeighbourTable) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::string active, removed;
    std::optional<std::string> next;
    bool leaves_entry;
    bool is_private = false;
    std::string url_of_removed = "https://example.com/x";
  } cases[] = {
      {"active in the middle: right neighbour", {"t1", "t2", "t3"}, "t2", "t2", "t3", true},
      {"active last: left neighbour", {"t1", "t2", "t3"}, "t3", "t3", "t2", true},
      {"active first: right neighbour", {"t1", "t2", "t3"}, "t1", "t1", "t2", true},
      {"another tab: active stays", {"t1", "t2", "t3"}, "t1", "t3", "t1", true},
      {"only tab: none", {"t1"}, "t1", "t1", std::nullopt, true},
      {"private window: no entry", {"t1", "t2"}, "t1", "t2", "t1", false, true},
      {"empty address: no entry", {"t1", "t2"}, "t1", "t2", "t1", false, false, ""},
  };
  for (const auto& c : cases) {
    BrowserWindow w;
    w.is_private = c.is_private;
    for (const auto& id : c.ids) {
      Tab t;
      t.id = id;
      // Only the tab being closed takes the row's address, so the row with the empty address
      // depends on that tab alone.
      t.url = id == c.removed ? c.url_of_removed : "https://example.com/" + id;
      w.tabs.push_back(t);
    }
    w.active = c.active;
    auto r = take_tab(w, "browser-1", c.removed);
    ASSERT_TRUE(r) << c.name;
    // The new active tab is both returned and stored in the window, and the two must agree.
    EXPECT_EQ(r->active, c.next) << c.name;
    EXPECT_EQ(w.active, c.next) << c.name;
    EXPECT_EQ(r->closed.has_value(), c.leaves_entry) << c.name;
    if (r->closed) {
      // The entry keeps the place the tab had before it was taken out, so it is looked up in the
      // row's full list of ids.
      const auto at = std::find(c.ids.begin(), c.ids.end(), c.removed) - c.ids.begin();
      EXPECT_EQ(*r->closed, (ClosedTab{"browser-1", c.url_of_removed, static_cast<std::size_t>(at)})) << c.name;
    }
  }
  BrowserWindow w;
  EXPECT_FALSE(take_tab(w, "browser-1", "t1"));
}

// The list holds 25 entries with the oldest first. Pushing 0 to 25 drops number 0, so the front is
// number 1.
TEST(Closing, TwentySixthClosedTabAndReopenOrder) {
  std::vector<ClosedTab> closed;
  for (int i = 0; i < 26; ++i) push_closed_tab(closed, ClosedTab{"browser-1", "https://e.com/" + std::to_string(i), 0});
  ASSERT_EQ(closed.size(), 25u);
  EXPECT_EQ(closed.front().url, "https://e.com/1");
  // Reopening prefers the newest of the asking window, else the newest of any.
  closed = {{"browser-1", "a", 0}, {"browser-3", "b", 1}, {"browser-1", "c", 2}, {"browser-3", "d", 0}};
  EXPECT_EQ(take_closed_tab(closed, "browser-1")->url, "c");
  EXPECT_EQ(take_closed_tab(closed, "browser-1")->url, "a");
  // browser-1 has no entries left, so the newest of the others is taken: "d" before "b". Each call
  // also removes what it returns, which is why the last one finds nothing.
  EXPECT_EQ(take_closed_tab(closed, "browser-1")->url, "d");
  EXPECT_EQ(take_closed_tab(closed, "browser-9")->url, "b");
  EXPECT_FALSE(take_closed_tab(closed, "browser-1"));
  // A remembered place is limited to the number of tabs now open, so 2 with one tab becomes 1.
  // Without a place the tab goes to the end.
  EXPECT_EQ(insert_position(2, 1), 1u);
  EXPECT_EQ(insert_position(1, 3), 1u);
  EXPECT_EQ(insert_position(std::nullopt, 3), 3u);
}

// The page's title comes first, then its address. Of the application's own pages, settings and
// newtab have fixed names, while source falls back to the browser's name, which then appears
// twice. A private window's title is the same whatever page is open.
TEST(Titles, Table) {
  Tab page;
  page.url = "https://example.com/";
  page.title = "Example";
  Tab untitled;
  untitled.url = "https://example.com/x";
  Tab settings;
  settings.url = "vbapp://localhost/browser/settings.html";
  Tab newtab;
  newtab.url = "vbapp://localhost/browser/newtab.html";
  Tab source;
  source.url = "vbapp://localhost/browser/source.html?u=x";
  EXPECT_EQ(window_title(false, &page, {}), "Example — Velbora Browser");
  EXPECT_EQ(window_title(false, &untitled, {}), "https://example.com/x — Velbora Browser");
  EXPECT_EQ(window_title(false, &settings, {}), "Settings — Velbora Browser");
  EXPECT_EQ(window_title(false, &newtab, {}), "New Tab — Velbora Browser");
  EXPECT_EQ(window_title(false, &source, {}), "Velbora Browser — Velbora Browser");
  EXPECT_EQ(window_title(false, nullptr, {}), "Velbora Browser");
  EXPECT_EQ(window_title(true, &page, {}), "Velbora Browser — Private");
  EXPECT_EQ(window_title(true, &settings, {}), "Velbora Browser — Private");
  // The settings name is looked up with its ellipsis, as "Settings…", and the ellipses at the end
  // of the translation are removed afterwards. The two in this translation show that more than one
  // is cut.
  auto translated = [](std::string_view s) { return s == "Settings…" ? std::string("सेटिङ……") : std::string(s); };
  EXPECT_EQ(window_title(false, &settings, translated), "सेटिङ — Velbora Browser");
}

// An argument of the wrong type counts as absent instead of being converted: the number 1 is not
// true, and 3 is not a text. Arguments that are not an object at all are read the same way.
TEST(OpArguments, ReadingRules) {
  const json args = {{"id", "btab-1-2"}, {"n", 3}, {"b", true}, {"s", 1}, {"url", 5}};
  EXPECT_EQ(arg_text(args, "id"), "btab-1-2");
  EXPECT_EQ(arg_text(args, "n"), "");
  EXPECT_EQ(arg_optional_text(args, "url"), std::nullopt);
  EXPECT_TRUE(arg_bool(args, "b"));
  EXPECT_FALSE(arg_bool(args, "s"));
  EXPECT_EQ(arg_number(args, "n"), 3.0);
  EXPECT_EQ(arg_text(json::array({1}), "id"), "");
  EXPECT_EQ(arg_to(json{{"to", 2}}), 2u);
  EXPECT_EQ(arg_to(json{{"to", 2.5}}), 0u);
}

// The query is put into the script as a JSON text, so its quotes and backslashes are escaped and
// cannot end the literal early. An empty query still gives a full script, whose first branch
// clears the selection and returns.
TEST(FindScript, QueryIsOneJsonLiteral) {
  const std::string s = find_script("a\"b</script>\\", true);
  EXPECT_TRUE(s.starts_with("(function(q,b){if(!q){window.getSelection().removeAllRanges();return;}"));
  EXPECT_TRUE(s.ends_with("})(\"a\\\"b</script>\\\\\",true)")) << s;
  EXPECT_TRUE(find_script("", false).ends_with("})(\"\",false)"));
}

TEST(Report, NoteIsCutToFiveHundredCharacters) {
  EXPECT_EQ(first_chars("héllo", 2), "hé");
  std::string note;
  for (int i = 0; i < 600; ++i) note += "é";
  // Declared before the browser that uses the folder, so it is destroyed after it.
  vbtest::TempDir dir;
  vb::browser::BrowserEnv env;
  env.dir = dir.str();
  auto b = create_browser(std::move(env));
  const json body = site_report_body(*b, "example.com", note, "7");
  // The limit counts characters, not bytes: "é" takes two bytes in UTF-8, so 500 of them are the
  // first 1000 bytes of the note.
  EXPECT_EQ(body["note"].get<std::string>(), note.substr(0, 1000));
  EXPECT_EQ(body["os"], "linux");
  EXPECT_EQ(body["lists"], "7");
  EXPECT_EQ(body["level"], "standard");
  EXPECT_EQ(body.dump().find("{\"app_version\""), 0u);  // keys sorted
}

TEST(ChromeState, WindowStateAndUnknownWindow) {
  vbtest::TempDir dir;
  vb::browser::BrowserEnv env;
  env.dir = dir.str();
  auto b = create_browser(std::move(env));
  // Asked before any window is stored: an unknown label gives an empty object, not an error.
  EXPECT_EQ(chrome_state_json(*b, "browser-1"), json::object());
  BrowserWindow w;
  w.n = 1;
  Tab t;
  t.id = "btab-1-2";
  t.url = "https://www.example.com/a";
  t.loading = false;
  w.tabs.push_back(t);
  w.active = t.id;
  // The window is stored under the same label that the state is asked for below.
  b->windows.with([&](auto& ws) { ws["browser-1"] = w; });
  b->closed_tabs.with([](auto& c) { c.push_back({"browser-1", "https://x.com/", 0}); });
  b->downloads.with([](auto& d) {
    d.push_back(Download{"1", "u", "p", "n", 1, "progress"});
    d.push_back(Download{"2", "u", "p", "n", 1, "done"});
  });
  const json s = chrome_state_json(*b, "browser-1");
  EXPECT_EQ(s["site"], "example.com");
  EXPECT_EQ(s["level"], "standard");
  EXPECT_EQ(s["active"], "btab-1-2");
  EXPECT_EQ(s["closed"], true);
  // Only the download in "progress" counts, not the one that is "done".
  EXPECT_EQ(s["downloads_active"], 1);
  EXPECT_EQ(s["platform"], "linux");
  EXPECT_EQ(s["bookmarked"], false);
  EXPECT_EQ(s["bar"]["id"], "bar");
  // The whole object is compared, so a field added to or dropped from a tab's state fails here.
  EXPECT_EQ(s["tabs"][0], (json{{"id", "btab-1-2"}, {"url", "https://www.example.com/a"}, {"title", ""},
                                {"loading", false}, {"pinned", false}, {"zoom", 1.0}, {"ads", 0},
                                {"trackers", 0}, {"prompt", nullptr}}));
  EXPECT_EQ(s.dump().find("{\"active\""), 0u);
}

// A host with a port must not be mistaken for a scheme, while mailto goes outside and javascript
// is refused with an empty address. Text that is no address becomes a search with its space
// encoded. chrome.html is the application's own but no page to open, so it leads to the new tab
// page, as empty input does.
TEST(InputResolution, Outcomes) {
  using K = InputOutcome::Kind;
  struct Case {
    const char* input;
    K kind;
    const char* address;
  } cases[] = {
      {"https://example.com/a", K::Load, "https://example.com/a"},
      {"  example.com/a ", K::Load, "https://example.com/a"},
      {"example.com:8080/x", K::Load, "https://example.com:8080/x"},
      {"mailto:a@b.c", K::External, "mailto:a@b.c"},
      {"javascript:alert(1)", K::Refused, ""},
      {"two words", K::Load, "https://velbora.com/search?q=two%20words"},
      {"", K::Load, "vbapp://localhost/browser/newtab.html"},
      {"vbapp://localhost/browser/history.html", K::Load, "vbapp://localhost/browser/history.html"},
      {"vbapp://localhost/browser/chrome.html", K::Load, "vbapp://localhost/browser/newtab.html"},
  };
  for (const auto& c : cases) {
    auto r = resolve_input(c.input, "velbora", "https://velbora.com");
    EXPECT_EQ(r.kind, c.kind) << c.input;
    EXPECT_EQ(r.address, c.address) << c.input;
  }
}

}  // namespace
