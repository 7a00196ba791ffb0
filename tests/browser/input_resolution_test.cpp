// What typed text becomes: the resolution rules and the readers they share,
// as tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "browser/input_resolution.h"
#include "browser/path_search.h"
#include "platform/url.h"

namespace {

using namespace vb::browser;
using K = InputOutcome::Kind;

// Blank input opens this page, and so do names of internal pages that may not be opened or do not
// exist. The tables compare it as an exact string.
constexpr const char* kNewTab = "vbapp://localhost/browser/newtab.html";
// Searches go to this origin plus "/search?q=", both for the engine "velbora" and for an engine
// name that is not known.
constexpr const char* kOrigin = "https://velbora.com";

// HOME for the "~" cases, put back afterwards.
class HomeIs {
 public:
  // Afterwards HOME alone decides what "~" means, whatever the machine has set. A null home
  // removes the variable, which is not the same as setting it to an empty string.
  explicit HomeIs(const char* home) {
    // The value is copied into a string at once, because the pointer getenv returns may stop being
    // valid when the environment is changed below.
    if (const char* h = std::getenv("HOME")) old_ = h;
    if (const char* u = std::getenv("USERPROFILE")) old_profile_ = u;
    // expand_local_path turns to USERPROFILE when HOME is unset, so a value left here would give
    // the case without a home a path after all.
    unsetenv("USERPROFILE");
    if (home)
      setenv("HOME", home, 1);
    else
      unsetenv("HOME");
  }
  // Instances can nest: the inner one in LocalPaths saved "/home/ann" and gives that back at its
  // closing brace, before the outer one restores the real HOME.
  ~HomeIs() {
    if (old_)
      setenv("HOME", old_->c_str(), 1);
    else
      unsetenv("HOME");
    if (old_profile_) setenv("USERPROFILE", old_profile_->c_str(), 1);
  }

