// The document-file API over raw sockets: uploads and their checks, each
// window seeing only its own files, conversion through the stand-in engine
// and the editor's open address.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host_test_support.h"
#include "local_host/file_rules.h"
#include "local_host/local_host_app.h"

namespace vb::local_host::test {
namespace {

using nlohmann::json;

// Only the leading bytes resemble a real file. That is enough here because the upload accepts the
// content by its opening signature.
const std::string kZip("PK\x03\x04 zipped document", 20);
const std::string kOle2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 compound file", 22);

// Builds the request by hand and sends head and body as separate pieces. An empty handle leaves
// the X-Doc-Handle header out, and Content-Length is sent even when it is 0.
Answer call(const HostUnderTest& t, const std::string& method, const std::string& target, const std::string& handle,
            const std::string& body = "") {
  std::string req = method + " " + target + " HTTP/1.1\r\n" + host_header(t.port());
  if (!handle.empty()) req += "X-Doc-Handle: " + handle + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return split_answer(round_trip(t.port(), {req, body}));
}

// Returns the new file's id, or an empty string when the answer is no JSON object with an id. The
// status check does not stop the caller, so a test that relies on the id should check it.
std::string upload(const HostUnderTest& t, const std::string& handle, const std::string& body,
                   const std::string& query = "name=Report.docx") {
  const Answer a = call(t, "PUT", "/v1/office/files/local-link?" + query, handle, body);
  EXPECT_EQ(a.status, 200) << a.body;
  auto j = json::parse(a.body, nullptr, false);
  return j.is_object() && j.contains("id") ? j["id"].get<std::string>() : std::string();
}

TEST(LocalHostFiles, UploadChecks) {
  auto t = start_host(std::nullopt, {"h1"});
  const std::string digest = sha256_hex(kZip);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string body;
    std::string query;
    int status;
    std::string error;  // empty for success
  };
  // An empty body is accepted, while "PK" alone is too short to pass as a ZIP file. The digest
  // matches in either letter case, and one that lost a digit is reported as a mismatch, like a
  // wrong one.
  const Case cases[] = {
      {"", "", 200, ""},
      {kZip, "name=a.docx", 200, ""},
      {kOle2, "name=a.doc", 200, ""},
      {kZip, "sha256=" + upper, 200, ""},
      {kZip, "sha256=" + digest, 200, ""},
      {kZip, "sha256=" + digest.substr(1), 400, "checksum_mismatch"},
      {kZip, "sha256=" + std::string(64, '0'), 400, "checksum_mismatch"},
      {"plain text", "", 400, "not_an_office_file"},
      {"PK", "", 400, "not_an_office_file"},
  };
  for (const auto& c : cases) {
    const Answer a = call(t, "PUT", "/v1/office/files/local-link?" + c.query, "h1", c.body);
    EXPECT_EQ(a.status, c.status) << c.query;
    // Parsing with exceptions off turns an unreadable answer into a discarded value, which fails
    // the checks below without throwing.
    const auto j = json::parse(a.body, nullptr, false);
    if (c.error.empty()) {
      ASSERT_TRUE(j.is_object()) << a.body;
      EXPECT_EQ(j["version"], 1);
      EXPECT_EQ(j["id"].get<std::string>().size(), 32u);
      EXPECT_EQ(j["id"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
    } else {
      EXPECT_EQ(j, json({{"error", c.error}})) << a.body;
    }
  }

  // Over 50 MiB: refused; a declared body beyond 60 MiB is refused unread.
  std::string big = kZip + std::string(52428800 - kZip.size() + 1, 'z');
  // The body is 52428801 bytes, one more than 50 MiB.
  Answer a = call(t, "PUT", "/v1/office/files/local-link", "h1", big);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body, R"({"error":"too_large"})");
  EXPECT_EQ(a.head.substr(0, 31), "HTTP/1.1 413 Payload Too Large\r");
  // The declared length is 60 MiB plus one byte and no body follows, so the refusal has to come
  // from the header alone.
  a = split_answer(round_trip(t.port(), "PUT /v1/office/files/local-link HTTP/1.1\r\n" + host_header(t.port()) +
                                          "X-Doc-Handle: h1\r\nContent-Length: 62914561\r\n\r\n"));
  EXPECT_EQ(a.status, 413);
  // A body that ends early is a failed upload too.
  a = split_answer(round_trip(t.port(), "PUT /v1/office/files/local-link HTTP/1.1\r\n" + host_header(t.port()) +
                                          "X-Doc-Handle: h1\r\nContent-Length: 100\r\n\r\nPK\x03\x04"));
  // Only 4 of the 100 declared bytes were sent, and the answer is the same status as for a body
  // that is too large.
  EXPECT_EQ(a.status, 413);
}

// Decoding must not depend on where the reads happen to fall, and the downloaded bytes must equal
// the joined chunk contents.
TEST(LocalHostFiles, ChunkedUploadSplitAcrossReads) {
  auto t = start_host(std::nullopt, {"h1"});
  const std::string head = "PUT /v1/office/files/local-link?name=C.docx HTTP/1.1\r\n" + host_header(t.port()) +
                           "X-Doc-Handle: h1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string big(100000, 'q');
  char size[16];
  std::snprintf(size, sizeof size, "%zx", big.size());
  // The cuts fall between the CR and LF of a size line, in the middle of a chunk's data, and
  // between the CR and LF that end it. The second size line, 186a0 for 100000 bytes, also carries
  // an extension that must be skipped.
  const std::vector<std::string> pieces = {head + "4\r",         "\nPK\x03\x04\r\n", std::string(size) + ";ext=1\r\n",
                                           big.substr(0, 50000), big.substr(50000) + "\r", "\n0\r\n\r\n"};
  const Answer a = split_answer(round_trip(t.port(), pieces));
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string id = json::parse(a.body)["id"];
  const Answer d = call(t, "GET", "/v1/office/files/" + id + "/download", "h1");
  EXPECT_EQ(d.body, std::string("PK\x03\x04", 4) + big);

  // "xyz" is no hexadecimal size, and a chunked body that can't be decoded gets the same 413 as
  // one that ends early.
  const Answer bad = split_answer(round_trip(t.port(), {head + "xyz\r\n"}));
  EXPECT_EQ(bad.status, 413);

  // A body of a few MiB in uneven chunks, each decoded as it arrives.
  std::string body = "PK\x03\x04";
  std::string encoded;
  for (std::size_t n : {std::size_t{1} << 20, std::size_t{7}, std::size_t{1} << 21, std::size_t{65536}}) {
    // The letter depends on the length so far, which gives e, a, h and z for the four chunks, so a
    // lost, repeated or swapped chunk changes the result.
    const std::string chunk(n, static_cast<char>('a' + body.size() % 26));
    std::snprintf(size, sizeof size, "%zx", n);
    encoded += std::string(size) + "\r\n" + chunk + "\r\n";
    body += chunk;
  }
  const Answer many =
      split_answer(round_trip(t.port(), {head + "4\r\nPK\x03\x04\r\n" + encoded + "0\r\n\r\n"}));
  ASSERT_EQ(many.status, 200) << many.body;
  EXPECT_EQ(
      call(t, "GET", "/v1/office/files/" + std::string(json::parse(many.body)["id"]) + "/download", "h1")
          .body,
      body);
}

TEST(LocalHostFiles, EachWindowSeesOnlyItsOwnFiles) {
  auto t = start_host(std::nullopt, {"h1", "h2"});
  const std::string id = upload(t, "h1", kZip, "name=Budget.XLSX");
  ASSERT_FALSE(id.empty());

  Answer a = call(t, "GET", "/v1/office/files/" + id, "h1");
  // The name keeps its spelling, while the extension taken from it is in lower case.
  EXPECT_EQ(json::parse(a.body),
            json({{"id", id}, {"name", "Budget.XLSX"}, {"ext", "xlsx"}, {"version", 1}, {"size", kZip.size()}}));
  a = call(t, "GET", "/v1/office/files/" + id + "/download", "h1");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, kZip);
  EXPECT_NE(a.head.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_NE(a.head.find("x-wopi-itemversion: 1\r\n"), std::string::npos);

  // Another window's id is unknown to it, whatever it asks.
  for (auto [method, suffix] : std::vector<std::pair<std::string, std::string>>{
           {"GET", ""}, {"GET", "/download"}, {"POST", "/convert?to=pdf"}, {"POST", "/open"}, {"DELETE", ""}}) {
    // The answer is 404 and not a refusal, so a window can't learn that another's id exists. The
    // DELETE in this list must leave the file in place, since its owner deletes it successfully
    // below.
    a = call(t, method, "/v1/office/files/" + id + suffix, "h2");
    EXPECT_EQ(a.status, 404) << method << suffix;
    EXPECT_EQ(a.body, R"({"error":"not_found"})");
  }
  // Unknown operations.
  for (auto [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", id + "/other"}, {"PUT", id}, {"POST", id}, {"GET", "local-link"}, {"GET", id + "/download/x"}}) {
    // A known path with the wrong method also gives 404, as "local-link" does for GET.
    EXPECT_EQ(call(t, method, "/v1/office/files/" + target, "h1").status, 404) << method << target;
  }

  a = call(t, "DELETE", "/v1/office/files/" + id, "h1");
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.head.substr(0, 24), "HTTP/1.1 204 No Content\r");
  EXPECT_EQ(a.body, "");
  // A deleted id behaves like one that never existed.
  EXPECT_EQ(call(t, "GET", "/v1/office/files/" + id, "h1").status, 404);
}

TEST(LocalHostFiles, AClosedWindowsFilesAreForgotten) {
  auto t = start_host(std::nullopt, {"h1", "h2"});
  const std::string a = upload(t, "h1", kZip);
  const std::string b = upload(t, "h1", kZip);
  const std::string c = upload(t, "h2", kZip);
  // Forgetting goes by handle: both files of h1 must go, and the one of h2 must stay.
  forget_files_of(*t.host, "h1");
  EXPECT_EQ(call(t, "GET", "/v1/office/files/" + a, "h1").status, 404);
  EXPECT_EQ(call(t, "GET", "/v1/office/files/" + b, "h1").status, 404);
  EXPECT_EQ(call(t, "GET", "/v1/office/files/" + c, "h2").status, 200);
}

TEST(LocalHostFiles, ConversionThroughTheEngine) {
  StandInEngine engine;
  auto t = start_host(engine.port(), {"h1"});
  // The same compound-file bytes are uploaded under two names. A .docx is normally a ZIP, so this
  // content marks it as password protected, while for a .doc it is the ordinary format and can be
  // converted.
  const std::string docx_ole = upload(t, "h1", kOle2, "name=Locked.docx");
  const std::string doc_ole = upload(t, "h1", kOle2, "name=Old%20Report.doc");
  const std::string zip = upload(t, "h1", kZip, "name=New.docx");

  EXPECT_EQ(call(t, "POST", "/v1/office/files/" + zip + "/convert", "h1").body, R"({"error":"bad_format"})");
  EXPECT_EQ(call(t, "POST", "/v1/office/files/" + zip + "/convert?to=exe", "h1").status, 400);
  Answer a = call(t, "POST", "/v1/office/files/" + docx_ole + "/convert?to=pdf", "h1");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, R"({"error":"password_protected"})");
  // All three refusals above were decided by the host itself, without a connection to the engine.
  EXPECT_EQ(engine.state().connections.load(), 0);

