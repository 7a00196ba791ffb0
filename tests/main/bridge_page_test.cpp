// The desktop bridge inside real service pages of the stand-in: link
// hand-off, the notification replacement, the mail badge poll, the
// open-windows list, routing and the LumoNumber answer.
#include <algorithm>

#include "app_fixture.h"
#include "main/app_windows.h"
#include "platform/threads.h"
#include "support/stand_in.h"

namespace {

using namespace vbtest;
using vb::test::StandIn;

// Holds one link for each case of the bridge's click rule. The listeners sit on window in the
// bubbling phase, so __seen lists only the events that the bridge let through, and they prevent
// the default so that no link really navigates. Routing events are always taken, so a route never
// turns into a page load here.
constexpr const char* kPage = R"(<!doctype html><html><head><title>service</title></head><body>
<a id="ext" href="https://example.org/x">x</a>
<a id="mailhost" href="https://mail.velbora.com/y"><span id="inner">m</span></a>
<a id="own" href="/next/notes">n</a>
<a id="www" href="https://www.velbora.com/next/today">w</a>
<a id="dl" download href="https://example.org/f">d</a>
<a id="mailto" href="mailto:a@example.org">mt</a>
<script>
  window.__seen = [];
  window.__nav = [];
  window.addEventListener('click', function (e) { window.__seen.push(e.target.id); e.preventDefault(); });
  window.addEventListener('auxclick', function (e) { window.__seen.push('aux:' + e.target.id); e.preventDefault(); });
  window.addEventListener('velbora:navigate', function (e) { window.__nav.push(e.detail); e.preventDefault(); });
</script></body></html>)";

// Runs before the bridge, so the test can reach the closed shadow root the
// bridge makes (page code cannot).
constexpr const char* kShadowSpy =
    "(function(){var a=Element.prototype.attachShadow;window.__roots=[];"
    "Element.prototype.attachShadow=function(o){var r=a.call(this,o);window.__roots.push(r);return r;};})();";

// Builds windows directly from the application's window builder, without the start page, so that
// any label can be tested on any path under /next/.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stand_in_.clear());
    ASSERT_TRUE(stand_in_.set_route({{"path", "/next/"}, {"prefix", true}, {"status", 200},
                                     {"headers", {{"content-type", "text/html"}}}, {"body", kPage}}));
    clear_recorded();
  }
  void TearDown() override { destroy_all_windows(); }

  // A window of the given label on a page of the stand-in, with the bridge.
  void open(const std::string& label, const std::string& path) {
    // The label decides which parts of the bridge the page gets: the tests below find different
    // globals in "main", "viewer-5" and "quick".
    auto b = vb::build_app_window(app(), label, StandIn::url(path));
    b.window.title = label;
    // The spy must come first in the list: it has to replace attachShadow before the bridge calls
    // it, or the closed root would be lost to the test.
    b.view.init_scripts.insert(b.view.init_scripts.begin(), {kShadowSpy, vb::platform::ScriptFrames::TopOnly});
    ASSERT_TRUE(b.build(app()));
    ASSERT_TRUE(wait_for_url(label, StandIn::url(path)));
    // The URL is committed before the page's script runs, so __seen is the sign that the listeners
    // are installed and clicks can be sent.
    ASSERT_TRUE(pump_until([&] {
      auto r = run_js(label, "return document.readyState === 'complete' && !!window.__seen;");
      return r && r->is_boolean() && r->get<bool>();
    }));
  }

  // Adds a test failure with the script's text when the evaluation fails, and returns null so that
  // the caller's comparison does not pass by accident.
  json js(const std::string& view, const std::string& body) {
    auto r = run_js(view, body);
    EXPECT_TRUE(r) << r.error() << " in " << body;
    return r ? *r : json();
  }

  StandIn stand_in_;
};

