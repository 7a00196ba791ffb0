// Hand-picked parses: each row is a behaviour of the standard that callers
// rely on, with the expected serialization (nullptr: the parse fails).

#include <gtest/gtest.h>

#include "platform/url.h"

namespace vb::url {
namespace {

struct Case {
  const char* input;
  const char* base;  // nullptr: no base
  const char* href;  // nullptr: failure
};

constexpr Case kCases[] = {
    // Hosts: case, IPv4 forms, IPv6, IDNA, forbidden code points.
    {"HTTP://EXAMPLE.com:80/a/../b?q#f", nullptr, "http://example.com/b?q#f"},
    {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
    {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
    {"http://4294967295/", nullptr, "http://255.255.255.255/"},
    {"http://4294967296/", nullptr, nullptr},
    {"http://1.2.3.4.5/", nullptr, nullptr},
    {"http://foo.09/", nullptr, nullptr},
    {"http://foo.0x/", nullptr, nullptr},
    {"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
    {"http://[1:0:0:0:0:0:0:1]/", nullptr, "http://[1::1]/"},
    {"http://[0:0:1:0:0:0:0:0]/", nullptr, "http://[0:0:1::]/"},
    {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
    {"http://[::ffff:1.2.3.4]/", nullptr, "http://[::ffff:102:304]/"},
    {"http://[1::2::3]/", nullptr, nullptr},
    {"http://[::1.2.3]/", nullptr, nullptr},
    {"http://[::1]x/", nullptr, nullptr},
    {"http://ex%41mple.com/", nullptr, "http://example.com/"},
    {"http://a b/", nullptr, nullptr},
    {"http://a%25b/", nullptr, nullptr},
    {"http://a^b/", nullptr, nullptr},
    {"http://%C2%AD/", nullptr, nullptr},
    {"http:///", nullptr, nullptr},
    {"http://\xC3\xA4x.com/", nullptr, "http://xn--x-zfa.com/"},
    {"http://\xC3\x9F.de/", nullptr, "http://xn--zca.de/"},
    {"http://\xEF\xBC\xA1\xEF\xBC\xA2\xE3\x80\x82"
     "com/",
     nullptr, "http://ab.com/"},
    {"http://xn--/", nullptr, nullptr},
    {"http://\xF0\x9F\x92\xA9.la/", nullptr, "http://xn--ls8h.la/"},
    {"http://xn--ls8h.la/", nullptr, "http://xn--ls8h.la/"},
    // A valid encoding that is not the shortest names the same label and is kept as written.
    {"https://XN---s8h/x", nullptr, "https://xn---s8h/x"},
    {"https://xn--s8h/x", nullptr, "https://xn--s8h/x"},
    {"https://xn--zca-/x", nullptr, nullptr},
    {"http://ab--\xC3\xBC/", nullptr, "http://xn--ab---3ra/"},
    {"http://\xC3\xBC-/", nullptr, "http://xn----dha/"},
    {"http://\xC3\xBC*.a/", nullptr, "http://xn--*-dha.a/"},
    {"http://\xC3\x84"
     "B-\xF0\x9F\x92\xA9-c/",
     nullptr, "http://xn--b--c-koa26787e/"},
    {"http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xBC.com/",
     nullptr,
     "http://xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-tih.com/"},
    {"http://xn--\xC3\xBC/", nullptr, nullptr},
    {"http://XN--TDA.xn--ab---3ra/", nullptr, "http://xn--tda.xn--ab---3ra/"},
    {"http://xn--abc-/", nullptr, nullptr},
    {"http://xn--a/", nullptr, nullptr},
    {"http://xn--1ug/", nullptr, nullptr},
    {"http://a\xD7\x90/", nullptr, nullptr},
    {"http://\xC3\xA4%00.com/", nullptr, nullptr},
    {"http://\xC3\xA4%2F.com/", nullptr, nullptr},
    {"http://\xEF\xBC\x83.com/", nullptr, nullptr},
    {"http://x_y*.com/", nullptr, "http://x_y*.com/"},
    {"sc://\xC3\xBC/", nullptr, "sc://%C3%BC/"},
    {"sc://a b/", nullptr, nullptr},
    {"sc://[::1]:99/", nullptr, "sc://[::1]:99/"},
    // Ports.
    {"https://a:443/", nullptr, "https://a/"},
    {"https://a:0080/", nullptr, "https://a:80/"},
    {"http://a:65536/", nullptr, nullptr},
    {"http://a:8x/", nullptr, nullptr},
    {"http://a:/", nullptr, "http://a/"},
    {"sc://a:80/", nullptr, "sc://a:80/"},
    // Special schemes without slashes, backslashes, stripped characters.
    {"https:example.com", nullptr, "https://example.com/"},
    {"http:\\\\a\\b\\..\\c", nullptr, "http://a/c"},
    {" \x01http://a/\tb\nc\r \x1f", nullptr, "http://a/bc"},
    {"http://a/ b\"c<d>e`f{g}h?i j\"k'l#m n`o", nullptr,
     "http://a/%20b%22c%3Cd%3Ee%60f%7Bg%7Dh?i%20j%22k%27l#m%20n%60o"},
    {"sc://a/?'", nullptr, "sc://a/?'"},
    // Userinfo.
    {"http://u:p@h/", nullptr, "http://u:p@h/"},
    {"http://u@v:p:q@h/", nullptr, "http://u%40v:p%3Aq@h/"},
    {"http://:@h/", nullptr, "http://h/"},
    {"http://@/", nullptr, nullptr},
    {"http://u p@h/", nullptr, "http://u%20p@h/"},
    // Dot segments.
    {"http://a/b/./c/%2e/d/%2E%2e/e", nullptr, "http://a/b/c/e"},
    {"http://a/../../x/..", nullptr, "http://a/"},
    {"http://a/b/..%2F", nullptr, "http://a/b/..%2F"},
    // File URLs.
    {"file:///C|/x", nullptr, "file:///C:/x"},
    {"file://localhost/x", nullptr, "file:///x"},
    {"file://host/C|/x", nullptr, "file://host/C:/x"},
    {"file:///C:/../..", nullptr, "file:///C:/"},
    {"file:c:\\x", nullptr, "file:///c:/x"},
    {"file://C|/x", nullptr, "file:///C:/x"},
    {"/C:/y", "file:///D:/x", "file:///C:/y"},
    {"/y", "file:///D:/x", "file:///D:/y"},
    {"..", "file:///C:/", "file:///C:/"},
    // Opaque paths and non-special URLs.
    {"mailto:x@y", nullptr, "mailto:x@y"},
    {"javascript:alert(1)", nullptr, "javascript:alert(1)"},
    {"data:text/plain,a b\x7f", nullptr, "data:text/plain,a b%7F"},
    {"non-spec:/.//p", nullptr, "non-spec:/.//p"},
    {"non-spec:/..//p", nullptr, "non-spec:/.//p"},
    {"sc:", nullptr, "sc:"},
    {"#f", "mailto:x", "mailto:x#f"},
    {"y", "mailto:x", nullptr},
    {"1http://a/", nullptr, nullptr},
    {"", nullptr, nullptr},
    // Relative references.
    {"../g?y#s", "http://a/b/c/d;p?q", "http://a/b/g?y#s"},
    {"//g", "http://a/b", "http://g/"},
    {"\\\\g\\x", "http://a/b", "http://g/x"},
    {"?z", "http://a/b?q#f", "http://a/b?z"},
    {"", "http://a/b?q#f", "http://a/b?q"},
    {"http:g", "http://a/b/c", "http://a/b/g"},
    {"https:g", "http://a/b/c", "https://g/"},
    {"g", "sc://h/a/b", "sc://h/a/g"},
};

TEST(UrlParse, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("input ") + c.input + (c.base ? std::string(" base ") + c.base : ""));
    std::optional<Url> base;
    if (c.base) {
      auto b = parse(c.base);
      ASSERT_TRUE(b.ok());
      base = *b;
    }
    auto r = parse(c.input, base ? &*base : nullptr);
    if (!c.href) {
      if (r.ok()) {
        ADD_FAILURE() << "parsed as " << r->href();
      } else {
        EXPECT_EQ(r.error(), "invalid url");
      }
      continue;
    }
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->href(), c.href);
    // The serialization is a fixed point of the parser.
    auto again = parse(r->href());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->href(), r->href());
  }
}

TEST(UrlParse, Components) {
  auto r = parse("HTTPS://us%65r:pa ss@Example.COM:8443/a/b;c?x=1&y=%zz#frag ment");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->scheme, "https");
  EXPECT_TRUE(r->special());
  EXPECT_EQ(r->username, "us%65r");
  EXPECT_EQ(r->password, "pa%20ss");
  EXPECT_EQ(r->host, "example.com");
  EXPECT_EQ(r->port, 8443);
  EXPECT_EQ(r->path, (std::vector<std::string>{"a", "b;c"}));
  EXPECT_EQ(r->pathname(), "/a/b;c");
  EXPECT_EQ(r->query, "x=1&y=%zz");
  EXPECT_EQ(r->search(), "?x=1&y=%zz");
  EXPECT_EQ(r->fragment, "frag%20ment");
  EXPECT_EQ(r->host_port(), "example.com:8443");
  EXPECT_EQ(r->origin(), "https://example.com:8443");
  EXPECT_EQ(r->href_without_fragment(), "https://us%65r:pa%20ss@example.com:8443/a/b;c?x=1&y=%zz");

