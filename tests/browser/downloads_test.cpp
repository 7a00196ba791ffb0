// Downloads of browser tabs, for real under the test desktop: files the web
// engine saves from the stand-in, the records and their file, the notice,
// and retries against scripted answers and a host that honours ranges.
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "browser/browser_files.h"
#include "browser/browser_store.h"
#include "browser/download_records.h"
#include "browser/download_retry.h"
#include "browser/download_rules.h"
#include "browser/downloads.h"
#include "browser_desktop.h"
#include "platform/dirs.h"
#include "support/notifications.h"

namespace vbtest {
namespace {

using vb::test::read_text;
using vb::test::StandIn;
using vb::test::wait_until;
using vb::test::write_text;

// The byte pattern of tests/browser/range_files.py.
std::string pattern(std::size_t start, std::size_t end) {
  // Byte i depends on its absolute position, so pattern(300000, 600000) is exactly the second half
  // of pattern(0, 600000). The values start 3, 10, 17 and repeat after 251 bytes, with no value
  // twice within a period. A piece that is lost, doubled or misplaced therefore shows, unless it
  // is off by a multiple of 251.
  std::string out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) out.push_back(static_cast<char>(((i % 251) * 7 + 3) % 251));
  return out;
}

std::string downloads_dir() { return br::download_folder(); }

std::vector<br::Download> records() {
  // The lambda returns the vector by value, so callers get a snapshot. They must call again to see
  // a later state.
  return browser().downloads.with([](std::vector<br::Download>& l) { return l; });
}

std::optional<br::Download> record_of(const std::string& id) {
  for (const auto& d : records())
    if (d.id == id) return d;
  return std::nullopt;
}

std::optional<br::Download> record_by_url(const std::string& url) {
  // The first match in the list wins, and the list is newest first. Tests that look a record up
  // this way use its address for one download only.
  for (const auto& d : records())
    if (d.url == url) return d;
  return std::nullopt;
}

bool ends_as(const std::string& id, const std::string& state, std::chrono::milliseconds wait = 60s) {
  // Each poll takes a fresh copy, and a missing record counts as not there yet. A record already
  // in the wanted state passes at once, so waiting for "failed" on a record that failed earlier
  // proves nothing by itself.
  return wait_until(
      [&] {
        auto d = record_of(id);
        return d && d->state == state;
      },
      wait);
}

std::string current_notice_body(const std::string& body) {
  // Looks once at what has been shown and does not wait, which suits checks that a notice is
  // absent. It returns the text rather than a bool, so that a failing comparison prints it.
  for (const auto& n : vb::test::notifications_shown())
    if (n.value("summary", "") == "Download complete" && n.value("body", "") == body) return body;
  return "";
}

bool notice_shown(const std::string& body) {
  // Waits up to 30 seconds, for notices that are expected; using it to prove absence would cost
  // the whole wait.
  return vb::test::wait_for_notification(
             [&](const json& n) {
               return n.value("summary", "") == "Download complete" && n.value("body", "") == body;
             },
             30s)
      .has_value();
}

class DownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_getenv("VB_STANDIN_CONTROL")) GTEST_SKIP() << "needs the test desktop";
    app();
    ASSERT_TRUE(stand_in.clear());
    ASSERT_TRUE(stand_in.load_plugin(std::string(VB_SOURCE_DIR) + "/tests/browser/range_files.py", "range"));
    // The browser object is shared between tests, so its list is emptied here; checks such as
    // records().size() == 1 rely on it. Files in the Downloads folder are not removed, which is
    // why tests overwrite or unlink the names they use.
    browser().downloads.with([](std::vector<br::Download>& l) { l.clear(); });
  }
  void TearDown() override { close_all_browser_windows(); }

  // A window on a page of site-a; its active tab.
  std::string open_tab(bool is_private, std::string* window_out = nullptr) {
    // The page has to be served before the window opens, because the window loads it straight
    // away.
    serve_page(stand_in, "site-a.test", "/start", "<p>start</p>");
    auto window = br::create_browser_window(app(), is_private, "https://site-a.test/start");
    // An empty string stands for failure, and callers assert on it before using the tab.
    if (!window) return "";
    if (window_out) *window_out = *window;
    const std::string tab = active_of(*window);
    shows(tab, "https://site-a.test/start");
    return tab;
  }

  void download(const std::string& tab, const std::string& url) {
    // This merely starts the download. Callers learn of its progress and its end by polling the
    // records.
    webkit_web_view_download_uri(app().web_view(tab), url.c_str());
  }

  // A failed download of `name` in the Downloads folder, `bytes` counted.
  std::string failed_record(const std::string& url, const std::string& name, std::uint64_t bytes,
                            bool is_private = false) {
    const std::string path = downloads_dir() + "/" + name;
    // A new record starts in "progress", and a retry refuses a running record, so it is set to
    // "failed" at once. No file is created: the test decides what stands at the path, and whether
    // its size agrees with `bytes`.
    const auto id = br::add_download(browser(), url, path, name, is_private, br::now_ms());
    br::set_download_state(browser(), id, "failed", bytes);
    return id;
  }

  StandIn stand_in;
};