// Checks the value first, then that page code cannot change it: assignment leaves the object in
// place, the property is neither writable nor configurable, and the value and its feature list are
// frozen. It is also not enumerable, so Object.keys does not find it (-1). Notification is the
// exception and stays writable and configurable.
TEST_F(Bridge, DesktopGlobalIsFixedAndHidden) {
  open("main", "/next/home");
  EXPECT_EQ(js("main", "return window.__VELBORA_DESKTOP__;"),
            json::parse(R"J({"version":"1.4.3","platform":"linux","window":"main","features":["notify-click",
              "mail-badge","mailto","print","quick-expense","lumonumber","downloads","doc-windows","browser"]})J"));
  EXPECT_EQ(js("main", R"(
    var d = Object.getOwnPropertyDescriptor(window, '__VELBORA_DESKTOP__');
    window.__VELBORA_DESKTOP__ = 1;
    var globals = ['__VELBORA_NOTIFY__', '__VELBORA_WINDOWS__', '__VELBORA_BRIDGE__'].map(function (g) {
      var p = Object.getOwnPropertyDescriptor(window, g);
      return !p.writable && !p.configurable && Object.isFrozen(p.value);
    });
    var n = Object.getOwnPropertyDescriptor(window, 'Notification');
    return [d.writable, d.configurable, d.enumerable, Object.keys(window).indexOf('__VELBORA_DESKTOP__'),
            Object.isFrozen(d.value), Object.isFrozen(d.value.features), typeof window.__VELBORA_DESKTOP__,
            globals, n.writable && n.configurable];)"),
            json::parse(R"J([false,false,false,-1,true,true,"object",[true,true,true],true])J"));
  // Top frame only: an embedded frame of the same origin has no bridge.
  EXPECT_EQ(js("main", R"(
    var f = document.createElement('iframe');
    f.src = '/next/frame';
    document.body.appendChild(f);
    await new Promise(function (r) { f.onload = r; });
    return [typeof f.contentWindow.__VELBORA_DESKTOP__, typeof f.contentWindow.__seen];)"),
            json::parse(R"J(["undefined","object"])J"));
}

TEST_F(Bridge, LinksOfOtherSitesGoToTheDesktop) {
  open("main", "/next/home");
  // dispatchEvent returns false when a listener prevented the default. The viewer part of the test
  // returns this value from its script.
  const std::string click = R"(
    function click(id, type, button) {
      var e = document.getElementById(id);
      return e.dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: true, button: button}));
    })";
  // Eight events are sent. Four should leave the page: the foreign link, the span inside the mail
  // host's link, the mailto link, and the middle click on the foreign link. Four should stay: the
  // service's own link, its www host, the download link, and the click with button 2.
  js("main", click + R"(
    click('ext', 'click', 0); click('inner', 'click', 0); click('own', 'click', 0); click('www', 'click', 0);
    click('dl', 'click', 0); click('mailto', 'click', 0); click('ext', 'click', 2); click('ext', 'auxclick', 1);
    return true;)");
  // Commands are delivered asynchronously, so the four calls are awaited here; the comparison of
  // the URLs below also rules out a fifth.
  ASSERT_TRUE(pump_until([] { return recorded("open_external").size() >= 4; }, 30));
  // Links that stayed in the page reached its own listeners; the others did not.
  EXPECT_EQ(js("main", "return window.__seen;"), json::parse(R"J(["own","www","dl","ext"])J"));
  // The second URL shows that a click on the inner span is resolved to the link around it,
  // although the span itself has no address.
  std::vector<std::string> urls;
  for (auto& r : recorded("open_external")) urls.push_back(r.args["url"]);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://example.org/x", "https://mail.velbora.com/y",
                                            "mailto:a@example.org", "https://example.org/x"}));
  // A viewer window has the same click rule but may not call the command.
  clear_recorded();
  open("viewer-5", "/next/api/page");
  js("viewer-5", click + "return click('ext', 'click', 0);");
  // The empty list means that the click was taken from the page even though the viewer may not
  // hand it on. The notification helper is missing in this kind of window.
  EXPECT_EQ(js("viewer-5", "return [window.__seen, typeof window.__VELBORA_NOTIFY__, window.__VELBORA_DESKTOP__.window];"),
            json::parse(R"J([[], "undefined", "viewer"])J"));
  // Gives a call that should not exist the chance to arrive before its absence is checked.
  drain();
  EXPECT_TRUE(recorded("open_external").empty());
}