  auto empty_query = parse("http://a/?#");
  ASSERT_TRUE(empty_query.ok());
  EXPECT_EQ(empty_query->query, "");
  EXPECT_EQ(empty_query->search(), "");
  EXPECT_EQ(empty_query->href(), "http://a/?#");

  auto mail = parse("mailto:x@y?subject=hi");
  ASSERT_TRUE(mail.ok());
  EXPECT_TRUE(mail->has_opaque_path);
  EXPECT_FALSE(mail->host.has_value());
  EXPECT_EQ(mail->pathname(), "x@y");
  EXPECT_EQ(mail->origin(), "null");

  auto file = parse("file:///tmp/a%20b");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->host, "");
  EXPECT_EQ(file->origin(), "null");

  auto blob = parse("blob:https://a.com:443/x");
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(blob->origin(), "https://a.com");
  auto blob_opaque = parse("blob:sc://a/x");
  ASSERT_TRUE(blob_opaque.ok());
  EXPECT_EQ(blob_opaque->origin(), "null");
}

TEST(UrlParse, IllFormedUtf8BecomesReplacementCharacter) {
  auto r = parse("http://a/\xFF\xC3?\xED\xA0\x80#\xF0\x9F");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->href(), "http://a/%EF%BF%BD%EF%BF%BD?%EF%BF%BD%EF%BF%BD%EF%BF%BD#%EF%BF%BD");
  EXPECT_FALSE(parse("http://a\xFF/").ok());
}

