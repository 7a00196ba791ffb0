// Application windows under the test desktop against the stand-in service:
// the builder's common settings, pop-ups of the main page, routing the main
// window, downloads into the Downloads folder and device permissions.
#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "main/app_windows.h"
#include "main/shared.h"
#include "platform/dirs.h"
#include "support/notifications.h"
#include "support/stand_in.h"

namespace {

using namespace vbtest;
using vb::test::StandIn;

// Stands in for the service's application. It keeps the detail of each routing event in __nav, and
// while __cancel is true it prevents the event's default, which tells the sender that the page
// took the route. Setting __cancel to false makes it a page that ignores routing.
constexpr const char* kPage = R"(<!doctype html><html><head><title>service</title></head><body><p>page</p>
<script>
  window.__nav = [];
  window.__cancel = true;
  window.addEventListener('velbora:navigate', function (e) {
    window.__nav.push(e.detail);
    if (window.__cancel) e.preventDefault();
  });
</script></body></html>)";

// A file that cannot be opened reads as an empty string, so pump_until can poll for a file that
// has not been written yet.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AppWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stand_in_.clear());
    // A prefix route on "/" answers any path with kPage. Tests that need another answer add a
    // route for their exact path on top of it.
    ASSERT_TRUE(stand_in_.set_route({{"path", "/"}, {"prefix", true}, {"status", 200},
                                     {"headers", {{"content-type", "text/html"}}}, {"body", kPage}}));
    clear_recorded();
  }
  void TearDown() override { destroy_all_windows(); }

  // Waits in two stages: the committed URL shows that the start page has been left, but the page's
  // own script may not have run by then, so page_ready follows.
  void open_main() {
    ASSERT_TRUE(vb::create_main_window(app(), "/next/home", true));
    ASSERT_TRUE(wait_for_url("main", StandIn::url("/next/home")));
    ASSERT_TRUE(page_ready("main"));
  }
  // Looks for __nav as well as the ready state, since it exists only after kPage's script ran;
  // another document that is complete does not pass. An evaluation that fails, for instance during
  // a navigation, counts as not ready and is tried again.
  bool page_ready(const std::string& view) {
    return pump_until([&] {
      auto r = run_js(view, "return document.readyState === 'complete' && !!window.__nav;");
      return r && r->is_boolean() && r->get<bool>();
    });
  }
  // A failed script is reported with its text and yields a null value, so the comparison in the
  // calling test fails as well instead of reading an empty result.
  json js(const std::string& view, const std::string& body) {
    auto r = run_js(view, body);
    EXPECT_TRUE(r) << r.error() << " in " << body;
    return r ? *r : json();
  }
  // Sorted, so that tests can compare against a fixed list whatever order the application keeps
  // its windows in.
  std::vector<std::string> labels() {
    auto l = app().window_labels();
    std::sort(l.begin(), l.end());
    return l;
  }

  StandIn stand_in_;
};

TEST_F(AppWindows, BuilderSettingsAndBridgeText) {
  EXPECT_EQ(vb::user_agent("1.4.3"),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15 "
            "Velbra-Desktop/1.4.3");
  struct Kind {
    const char* label;
    const char* kind;
  } kinds[] = {{"main", "main"}, {"quick", "quick"}, {"viewer-12", "viewer"}, {"doc-ab12", "doc"},
               {"enginepack", "enginepack"}, {"viewer", "viewer"}};
  // The kind is the label up to the dash: "viewer-12" gives "viewer". A label without a dash is
  // its own kind.
  for (const auto& k : kinds) EXPECT_EQ(vb::window_kind(k.label), k.kind) << k.label;
  // A placeholder left in the text would reach the page as a literal string, so all four must be
  // replaced, and the window's kind must appear as a script constant.
  const std::string text = vb::bridge_script("doc");
  for (const char* placeholder : {"__VERSION__", "__PLATFORM__", "__WINDOW__", "__SERVICE_HOST__"})
    EXPECT_EQ(text.find(placeholder), std::string::npos) << placeholder;
  EXPECT_NE(text.find("var WINDOW = 'doc';"), std::string::npos);

  open_main();
  // The same settings as seen from inside a loaded page: the agent string, the window kind set by
  // the bridge, and the title that proves kPage is the document.
  EXPECT_EQ(js("main", "return [navigator.userAgent, window.__VELBORA_DESKTOP__.window, document.title];"),
            json::array({vb::user_agent("1.4.3"), "main", "service"}));
  WebKitWebView* view = app().web_view("main");
  ASSERT_NE(view, nullptr);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // Turned on once the first page has loaded.
  EXPECT_TRUE(pump_until([&] { return webkit_web_context_get_spell_checking_enabled(context) != FALSE; }));
  const gchar* const* langs = webkit_web_context_get_spell_checking_languages(context);
  // Only the dictionaries installed here are kept by the engine.
  if (langs && langs[0]) EXPECT_TRUE(std::string(langs[0]) == "en_US" || std::string(langs[0]) == "ne_NP");
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
}