TEST_F(DownloadsTest, WebDownloadsLandUnderFreeNamesAndAreListedAndAnnounced) {
  const std::string dir = downloads_dir();
  // The plain name is taken, so the first download becomes "report (1).pdf" and the second "report
  // (2).pdf".
  write_text(dir + "/report.pdf", "already here");
  const std::string tab = open_tab(false);
  ASSERT_FALSE(tab.empty());
  const std::string url = "https://site-a.test/range/report.pdf?size=5000";
  download(tab, url);
  // The second download starts only after the first is done. That fixes which one gets which
  // number, and records()[0] is then the newest of the two.
  ASSERT_TRUE(wait_until([&] { return records().size() == 1 && records()[0].state == "done"; }, 60s));
  download(tab, url);
  ASSERT_TRUE(wait_until([&] { return records().size() == 2 && records()[0].state == "done"; }, 60s));

  const auto list = records();
  EXPECT_EQ(list[1].name, "report (1).pdf");
  EXPECT_EQ(list[0].name, "report (2).pdf");
  EXPECT_NE(list[0].id, list[1].id);
  for (const auto& d : list) {
    EXPECT_EQ(d.path, dir + "/" + d.name);
    EXPECT_EQ(d.url, url);
    EXPECT_EQ(d.bytes, 5000u);
    EXPECT_FALSE(d.is_private);
    EXPECT_EQ(read_text(d.path), pattern(0, 5000)) << d.path;
  }
  EXPECT_EQ(read_text(dir + "/report.pdf"), "already here");
  EXPECT_TRUE(notice_shown("report (1).pdf saved to Downloads"));
  EXPECT_TRUE(notice_shown("report (2).pdf saved to Downloads"));

  // The list on disk follows, without waiting for anything else.
  const std::string file = br::browser_file(browser(), "downloads.json");
  // The file is written apart from the list in memory, so it is polled. Both entries must be done,
  // since an earlier write can hold fewer entries or an unfinished state. The parse result is
  // tested before it is dereferenced.
  ASSERT_TRUE(wait_until(
      [&] {
        auto parsed = br::parse_downloads(read_text(file));
        return parsed && parsed->size() == 2 && (*parsed)[0].state == "done" && (*parsed)[1].state == "done";
      },
      30s))
      << read_text(file);
}