// Covers the replacement class from both sides: what the page sees (permission, events, defaults)
// and what is sent to the desktop. Clicks then come back by id: a live notification with a handler
// gets the click, otherwise the fallback route is used if it is one of the application's. Closing
// twice fires onclose once and removes the notification from the live list.
TEST_F(Bridge, NotificationsReachTheDesktopAndClicksFindTheirPage) {
  open("main", "/next/home");
  // Calling the class without "new" must throw a TypeError as the standard one does, and the
  // permission answer must reach both the promise and the older callback form.
  EXPECT_EQ(js("main", R"(
    var thrown = null;
    try { Notification('x'); } catch (e) { thrown = (e instanceof TypeError) + ':' + e.message; }
    var answer = await Notification.requestPermission(function (p) { window.__cb = p; });
    return [thrown, Notification.permission, Notification.maxActions, answer, window.__cb];)"),
            json::parse(R"J(["true:Failed to construct 'Notification'","granted",0,"granted","granted"])J"));

  // Creates 1 + 1 + 199 = 201 notifications. The first is awaited until shown; the second has
  // overlong texts and its handler added with addEventListener, so both ways of attaching one are
  // used. The remaining 199 have no handler, which matters for the clicks below.
  EXPECT_EQ(js("main", R"(
    window.__clicks = [];
    var first = new Notification('First', {body: 'b'});
    first.onclick = function () { window.__clicks.push('first'); };
    var shown = await new Promise(function (r) { first.onshow = function () { r('shown'); }; });
    var long = new Notification('T'.repeat(300), {body: 'B'.repeat(700), tag: 'G'.repeat(250)});
    long.addEventListener('click', function () { window.__clicks.push('long'); });
    for (var i = 0; i < 199; i++) new Notification('n' + i);
    return [shown, first.title, first.tag, first.data, first.icon, first.silent];)"),
            json::parse(R"J(["shown","First","",null,"",false])J"));
  ASSERT_TRUE(pump_until([] { return recorded("notify_native").size() == 201; }, 30));
  auto sent = recorded("notify_native");
  // Command bodies may run on workers and be recorded out of order, so the calls are sorted by id
  // before they are read by position.
  std::sort(sent.begin(), sent.end(), [](auto& a, auto& b) { return a.args["id"] < b.args["id"]; });
  // The page reads an absent tag as an empty string, but the desktop is sent null.
  EXPECT_EQ(sent[0].args, json::parse(R"J({"id":1,"title":"First","body":"b","tag":null})J"));
  // Long texts are cut before they are sent: 300 characters of title become 200, 700 of body
  // become 600, and 250 of tag become 200.
  EXPECT_EQ(sent[1].args["title"].get<std::string>(), std::string(200, 'T'));
  EXPECT_EQ(sent[1].args["body"].get<std::string>(), std::string(600, 'B'));
  EXPECT_EQ(sent[1].args["tag"].get<std::string>(), std::string(200, 'G'));
  // Ids start at 1 and have no gaps. For the clicks that follow, 1 has been pushed out, 2 is live
  // with a handler, 3 is live without one, and 998 and 999 were not given out. So 1 and 3 lead to
  // their routes, 2 reaches its handler, and the last two do nothing, as their fallbacks are no
  // route of the application.
  EXPECT_EQ(sent[200].args["id"], 201);

  // The 201st notification pushed the first out: its click falls back to the
  // route; a live one with a handler takes the click itself.
  EXPECT_EQ(js("main", R"(
    __VELBORA_NOTIFY__.clicked(1, '/next/mail');
    __VELBORA_NOTIFY__.clicked(2, '/next/chat');
    __VELBORA_NOTIFY__.clicked(3, '/next/notes');
    __VELBORA_NOTIFY__.clicked(999, null);
    __VELBORA_NOTIFY__.clicked(998, 'https://example.org/');
    return [window.__clicks, window.__nav];)"),
            json::parse(R"J([["long"],["/next/mail","/next/notes"]])J"));

  // A closed notification leaves the live list: its click uses the fallback.
  EXPECT_EQ(js("main", R"(
    window.__nav = [];
    var n = new Notification('closing');
    var closed = 0;
    n.onclose = function () { closed++; };
    n.close();
    n.close();
    __VELBORA_NOTIFY__.clicked(n._vbId, '/next/chat');
    var kept = n.dispatchEvent({type: 'custom', defaultPrevented: false});
    return [closed, window.__nav, kept];)"),
            json::parse(R"J([1,["/next/chat"],true])J"));
}