  a = call(t, "POST", "/v1/office/files/" + doc_ole + "/convert?to=pdf", "h1");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "%PDF-1.7 converted");
  // The index below needs exactly this one recorded request.
  ASSERT_EQ(engine.heads().size(), 1u);
  const std::string sent = engine.heads()[0];
  EXPECT_EQ(sent.find("POST /docs/cool/convert-to/pdf HTTP/1.1\r\n"), 0u);
  EXPECT_NE(sent.find("Content-Type: multipart/form-data; boundary=----vb"), std::string::npos);

  // A "pdf" that is not one, or an engine failure, is a failed conversion.
  engine.state().convert_body = "not a pdf at all";
  // The engine reports success here, so the failure comes from the host looking at the content.
  // The odt request that follows passes the same bytes through unchanged, so this check does not
  // apply to that format.
  EXPECT_EQ(call(t, "POST", "/v1/office/files/" + zip + "/convert?to=pdf", "h1").body,
            R"({"error":"convert_failed"})");
  a = call(t, "POST", "/v1/office/files/" + zip + "/convert?to=odt", "h1");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "not a pdf at all");
  engine.state().convert_status = 500;
  a = call(t, "POST", "/v1/office/files/" + zip + "/convert?to=odt", "h1");
  // The engine's own 500 is not passed on: the window sees 502.
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.head.substr(0, 25), "HTTP/1.1 502 Bad Gateway\r");

  // Without an engine port the upload still works, and only the conversion is unavailable.
  auto none = start_host(std::nullopt, {"h1"});
  const std::string id = upload(none, "h1", kZip);
  EXPECT_EQ(call(none, "POST", "/v1/office/files/" + id + "/convert?to=pdf", "h1").body,
            R"({"error":"office_unavailable"})");
}