TEST_F(DownloadsTest, ProgressReachesTheDownloadsPageWhileTheFileArrives) {
  std::string window;
  const std::string tab = open_tab(false, &window);
  ASSERT_FALSE(tab.empty());
  // A page whose address names the downloads page gets the refresh calls.
  serve_page(
      stand_in, "site-a.test", "/browser/downloads.html",
      "<script>window.__refreshes = 0; window.__page = {refresh() { window.__refreshes++; }};</script>");
  auto page = br::create_tab(app(), window, "https://site-a.test/browser/downloads.html", false);
  ASSERT_TRUE(page);
  ASSERT_TRUE(shows(*page, "https://site-a.test/browser/downloads.html"));
  // Until the page's script has run, typeof gives "undefined". Starting the download earlier could
  // let refresh calls pass before there is a counter to count them.
  ASSERT_TRUE(
      wait_until([&] { return js(*page, "return typeof window.__refreshes;") == json("number"); }, 30s));

  // The pace slows the answer down, so that the poll below can catch a count strictly between 0
  // and 1048576.
  const std::string url = "https://site-a.test/range/slow.bin?size=1048576&pace=100";
  download(tab, url);
  ASSERT_TRUE(wait_until(
      [&] {
        auto d = record_by_url(url);
        return d && d->state == "progress" && d->bytes > 0 && d->bytes < 1048576;
      },
      60s))
      << "no progress seen while running";
  // A single refresh would not show that the page is kept up to date, so at least two are
  // required. The type is checked first because get<int> throws on a value that is not a number.
  ASSERT_TRUE(wait_until(
      [&] {
        const json n = js(*page, "return window.__refreshes;");
        return n.is_number() && n.get<int>() >= 2;
      },
      30s));
  ASSERT_TRUE(wait_until(
      [&] {
        auto d = record_by_url(url);
        return d && d->state == "done";
      },
      90s));
  const auto d = *record_by_url(url);
  EXPECT_EQ(d.bytes, 1048576u);
  EXPECT_EQ(read_text(d.path), pattern(0, 1048576));
}

TEST_F(DownloadsTest, ABrokenDownloadFailsAndItsRetryCompletesTheFile) {
  const std::string tab = open_tab(false);
  ASSERT_FALSE(tab.empty());
  // The connection is cut after 300000 of 600000 bytes. The name has to agree with the last part
  // of the address below.
  ASSERT_TRUE(stand_in.plugin_control("range", "POST", "/cut", {{"name", "broken.bin"}, {"after", 300000}}));
  const std::string url = "https://site-a.test/range/broken.bin?size=600000";
  download(tab, url);
  ASSERT_TRUE(wait_until(
      [&] {
        auto d = record_by_url(url);
        return d && d->state == "failed";
      },
      60s));
  const auto failed = *record_by_url(url);
  // Read before the retry, which changes the file. The engine may have left nothing at the path,
  // and a missing file counts as 0.
  const auto on_disk = br::file_size_at(failed.path).value_or(0);
  // The first download asked for the same path. Taking the sequence number here makes the wait
  // below skip that request and find the retry's own.
  const long since = stand_in.last_seq();

  br::retry_download(app(), failed.id);
  ASSERT_TRUE(ends_as(failed.id, "done"));
  const auto done = *record_of(failed.id);
  EXPECT_EQ(done.bytes, 600000u);
  EXPECT_EQ(done.total, 600000u);
  // Comparing with the position-dependent pattern shows that the two parts join at the right byte,
  // which the length alone would not.
  EXPECT_EQ(read_text(done.path), pattern(0, 600000));
  auto request =
      stand_in.wait_for_request([](const json& e) { return e["path"] == "/range/broken.bin"; }, 10s, since);
  ASSERT_TRUE(request);
  // Whatever the engine left on disk was resumed, not fetched again.
  if (on_disk > 0) {
    // The range is open-ended: with 300000 bytes on disk it would read "bytes=300000-".
    EXPECT_EQ((*request)["headers"].value("range", ""), "bytes=" + std::to_string(on_disk) + "-");
  } else {
    EXPECT_FALSE((*request)["headers"].contains("range"));
  }
  // The retry is not made by a tab, yet it has to name the same user agent, as a server may answer
  // others differently.
  EXPECT_EQ((*request)["headers"].value("user-agent", ""), std::string(br::kTabUserAgent));
  EXPECT_TRUE(notice_shown("broken.bin saved to Downloads"));
}