// Walks through the poll's states in one page: first count, rise, server error, refusal. Each step
// is triggered only after the effect of the one before has been seen, so that the queued answers
// meet the intended polls.
TEST_F(Bridge, MailPollCountsNotifiesAndStopsOnRefusal) {
  // The answers are used up in order, one per poll: 3 unread, 5 unread, a 500, a 401, and a 9 that
  // must not be asked for. The second lists another mailbox before the inbox, so the count has to
  // be picked by role and not by position or sum.
  ASSERT_TRUE(stand_in_.set_route(
      {{"path", "/next/api/v1/mail/mailboxes"},
       {"responses", json::array({
                         {{"status", 200}, {"body", {{"mailboxes", json::array({{{"role", "inbox"}, {"unread_threads", 3}}})}}}},
                         {{"status", 200}, {"body", {{"mailboxes", json::array({{{"role", "sent"}, {"unread_threads", 1}},
                                                                                  {{"role", "inbox"}, {"unread_threads", 5}}})}}}},
                         {{"status", 500}, {"body", "busy"}},
                         {{"status", 401}, {"body", "no"}},
                         {{"status", 200}, {"body", {{"mailboxes", json::array({{{"role", "inbox"}, {"unread_threads", 9}}})}}}},
                     })}}));
  // Taken before the window opens, so that the log read from here holds all polls of this page and
  // nothing from before.
  const long since = stand_in_.last_seq();
  open("main", "/next/home");
  // The first poll comes by itself a few seconds after the page starts; it
  // sets the badge and never notifies.
  ASSERT_TRUE(pump_until([] { return !recorded("set_badge_part").empty(); }, 30));
  EXPECT_EQ(recorded("set_badge_part")[0].args, json::parse(R"J({"source":"mail","count":3})J"));
  auto first =
      stand_in_.wait_for_request([](const json& e) { return e["path"] == "/next/api/v1/mail/mailboxes"; },
                                 std::chrono::seconds(30), since);
  ASSERT_TRUE(first);
  // The request asks for JSON explicitly.
  EXPECT_EQ((*first)["headers"]["accept"], "application/json");

  // The user is elsewhere: the rise of two threads gives one plural notice.
  const std::string poll_now = "document.dispatchEvent(new Event('visibilitychange')); return document.visibilityState;";
  // The page is visible in the test, so hasFocus is what makes the user appear to be elsewhere. It
  // is replaced before the next poll is triggered.
  js("main", "document.hasFocus = function () { return false; }; return true;");
  // A visibilitychange event makes the bridge poll at once instead of waiting for its timer. The
  // returned state confirms that the page counts as visible.
  EXPECT_EQ(js("main", poll_now), "visible");
  // The count went from 3 to 5, and the notice reports the difference, 2, while the badge gets the
  // new total.
  ASSERT_TRUE(pump_until(
      [] { return recorded("set_badge_part").size() == 2 && recorded("notify_native").size() == 1; }, 30));
  EXPECT_EQ(recorded("set_badge_part")[1].args["count"], 5);
  auto notice = recorded("notify_native")[0].args;
  EXPECT_EQ(notice["title"], "2 new emails");
  EXPECT_EQ(notice["body"], "Open Mail to read them.");
  // The fixed tag marks the notice as coming from the mail poll.
  EXPECT_EQ(notice["tag"], "mail-poll");

  // A server error changes nothing; 401 clears the badge and ends polling.
  auto count_polls = [&] {
    // Counts on the server's side, because a poll that changes nothing leaves no recorded command.
    // A log that cannot be read counts as 0.
    auto log = stand_in_.log(since);
    int n = 0;
    if (log)
      for (auto& e : *log)
        if (e["path"] == "/next/api/v1/mail/mailboxes") ++n;
    return n;
  };
  js("main", poll_now);
  // The 500 leaves no trace in the page, so the server's log is the only place to see that this
  // poll took place before the next is triggered.
  ASSERT_TRUE(pump_until([&] { return count_polls() == 3; }, 30));
  js("main", poll_now);
  // The fourth poll gets the 401, and the third badge call sets the count back to 0.
  ASSERT_TRUE(pump_until([] { return recorded("set_badge_part").size() == 3; }, 30));
  EXPECT_EQ(recorded("set_badge_part")[2].args, json::parse(R"J({"source":"mail","count":0})J"));
  js("main", poll_now);
  // A request made after the ignored trigger arrives; no poll came before it.
  js("main", "await fetch('/next/marker'); return true;");
  ASSERT_TRUE(stand_in_.wait_for_request([](const json& e) { return e["path"] == "/next/marker"; },
                                         std::chrono::seconds(30), since));
  // The four polls got 200, 200, 500 and 401. A fifth would have received the answer with 9
  // unread.
  EXPECT_EQ(count_polls(), 4);
  // Still the one notice from the rise: neither the error nor the refusal told the user anything.
  EXPECT_EQ(recorded("notify_native").size(), 1u);
}