// Follows pop-up requests through their possible ends: an event to the page, a viewer window, a
// load in the main window, or nothing at all.
TEST_F(AppWindows, PopupsOfTheMainPage) {
  open_main();
  // The counter lives in the application's shared state and may have been advanced by earlier
  // tests. Setting it to 0 makes the next labels predictable: viewer-0, then viewer-1.
  auto& seq = app().state<vb::Shared>().viewer_seq;
  seq = 0;
  // A route of the service's application: no window, the page routes itself.
  js("main", "window.open('/next/mail'); window.open('data:text/html,hi'); window.open('file:///etc/hostname');"
             " return true;");
  // Three pop-ups were asked for but one event arrives. The data and file URLs lead to no route
  // and, as the labels show, to no window.
  ASSERT_TRUE(pump_until([&] { return js("main", "return window.__nav.length;") == 1; }, 30));
  EXPECT_EQ(js("main", "return window.__nav;"), json::array({"/next/mail"}));
  EXPECT_EQ(labels(), std::vector<std::string>{"main"});

  // The API under /next and pages outside /next open viewer windows.
  js("main", "window.open('/next/api/x'); return true;");
  ASSERT_TRUE(pump_until([&] { return app().has_window("viewer-0"); }, 30));
  ASSERT_TRUE(wait_for_url("viewer-0", StandIn::url("/next/api/x")));
  js("main", "window.open('https://www.velbora.com/help/page'); return true;");
  ASSERT_TRUE(pump_until([&] { return app().has_window("viewer-1"); }, 30));
  EXPECT_EQ(labels(), (std::vector<std::string>{"main", "viewer-0", "viewer-1"}));
  EXPECT_EQ(js("viewer-0", "return window.__VELBORA_DESKTOP__.window;"), "viewer");

  // The counter comes round: the new viewer-0 replaces the open one.
  seq = 1000;
  // Labels use the counter modulo 1000, so 1000 gives viewer-0 again while a window of that name
  // is still open. The list of labels stays the same, and only the URL shows that the window is a
  // new one.
  vb::open_viewer_window(app(), StandIn::url("/other"));
  ASSERT_TRUE(wait_for_url("viewer-0", StandIn::url("/other")));
  EXPECT_EQ(labels(), (std::vector<std::string>{"main", "viewer-0", "viewer-1"}));

  // A viewer may show only what a secondary window may load, and opens nothing.
  js("viewer-0", "window.open('/next/api/y'); location.assign('https://example.org/'); return true;");
  // Nothing is expected to happen, so there is no condition to wait for; pending work is run off
  // before the labels are compared.
  drain();
  EXPECT_EQ(labels(), (std::vector<std::string>{"main", "viewer-0", "viewer-1"}));

  // A path resolve_link refuses is loaded as it stands in the main window.
  js("main", "window.open('/next/Upper/case'); return true;");
  // No routing event is involved here: the main window itself commits the new URL, which replaces
  // the document and its __nav list.
  ASSERT_TRUE(wait_for_url("main", StandIn::url("/next/Upper/case")));
}

TEST_F(AppWindows, ShortLinksAndRoutingTheMainWindow) {
  open_main();
  // A top-level short link is refused and becomes its number route.
  js("main", "location.assign('/n/9771234567'); return true;");
  // The script can still read __nav from the old document because the short link's load was
  // refused. The number is carried over unchanged behind /next/n/.
  ASSERT_TRUE(pump_until([&] { return js("main", "return window.__nav.length;") == 1; }, 30));
  EXPECT_EQ(js("main", "return window.__nav;"), json::array({"/next/n/9771234567"}));
  // The event alone would not show that the load was stopped; the unchanged URL does.
  EXPECT_EQ(app().view_url("main"), StandIn::url("/next/home"));

  // On the service, routing goes through the event; nobody taking it loads the page.
  vb::navigate_main_window(app(), "/next/notes?new=1");
  // The count is 2 because the short link's entry is still in the list: the document has not been
  // reloaded since.
  ASSERT_TRUE(pump_until([&] { return js("main", "return window.__nav.length;") == 2; }, 30));
  EXPECT_EQ(app().view_url("main"), StandIn::url("/next/home"));
  // From here the page lets the event pass without preventing its default, so the next route has
  // to end in a real load.
  js("main", "window.__cancel = false; return true;");
  vb::navigate_main_window(app(), "/next/today");
  ASSERT_TRUE(wait_for_url("main", StandIn::url("/next/today")));
}

