// The stand-in service answers as its routes are scripted: answer
// sequences, delays, dropped, reset and unanswered connections, the service
// going down and up, static pages, plug-ins, and the request log.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/stand_in.h"

namespace {

using namespace std::chrono_literals;
using vb::test::StandIn;
using nlohmann::json;

// The outcome of one request. When no response arrives, `status` stays 0 and `rc` tells why.
struct Reply {
  CURLcode rc;
  long status = 0;
  std::string body;
  std::string content_type;
  double seconds = 0;
};

// libcurl may deliver a body in several pieces, so each is appended. Returning anything but the
// full byte count would make it abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Runs one blocking request and reports failure through `rc` instead of asserting, because many
// tests expect it to fail. Each call has its own handle, so no connection is reused and every
// request meets the service's current state.
Reply fetch(const std::string& url, const std::string& method = "GET", const std::string& body = "",
            long timeout_ms = 10000) {
  Reply r;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "x-test: yes");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // This changes only the verb. A body goes out only if one is set below, so a method with an
  // empty body is sent without any.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps this pointer without copying the text, so `body` must live until the transfer is
  // done. With no size given, the length is taken up to the first NUL.
  if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  const auto start = std::chrono::steady_clock::now();
  r.rc = curl_easy_perform(curl);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  // The string belongs to the handle and is null when there was no such header, so it is copied
  // before the cleanup.
  char* ct = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct);
  if (ct) r.content_type = ct;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return r;
}

class StandInTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A failed ASSERT can end a test while the service is down, so it is brought up again here,
    // and the routes are cleared for the next test.
    EXPECT_TRUE(standin.up().ok());
    EXPECT_TRUE(standin.clear().ok());
  }
  StandIn standin;
};

TEST_F(StandInTest, SequenceOfAnswersThenTheLastRepeats) {
  // The first matching POST takes the 503, the second takes the 200, and every later one repeats
  // that 200. The prefix flag lets the route match longer paths such as /v1/office/files/7.
  ASSERT_TRUE(standin
                  .set_route({{"method", "POST"},
                              {"path", "/v1/office/"},
                              {"prefix", true},
                              {"responses",
                               {{{"status", 503}, {"body", "busy"}},
                                {{"status", 200},
                                 {"headers", {{"content-type", "application/json"}}},
                                 {"body_b64", "eyJvayI6dHJ1ZX0="}}}}})
                  .ok());
  const std::string url = StandIn::url("/v1/office/files/7?x=1");
  Reply first = fetch(url, "POST", "one");
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.body, "busy");
  // The first pass takes the second scripted answer; the second pass finds the list used up and
  // must get the same answer again.
  for (int i = 0; i < 2; ++i) {
    Reply next = fetch(url, "POST", "two");
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, R"({"ok":true})");
    EXPECT_EQ(next.content_type, "application/json");
  }
  // A body given as JSON instead of a string is serialised by the service and typed as
  // application/json. The comparison is textual, so the space after the colon matters.
  ASSERT_TRUE(standin.set_route({{"path", "/json"}, {"body", {{"n", 1}}}}).ok());
  Reply as_json = fetch(StandIn::url("/json"));
  EXPECT_EQ(as_json.body, R"({"n": 1})");
  EXPECT_EQ(as_json.content_type, "application/json");
  // Other methods and paths fall through to the default answers.
  EXPECT_EQ(fetch(url).status, 200);
  EXPECT_EQ(fetch(StandIn::url("/v1/other"), "POST", "x").status, 404);

  auto log = standin.log();
  ASSERT_TRUE(log.ok());
  // The log runs oldest first, so the first POST is the one that carried "one". Its path and query
  // are logged apart, though they were sent as one URL.
  auto entry = std::find_if(log->begin(), log->end(), [](const json& e) { return e["method"] == "POST"; });
  ASSERT_NE(entry, log->end());
  EXPECT_EQ((*entry)["path"], "/v1/office/files/7");
  EXPECT_EQ((*entry)["query"], "x=1");
  EXPECT_EQ((*entry)["headers"]["x-test"], "yes");
  EXPECT_EQ(StandIn::body_of(*entry), "one");
}