TEST(LocalHostFiles, OpenGivesTheEditorAddressThroughTheProxy) {
  StandInEngine engine;
  auto t = start_host(engine.port(), {"h1"});
  const std::string id = upload(t, "h1", kZip, "name=Plan.pptx");
  // The second round shows that opening the same file again works and needs no new discovery.
  for (int round = 0; round < 2; ++round) {
    const Answer a = call(t, "POST", "/v1/office/files/" + id + "/open", "h1");
    ASSERT_EQ(a.status, 200) << a.body;
    const json j = json::parse(a.body);
    // The address has no host part, so the editor loads through the local host. The file's WOPI
    // address is percent-encoded to stay a single query value, separate from "lang".
    EXPECT_EQ(j["action_url"], "/docs/browser/0a1b2c/cool.html?WOPISrc=http%3A%2F%2F127.0.0.1%3A18000%2Fwopi%2Ffiles%2F" +
                                   id + "&lang=en");
    EXPECT_EQ(j["access_token"].get<std::string>().size(), 64u);
    EXPECT_EQ(j["access_token_ttl"], 0);
    EXPECT_EQ(j["can_write"], true);
    EXPECT_EQ(j["file"], json({{"id", id}, {"name", "Plan.pptx"}, {"ext", "pptx"}, {"version", 1}}));
  }
  // Discovery was asked once, with the host's own port as Host, and kept.
  ASSERT_EQ(engine.heads().size(), 1u);
  EXPECT_EQ(engine.heads()[0], "GET /docs/hosting/discovery HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(t.port()) +
                                   "\r\nConnection: close\r\n\r\n");

  auto none = start_host(std::nullopt, {"h1"});
  const std::string other = upload(none, "h1", kZip);
  const Answer a = call(none, "POST", "/v1/office/files/" + other + "/open", "h1");
  // Unlike the conversion answer, this one adds a message with the reason.
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(json::parse(a.body), json({{"error", "office_unavailable"}, {"message", "the engine cannot start"}}));
}

}  // namespace
}  // namespace vb::local_host::test