TEST_F(AppWindows, NavigatingFromTheStartPageLoadsTheServiceDirectly) {
  // The probe hangs, so the start page stays: the route is loaded, not sent
  // as an event to a page that cannot hear it.
  ASSERT_TRUE(stand_in_.set_route({{"path", "/desktop/latest.json"}, {"action", "hang"}}));
  // open_main cannot be used here, as it waits for the service's URL, which does not come while
  // the probe hangs.
  ASSERT_TRUE(vb::create_main_window(app(), "/next/home", true));
  // The start page must be committed before the route is sent, or the test would not exercise
  // navigation away from it.
  ASSERT_TRUE(wait_for_url("main", "vbapp://localhost/index.html"));
  vb::navigate_main_window(app(), "/next/chat");
  ASSERT_TRUE(wait_for_url("main", StandIn::url("/next/chat")));
}

TEST_F(AppWindows, DownloadsLandUnderFreeNames) {
  auto downloads = vb::dirs::downloads();
  ASSERT_TRUE(downloads);
  // The folder does not exist yet: the first download makes it.
  for (const char* n : {"name.ext", "name (1).ext", "made.txt"}) g_remove((*downloads + "/" + n).c_str());
  // g_rmdir removes only an empty directory, hence the files that an earlier run may have left are
  // deleted first. The assertion below confirms that the folder is really gone.
  g_rmdir(downloads->c_str());
  ASSERT_FALSE(g_file_test(downloads->c_str(), G_FILE_TEST_EXISTS));
  // The link's download attribute is empty, so the file name comes from the content-disposition
  // header.
  ASSERT_TRUE(stand_in_.set_route({{"path", "/files/attachment"}, {"status", 200},
                                   {"headers", {{"content-type", "application/octet-stream"},
                                                {"content-disposition", "attachment; filename=\"name.ext\""}}},
                                   {"body", "attachment bytes"}}));
  open_main();
  const std::string fetch_it = "var a = document.createElement('a'); a.href = '/files/attachment'; a.download = '';"
                               "document.body.appendChild(a); a.click(); return true;";
  const std::string first = *downloads + "/name.ext";
  const std::string second = *downloads + "/name (1).ext";
  js("main", fetch_it);
  // Waits for the full content and not just for the file, because name.ext must be in place before
  // the second click for the number to be needed.
  ASSERT_TRUE(pump_until([&] { return slurp(first) == "attachment bytes"; }, 30));
  js("main", fetch_it);
  ASSERT_TRUE(pump_until([&] { return slurp(second) == "attachment bytes"; }, 30));
  // The second download must not have touched the first file.
  EXPECT_EQ(slurp(first), "attachment bytes");

  // A blob the service's page made is saved too.
  js("main", "var a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['made here']));"
             "a.download = 'made.txt'; document.body.appendChild(a); a.click(); return true;");
  // This download has no server response and no header; its name comes from the link's download
  // attribute.
  ASSERT_TRUE(pump_until([&] { return slurp(*downloads + "/made.txt") == "made here"; }, 30));

  // Each end is told on the desktop.
  for (const char* body : {"name.ext saved to Downloads", "name (1).ext saved to Downloads", "made.txt saved to Downloads"}) {
    // Notices are matched by body, so the test does not depend on the order in which they were
    // shown.
    auto shown = vb::test::wait_for_notification([&](const json& n) { return n["body"] == body; });
    ASSERT_TRUE(shown) << body;
    EXPECT_EQ((*shown)["summary"], "Download complete");
  }
  // A transfer that breaks off is reported as failed.
  ASSERT_TRUE(stand_in_.set_route({{"path", "/files/broken"}, {"status", 200},
                                   {"headers", {{"content-type", "application/octet-stream"},
                                                {"content-disposition", "attachment; filename=\"broken.bin\""}}},
                                   {"body", std::string(200000, 'x')}, {"truncate_after", 10}}));
  js("main", "var a = document.createElement('a'); a.href = '/files/broken'; a.download = '';"
             "document.body.appendChild(a); a.click(); return true;");
  auto failed = vb::test::wait_for_notification(
      [](const json& n) { return n["summary"] == "Download failed"; }, std::chrono::seconds(30));
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["body"], "The file could not be saved.");
}