TEST_F(StandInTest, NewerRoutesWinAndRemovedRoutesStopAnswering) {
  // Both routes match the same path. The later one hides the earlier without replacing it, which
  // is why removing it brings "older" back.
  auto older = standin.set_route({{"path", "/r"}, {"body", "older"}});
  auto newer = standin.set_route({{"path", "/r"}, {"body", "newer"}});
  ASSERT_TRUE(older.ok() && newer.ok());
  EXPECT_EQ(fetch(StandIn::url("/r")).body, "newer");
  ASSERT_TRUE(standin.remove_route(*newer).ok());
  EXPECT_EQ(fetch(StandIn::url("/r")).body, "older");
  // Removing the same route twice is an error, not a silent success.
  EXPECT_FALSE(standin.remove_route(*newer).ok());
  // Bad routes are refused when they are set, not when a request meets them: a path needs its
  // leading slash and an action must be a known one.
  auto bad = standin.set_route({{"path", "no-slash"}});
  EXPECT_FALSE(bad.ok());
  auto bad_action = standin.set_route({{"path", "/x"}, {"action", "explode"}});
  EXPECT_FALSE(bad_action.ok());
}

TEST_F(StandInTest, RoutesCanMatchOneHost) {
  const std::string host = std::getenv("VB_SERVICE_HOST");
  ASSERT_TRUE(standin.set_route({{"path", "/h"}, {"host", "mail." + host}, {"body", "mail"}}).ok());
  EXPECT_EQ(fetch("https://mail." + host + "/h").body, "mail");
  // The bare host gets whatever the default answer is, so the test only requires that it is not
  // this route's body.
  EXPECT_NE(fetch("https://" + host + "/h").body, "mail");
}

TEST_F(StandInTest, FailuresAsScripted) {
  ASSERT_TRUE(standin.set_route({{"path", "/slow"}, {"delay_ms", 300}, {"body", "late"}}).ok());
  ASSERT_TRUE(standin.set_route({{"path", "/drop"}, {"action", "drop"}}).ok());
  ASSERT_TRUE(standin.set_route({{"path", "/reset"}, {"action", "reset"}}).ok());
  ASSERT_TRUE(standin.set_route({{"path", "/hang"}, {"action", "hang"}}).ok());
  // The answer announces ten bytes but stops after four. libcurl therefore keeps "0123" and
  // reports a partial file.
  ASSERT_TRUE(standin.set_route({{"path", "/cut"}, {"body", "0123456789"}, {"truncate_after", 4}}).ok());
  // Six bytes in chunks of two make three chunks with two pauses between them, about 200 ms. The
  // check below asks for 0.19 s to leave room for timer rounding, as 0.29 s does for the 300 ms
  // delay.
  ASSERT_TRUE(
      standin.set_route({{"path", "/paced"}, {"body", "abcdef"}, {"chunk_size", 2}, {"chunk_delay_ms", 100}}).ok());

  Reply slow = fetch(StandIn::url("/slow"));
  EXPECT_EQ(slow.body, "late");
  EXPECT_GE(slow.seconds, 0.29);
  EXPECT_EQ(fetch(StandIn::url("/drop")).rc, CURLE_GOT_NOTHING);
  // Depending on when the reset is noticed, libcurl reports either a receive error or an empty
  // reply, so both are accepted.
  CURLcode reset = fetch(StandIn::url("/reset")).rc;
  EXPECT_TRUE(reset == CURLE_RECV_ERROR || reset == CURLE_GOT_NOTHING) << curl_easy_strerror(reset);
  // The service never answers here, so the short limit of 400 ms replaces the default of ten
  // seconds.
  EXPECT_EQ(fetch(StandIn::url("/hang"), "GET", "", 400).rc, CURLE_OPERATION_TIMEDOUT);
  Reply cut = fetch(StandIn::url("/cut"));
  EXPECT_EQ(cut.rc, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body, "0123");
  Reply paced = fetch(StandIn::url("/paced"));
  EXPECT_EQ(paced.rc, CURLE_OK);
  EXPECT_EQ(paced.body, "abcdef");
  EXPECT_GE(paced.seconds, 0.19);
  EXPECT_FALSE(standin.set_route({{"path", "/neg"}, {"chunk_size", -1}}).ok());
}