// Hostile sizes must not make the parse crawl: these would take minutes
// if any step were quadratic in the length of a label.
TEST(UrlParse, HugeInputsFinish) {
  std::string mixed = "http://";
  for (std::uint32_t cp = 0x4E00; cp < 0x4E00 + 100000; ++cp) {
    mixed.push_back('a');
    mixed.push_back(char(0xE0 | (cp >> 12)));
    mixed.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    mixed.push_back(char(0x80 | (cp & 0x3F)));
  }
  EXPECT_FALSE(parse(mixed + "/").ok());
  EXPECT_FALSE(parse("http://xn--" + std::string(400000, 'z') + "/").ok());
  // The longest U-labels accepted still come back from their A-labels.
  std::string long_label;
  for (std::uint32_t cp = 0x4E00; long_label.size() + 4 <= 1024; cp += 37) {
    long_label.push_back('a');
    long_label.push_back(char(0xE0 | (cp >> 12)));
    long_label.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    long_label.push_back(char(0x80 | (cp & 0x3F)));
  }
  auto long_url = parse("http://" + long_label + "/");
  ASSERT_TRUE(long_url.ok());
  EXPECT_GT(long_url->host->size(), 1024u);
  auto reparsed = parse(long_url->href());
  ASSERT_TRUE(reparsed.ok());
  EXPECT_EQ(reparsed->href(), long_url->href());
  auto ascii = parse("http://" + std::string(1000000, 'a') + "/" + std::string(1000000, '@') + "?" +
                     std::string(1000000, '%'));
  ASSERT_TRUE(ascii.ok());
  EXPECT_EQ(ascii->host->size(), 1000000u);
  EXPECT_TRUE(parse("http://" + std::string(100000, '@') + "a/").ok());
  EXPECT_FALSE(parse("http://" + std::string(100000, '1') + "/").ok());
}

TEST(UrlParse, DefaultPorts) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("HTTP"), std::nullopt);
}

TEST(UrlForm, ParseSerializeAndDecode) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(
      parse_form("a=1&&b&=c&d=e=f&+x+=%2B%zz%C3%BC%FF"),
      (Pairs{{"a", "1"}, {"b", ""}, {"", "c"}, {"d", "e=f"}, {" x ", "+%zz\xC3\xBC\xEF\xBF\xBD"}}));
  EXPECT_EQ(parse_form(""), Pairs{});
  EXPECT_EQ(parse_form("\xC3\xBC=%41\xF0\x9F\x92\xA9%zz"),
            (Pairs{{"\xC3\xBC", "A\xF0\x9F\x92\xA9%zz"}}));
  EXPECT_EQ(serialize_form({{"a b", "*-._~!'()"}, {"k", ""}, {"mail", "mailto:X@y"}}),
            "a+b=*-._%7E%21%27%28%29&k=&mail=mailto%3AX%40y");
  EXPECT_EQ(serialize_form({{"\xC3\xBC", "\xFF"}}), "%C3%BC=%EF%BF%BD");
  EXPECT_EQ(percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
  EXPECT_EQ(percent_decode("%00x"), std::string("\0x", 2));
}

}  // namespace
}  // namespace vb::url