// Asks for the devices from inside the page and reports whether a stream was given. The mock
// devices make the result independent of the machine's hardware. The tracks are stopped at once so
// that no capture is left running for the next call. Any error name the page returns counts as not
// granted.
bool media_granted(const std::string& view, const std::string& constraints) {
  // These settings belong to one view, so they are set here for the view in question before its
  // page asks.
  WebKitSettings* settings = webkit_web_view_get_settings(app().web_view(view));
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  auto r = run_js(view, "try { var s = await navigator.mediaDevices.getUserMedia(" + constraints + ");"
                        " s.getTracks().forEach(function (t) { t.stop(); }); return 'granted'; }"
                        " catch (e) { return e.name; }");
  EXPECT_TRUE(r) << r.error();
  return r && *r == "granted";
}

TEST_F(AppWindows, CameraForTheServicePageOnly) {
  open_main();
  EXPECT_TRUE(media_granted("main", "{video: true}"));
  EXPECT_TRUE(media_granted("main", "{audio: true, video: true}"));
  // A viewer on the service's office host is not the application's origin.
  vb::open_viewer_window(app(), "https://office.velbora.com/browser/doc");
  // The counter already points past the window just opened, hence the minus one: a counter of 8
  // means viewer-7. It is computed because this test does not reset the counter.
  const std::string viewer = "viewer-" + std::to_string((app().state<vb::Shared>().viewer_seq - 1) % 1000);
  ASSERT_TRUE(wait_for_url(viewer, "https://office.velbora.com/browser/doc"));
  ASSERT_TRUE(page_ready(viewer));
  EXPECT_FALSE(media_granted(viewer, "{video: true}"));
  EXPECT_FALSE(media_granted(viewer, "{audio: true}"));
}

// A desktop handler of the test's own records what the desktop was asked to open.
std::string install_recording_opener() {
  const std::string data = g_get_user_data_dir();
  const std::string config = g_get_user_config_dir();
  const std::string record = data + "/opened.txt";
  g_mkdir_with_parents((data + "/applications").c_str(), 0700);
  g_mkdir_with_parents(config.c_str(), 0700);
  const std::string script = data + "/record-open.sh";
  // The stream is closed at the end of the statement, so the script is complete before it is made
  // executable. It appends one line per call, so several opened links can be told apart.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
  g_chmod(script.c_str(), 0700);
  // The handler also claims file and javascript links. If one of them were passed on, it would
  // show up in the record instead of failing unnoticed for want of a handler.
  std::ofstream(data + "/applications/vbtest-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script << " %u\n"
      << "MimeType=x-scheme-handler/mailto;x-scheme-handler/https;x-scheme-handler/tel;"
         "x-scheme-handler/file;x-scheme-handler/javascript;\n";
  // Makes the recorder the default for these schemes, so that no other installed application is
  // chosen.
  std::ofstream(config + "/mimeapps.list")
      << "[Default Applications]\n"
      << "x-scheme-handler/mailto=vbtest-opener.desktop\nx-scheme-handler/https=vbtest-opener.desktop\n"
      << "x-scheme-handler/tel=vbtest-opener.desktop\nx-scheme-handler/file=vbtest-opener.desktop\n"
      << "x-scheme-handler/javascript=vbtest-opener.desktop\n";
  return record;
}

TEST_F(AppWindows, OutsideLinksGoToTheDesktopOpener) {
  // Installed before the window opens, so the handler is in place when the first link is handed
  // over.
  const std::string record = install_recording_opener();
  open_main();
  js("main", "window.open('mailto:a@example.org'); window.open('https://example.org/x'); return true;");
  ASSERT_TRUE(pump_until(
      [&] {
        const std::string r = slurp(record);
        // The newline is part of the search, so the whole URL must have arrived, without anything
        // added to its end.
        return r.find("mailto:a@example.org\n") != std::string::npos &&
               r.find("https://example.org/x\n") != std::string::npos;
      },
      30))
      << slurp(record);
  EXPECT_EQ(labels(), std::vector<std::string>{"main"});
  // Only the four schemes reach the desktop.
  vb::open_external_url("file:///etc/hostname");
  vb::open_external_url("javascript:alert(1)");
  vb::open_external_url("tel:+9771234");
  // This call comes after the two refused ones, so its arrival gives a point at which to look for
  // them in the record.
  ASSERT_TRUE(pump_until([&] { return slurp(record).find("tel:+9771234") != std::string::npos; }, 30));
  EXPECT_EQ(slurp(record).find("file:"), std::string::npos);
  EXPECT_EQ(slurp(record).find("javascript:"), std::string::npos);
}

}  // namespace
