// The display-free rules of the local document host: parsing a head, query
// decoding, chunked bodies, the path normalisation behind the engine block
// list, the Host and Origin rules and the exact response bytes.

#include <gtest/gtest.h>

#include "local_host/caller_rules.h"
#include "local_host/dechunk.h"
#include "local_host/engine_client.h"
#include "local_host/engine_paths.h"
#include "local_host/file_rules.h"
#include "local_host/http_request.h"
#include "local_host/http_response.h"
#include "local_host/local_host_app.h"

namespace vb::local_host {
namespace {

// A head that fails to parse records a failure and yields an empty Request, so the caller's
// comparisons fail with the head printed instead of reading an absent result. It uses EXPECT
// because ASSERT needs a function that returns void.
Request parse(const std::string& head) {
  auto r = parse_request(head, "");
  EXPECT_TRUE(r.has_value()) << head;
  return r.value_or(Request{});
}

TEST(LocalHostRequest, RequestLineTargetsAndHeaders) {
  struct Case {
    const char* head;
    const char* method;
    const char* path;
  };
  // The method ends at the first blank and the target at the next one, so two blanks in a row
  // leave an empty target and an empty path. The query is cut off at "?", and a target with no
  // version after it is still accepted.
  const Case cases[] = {
      {"GET\r\n\r\n", "GET", "/"},  // no blank: the root
      {"GET /desktop/doc HTTP/1.1\r\n\r\n", "GET", "/desktop/doc"},
      {"POST /a/b?x=1 HTTP/1.1\r\n\r\n", "POST", "/a/b"},
      {"GET /docs/%2e%2e/x HTTP/1.1\r\n\r\n", "GET", "/docs/%2e%2e/x"},  // not decoded
      {"DELETE /only-target\r\n\r\n", "DELETE", "/only-target"},
      {"GET  /two-blanks HTTP/1.1\r\n\r\n", "GET", ""},
  };
  for (const auto& c : cases) {
    const Request r = parse(c.head);
    EXPECT_EQ(r.method, c.method) << c.head;
    EXPECT_EQ(r.path, c.path) << c.head;
  }
  // Empty input is no request at all, unlike a bare "GET", which gets the root path.
  EXPECT_FALSE(parse_request("", "").has_value());

  // Five lines follow the request line's start but only those with a colon count, so the middle
  // one is dropped and three headers remain. Names and values lose the blanks around them.
  const Request r = parse("GET / HTTP/1.1\r\n  Host :  127.0.0.1:5 \r\nno colon line\r\nX-Doc-Handle: abc\r\nA: b:c\r\n\r\n");
  ASSERT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.headers[0].first, "Host");
  EXPECT_EQ(r.headers[0].second, "127.0.0.1:5");
  // Lookup ignores case, though the stored name keeps the case it was sent in.
  EXPECT_EQ(header_value(r, "x-doc-handle").value_or(""), "abc");
  // Only the first colon splits a line, so the value keeps its own.
  EXPECT_EQ(header_value(r, "a").value_or(""), "b:c");
  EXPECT_FALSE(header_value(r, "origin").has_value());
}

TEST(LocalHostRequest, QueryDecoding) {
  // One target holds the odd forms together: a repeated name where the last value wins, an empty
  // piece between "&&" that adds nothing, a name without "=", "+" as a blank, and bad or cut-off
  // escapes that stay as written. Bytes that are not valid UTF-8, such as a lone FF, become the
  // replacement character.
  const Request r = parse("GET /p?a=1&&b&c=%41+%zz&d=%4&a=2&e=%E2%82%AC&f=%FF HTTP/1.1\r\n\r\n");
  const std::map<std::string, std::string> want = {
      {"a", "2"}, {"b", ""}, {"c", "A %zz"}, {"d", "%4"}, {"e", "\u20ac"}, {"f", "\ufffd"}};
  EXPECT_EQ(r.query, want);
  // An escape needs two digits after the percent sign. These inputs end too early, so a decoder
  // that looked ahead without checking the length would read past the end.
  EXPECT_EQ(url_decode("%"), "%");
  EXPECT_EQ(url_decode("%4"), "%4");
  EXPECT_EQ(url_decode("a%41"), "aA");
}

TEST(LocalHostRequest, BodyFraming) {
  struct Case {
    const char* header;
    std::uint64_t length;
  };
  // The whole value has to be a number: "1x" gives 0, not 1. A number too large for 64 bits
  // becomes UINT64_MAX, so it still compares as larger than a limit instead of wrapping round to a
  // small length.
  const Case cases[] = {{"Content-Length: 12", 12}, {"content-length: +7", 7},      {"Content-Length: 1x", 0},
                        {"Content-Length: ", 0},    {"Content-Length: 62914561", 62914561},
                        {"Content-Length: 99999999999999999999999", UINT64_MAX}, {"X: 1", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(content_length(parse(std::string("PUT / HTTP/1.1\r\n") + c.header + "\r\n\r\n")), c.length) << c.header;
  // The coding is found inside a comma-separated list and without regard to case.
  EXPECT_TRUE(is_chunked(parse("PUT / HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n")));
  EXPECT_FALSE(is_chunked(parse("PUT / HTTP/1.1\r\n\r\n")));
}

TEST(LocalHostChunked, WholeSplitAndBad) {
  using S = Dechunked::State;
  struct Case {
    // The expected body is compared only for complete cases; in the others it is just a filler.
    std::string bytes;
    S state;
    std::string body;
  };
  // Sizes are hexadecimal, so "A" announces ten bytes, and anything from ";" on is ignored.
  // Eighteen f digits overflow 64 bits and are refused, while fffffffffffffff0 fits. Adding the 18
  // bytes of that size line to it would wrap to 2, so a plain sum of offsets would wrongly find
  // the chunk already there.
  const Case cases[] = {
      {"5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n", S::complete, "hello world"},
      {"+3\r\nabc\r\n0\r\n", S::complete, "abc"},  // no trailer line needed
      {"A\r\n0123456789\r\n0\r\n", S::complete, "0123456789"},
      {"5\r\nhel", S::need_more, ""},
      {"5\r\nhello", S::need_more, ""},  // the two bytes after a chunk are awaited
      {"5", S::need_more, ""},
      {"zz\r\n", S::bad_chunk, ""},
      {"\r\n", S::bad_chunk, ""},
      {"ffffffffffffffffff\r\n", S::bad_chunk, ""},
      {"fffffffffffffff0\r\nab", S::need_more, ""},  // huge but well-formed: waits, the buffer limit ends it
  };
  for (const auto& c : cases) {
    const Dechunked d = dechunk(c.bytes);
    EXPECT_EQ(d.state, c.state) << c.bytes;
    if (c.state == S::complete) {
      EXPECT_EQ(d.body, c.body) << c.bytes;
    }
  }

  // Fed a byte at a time, the incremental decoder agrees with the whole.
  const std::string whole = "4\r\nWiki\r\n5;a=b\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nTrailer: x\r\n\r\n";
  // The first call to feed comes once the buffer holds cut bytes, and from then on after each
  // added byte. A cut of 0 therefore decodes from the first byte, and a cut of whole.size()
  // decodes everything in one call. The buffer is never emptied here, so feed must remember how
  // far it has read and not add a chunk twice.
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    ChunkDecoder decoder;
    std::string buffer;
    S state = S::need_more;
    for (std::size_t i = 0; i < whole.size() && state == S::need_more; ++i) {
      buffer += whole[i];
      if (i + 1 >= cut) state = decoder.feed(buffer);
    }
    ASSERT_EQ(state, S::complete) << cut;
    // The third chunk's size E is 14: " in" is 3 bytes, the two line ends 4 and "chunks." 7. Line
    // ends inside a chunk are data and must not be taken for its end.
    EXPECT_EQ(decoder.body(), "Wikipedia in\r\n\r\nchunks.");
  }
  // The streaming decoder, fed a byte at a time and keeping none of them,
  // agrees with the whole-buffer one on every case.
  for (const auto& c : cases) {
    ChunkStream stream;
    std::string body;
    // The view covers a single char that is gone after the call, so the stream has to keep a
    // half-read size line itself. The loop also goes on after the end has been reached, which
    // means that later bytes must not change a finished or failed state.
    for (char ch : c.bytes)
      stream.feed(std::string_view(&ch, 1), [&](std::string_view d) { body.append(d); });
    EXPECT_EQ(stream.state(), c.state) << c.bytes;
    if (c.state == S::complete) {
      EXPECT_EQ(body, c.body) << c.bytes;
    }
  }
  // A relay stops after the trailers' empty line, and not a byte later.
  const std::string message = "5;x=1\r\nhello\r\n0\r\nT: 1\r\n\r\n";
  // With true the stream reads on through the trailers. The count in used tells the relay where
  // this message ends, so "GET /next" is left over for whatever comes after it.
  ChunkStream relay(true);
  auto step = relay.feed(message + "GET /next", [](std::string_view) {});
  EXPECT_EQ(step.state, S::complete);
  EXPECT_EQ(step.used, message.size());
  ChunkStream to_last_chunk;
  // By default the stream is complete right after the "0" line. Here that is 7 bytes for the size
  // line, 7 for the data with its line end and 3 for the last chunk: 17, where the trailer begins.
  EXPECT_EQ(to_last_chunk.feed(message, [](std::string_view) {}).used, message.find("T: 1"));
  // A size line that runs past the limit without a line end is refused at once; waiting for more
  // would let the held text grow without bound.
  EXPECT_EQ(ChunkStream().feed(std::string(ChunkStream::kLineLimit + 2, '1'), [](std::string_view) {}).state,
            S::bad_chunk);
}

TEST(LocalHostEnginePaths, BlockListSeesThePathAsTheEngineDoes) {
  struct Case {
    const char* path;
    bool blocked;
  };
  // Several blocked paths resolve to something harmless: "/docs/cool/adminws%2f.." ends at
  // "/docs/cool/". They are blocked because an intermediate form names a listed path, so checking
  // only the final form is not enough. The allowed cases guard the other side: encoded slashes and
  // colons alone are no reason to block, and "/docs/cool/convert" must not match as the beginning
  // of "convert-to".
  const Case cases[] = {
      {"/docs/cool/convert-to", true},
      {"/docs/cool/convert-to/pdf", true},
      {"/docs/cool/adminws/x", true},
      {"/docs/browser/dist/admin/admin.html", true},
      {"/docs/cool/getMetrics", true},
      {"/docs/hosting/capabilities", true},
      {"/docs/cool/%63onvert-to", true},
      {"/docs//cool/adminws", true},
      {"/docs/cool/./adminws", true},
      {"/docs/cool/x/../adminws", true},
      {"/docs/cool/%2e%2e/cool/adminws", true},
      {"/docs/cool%2fadminws", true},
      {"/docs/../wopi/files/x", true},  // leaves /docs/ altogether
      {"/docs/%2e%2e/v1/office/files/x", true},
      // Each form the engine may act on: decoded once, resolved, without
      // case, "\\" as "/", cut at ";" or "#".
      {"/docs/cool/adminws%2f..", true},
      {"/docs/hosting/capabilities%2f..", true},
      {"/docs/cool/adminws/..", true},
      {"/docs/cool/convert-to%2f..%2f..%2fcool/ws", true},
      {"/docs/COOL/ADMINWS", true},
      {"/docs/cool/getmetrics", true},
      {"/docs/Hosting/Capabilities", true},
      {"/docs/cool%5cadminws", true},
      {"/docs/cool/adminws;x", true},
      // What only a trick needs, wherever it stands.
      {"/docs/cool\\x", true},
      {"/docs/cool/x;y/ws", true},
      {"/docs/cool/x#y", true},
      {"/docs/cool/x%23y", true},
      {"/docs/cool/x%5Cy", true},
      {"/docs/cool/x%255cy", true},
      {"/docs/cool/%2e/ws", true},
      {"/docs/cool/%252e%252e/cool/adminws", true},
      {"/docs/cool/adminws#/../x", true},
      {"/docs/cool/adminws;/../x", true},
      {"/docs/hosting/discovery", false},
      // The editor's socket: its file's address, encoded, before "/ws".
      {"/docs/cool/http%3A%2F%2F127.0.0.1%3A18000%2Fwopi%2Ffiles%2F0a1b2c%3Faccess_token%3Dab12/ws", false},
      {"/docs/browser/0a1b2c/cool.html", false},
      {"/docs/cool/ws", false},
      {"/docs/cool/convert", false},
      {"/docs/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_blocked_engine_path(c.path), c.blocked) << c.path;
  // Empty and "." segments vanish and ".." removes the segment before it, here "c". The slash at
  // the end is kept.
  EXPECT_EQ(normalise_path("/a//b/./c/../d/"), "/a/b/d/");
  // At the root ".." has nothing to remove and is dropped, so a path cannot climb above "/".
  EXPECT_EQ(normalise_path("/../../x"), "/x");
  // A closing ".." leaves the parent with its slash, as for a directory.
  EXPECT_EQ(normalise_path("/a/b/.."), "/a/");
}

TEST(LocalHostCallers, HostAndOriginRules) {
  struct Case {
    const char* headers;
    CallerVerdict verdict;
  };
  using V = CallerVerdict;
  // Ports are compared whole, so 43210 does not pass for 4321. Port 18000 is accepted as a Host
  // but not as an Origin. A missing Origin is allowed, a missing Host is not, and Host is judged
  // first: a bad one gives bad_host even beside an allowed Origin. A repeated Host is refused even
  // when both values are the same.
  const Case cases[] = {
      {"Host: 127.0.0.1:4321\r\n", V::allowed},
      {"host: 127.0.0.1:18000\r\n", V::allowed},  // the engine's WOPI calls
      {"", V::bad_host},
      {"Host: localhost:4321\r\n", V::bad_host},
      {"Host: 127.0.0.1\r\n", V::bad_host},
      {"Host: evil.example:4321\r\n", V::bad_host},  // DNS rebinding
      {"Host: 127.0.0.1:43210\r\n", V::bad_host},
      {"Host: 127.0.0.1:4321\r\nOrigin: https://velbora.com\r\n", V::allowed},
      {"Host: 127.0.0.1:4321\r\nOrigin: http://127.0.0.1:4321\r\n", V::allowed},
      {"Host: 127.0.0.1:4321\r\nOrigin: https://evil.example\r\n", V::forbidden_origin},
      {"Host: 127.0.0.1:4321\r\nOrigin: null\r\n", V::forbidden_origin},
      {"Host: 127.0.0.1:4321\r\nOrigin: http://127.0.0.1:18000\r\n", V::forbidden_origin},
      {"Host: 127.0.0.1:4321\r\nOrigin: https://velbora.com.evil.example\r\n", V::forbidden_origin},
      {"Host: evil.example\r\nOrigin: https://velbora.com\r\n", V::bad_host},
      // Two answers to one question: a server behind may read the other.
      {"Host: 127.0.0.1:4321\r\nHost: x\r\n", V::bad_host},
      {"Host: 127.0.0.1:4321\r\nhost: 127.0.0.1:4321\r\n", V::bad_host},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge_caller(parse(std::string("GET / HTTP/1.1\r\n") + c.headers + "\r\n"), 4321, "https://velbora.com"),
              c.verdict)
        << c.headers;
}

TEST(LocalHostResponses, ExactHeadsAndProxyRewrite) {
  EXPECT_EQ(response_head(404, "application/json", 21, {}),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 21\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
  // Extra headers come after the fixed ones. A status without a phrase of its own, such as 206
  // here or 302 below, falls back to "OK".
  EXPECT_EQ(response_head(206, "text/plain", 0, {{"X-A", "1"}}),
            "HTTP/1.1 206 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\nX-A: 1\r\n\r\n");
  const std::pair<int, const char*> reasons[] = {{200, "OK"},          {204, "No Content"},
                                                 {400, "Bad Request"}, {401, "Unauthorized"},
                                                 {403, "Forbidden"},   {404, "Not Found"},
                                                 {409, "Conflict"},    {413, "Payload Too Large"},
                                                 {500, "Internal Server Error"}, {501, "Not Implemented"},
                                                 {502, "Bad Gateway"}, {503, "Service Unavailable"},
                                                 {302, "OK"}};
  for (auto [status, reason] : reasons) EXPECT_EQ(reason_phrase(status), reason) << status;

  // The three connection headers are dropped whatever their case or the blanks around their names,
  // and a single "Connection: close" goes in at the end. Names are compared whole, which is why
  // X-Connection stays.
  EXPECT_EQ(rewrite_proxy_head("GET /docs/x HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n"
                               "Proxy-Connection: x\r\n KEEP-ALIVE : 5\r\nX-Connection: y\r\n\r\n"),
            "GET /docs/x HTTP/1.1\r\nHost: h\r\nX-Connection: y\r\nConnection: close\r\n\r\n");
  // The same rewrite serves response heads, including one with no headers.
  EXPECT_EQ(rewrite_proxy_head("HTTP/1.1 200 OK\r\n\r\n"), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
}

TEST(LocalHostFiles, MagicTimestampsAndTokens) {
  // An empty file passes as an office file; otherwise the full signature must be there, 4 bytes
  // for a ZIP and 8 for the older compound format. Input shorter than its signature is refused.
  EXPECT_TRUE(is_office_file(""));
  EXPECT_TRUE(is_office_file(std::string("PK\x03\x04", 4)));
  EXPECT_TRUE(is_office_file(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)));
  EXPECT_FALSE(is_office_file("PK"));
  EXPECT_FALSE(is_office_file(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7)));
  EXPECT_FALSE(is_office_file("%PDF-1.7"));

  // The last three digits are the milliseconds. 951782400123 is 11016 whole days and 123 ms, which
  // must land on the leap day of 2000, a century year that has one.
  const std::pair<std::uint64_t, const char*> stamps[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400123, "2000-02-29T00:00:00.123Z"},
      {1766000000001, "2025-12-17T19:33:20.001Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {4102444800000, "2100-01-01T00:00:00.000Z"},
  };
  for (auto [ms, text] : stamps) EXPECT_EQ(iso8601_ms(ms), text) << ms;

  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(equal_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_constant_time("abc", "abd"));
  // A shared beginning is not enough; the lengths must agree too.
  EXPECT_FALSE(equal_constant_time("abc", "abcd"));
  EXPECT_FALSE(equal_constant_time("", "a"));
  // Only the part after the last dot counts, in lower case and without the dot.
  EXPECT_EQ(extension_of("Report.Final.DOCX"), "docx");
  EXPECT_EQ(extension_of("noext"), "");
}

TEST(LocalHostEngineAnswers, DiscoveryAndRawResponses) {
  // Scheme, host, port and query are stripped, leaving just the path under "/docs/browser/". The
  // second action, which has no such path, does no harm.
  EXPECT_EQ(editor_address_from_discovery(
                R"(<x><action urlsrc="http://127.0.0.1:9980/docs/browser/ab12/cool.html?a=b"/><action urlsrc="other"/></x>)")
                .value_or("-"),
            "/docs/browser/ab12/cool.html");
  EXPECT_FALSE(editor_address_from_discovery(R"(<action urlsrc="http://h/other/cool.html?"/>)").has_value());
  // An attribute whose closing quote is missing gives no address, not the rest of the text.
  EXPECT_FALSE(editor_address_from_discovery(R"(<action urlsrc="http://h/docs/browser/x)").has_value());
  EXPECT_FALSE(editor_address_from_discovery("no attribute").has_value());

  auto plain = parse_engine_answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "hi");
  auto chunked = parse_engine_answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, "hi");
  // The engine's answer is taken as finished here, so a chunked body that would need more bytes is
  // an error. Its text differs from the one for a malformed size.
  EXPECT_EQ(parse_engine_answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi").error(),
            "bad chunked body");
  EXPECT_EQ(parse_engine_answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nq\r\n").error(), "bad chunk");
  EXPECT_EQ(parse_engine_answer("HTTP/1.1 200 OK\r\n").error(), "bad response");
  // A status that is not a number does not fail the parse but becomes 0, so callers have to look
  // at the status as well.
  EXPECT_EQ(parse_engine_answer("HTTP/1.1 abc OK\r\n\r\n")->status, 0);
}

TEST(LocalHostUrls, OwnPagesAreRecognised) {
  struct Case {
    const char* url;
    bool own;
  };
  // The scheme, address and port must all match, a missing port does not count as 4321, and a user
  // name or password in front of the address rules the URL out.
  const Case cases[] = {
      {"http://127.0.0.1:4321/desktop/doc", true},
      {"http://127.0.0.1:4321/docs/browser/x/cool.html?WOPISrc=a", true},
      {"http://0x7f.0.0.1:4321/desktop/doc", true},  // the same address, as a browser reads it
      {"http://127.0.0.1:4322/desktop/doc", false},
      {"http://127.0.0.1/desktop/doc", false},
      {"https://127.0.0.1:4321/desktop/doc", false},
      {"http://localhost:4321/desktop/doc", false},
      {"http://user@127.0.0.1:4321/desktop/doc", false},
      {"http://:pw@127.0.0.1:4321/desktop/doc", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_host_url_at(4321, c.url), c.own) << c.url;
  // Port 0 matches nothing, not even a URL that names port 0.
  EXPECT_FALSE(is_host_url_at(0, "http://127.0.0.1:0/desktop/doc"));
}

}  // namespace
}  // namespace vb::local_host
