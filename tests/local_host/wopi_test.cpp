// The WOPI endpoints the editor calls: the token check with its empty 401,
// CheckFileInfo, reading the file, and saves with the editor's timestamp.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host_test_support.h"

namespace vb::local_host::test {
namespace {

using nlohmann::json;

// The text is exactly 20 bytes and starts with the ZIP signature that is_office_file accepts.
const std::string kWopiZip("PK\x03\x04 zipped document", 20);

// WOPI calls need both parts: the id goes into the path and the token into the query.
struct Opened {
  std::string id;
  std::string token;
};

// Speaks as the engine does, with port 18000 in the Host header. Content-Length is added after
// extra, so extra must be whole header lines and must not bring a length of its own. Head and body
// are sent as two pieces.
Answer raw(const HostUnderTest& t, const std::string& method, const std::string& target, const std::string& extra = "",
           const std::string& body = "") {
  return split_answer(round_trip(t.port(), {method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:18000\r\n" + extra +
                                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n",
                                          body}));
}

// Uploads the sample under the window's handle, then opens it to get the token for the WOPI calls.
// The name goes into the query unchanged, so the caller has to percent-encode it. If an answer
// lacks its field, the conversion from JSON throws and the test stops there.
Opened open_file(const HostUnderTest& t, const std::string& handle, const std::string& name) {
  Opened o;
  const std::string h = host_header(t.port()) + "X-Doc-Handle: " + handle + "\r\n";
  Answer a = split_answer(round_trip(t.port(), {"PUT /v1/office/files/local-link?name=" + name + " HTTP/1.1\r\n" + h +
                                                  "Content-Length: " + std::to_string(kWopiZip.size()) + "\r\n\r\n",
                                              kWopiZip}));
  o.id = json::parse(a.body)["id"];
  a = split_answer(round_trip(t.port(), "POST /v1/office/files/" + o.id + "/open HTTP/1.1\r\n" + h + "\r\n"));
  o.token = json::parse(a.body)["access_token"];
  return o;
}

// Checks the WOPI form of a bodiless answer: plain text with a length of 0, where other routes
// send a JSON error.
void expect_empty(const Answer& a, int status, const std::string& what) {
  EXPECT_EQ(a.status, status) << what;
  EXPECT_EQ(a.body, "") << what;
  EXPECT_NE(a.head.find("Content-Type: text/plain\r\nContent-Length: 0\r\n"), std::string::npos) << what;
}

TEST(LocalHostWopi, TokenGuardsEveryEndpoint) {
  // Declared before the host, so it is destroyed after it and outlives the connections the host
  // may have to it.
  StandInEngine engine;
  auto t = start_host(engine.port(), {"h1"});
  const Opened f = open_file(t, "h1", "A.docx");
  const Opened g = open_file(t, "h1", "B.docx");
  const std::string base = "/wopi/files/" + f.id;
  // The wrong tokens are none, an empty one, the valid token of another file, one without its
  // first character and one with a character too many. A token is thus tied to its file and
  // compared in full.
  for (const std::string& q : std::vector<std::string>{"", "?access_token=", "?access_token=" + g.token,
                               "?access_token=" + f.token.substr(1), "?access_token=" + f.token + "0"}) {
    expect_empty(raw(t, "GET", base + q), 401, q);
    expect_empty(raw(t, "GET", base + "/contents" + q), 401, q);
    expect_empty(raw(t, "POST", base + "/contents" + q, "X-WOPI-Override: PUT\r\n", "x"), 401, q);
  }
  // An unknown id gets the same empty 401 as a wrong token, so the answer does not reveal which
  // ids exist.
  expect_empty(raw(t, "GET", "/wopi/files/unknown?access_token=" + f.token), 401, "unknown id");
  // With a valid token a path that is not an endpoint gets the JSON 404, whereas a wrong method on
  // the file itself gets an empty one.
  const Answer extra = raw(t, "GET", base + "/contents/more?access_token=" + f.token);
  EXPECT_EQ(extra.status, 404);
  EXPECT_EQ(extra.body, R"({"error":"not_found"})");
  EXPECT_EQ(raw(t, "GET", base + "/other?access_token=" + f.token).body, R"({"error":"not_found"})");
  expect_empty(raw(t, "PUT", base + "?access_token=" + f.token), 404, "PUT");
  // A lock request is answered with 200 even though CheckFileInfo reports SupportsLocks as false.
  expect_empty(raw(t, "POST", base + "?access_token=" + f.token, "X-WOPI-Override: LOCK\r\n"), 200, "LOCK");
  expect_empty(raw(t, "POST", base + "/contents?access_token=" + f.token, "X-WOPI-Override: PUT_RELATIVE\r\n"), 501,
               "override");
  // Only the token counts: the window that registered it may be gone.
  EXPECT_EQ(raw(t, "GET", base + "?access_token=" + f.token).status, 200);
}

TEST(LocalHostWopi, CheckFileInfoAndContents) {
  StandInEngine engine;
  auto t = start_host(engine.port(), {"h1"});
  const Opened f = open_file(t, "h1", "Quarterly%20Plan.docx");
  const Answer a = raw(t, "GET", "/wopi/files/" + f.id + "?access_token=" + f.token);
  ASSERT_EQ(a.status, 200);
  const json info = json::parse(a.body);
  // The 20 fields listed below and LastModifiedTime, which is checked by its shape. The exact
  // count makes the test fail when a field is added without being listed.
  EXPECT_EQ(info.size(), 21u);
  // The display name comes from USER, then USERNAME, then the fallback "Me", so the test has to
  // look in the same order.
  const char* user = std::getenv("USER") ? std::getenv("USER") : std::getenv("USERNAME") ? std::getenv("USERNAME") : "Me";
  const json want = {{"BaseFileName", "Quarterly Plan.docx"},
                     {"Size", kWopiZip.size()},
                     {"Version", "1"},
                     {"OwnerId", "local"},
                     {"UserId", "local"},
                     {"UserFriendlyName", user},
                     {"UserCanWrite", true},
                     {"UserCanNotWriteRelative", true},
                     {"UserCanRename", false},
                     {"SupportsUpdate", true},
                     {"SupportsLocks", false},
                     {"SupportsRename", false},
                     {"PostMessageOrigin", "http://127.0.0.1:" + std::to_string(t.port())},
                     {"IsAdminUser", false},
                     {"EnableShare", false},
                     {"HideExportOption", false},
                     {"DisablePrint", false},
                     {"DownloadAsPostMessage", true},
                     {"EnableInsertRemoteImage", false},
                     {"EnableRemoteLinkPicker", false}};
  for (const auto& [key, value] : want.items()) EXPECT_EQ(info[key], value) << key;
  const std::string stamp = info["LastModifiedTime"];
  // The date takes 10 characters, "T" one, the time with milliseconds 12 and "Z" one: 24 in all.
  ASSERT_EQ(stamp.size(), 24u);
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp.back(), 'Z');