TEST_F(StandInTest, DownRefusesConnectionsAndUpServesAgain) {
  ASSERT_TRUE(standin.down().ok());
  // Down means that the connection itself is refused, unlike the "drop" action, which accepts it
  // and then closes without a reply.
  EXPECT_EQ(fetch(StandIn::url("/")).rc, CURLE_COULDNT_CONNECT);
  ASSERT_TRUE(standin.up().ok());
  EXPECT_EQ(fetch(StandIn::url("/")).status, 200);
}

TEST_F(StandInTest, StaticDirectoryAndPlugin) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(std::getenv("TMPDIR")) / "pages";
  fs::create_directories(dir / "sub");
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the service is asked for it.
  std::ofstream(dir / "sub" / "app.js") << "window.x = 1;";
  // This file lies beside the served directory, where one step up from "pages" would reach it.
  std::ofstream(fs::path(std::getenv("TMPDIR")) / "secret.txt") << "outside";
  ASSERT_TRUE(standin.serve_static("/pages/", dir.string()).ok());
  Reply js = fetch(StandIn::url("/pages/sub/app.js"));
  EXPECT_EQ(js.body, "window.x = 1;");
  // Finding the text at position 0 is a prefix test, so a trailing charset parameter is allowed.
  // Both common names for JavaScript are accepted.
  EXPECT_EQ(js.content_type.rfind("text/javascript", 0) == 0 || js.content_type.rfind("application/javascript", 0) == 0,
            true)
      << js.content_type;
  EXPECT_EQ(fetch(StandIn::url("/pages/missing.html")).status, 404);
  // With the slash escaped, "..%2fsecret.txt" is a single path segment, so libcurl does not fold
  // the dots away and the service has to deal with them. Only the content is checked, not the
  // status.
  EXPECT_NE(fetch(StandIn::url("/pages/..%2fsecret.txt")).body, "outside");

  fs::path plugin = fs::path(std::getenv("TMPDIR")) / "counter.py";
  // The plug-in takes its prefix from the configuration given to setup. Its handle function
  // returns None for other paths, leaving them to the service, and counts before it answers, so
  // the first match reports 1.
  std::ofstream(plugin) << "count = 0\n"
                           "def setup(standin, config):\n"
                           "    global prefix\n"
                           "    prefix = config['prefix']\n"
                           "def handle(req):\n"
                           "    global count\n"
                           "    if not req.path.startswith(prefix):\n"
                           "        return None\n"
                           "    count += 1\n"
                           "    return {'status': 201, 'body': req.method + ' ' + str(count)}\n"
                           "def control(req):\n"
                           "    return 200, {'count': count, 'path': req.path}\n";
  ASSERT_TRUE(standin.load_plugin(plugin.string(), "counter", {{"prefix", "/count/"}}).ok());
  Reply counted = fetch(StandIn::url("/count/a"), "PUT", "x");
  EXPECT_EQ(counted.status, 201);
  EXPECT_EQ(counted.body, "PUT 1");
  auto state = standin.plugin_control("counter", "GET", "/state");
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ((*state)["count"], 1);
  // The control function sees the path as it was given to plugin_control, without the plug-in's
  // name.
  EXPECT_EQ((*state)["path"], "/state");
  EXPECT_FALSE(standin.load_plugin((dir / "none.py").string(), "none").ok());
}

TEST_F(StandInTest, WaitForRequestSeesOnlyNewerMatches) {
  fetch(StandIn::url("/before"));
  // Taken after the first fetch has returned, so the number already covers /before.
  const long since = standin.last_seq();
  // Proving absence takes the whole timeout, so it is kept to 200 ms; the wait for /after can
  // afford 5 s because it ends at the first match.
  EXPECT_FALSE(standin.wait_for_request([](const json& e) { return e["path"] == "/before"; }, 200ms, since));
  fetch(StandIn::url("/after"));
  auto seen = standin.wait_for_request([](const json& e) { return e["path"] == "/after"; }, 5s, since);
  ASSERT_TRUE(seen.has_value());
  EXPECT_GT((*seen)["seq"].get<long>(), since);
}

}  // namespace