TEST_F(DownloadsTest, RetryAnswersTable) {
  struct Case {
    std::string name;
    json answer;
    std::string state;
    std::string content;  // the file afterwards
    bool notice;
  };
  // Three different letters show where the bytes of a result came from. The lengths fit the
  // ranges: 1000 old bytes and a tail of 500 make the complete 1500.
  const std::string old(1000, 'o');
  const std::string tail(500, 't');
  const std::string whole(1500, 'w');
  const std::vector<Case> cases = {
      {"ranged.bin",
       {{"status", 206}, {"headers", {{"content-range", "bytes 1000-1499/1500"}}}, {"body", tail}},
       "done",
       old + tail,
       true},
      {"whole.bin", {{"status", 200}, {"body", "a fresh whole file"}}, "done", "a fresh whole file", true},
      {"gone.bin", {{"status", 404}, {"body", "not here"}}, "failed", old, false},
      {"short.bin",
       {{"status", 206},
        {"headers", {{"content-range", "bytes 1000-1499/1500"}}},
        {"body", tail},
        {"truncate_after", 200}},
       "failed",
       old + tail.substr(0, 200),
       false},
      // A 206 is placed where its range starts: the whole file from byte 0
      // replaces the old bytes; a range from elsewhere, or none, is refused.
      {"fromzero.bin",
       {{"status", 206}, {"headers", {{"content-range", "bytes 0-1499/1500"}}}, {"body", whole}},
       "done",
       whole,
       true},
      {"elsewhere.bin",
       {{"status", 206}, {"headers", {{"content-range", "bytes 500-999/1500"}}}, {"body", tail}},
       "failed",
       old,
       false},
      {"norange.bin", {{"status", 206}, {"body", tail}}, "failed", old, false},
      // Short of the complete length after the "/": not done.
      {"partial.bin",
       {{"status", 206},
        {"headers", {{"content-range", "bytes 1000-1199/1500"}}},
        {"body", tail.substr(0, 200)}},
       "failed",
       old + tail.substr(0, 200),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = downloads_dir() + "/" + c.name;
    // The file holds exactly the 1000 bytes that the record counts. Otherwise the retry would take
    // it for someone else's, choose a new name and send no range.
    write_text(path, old);
    json route = c.answer;
    route["path"] = "/t/" + c.name;
    route["host"] = "site-a.test";
    ASSERT_TRUE(stand_in.set_route(route));
    const std::string id = failed_record("https://site-a.test/t/" + c.name, c.name, 1000);
    const long since = stand_in.last_seq();
    br::retry_download(app(), id);
    // The record was "failed" before the retry too: its request shows the
    // retry under way (the record is running by then).
    auto request =
        stand_in.wait_for_request([&](const json& e) { return e["path"] == "/t/" + c.name; }, 60s, since);
    ASSERT_TRUE(request);
    ASSERT_TRUE(ends_as(id, c.state));
    const auto d = *record_of(id);
    // A body cut short leaves what arrived of it, if anything, after the old bytes.
    const std::string now = read_text(path);
    // The body is cut after 200 of its 500 bytes, and how many of those reach the file is not
    // fixed. Anything from the 1000 old bytes up to 1200 is accepted, as long as it is a clean
    // beginning of the expected content.
    if (c.name == "short.bin") {
      EXPECT_TRUE(c.content.starts_with(now) && now.starts_with(old)) << now.size();
    } else {
      EXPECT_EQ(now, c.content);
    }
    // The count follows the file after a failure too. A later retry compares the two, and a wrong
    // count would make it give up its own file.
    EXPECT_EQ(d.bytes, now.size());
    EXPECT_EQ((*request)["headers"].value("range", ""), "bytes=1000-");
    if (c.notice) {
      EXPECT_TRUE(notice_shown(c.name + " saved to Downloads"));
    }
  }
  // The failures were silent; the notices above came after them.
  EXPECT_EQ(current_notice_body("gone.bin saved to Downloads"), "");
  EXPECT_EQ(current_notice_body("short.bin saved to Downloads"), "");
  for (const char* name : {"elsewhere.bin", "norange.bin", "partial.bin"})
    EXPECT_EQ(current_notice_body(std::string(name) + " saved to Downloads"), "") << name;
}

TEST_F(DownloadsTest, RetryLeavesAFileThatIsNoLongerItsOwnAlone) {
  // The prefix lets one route answer for both names used below.
  ASSERT_TRUE(stand_in.set_route({{"path", "/t/foreign"}, {"prefix", true}, {"body", "fresh"}}));
  const std::string dir = downloads_dir();
  // Someone else's file now stands at the path, of another size...
  write_text(dir + "/grown.bin", std::string(1200, 'x'));
  // ...or a link to someone else's file of exactly the counted size.
  write_text(dir + "/elsewhere.txt", std::string(1000, 'e'));
  ::unlink((dir + "/linked.bin").c_str());
  // symlink fails when the name exists, so a link left from an earlier run is removed first.
  ASSERT_EQ(::symlink((dir + "/elsewhere.txt").c_str(), (dir + "/linked.bin").c_str()), 0);
  for (const std::string name : {"grown", "linked"}) {
    SCOPED_TRACE(name);
    const long since = stand_in.last_seq();
    // The record counts 1000 bytes: grown.bin differs by size, with 1200, while linked.bin leads
    // to exactly 1000 and differs only by being a link.
    const std::string id = failed_record("https://site-a.test/t/foreign/" + name, name + ".bin", 1000);
    br::retry_download(app(), id);
    ASSERT_TRUE(ends_as(id, "done"));
    const auto d = *record_of(id);
    EXPECT_EQ(d.path, dir + "/" + name + " (1).bin");
    EXPECT_EQ(d.name, name + " (1).bin");
    EXPECT_EQ(read_text(d.path), "fresh");
    auto request = stand_in.wait_for_request([&](const json& e) { return e["path"] == "/t/foreign/" + name; },
                                             10s, since);
    ASSERT_TRUE(request);
    // The retry writes to a new, empty file, so it must ask for the whole content. A range would
    // leave out the beginning.
    EXPECT_FALSE((*request)["headers"].contains("range"));
  }
  // Both files of the other owner are compared byte for byte; the second also shows that nothing
  // was written through the link.
  EXPECT_EQ(read_text(dir + "/grown.bin"), std::string(1200, 'x'));
  EXPECT_EQ(read_text(dir + "/elsewhere.txt"), std::string(1000, 'e'));
}

void add_browser_cookie(const std::string& name, const std::string& value, const std::string& domain,
                        const std::string& path, bool secure) {
  // The store has to exist before its cookie manager can be asked for. The false selects the store
  // of normal windows, not a private one. An ASSERT that fails here leaves this helper, not the
  // test that called it.
  br::ensure_browser_store(app(), browser());
  WebKitCookieManager* manager = app().data_store_cookies(br::window_data_store("", false));
  ASSERT_NE(manager, nullptr);
  SoupCookie* cookie = soup_cookie_new(name.c_str(), value.c_str(), domain.c_str(), path.c_str(), 3600);
  soup_cookie_set_secure(cookie, secure);
  bool done = false;
  // The plus sign turns the lambda into a plain function pointer, as the C interface needs. It can
  // capture nothing, so the address of `done` travels as user data.
  webkit_cookie_manager_add_cookie(
      manager, cookie, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        *static_cast<bool*>(data) = true;
      },
      &done);
  // WebKit does not take ownership of the cookie passed to it, so it is freed here.
  soup_cookie_free(cookie);
  // Adding is asynchronous. Returning before it is finished could let the retry read the jar
  // without this cookie.
  ASSERT_TRUE(wait_until([&] { return done; }, 30s));
}