// Drives the list of open windows by its button, its keys and its script interface. The root is
// closed, so host.shadowRoot is null and the test goes through the one the spy kept in __roots.
TEST_F(Bridge, OpenWindowsListShowsTextAndFocusesTheChosenRow) {
  open("main", "/next/home");
  // The bridge asks for the list by itself after the page loads; the test does not trigger it.
  ASSERT_TRUE(pump_until([] { return !recorded("windows_list").empty(); }, 30));
  // The host element becomes visible only after the answer has been handled, which may be later
  // than the recorded call.
  ASSERT_TRUE(pump_until(
      [&] {
        auto r = run_js(
            "main",
            "var h = document.getElementById('vb-open-windows'); return !!h && h.style.display === 'block';");
        return r && r->get<bool>();
      },
      30));
  // Rows are built when the panel opens, hence 0 before the toggle and 2 after. One title contains
  // markup and must appear literally: the root holds no b element, and the same text is in the
  // row's tooltip.
  EXPECT_EQ(js("main", R"(
    var host = document.getElementById('vb-open-windows');
    var root = window.__roots[0];
    var pill = root.querySelector('.pill');
    var cs = getComputedStyle(host);
    var before = root.querySelectorAll('.row').length;
    var pillBg = getComputedStyle(pill).backgroundColor, pillHeight = getComputedStyle(pill).height;
    __VELBORA_WINDOWS__.toggle();
    var rows = Array.from(root.querySelectorAll('.row'));
    return [host.shadowRoot, host.parentNode === document.body, cs.position, cs.bottom, cs.left, cs.zIndex,
            pill.getAttribute('aria-label'), pill.textContent, pillBg, pillHeight, getComputedStyle(root.querySelector('.badge')).backgroundColor,
            before, root.querySelector('.head').textContent, rows.map(function (r) { return r.textContent; }),
            root.querySelectorAll('b').length, rows[0].querySelector('.title').title,
            getComputedStyle(root.querySelector('.panel')).width];)"),
            json::parse(R"J([null,true,"fixed","12px","12px","2147483000","Open windows: 2","Windows2",
              "rgb(255, 255, 255)","32px","rgb(31, 122, 77)",0,"Open windows",["<b>Plan</b>.docx","NewsMinimised"],0,
              "<b>Plan</b>.docx","300px"])J"));

  // Escape and a press outside close the panel; a row click closes it and
  // asks for that window.
  EXPECT_EQ(js("main", R"(
    var root = window.__roots[0];
    document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
    var afterEscape = root.querySelectorAll('.row').length;
    __VELBORA_WINDOWS__.toggle(true);
    document.body.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));
    var afterOutside = root.querySelectorAll('.row').length;
    __VELBORA_WINDOWS__.toggle(true);
    __VELBORA_WINDOWS__.toggle(true);
    var stillOpen = root.querySelectorAll('.row').length;
    root.querySelectorAll('.row')[1].click();
    return [afterEscape, afterOutside, stillOpen, root.querySelectorAll('.row').length];)"),
            json::parse("[0,0,2,0]"));
  // Only a call without an argument flips; any argument opens when truthy
  // and closes otherwise, whatever the panel showed before.
  EXPECT_EQ(js("main", R"(
    var root = window.__roots[0], seen = [];
    [1, 1, 0, 'yes', undefined, null, '', {}].forEach(function (arg) {
      __VELBORA_WINDOWS__.toggle(arg);
      seen.push(root.querySelectorAll('.row').length > 0);
    });
    __VELBORA_WINDOWS__.toggle();
    seen.push(root.querySelectorAll('.row').length > 0);
    __VELBORA_WINDOWS__.toggle(false);
    return seen;)"),
            json::parse("[true,true,false,true,false,false,false,true,false]"));
  // The clicked row was the second one, News, and the call carries that window's id. The toggles
  // made since then only open and close the panel.
  ASSERT_TRUE(pump_until([] { return !recorded("windows_focus").empty(); }, 30));
  EXPECT_EQ(recorded("windows_focus")[0].args, json::parse(R"J({"id":"browser-2"})J"));

  // Pushed states: a record without a list is ignored; a count of 0 hides.
  EXPECT_EQ(js("main", R"(
    var host = document.getElementById('vb-open-windows');
    __VELBORA_WINDOWS__.set({count: 0});
    var kept = host.style.display;
    document.documentElement.style.setProperty('--rail-w', '64px');
    __VELBORA_WINDOWS__.set({count: 1, windows: [{id: 'doc-9', kind: 'doc', title: 'x', minimized: false, focused: true}]});
    var left = getComputedStyle(host).left;
    __VELBORA_WINDOWS__.set({count: 0, windows: []});
    return [kept, left, host.style.display];)"),
            json::parse(R"J(["block","76px","none"])J"));
}

