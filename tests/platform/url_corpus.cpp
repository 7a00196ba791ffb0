#include "url_corpus.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

namespace vb::url::testing {
namespace {

// splitmix64: the same sequence on every standard library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n ? std::size_t(next() % n) : 0; }
  bool chance(int percent) { return below(100) < std::size_t(percent); }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

 private:
  std::uint64_t s_;
};

const std::vector<std::string> kSpecialChars = {
    "/", "\\", ".", ":", "@", "#", "?", "%", "[", "]", " ", "\t", "\n", "\r", "^", "|", "<", ">",
    "\"", "'", "`", "{", "}", "~", "!", "$", "&", "(", ")", "*", "+", ",", ";", "=", "-", "_",
    "0", "9", "A", "z", "\x01", "\x1f", "\x7f", std::string(1, '\0')};

const std::vector<std::string> kUnicode = {
    "\xC3\xBC",              // ü
    "\xC3\x9F",              // ß
    "\xC3\x84",              // Ä
    "\xF0\x9F\x92\xA9",      // pile of poo
    "\xE3\x80\x82",          // ideographic full stop
    "\xEF\xBC\x8E",          // full-width full stop
    "\xEF\xBC\xA1",          // full-width A
    "\xC2\xAD",              // soft hyphen
    "\xE2\x80\x8D",          // zero width joiner
    "\xEF\xBF\xBD",          // replacement character
    "\xD0\xB4",              // Cyrillic de
    "\xE4\xB8\xAD",          // CJK
    "\xCF\x82",              // final sigma
    "\xE2\x80\xA8",          // line separator
    "\xC2\xA0",              // no-break space
    "\xEF\xBB\xBF",          // byte order mark
    "\xE2\x92\x88",          // digit one full stop
    "\xD9\x85",              // Arabic meem
    "\xCC\x81",              // combining acute
};

const std::vector<std::string> kPercent = {"%2e", "%2E", "%00", "%zz", "%", "%4", "%41", "%C3%BC",
                                           "%ff", "%25", "%2F", "%5C", "%3A", "%40", "%20", "%23",
                                           "%3F", "%ED%A0%80", "%c3"};

const std::vector<std::string> kHosts = {
    "0x7f.1", "127.1", "0177.0.0.1", "4294967295", "4294967296", "1.2.3.4.5", "1.256.3.4",
    "0x.0x", "09", "0x100000000", "1.2.3.0x", "0xffffffff", "1.2.3.4.", "1.2.3.4..", "..",
    "[::1]", "[1:2:3:4:5:6:7:8]", "[::ffff:1.2.3.4]", "[1::2:0:0:3]", "[0:0:1:0:0:0:0:0]",
    "[::1.2.3]", "[1:2:3:4:5:6:7:8:9]", "[:1]", "[1::2::3]", "[FFFF::]", "[::127.0.0.01]",
    "[0::0:0.0.0.0]", "[1:0::]", "localhost", "LOCALHOST", "xn--ls8h", "xn--a", "xn--",
    "xn--zca", "a..b", "EXAMPLE.COM.", "ex%41mple.com", "%2e", "a%2eb", "exa mple",
    "\xC3\xA4x.com", "\xF0\x9F\x92\xA9.la", "\xEF\xBC\xA1\xEF\xBC\xA2.com", "a\xC2\xAD" "b",
    "\xE4\xB8\xAD\xE5\x9B\xBD.cn", "b--\xC3\xBC.com", "ab--\xC3\xBC", "\xD9\x85\xD8\xB5\xD8\xB1",
    "-x-.com", "x_y.com", "*.a", "a<b", "a^b", "a|b", "a%b", "0", "00", "0.0", "0x", "1e1",
    "999999999999999999999", "0.0.0.0x100", "255.255.255.255", "256.0.0.1",
    "\xCE\xA3.gr", "\xE2\x84\xAA.com", "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1", "%ef%bc%91.2"};

const std::vector<std::string> kPorts = {":80", ":443", ":0", ":65535", ":65536", ":", ":08",
                                         ":1a", ":21", ":00080", ":8080", ":99999999999", ": 1"};

const std::vector<std::string> kSchemes = {
    "http:", "https:", "ws:", "wss:", "ftp:", "file:", "sc:", "mailto:", "javascript:",
    "data:", "blob:", "HTTP:", "h+t.tp:", "about:", "a1:", "1a:", "", "http:/", "https:///",
    "file:/", "file:///", "file:////", "sc:/", "sc:///", "blob:https://", "blob:sc:"};

const std::vector<std::string> kPaths = {
    "/./", "/../", "/%2e/", "/.%2E/", "/%2e%2e/", "/..", "/.", "//", "C:/", "/C|/", "/c:",
    "\\..\\", "/a/b/../../..", "/%2e.", "/.../", "/x?", "/x#", "?#", "#?", "/;p", "//@/",
    "/ ", " /", "/{}", "/\"<>`"};

const std::vector<std::string> kBases = {
    "http://a/b/c/d;p?q", "https://user:pass@example.com:8443/dir/file.html?x=1#frag",
    "file:///C:/a/b", "file://host/share/x", "file:///tmp/x/y", "sc://h/a/b?c", "sc:/a/b",
    "sc:opaque", "mailto:x@example.com", "data:text/plain,abc", "http://[::1]:8080/",
    "ws://example.org/chat", "ftp://ftp.example.net/pub/", "about:blank", "https://h/",
    "blob:https://example.com/uuid", "javascript:void(0)", "sc://h", "file:", "http://a/b/c/"};

const std::vector<std::string> kRelative = {
    "", "?", "#", "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", "g?y#s", ";x",
    "g;x", "g;x?y#s", ".", "./", "..", "../", "../g", "../..", "../../", "../../g",
    "../../../g", "/./g", "/../g", "g.", ".g", "g..", "..g", "./../g", "./g/.", "g/./h",
    "g/../h", "g;x=1/./y", "g;x=1/../y", "g?y/./x", "g#s/../x", "http:g", "https:g",
    "file:g", "sc:g", "\\g", "\\\\g", "/\\g", "C|/x", "C:", "c|", "/C:/x", "//C:/x", "///x",
    "////x", "//localhost/x", "//host:80/x", "//u@h", "%2e%2e/x", ".%2E/x", "#\xC3\xBC",
    "?\xC3\xBC'", " \t/x\n ", "//[::1]/", "//0x7f.1/", "//\xC3\xA4.de/", "g\\h", "//g:0x",
    "//:@/", "//@h", "?a=1&b=2", "mailto:y", "//\xF0\x9F\x92\xA9/"};

// Corners of the standard, each worth a row of its own.
const std::vector<std::string> kCorners = {
    "sc://", "sc:///x", "sc://@/", "sc://:/", "sc://u@", "http://a@", "http://@a", "file:", "file:/",
    "file://", "file:///", "file://localhost", "file://LOCALHOST/x", "file://%6C%6Focalhost/x",
    "file:.", "file:..", "file:/C|", "file:/C|/", "file://C:", "file:///C:/../../x",
    "file:\\\\host\\share", "file:?q", "file:#f", "http://example.com/foo/%2e%2",
    "http://example.com/%2e%2e%2f", "http://[::]/", "http://[0:0:0:0:0:0:0:0]/", "http://[::0.0.0.0]/",
    "http://[1:2:3:4:5:6:7::]/", "http://[::2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:1.2.3.4]/",
    "http://[1:2:3:4:5:6:7:1.2.3.4]/", "http://[1.2.3.4]/", "http://[0x1::]/", "http://[12345::]/",
    "http://[::1%2]/", "http://0x/", "http://0x.0x.0/", "http://1.0x/", "http://0..0x300/",
    "http://0.0.0.0x100/", "http://256/", "http://1.2.3.256/", "http://08/", "http://0x7fffffff/",
    "http://%30%78%37%66.1/", "a:\t foo.com", "http://f:21/ b ? d # e ", "lolscheme:x x#x x",
    "data:/../x", "javascript:/../x", "mailto:/../", "sc:\\../", "sc::a@example.net", "http::@c:29",
    "http://&a:foo(b]c@d:2/", "http://::@c@d:2", "http://foo.com:b@d/", "http://a:b@c\\", "ws:ws://x",
    "ftp://a/%2F", "blob:http://a:80/x", "blob:ftp://a/x", "blob:blob:https://a/x",
    "http://a.b.c.d.e.f.0x1/", "http://a/./..", "sc://a/./..", "sc:/a/./..", "sc:a/./..",
    "http://ex%2Ample.com/", "http://\x7f.com/", "http://[www.google.com]/",
    "non-special://[1:2:0:0:5:0:0:0]/", "non-special://test:@test/x", "non-special://:@test/x",
    "http://www/foo%2Ehtml", "http://user:pass@/", "http://foo:-80/", "http://a/\xF0\x9F\x98\x80"};

std::string mutate(Rng& rng, std::string s) {
  int steps = 1 + int(rng.below(4));
  for (int k = 0; k < steps; ++k) {
    std::size_t pos = rng.below(s.size() + 1);
    switch (rng.below(12)) {
      case 0: case 1:
        s.insert(pos, rng.pick(kSpecialChars));
        break;
      case 2:
        s.insert(pos, rng.pick(kUnicode));
        break;
      case 3:
        s.insert(pos, rng.pick(kPercent));
        break;
      case 4:
        if (!s.empty()) {
          // One draw after the other: the order of a call's arguments is
          // the compiler's choice, and the corpus must not depend on it.
          const std::size_t at = rng.below(s.size());
          s.erase(at, 1 + rng.below(3));
        }
        break;
      case 5: {
        // Replace the host (between "//" and the next "/").
        auto start = s.find("//");
        if (start == std::string::npos) break;
        start += 2;
        auto end = s.find_first_of("/?#", start);
        if (end == std::string::npos) end = s.size();
        s.replace(start, end - start, rng.pick(kHosts));
        break;
      }
      case 6: {
        auto start = s.find("//");
        if (start == std::string::npos) break;
        auto end = s.find_first_of("/?#", start + 2);
        if (end == std::string::npos) end = s.size();
        s.insert(end, rng.pick(kPorts));
        break;
      }
      case 7: {
        auto colon = s.find(':');
        if (colon == std::string::npos) break;
        s.replace(0, colon + 1, rng.pick(kSchemes));
        break;
      }
      case 8: {
        auto slash = s.find('/', s.find("//") == std::string::npos ? 0 : s.find("//") + 2);
        s.insert(slash == std::string::npos ? s.size() : slash, rng.pick(kPaths));
        break;
      }
      case 9: {
        auto start = s.find("//");
        if (start == std::string::npos) break;
        const char* users[] = {"u@", "u:p@", ":@", "@", "u:p:q@", "a@b@", "%40@", "\xC3\xBC:x@",
                               "u p@", "[u]@"};
        s.insert(start + 2, users[rng.below(10)]);
        break;
      }
      case 10:
        if (!s.empty()) s[rng.below(s.size())] = rng.pick(kSpecialChars)[0];
        break;
      default:
        if (pos < s.size() && (s[pos] & 0x80) == 0) s.insert(pos, 1, char(s[pos] ^ 0x20));
        break;
    }
  }
  return s;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    unsigned char c1 = static_cast<unsigned char>(len > 1 ? s[i + 1] : 0);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 > 0x8F))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