TEST_F(DownloadsTest, RetrySendsOnlyTheCookiesTheBrowserWouldSend) {
  add_browser_cookie("plain", "1", "site-a.test", "/", false);
  add_browser_cookie("sec", "2", "site-a.test", "/", true);
  add_browser_cookie("elsewhere", "3", "site-a.test", "/other", false);
  add_browser_cookie("b", "4", "site-b.test", "/", false);
  ASSERT_TRUE(stand_in.set_route({{"path", "/t/c/"}, {"prefix", true}, {"body", "ok"}}));
  // "plain" fits both addresses of a normal window and "sec" joins it over https only. "elsewhere"
  // has another path and "b" another host, so neither may appear. A private download sends none,
  // although its address would match two.
  struct Case {
    std::string url;
    bool is_private;
    std::set<std::string> sent;
  } cases[] = {
      {"http://site-a.test/t/c/plain.bin", false, {"plain=1"}},
      {"https://site-a.test/t/c/secure.bin", false, {"plain=1", "sec=2"}},
      {"https://site-a.test/t/c/private.bin", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string name = c.url.substr(c.url.rfind('/') + 1);
    ::unlink((downloads_dir() + "/" + name).c_str());
    const long since = stand_in.last_seq();
    // With no file at the path and 0 bytes counted, the retry starts from the beginning under the
    // same name.
    const std::string id = failed_record(c.url, name, 0, c.is_private);
    br::retry_download(app(), id);
    ASSERT_TRUE(ends_as(id, "done"));
    const std::string path = c.url.substr(c.url.find("/t/c/"));
    auto request = stand_in.wait_for_request([&](const json& e) { return e["path"] == path; }, 10s, since);
    ASSERT_TRUE(request);
    std::set<std::string> sent;
    const std::string header = (*request)["headers"].value("cookie", "");
    // Splits the header at "; ". For "plain=1; sec=2" the first piece ends at 7 and the next
    // starts at 9; the last runs to the end, 14, and start becomes 16, which stops the loop. An
    // empty header never enters it, leaving the empty set that the private case expects. A set is
    // used because the order of the cookies is not checked here.
    for (std::size_t start = 0; start < header.size();) {
      auto end = header.find("; ", start);
      if (end == std::string::npos) end = header.size();
      sent.insert(header.substr(start, end - start));
      start = end + 2;
    }
    EXPECT_EQ(sent, c.sent) << header;
  }
}

TEST_F(DownloadsTest, APrivateWindowsDownloadIsNeverStoredAndGoesWithTheWindow) {
  std::string window;
  const std::string tab = open_tab(true, &window);
  ASSERT_FALSE(tab.empty());
  const std::string url = "https://site-a.test/range/secret.bin?size=2000";
  download(tab, url);
  ASSERT_TRUE(wait_until(
      [&] {
        auto d = record_by_url(url);
        return d && d->state == "done";
      },
      60s));
  EXPECT_TRUE(record_by_url(url)->is_private);
  // A normal download's end writes the list: the private one is not in it.
  const std::string normal = failed_record("https://site-a.test/t/n.bin", "n.bin", 0);
  ASSERT_TRUE(stand_in.set_route({{"path", "/t/n.bin"}, {"body", "n"}}));
  ::unlink((downloads_dir() + "/n.bin").c_str());
  br::retry_download(app(), normal);
  ASSERT_TRUE(ends_as(normal, "done"));
  const std::string file = br::browser_file(browser(), "downloads.json");
  // Exactly one entry, with the normal download's id, must be on disk while the private record is
  // still in memory. This has to be checked before the window closes, since closing drops that
  // record.
  ASSERT_TRUE(wait_until(
      [&] {
        auto parsed = br::parse_downloads(read_text(file));
        return parsed && parsed->size() == 1 && (*parsed)[0].id == normal && (*parsed)[0].state == "done";
      },
      30s))
      << read_text(file);

  close_window(window);
  ASSERT_TRUE(wait_until([&] { return !record_by_url(url); }, 30s));
  // Closing the private window removes its own records only; the normal one stays in the list.
  EXPECT_TRUE(record_of(normal));
}

}  // namespace
}  // namespace vbtest