  const Answer c = raw(t, "GET", "/wopi/files/" + f.id + "/contents?access_token=" + f.token);
  EXPECT_EQ(c.body, kWopiZip);
  // The version sent with the contents is the one CheckFileInfo reports.
  EXPECT_NE(c.head.find("X-WOPI-ItemVersion: 1\r\n"), std::string::npos);
}

TEST(LocalHostWopi, SavesMoveForwardAndConflictsKeepTheFile) {
  StandInEngine engine;
  auto t = start_host(engine.port(), {"h1"});
  const Opened f = open_file(t, "h1", "S.docx");
  const std::string q = "?access_token=" + f.token;
  auto info = [&] { return json::parse(raw(t, "GET", "/wopi/files/" + f.id + q).body); };
  // The override is sent in lower case on purpose: its value is matched without regard to case.
  auto save = [&](const std::string& extra, const std::string& body) {
    return raw(t, "POST", "/wopi/files/" + f.id + "/contents" + q, "X-WOPI-Override: put\r\n" + extra, body);
  };

  const std::string first = info()["LastModifiedTime"];
  // The timestamp equals the file's current one, so the save is accepted and the version goes from
  // 1 to 2.
  Answer a = save("X-COOL-WOPI-Timestamp: " + first + "\r\n", "v2");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.head.find("X-WOPI-ItemVersion: 2\r\n"), std::string::npos);
  const std::string second = json::parse(a.body)["LastModifiedTime"];
  // Comparing as text is enough, because the times have a fixed width and run from year to
  // millisecond.
  EXPECT_GT(second, first);
  EXPECT_EQ(info()["Version"], "2");
  EXPECT_EQ(info()["LastModifiedTime"], second);

  // The old timestamp again: the file changed since, nothing is written.
  a = save("X-COOL-WOPI-Timestamp: " + first + "\r\n", "stale");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.head.substr(0, 22), "HTTP/1.1 409 Conflict\r");
  EXPECT_EQ(json::parse(a.body), json({{"COOLStatusCode", 1010}, {"LOOLStatusCode", 1010}}));
  // The other header name is held to the same rule, so a stale time under it is a conflict too.
  a = save("X-LOOL-WOPI-Timestamp: " + first + "\r\n", "stale");
  EXPECT_EQ(a.status, 409);
  // Neither refused save raised the version or touched the contents.
  EXPECT_EQ(info()["Version"], "2");
  EXPECT_EQ(raw(t, "GET", "/wopi/files/" + f.id + "/contents" + q).body, "v2");

  // Saves without a timestamp are taken; back-to-back ones still get
  // distinct, increasing times.
  std::string last = second;
  for (int i = 0; i < 5; ++i) {
    a = save("", "v" + std::to_string(3 + i));
    ASSERT_EQ(a.status, 200);
    const std::string now = json::parse(a.body)["LastModifiedTime"];
    // Several saves can fall within one millisecond, so the clock alone would not keep the times
    // strictly increasing.
    EXPECT_GT(now, last);
    last = now;
  }
  // Version 2 and five more saves make 7; the last body, for i = 4, is "v7".
  EXPECT_EQ(info()["Version"], "7");
  EXPECT_EQ(raw(t, "GET", "/wopi/files/" + f.id + "/contents" + q).body, "v7");

  // A save of a file that has gone answers 404.
  EXPECT_EQ(split_answer(round_trip(t.port(), "DELETE /v1/office/files/" + f.id + " HTTP/1.1\r\n" + host_header(t.port()) +
                                                "X-Doc-Handle: h1\r\n\r\n"))
                .status,
            204);
  // Once the file is deleted its token no longer passes, so the save ends at the token check with
  // the empty 401.
  expect_empty(save("", "gone"), 401, "after delete");
}

}  // namespace
}  // namespace vb::local_host::test