 private:
  // An empty optional means the variable was not set at all, while a variable set to nothing is
  // held as an empty string and restored as one.
  std::optional<std::string> old_, old_profile_;
};

TEST(ResolveInput, Table) {
  HomeIs home("/home/ann");
  struct Case {
    const char* input;
    K kind;
    // This is checked for each kind, so a refusal must leave the address empty, and an External
    // outcome must hand the text on unchanged, as in "tel:+977 1" with its space.
    const char* address;
  } cases[] = {
      // Empty, blank and the about: spellings.
      {"", K::Load, kNewTab},
      {"   ", K::Load, kNewTab},
      {"about:blank", K::Load, "about:blank"},
      {"about://", K::Load, kNewTab},
      {"about:home", K::Load, kNewTab},
      {"about:newtab", K::Load, kNewTab},
      {"about:", K::Load, "https://velbora.com/search?q=about%3A"},
      {"about:settings", K::Load, "vbapp://localhost/browser/settings.html"},
      {"about:nosuchpage", K::Load, kNewTab},
      // Other browsers' and our own internal spellings.
      {"chrome://settings", K::Load, "vbapp://localhost/browser/settings.html"},
      {"velbra://history", K::Load, "vbapp://localhost/browser/history.html"},
      {"VELBORA://bookmarks/", K::Load, "vbapp://localhost/browser/bookmarks.html"},
      {"edge://nosuchpage", K::Load, kNewTab},
      {"vbapp://localhost/browser/downloads.html", K::Load, "vbapp://localhost/browser/downloads.html"},
      {"vbapp://localhost/browser/chrome.html", K::Load, kNewTab},
      {"http://vbapp.localhost/browser/source.html?u=x", K::Load,
       "vbapp://localhost/browser/source.html?u=x"},
      // Web addresses with a scheme are normalised.
      {"HTTPS://Example.COM", K::Load, "https://example.com/"},
      {"http://example.com:80/a b", K::Load, "http://example.com/a%20b"},
      {"https://", K::Refused, ""},
      // Never loaded from the address field.
      {"javascript:alert(1)", K::Refused, ""},
      {"JavaScript:alert(1)", K::Refused, ""},
      {"data:text/html,hi", K::Refused, ""},
      {"blob:https://a.com/x", K::Refused, ""},
      {"filesystem:https://a.com/x", K::Refused, ""},
      {"vbscript:x", K::Refused, ""},
      {"view-source:https://a.com/", K::Refused, ""},
      // Other applications' addresses.
      {"mailto:x", K::External, "mailto:x"},
      {"tel:+977 1", K::External, "tel:+977 1"},
      // Typed without a scheme.
      {"localhost:3000", K::Load, "http://localhost:3000/"},
      {"localhost", K::Load, "http://localhost/"},
      {"10.0.0.1", K::Load, "http://10.0.0.1/"},
      {"192.168.1.20:8080/x", K::Load, "http://192.168.1.20:8080/x"},
      {"example.com", K::Load, "https://example.com/"},
      {"example.com:8443/a?b", K::Load, "https://example.com:8443/a?b"},
      {"www.example.co.uk/path", K::Load, "https://www.example.co.uk/path"},
      // Searched: spaces, versions, one-letter endings, words, clock times.
      {"two words", K::Load, "https://velbora.com/search?q=two%20words"},
      {"  padded  ", K::Load, "https://velbora.com/search?q=padded"},
      {"1.2.3", K::Load, "https://velbora.com/search?q=1.2.3"},
      {"v2.0b", K::Load, "https://velbora.com/search?q=v2.0b"},
      {"a.b", K::Load, "https://velbora.com/search?q=a.b"},
      {"example.", K::Load, "https://velbora.com/search?q=example."},
      {"hello", K::Load, "https://velbora.com/search?q=hello"},
      {"12:30", K::Load, "https://velbora.com/search?q=12%3A30"},
      {"c++ & rust?", K::Load, "https://velbora.com/search?q=c%2B%2B%20%26%20rust%3F"},
      {"exa_mple.com", K::Load, "https://velbora.com/search?q=exa_mple.com"},
      // Local paths.
      {"/etc/hosts", K::Load, "file:///etc/hosts"},
      {"/tmp/a b#c.txt", K::Load, "file:///tmp/a%20b%23c.txt"},
      {"~", K::Load, "file:///home/ann"},
      {"~/Documents/x.pdf", K::Load, "file:///home/ann/Documents/x.pdf"},
      {"C:\\Users\\x.txt", K::Load, "about:blank"},
      {"\\\\server\\share", K::Load, "about:blank"},
      {"file:///tmp/x%20y.txt", K::Load, "file:///tmp/x%20y.txt"},
      {"FILE:///tmp/x", K::Load, "file:///tmp/x"},
  };
  for (const auto& c : cases) {
    // The engine stays the same throughout, so the searched rows differ only by their typed text.
    const InputOutcome r = resolve_input(c.input, "velbora", kOrigin);
    EXPECT_EQ(r.kind, c.kind) << c.input;
    EXPECT_EQ(r.address, c.address) << c.input;
  }
}

// The outer spaces go before encoding: " a b/c " becomes "a b/c" and then "a%20b%2Fc". A space is
// written as %20, not as "+", for each engine here.
TEST(ResolveInput, SearchEngines) {
  struct Case {
    const char* engine;
    const char* address;
  } cases[] = {
      {"google", "https://www.google.com/search?q=a%20b%2Fc"},
      {"bing", "https://www.bing.com/search?q=a%20b%2Fc"},
      {"duckduckgo", "https://duckduckgo.com/?q=a%20b%2Fc"},
      {"velbora", "https://velbora.com/search?q=a%20b%2Fc"},
      {"altavista", "https://velbora.com/search?q=a%20b%2Fc"},
  };
  for (const auto& c : cases) {
    const InputOutcome r = resolve_input(" a b/c ", c.engine, kOrigin);
    EXPECT_EQ(r.kind, K::Load);
    EXPECT_EQ(r.address, c.address) << c.engine;
  }
  // Non-ASCII text is encoded byte by byte with upper-case hex.
  EXPECT_EQ(resolve_input("नयाँ", "velbora", kOrigin).address,
            "https://velbora.com/search?q=%E0%A4%A8%E0%A4%AF%E0%A4%BE%E0%A4%81");
}

// In "~//etc" the part after "~/" is itself absolute, so it replaces the home folder and gives
// "/etc". In the hand-decoded rows %41 becomes "A", while %zz is no hex pair and stays as typed.
TEST(LocalPaths, Table) {
  HomeIs home("/home/ann");
  struct Case {
    const char* text;
    // Empty when the text is no local path, such as "~ann" or "C:x". Drive and "\\\\" paths come
    // back as typed, with their own slashes.
    std::optional<std::string> path;
  } cases[] = {
      {"", std::nullopt},
      {"x", std::nullopt},
      {"/", "/"},
      {"//server/x", std::nullopt},
      {" /tmp/x ", "/tmp/x"},
      {"~", "/home/ann"},
      {"~/", "/home/ann"},
      {"~/a/b", "/home/ann/a/b"},
      {"~\\a", "/home/ann/a"},
      {"~//etc", "/etc"},
      {"~ann", std::nullopt},
      {"c:/x", "c:/x"},
      {"C:\\x", "C:\\x"},
      {"C:x", std::nullopt},
      {"\\\\srv\\x", "\\\\srv\\x"},
      {"relative/x", std::nullopt},
      {"file:///tmp/a%20b", "/tmp/a b"},
      {"file://localhost/tmp/x", "/tmp/x"},
      // Not a local file address: decoded by hand behind one "/".
      {"file://server/share/a%41%zz", "/server/share/aA%zz"},
      {"file:%FF", "/\xFF"},
      {"file://server/%FF", "/server/\xEF\xBF\xBD"},
      {"file", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_local_path(c.text), c.path) << c.text;
  {
    // Hides the outer home for this block only.
    HomeIs none(nullptr);
    // Without any home the answer is no path, rather than one built on an empty folder name.
    EXPECT_EQ(expand_local_path("~/x"), std::nullopt);
    setenv("USERPROFILE", "/profile", 1);
    EXPECT_EQ(expand_local_path("~/x"), "/profile/x");
  }
}

// A colon alone does not make a scheme: "localhost:3000" may be a host with its port, "12:30" a
// time and "note: hi" plain words. Schemes are returned in lower case.
TEST(TypedScheme, Table) {
  struct Case {
    const char* text;
    const char* scheme;  // nullptr: none
    const char* rest;
  } cases[] = {
      {"mailto:x", "mailto", "x"}, {"HTTP://a", "http", "//a"}, {"web+foo:bar", "web+foo", "bar"},
      {"a-b:c", "a-b", "c"},       {"about:", nullptr, ""},     {"localhost:3000", nullptr, ""},
      {"12:30", nullptr, ""},      {":x", nullptr, ""},         {"example.com:x", nullptr, ""},
      {"a b:c", nullptr, ""},      {"note: hi", nullptr, ""},   {"nocolon", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto t = typed_scheme(c.text);
    // These rows must leave the loop here, since comparing a string with a null pointer below
    // would be undefined.
    if (!c.scheme) {
      EXPECT_FALSE(t) << c.text;
      continue;
    }
    // Fatal, because the next lines read through the optional.
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->scheme, c.scheme);
    EXPECT_EQ(t->rest, c.rest);
  }
}

// The expected host is worked out by the full parser at run time, so a row needs only an address.
// Rows with a user part, a backslash, percent escapes or hex numbers are where a shortcut on the
// raw text could differ.
TEST(HostWithoutWww, AgreesWithTheParser) {
  // The fast road for plain web addresses must give what the full parse gives.
  const char* addresses[] = {
      "https://www.example.com/",
      "http://www.www.example.com:8080/x",
      "https://example.com",
      "https://EXAMPLE.com/",
      "https://a.b.c.d.example.com?q#f",
      "http://127.0.0.1/",
      "http://0x7f.1/",
      "http://127.1:80/",
      "https://xn--nxasmq6b.com/",
      "https://user@host.com/",
      "https://host.com\\@evil.com/",
      "https://[::1]/",
      "https://a..b/",
      "https://www./",
      "https://example.com./",
      "https://ex%41mple.com/",
      "https://münchen.de/",
      "file:///tmp/x",
      "about:blank",
      "mailto:x@y.com",
      "not a url",
      "",
      "https://host.com:99999/",
      "http://www.a-b.com:/x",
  };
  for (const char* a : addresses) {
    std::string expected;
    // An address that does not parse, or has no host, expects an empty string.
    if (auto u = vb::url::parse(a); u && u->host) {
      std::string_view h = *u->host;
      while (h.starts_with("www.")) h.remove_prefix(4);
      expected = std::string(h);
    }
    EXPECT_EQ(host_without_www(a), expected) << a;
  }
}

// "%", "?" and "#" are legal in file names, so they are escaped; left raw, they would read as an
// escape, a query or a fragment. Dot segments are resolved, and a path not starting with "/" gives
// about:blank.
TEST(FileUrlOfPath, Table) {
  EXPECT_EQ(file_url_of_path("/a b/c%d?e#f"), "file:///a%20b/c%25d%3Fe%23f");
  EXPECT_EQ(file_url_of_path("/x/../y"), "file:///y");
  EXPECT_EQ(file_url_of_path("/ö"), "file:///%C3%B6");
  // A backslash is an ordinary character in a POSIX file name, but URL parsers treat a raw one in
  // a file address as a slash.
  EXPECT_EQ(file_url_of_path("/a\\b"), "file:///a%5Cb");
  EXPECT_EQ(file_url_of_path("relative"), "about:blank");
  EXPECT_EQ(file_url_of_path("C:\\x"), "about:blank");
  // A path written as an address reads back as the same path.
  for (const char* p : {"/tmp/a b", "/tmp/100%", "/q?x#y", "/ö/ü"}) {
    // For "/tmp/100%" the address holds "100%25", which must decode once and no further. A path
    // with dot segments could not pass here, since "/x/../y" comes back as "/y".
    EXPECT_EQ(expand_local_path(file_url_of_path(p)), std::optional<std::string>(p)) << p;
    EXPECT_EQ(path_of_file_url(file_url_of_path(p)), std::optional<std::string>(p)) << p;
  }
  // Only this computer's files have a path here.
  for (const char* address :
       {"file://server/share/x", "https://site-a.test/x", "file:relative", "about:blank"})
    EXPECT_EQ(path_of_file_url(address), std::nullopt) << address;
  // "localhost" counts as this computer; another host name gives no path here, although
  // expand_local_path decodes such an address by hand.
  EXPECT_EQ(path_of_file_url("file://localhost/tmp/x"), std::optional<std::string>("/tmp/x"));
}

TEST(PathSearchUrl, Table) {
  struct Case {
    const char* address;
    bool is_search;
  } cases[] = {
      {"https://velbora.com/search?q=%2Fhome%2Fann%2Fa.pdf", true},
      {"https://www.google.com/search?q=~%2Fx", true},
      {"https://www.bing.com/search?q=mailto%3Ax", true},
      {"https://duckduckgo.com/?q=C%3A%5Cx", true},
      {"https://duckduckgo.com/?q=+file%3A%2F%2F%2Fx+", true},
      {"https://duckduckgo.com/?a=1&q=hello&q=%2Fetc", true},
      {"https://velbora.com/x/search?q=%2Fetc", true},
      {"https://velbora.com/search?q=two+words", false},
      {"https://velbora.com/search?q=12%3A30", false},
      {"https://velbora.com/search?query=%2Fetc", false},
      {"https://velbora.com/find?q=%2Fetc", false},
      {"https://google.com/search?q=%2Fetc", false},
      {"https://example.com/search?q=%2Fetc", false},
      {"https://duckduckgo.com/?q=hello", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_path_search_url(c.address, kOrigin), c.is_search) << c.address;
}

}  // namespace
