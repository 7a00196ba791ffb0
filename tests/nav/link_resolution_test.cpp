/*
 * Feeds tables of link text to resolve_link and compares each answer with an expected route, where
 * an empty optional stands for a refused link. Each table covers one group of rules and goes
 * through check, which runs its rows one after another. Service links are joined around the origin
 * from the build configuration, so the rows follow whatever origin is configured. The last two
 * tests skip resolve_link and call number_link_route and the section, segment and character
 * predicates directly.
 */
#include "nav/link_resolution.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/build_config.h"

namespace {

using vb::nav::resolve_link;

const std::string kOrigin(vb::build::kServiceOrigin);
const std::string kOriginHost = kOrigin.substr(std::string("https://").size());
// The expected value of a refused link. It differs from an optional that holds an empty string,
// which no row expects.
const std::optional<std::string> kNone;

// Puts the arguments into the count-first order of the std::string constructor. Both convert to
// integers, so a swapped call would still compile and build a string of the wrong length.
std::string rep(char c, size_t n) { return std::string(n, c); }

struct Case {
  std::string text;
  std::optional<std::string> route;
};

void check(const std::vector<Case>& cases) {
  // EXPECT and not ASSERT, so one wrong row does not hide the rows after it. The link is cut to
  // 200 bytes in the message because some rows are as long as 8193 bytes.
  for (const auto& c : cases)
    EXPECT_EQ(resolve_link(c.text), c.route) << "link: " << c.text.substr(0, 200);
}

TEST(ResolveLink, ExamplesAndSchemes) {
  check({
      {"velbora:", "/next/home"},
      {"velbora://mail/inbox", "/next/mail/inbox"},
      {"velbora://compose?to=x", "/next/notes?new=1"},
      {"velbora://chat?room=a-1&x=y:z", "/next/chat?room=a-1&x=y%3Az"},
      {"velbora://Mail", kNone},
      {kOrigin + "/next/mail/inbox?id=7#top", "/next/mail/inbox?id=7"},
      {kOrigin + "/next/", "/next/home"},
      {kOrigin + "/n/0123456789", "/next/n/0123456789"},
      {kOrigin + "/docs/a", kNone},
      // The program's own scheme: host and path parts are the segments.
      {"velbora:mail/inbox", "/next/mail/inbox"},
      {"velbora:///mail//inbox/", "/next/mail/inbox"},
      {"velbora://mail/inbox#frag", "/next/mail/inbox"},
      {"VELBORA://mail", "/next/mail"},
      {"velbora://compose/x", "/next/compose/x"},
      {"velbora://?a=1", "/next/home"},
      {"velbora://user@mail/x", kNone},
      {"velbora://mail:80/x", kNone},
      // Service links: the app origin only, under /next.
      {"https://www." + kOriginHost + "/next/chat", "/next/chat"},
      {"https://" + kOriginHost + ":443/next/chat", "/next/chat"},
      {kOrigin + "/next?x=1", "/next/home"},
      {kOrigin + "/next/compose?x=1", "/next/notes?new=1"},
      {kOrigin, kNone},
      {kOrigin + "/nextx/chat", kNone},
      {kOrigin + "/Next/chat", kNone},
      {"https://" + kOriginHost + ":8443/next/chat", kNone},
      {"https://user@" + kOriginHost + "/next/chat", kNone},
      {"https://:pw@" + kOriginHost + "/next/chat", kNone},
      {"http://" + kOriginHost + "/next/chat", kNone},
      {"https://mail." + kOriginHost + "/next/chat", kNone},
      {"https://evil.example/next/chat", kNone},
      // Other schemes and non-links.
      {"ftp://" + kOriginHost + "/next/chat", kNone},
      {"file:///next/chat", kNone},
      {"javascript:alert(1)", kNone},
      {"data:text/html,x", kNone},
      {"mail/inbox", kNone},
      {"", kNone},
      {"velbora", kNone},
  });
}

// These rules look at the raw text as a whole, not at the parsed parts: a non-ASCII byte is
// refused even in the fragment, which otherwise has no effect. Two dots in a row are refused
// inside a longer segment too, as in a..b. An escaped dot, slash or backslash is refused in either
// letter case, and an escaped slash also in the query.
TEST(ResolveLink, ForbiddenTextAndLength) {
  const std::string base = "velbora://mail/inbox";
  // Pad with a fragment, which is never looked at, to reach exact lengths.
  const std::string at_limit = base + "#" + rep('f', 2048 - base.size() - 1);
  // The base has 20 bytes, so with one "#" and 2027 bytes of padding the text is exactly 2048
  // long. The limit is inclusive: one more "f" gets the link refused.
  ASSERT_EQ(at_limit.size(), 2048u);
  check({
      {at_limit, "/next/mail/inbox"},
      {at_limit + "f", kNone},
      {"velbora://mail/caf\xc3\xa9", kNone},
      {"velbora://mail/inbox#\xc3\xa9", kNone},
      {"velbora://mail/a..b", kNone},
      {"velbora://mail/../x", kNone},
      {"velbora://mail/%2E%2E", kNone},
      {"velbora://mail/%2e", kNone},
      {"velbora://mail/a%2Fb", kNone},
      {"velbora://mail/a%2fb", kNone},
      {"velbora://mail/a%5Cb", kNone},
      {"velbora://mail/a\\b", kNone},
      {kOrigin + "\\next\\chat", kNone},
      {"velbora://mail/inbox?x=%2F", kNone},
      {"velbora://mail/a%41", kNone},  // escapes stay escapes: not a plain segment
      {"velbora://mail/a b", kNone},
  });
}

// The URL parser drops TAB, CR and LF anywhere in the text, which would join
// what the checks saw apart ("." CR "." becomes ".."): such links are refused
// wherever the character stands.
TEST(ResolveLink, TabAndLineBreaksAnywhereAreRefused) {
  // The last row is the control: it is the link from the row above it without the line feed, and
  // it resolves. Without it, the row above could be refused for its path and nobody would notice.
  check({
      {"velBora:y/.\r.7", kNone},  // found by fuzzing: resolved to "/next/y/..7"
      {"velbora:mail/.\n.\n.", kNone},
      {"velbora://mail/.\t.", kNone},
      {"velbora://mail/in\tbox", kNone},
      {"velbora://mail/inbox\n", kNone},
      {"\rvelbora://mail/inbox", kNone},
      {"velbora://mail/inbox?a=\r1", kNone},
      {"velbora://mail/inbox#\n", kNone},
      {kOrigin + "/next/ch\nat", kNone},
      {kOrigin + "/next/chat", "/next/chat"},
  });
}

// At most eight segments are allowed, counted without "next" for service links and with the host
// part for the program's own scheme: a/b/c/d/e/f/g/h passes and a ninth segment is refused. The
// first segment follows the narrow section rule, up to 32 bytes of lower-case letters, digits and
// hyphens beginning with a letter. Later ones may have 128 bytes and also take capitals, dots,
// underscores and tildes.
TEST(ResolveLink, SegmentLimits) {
  check({
      {"velbora://a/b/c/d/e/f/g/h", "/next/a/b/c/d/e/f/g/h"},
      {"velbora://a/b/c/d/e/f/g/h/i", kNone},
      {kOrigin + "/next/a/b/c/d/e/f/g/h", "/next/a/b/c/d/e/f/g/h"},
      {kOrigin + "/next/a/b/c/d/e/f/g/h/i", kNone},
      {"velbora://" + rep('a', 32), "/next/" + rep('a', 32)},
      {"velbora://" + rep('a', 33), kNone},
      {"velbora://mail/" + rep('x', 128), "/next/mail/" + rep('x', 128)},
      {"velbora://mail/" + rep('x', 129), kNone},
      {"velbora://m1-x/A_b.c~D-9", "/next/m1-x/A_b.c~D-9"},
      {"velbora://1mail", kNone},
      {"velbora://-mail", kNone},
      {"velbora://ma_il", kNone},
      {"velbora://ma.il", kNone},
      {"velbora://mail/a:b", kNone},
      {"velbora://mail/a@b", kNone},
      {"velbora://mail/a;b", kNone},
  });
}

TEST(ResolveLink, Query) {
  std::string eight, nine;
  // Builds k0=v&k1=v and so on. One string stops at k7 and the other goes on to k8, so they differ
  // by a single pair and show that eight pairs are the most allowed.
  for (int i = 0; i < 9; ++i) {
    std::string pair = "k" + std::to_string(i) + "=v";
    if (i < 8) eight += (i ? "&" : "") + pair;
    nine += (i ? "&" : "") + pair;
  }
  // Four pairs of exactly 1024 query bytes in all, each value within 256.
  const std::string q1024 = "a=" + rep('v', 253) + "&b=" + rep('v', 253) + "&c=" + rep('v', 253) +
                            "&d=" + rep('v', 254);
  // The parts add up as 255 + 256 + 256 + 257 = 1024. Appending one "v" makes the last value 255
  // bytes, still within the 256 allowed for a value, so only the limit on the whole query can
  // refuse that row.
  ASSERT_EQ(q1024.size(), 1024u);
  // Values are decoded, checked and encoded again, so %41%3a comes back as A%3A. Empty pairs are
  // dropped, and if none are left the question mark goes too. A key without "=" gets an empty
  // value, but an empty key refuses the link, as does a value that holds a space, a slash or a
  // second "=".
  check({
      {"velbora://chat?" + eight, "/next/chat?" + eight},
      {"velbora://chat?" + nine, kNone},
      {"velbora://chat?" + q1024, "/next/chat?" + q1024},
      {"velbora://chat?" + q1024 + "v", kNone},
      {"velbora://chat?v=" + rep('x', 256), "/next/chat?v=" + rep('x', 256)},
      {"velbora://chat?v=" + rep('x', 257), kNone},
      {"velbora://chat?" + rep('k', 32) + "=1", "/next/chat?" + rep('k', 32) + "=1"},
      {"velbora://chat?" + rep('k', 33) + "=1", kNone},
      {"velbora://chat?a=b+c", kNone},
      {"velbora://chat?a=b%20c", kNone},
      {"velbora://chat?a=%41%3a", "/next/chat?a=A%3A"},
      {"velbora://chat?u=me@x.org:1", "/next/chat?u=me%40x.org%3A1"},
      {"velbora://chat?&&&", "/next/chat"},
      {"velbora://chat?", "/next/chat"},
      {"velbora://chat?&a=1&&b=&", "/next/chat?a=1&b="},
      {"velbora://chat?flag", "/next/chat?flag="},
      {"velbora://chat?=v", kNone},
      {"velbora://chat?a.b=1", kNone},
      {"velbora://chat?a=b/c", kNone},
      {"velbora://chat?a=b=c", kNone},
      {"velbora://chat?a=%ff", kNone},
      {"velbora://chat?a=1#x=y", "/next/chat?a=1"},
  });
}

TEST(ResolveLink, MailLinks) {
  const std::string prefix = "mailto:a@b.c?body=";
  const std::string at_limit = prefix + rep('x', 8192 - prefix.size());
  // The limit counts the bytes of the link, not of the route: this route is longer than 8192
  // because of its prefix and the four escapes.
  const std::optional<std::string> at_limit_route =
      "/next/mail?mailto=mailto%3Aa%40b.c%3Fbody%3D" + rep('x', 8192 - prefix.size());
  // The whole link becomes one form-encoded value: a space turns into "+", "~" into %7E, and "%"
  // itself into %25, so decoding once gives back the original text. Controls are refused up to
  // U+009F while U+00A0 passes, and so is malformed UTF-8. The NUL row states its length of 14,
  // since a bare literal would end at the NUL and leave an acceptable address.
  check({
      {"mailto:a@b.c", "/next/mail?mailto=mailto%3Aa%40b.c"},
      {"MAILTO:A@B.C", "/next/mail?mailto=MAILTO%3AA%40B.C"},
      {"MailTo:x@y.z", "/next/mail?mailto=MailTo%3Ax%40y.z"},
      {"mailto:a@b.c?subject=hi there&cc=d*e_f-g.h~",
       "/next/mail?mailto=mailto%3Aa%40b.c%3Fsubject%3Dhi+there%26cc%3Dd*e_f-g.h%7E"},
      {"mailto:caf\xc3\xa9@x.fr", "/next/mail?mailto=mailto%3Acaf%C3%A9%40x.fr"},
      {"mailto:", "/next/mail?mailto=mailto%3A"},
      // Mail links are exempt from the plain-link text rules.
      {"mailto:a@b.c?body=../%2F", "/next/mail?mailto=mailto%3Aa%40b.c%3Fbody%3D..%2F%252F"},
      {at_limit, at_limit_route},
      {at_limit + "x", kNone},
      {"mailto:a@b.c\nbcc:x", kNone},
      {"mailto:a@b.c\tx", kNone},
      {std::string("mailto:a@b.c\0x", 14), kNone},
      {"mailto:a@b.c\x7f", kNone},
      {"mailto:a@b.c\xc2\x85", kNone},  // U+0085
      {"mailto:a@b.c\xc2\x9f", kNone},  // U+009F
      {"mailto:a@b.c\xc2\xa0", "/next/mail?mailto=mailto%3Aa%40b.c%C2%A0"},
      {"mailto:a@b.c\xff", kNone},
      {"mailto:a@b.c\xc3", kNone},
      {"mailt", kNone},
  });
}

// Two limits work side by side: 6 to 15 numerals, and 24 bytes with separators and prefix
// included. The row with 18 numerals has only 23 bytes, so the numerals decide; the two dashed
// rows both have 13 numerals, so the bytes decide. An accepted number keeps its spelling, while
// the query and fragment are dropped.
TEST(ResolveLink, NumberLinks) {
  check({
      {kOrigin + "/n/123456", "/next/n/123456"},
      {kOrigin + "/n/12345", kNone},
      {kOrigin + "/n/" + rep('1', 15), "/next/n/" + rep('1', 15)},
      {kOrigin + "/n/" + rep('1', 16), kNone},
      {kOrigin + "/n/vb-555.123.456", "/next/n/vb-555.123.456"},
      {kOrigin + "/n/VB12-34-56", "/next/n/VB12-34-56"},
      {kOrigin + "/n/123-456-789-012-345-678", kNone},  // 18 numerals
      {kOrigin + "/n/1-2-3-4-5-6-7-8-9-0-1-2-3", kNone},  // 25 bytes
      {kOrigin + "/n/1-2-3-4-5-6-7-8-9-0-1-23", "/next/n/1-2-3-4-5-6-7-8-9-0-1-23"},  // 24 bytes
      {kOrigin + "/n/+1234567", kNone},
      {kOrigin + "/n/123456x", kNone},
      {kOrigin + "/n/123456?x=1#y", "/next/n/123456"},
      {kOrigin + "//n//123456/", "/next/n/123456"},
      {kOrigin + "/n/123456/7", kNone},
      {kOrigin + "/N/123456", kNone},
      {kOrigin + "/n", kNone},
      {"https://www." + kOriginHost + "/n/1234567", "/next/n/1234567"},
      {"https://" + kOriginHost + ":8443/n/1234567", kNone},
      {"velbora://n/1234567", "/next/n/1234567"},  // a plain route of the own scheme
  });
}

// The function takes a URL that is already parsed and checks the origin itself, so callers need no
// check before it. The ASSERT lines stand before each dereference of the parse result, which is
// empty on failure.
TEST(NumberLinkRoute, NeedsTheAppOrigin) {
  auto u = vb::url::parse("https://evil.example/n/1234567");
  ASSERT_TRUE(u);
  EXPECT_FALSE(vb::nav::number_link_route(*u));
  auto s = vb::url::parse(kOrigin + "/n/1234567#x");
  ASSERT_TRUE(s);
  EXPECT_EQ(vb::nav::number_link_route(*s), std::optional<std::string>("/next/n/1234567"));
}

TEST(LinkPredicates, SectionsSegmentsAndCharacterClasses) {
  using namespace vb::nav;
  EXPECT_TRUE(is_valid_section("a"));
  EXPECT_TRUE(is_valid_section("mail-2"));
  EXPECT_FALSE(is_valid_section(""));
  EXPECT_FALSE(is_valid_section("Mail"));
  EXPECT_FALSE(is_valid_section("2mail"));
  EXPECT_FALSE(is_valid_section(rep('a', 33)));
  EXPECT_TRUE(is_valid_segment("A_b.c~D-9"));
  EXPECT_FALSE(is_valid_segment("."));
  EXPECT_FALSE(is_valid_segment(".."));
  // Only one and two dots are special as a whole segment. In a full link three dots would still be
  // refused, because resolve_link rejects ".." anywhere in the text.
  EXPECT_TRUE(is_valid_segment("..."));
  EXPECT_FALSE(is_valid_segment(""));
  EXPECT_FALSE(is_valid_segment(rep('a', 129)));
  // These four judge characters only, so empty text passes. A caller that needs at least one
  // character has to test for that separately, as the section and segment checks do.
  for (auto pred : {is_phone_chars, is_unreserved_segment, is_query_key_chars, is_query_value_chars})
    EXPECT_TRUE(pred(""));
  EXPECT_TRUE(is_phone_chars("vbVB-.0189"));
  EXPECT_FALSE(is_phone_chars("vbx"));
  EXPECT_TRUE(is_query_key_chars("aZ0-_"));
  EXPECT_FALSE(is_query_key_chars("a.b"));
  EXPECT_TRUE(is_query_value_chars("aZ0-_.~:@"));
  EXPECT_FALSE(is_query_value_chars("a b"));
  EXPECT_FALSE(is_unreserved_segment("a:b"));
}

}  // namespace