std::vector<std::string> load_real_urls() {
  std::set<std::string> seen;
  std::vector<std::string> urls;
  auto add = [&](const std::string& u) {
    if (!u.empty() && seen.insert(u).second) urls.push_back(u);
  };
  std::ifstream nav(VB_SHARED_DIR "/data/filters/navigations.txt");
  for (std::string line; std::getline(nav, line);) add(line);
  std::ifstream req(VB_SHARED_DIR "/data/filters/requests.jsonl");
  for (std::string line; std::getline(req, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    if (j.contains("url") && j["url"].is_string()) add(j["url"].get<std::string>());
    if (j.contains("sourceUrl") && j["sourceUrl"].is_string()) add(j["sourceUrl"].get<std::string>());
  }
  return urls;
}

std::vector<CorpusCase> make_corpus(const std::vector<std::string>& real, std::size_t count,
                                    std::uint64_t seed) {
  Rng rng(seed);
  std::vector<CorpusCase> cases;
  auto push = [&](std::string input, std::optional<std::string> base = std::nullopt) {
    // The reference reads text, not bytes; ill-formed UTF-8 has its own test.
    if (valid_utf8(input)) cases.push_back({std::move(input), std::move(base)});
  };
  for (const auto& u : real) push(u);
  for (const auto& u : kCorners) push(u);
  for (const auto& b : kBases)
    for (const auto& r : kRelative) push(r, b);
  for (const auto& h : kHosts) {
    push("http://" + h + "/");
    push("sc://" + h + "/");
    push("file://" + h + "/x");
  }
  while (cases.size() < count) {
    switch (rng.below(10)) {
      case 0: case 1: case 2: case 3: case 4:
        push(mutate(rng, real.empty() ? "http://a/" : rng.pick(real)));
        break;
      case 5: {
        // Each draw in a statement of its own (see mutate).
        std::string u = rng.pick(kSchemes) + "//";
        u += rng.pick(kHosts);
        if (rng.chance(30)) u += rng.pick(kPorts);
        u += rng.pick(kPaths);
        if (rng.chance(30)) u += "?q=" + rng.pick(kUnicode);
        push(u);
        break;
      }
      case 6: case 7: {
        std::string input = mutate(rng, rng.pick(kRelative));
        std::string base = rng.chance(50) ? rng.pick(kBases) : (real.empty() ? "http://a/" : rng.pick(real));
        push(input, base);
        break;
      }
      case 8: {
        std::string input = rng.pick(kRelative);
        push(input, real.empty() ? "http://a/" : rng.pick(real));
        break;
      }
      default: {
        std::string input = rng.pick(kSchemes);
        input += rng.pick(kRelative);
        push(mutate(rng, input));
        break;
      }
    }
  }
  return cases;
}

std::vector<std::string> make_form_corpus(std::size_t count, std::uint64_t seed) {
  Rng rng(seed);
  const std::vector<std::string> pieces = {"a", "b=c", "=", "&", "&&", "+", "%20", "%2B", "%",
                                           "%zz", "%C3%BC", "%FF", "\xC3\xBC", "==", "x=y=z", "~",
                                           "*", "!", "'", "(", "\xF0\x9F\x92\xA9", "%E2%82",
                                           " ", "-._", "#", "?", "/"};
  std::vector<std::string> out;
  while (out.size() < count) {
    std::string s;
    for (std::size_t k = rng.below(8); k > 0; --k) s += rng.pick(pieces);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vb::url::testing