// Checks the two entry points the program calls in the main page: sending it to a route and asking
// for the number to show.
TEST_F(Bridge, RoutingAndTheLumoNumber) {
  // Three answers for three requests: with both fields present "display" is preferred, with only
  // "number" that one is used, and a server error gives an empty string.
  const json route = json::parse(R"J({"path": "/next/api/v1/lumonumber/me", "responses": [
      {"status": 200, "body": {"display": "+977 98-1234", "number": "x"}},
      {"status": 200, "body": {"number": "9771234"}},
      {"status": 500, "body": "no"}]})J");
  ASSERT_TRUE(stand_in_.set_route(route));
  open("main", "/next/home");
  // Only a string path under /next becomes an event. The path outside it and the number 5 are
  // dropped without an error.
  EXPECT_EQ(js("main", R"(
    __VELBORA_BRIDGE__.go('/next/notes?new=1');
    __VELBORA_BRIDGE__.go('/elsewhere');
    __VELBORA_BRIDGE__.go(5);
    return window.__nav;)"),
            json::parse(R"J(["/next/notes?new=1"])J"));
  // The next request is made only after the last report has arrived, so that the reports line up
  // with the queued answers.
  for (int i = 0; i < 3; ++i) {
    js("main", "__VELBORA_BRIDGE__.lumoNumber(); return true;");
    ASSERT_TRUE(pump_until([&] { return recorded("report_lumo_number").size() == std::size_t(i + 1); }, 30));
  }
  auto reports = recorded("report_lumo_number");
  EXPECT_EQ(reports[0].args["display"], "+977 98-1234");
  EXPECT_EQ(reports[1].args["display"], "9771234");
  // The failure is reported too, as an empty display, so the receiver gets an answer to each
  // request.
  EXPECT_EQ(reports[2].args["display"], "");
}

// The quick window gets the desktop global but not the main window's routing helper.
TEST_F(Bridge, EscapeHidesTheQuickWindow) {
  open("quick", "/next/quick/expense");
  EXPECT_EQ(js("quick", R"(
    document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
    return [window.__VELBORA_DESKTOP__.window, typeof window.__VELBORA_BRIDGE__];)"),
            json::parse(R"J(["quick","undefined"])J"));
  // The key press only sends a command; hiding is left to the program, so the test looks at the
  // recorded call.
  ASSERT_TRUE(pump_until([] { return !recorded("hide_quick").empty(); }, 30));
  // The recorded label shows that the call is attributed to the window that made it.
  EXPECT_EQ(recorded("hide_quick")[0].window, "quick");
}

}  // namespace
