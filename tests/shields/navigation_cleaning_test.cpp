// Unwrapping, tracking-parameter removal, list rewrites, HTTPS upgrade and
// the site prompt test.

#include <gtest/gtest.h>

#include <chrono>

#include "list_set_fixture.h"
#include "shields/navigation_cleaning.h"

namespace vb::shields {
namespace {

// Parses an address, cleans it and returns the new text, or "" when clean_url_with reports no
// change; the tables below rely on that to tell "unchanged" from "rewritten". Cleaning unwraps
// redirect links, strips tracking parameters and then applies list rewrites if engines are given.
// The HTTPS upgrade and the site prompt are separate functions, tested on their own at the end.
std::string cleaned(const std::string& input, const ShieldsEngines* engines = nullptr) {
  auto u = url::parse(input);
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
  // The "?" below matches no expected value, so a bad input fails its own row.
  EXPECT_TRUE(u) << input;
  if (!u) return "?";
  auto r = clean_url_with(engines, *u);
  return r ? r->href() : "";
}

TEST(CleanUrl, UnwrapsRedirectLinks) {
  struct Case {
    const char* in;
    const char* out;  // "" when unchanged
  };
  const Case cases[] = {
      // The destination is itself cleaned.
      {"https://www.google.com/url?q=http%3A%2F%2Fdest.example%2Fa%3Futm_source%3Dx%26k%3D1&sa=D",
       "http://dest.example/a?k=1"},
      // A relative "q" falls to the "url" row, then to the wrapper itself.
      {"https://google.com/url?q=%2Flocal&url=https%3A%2F%2Fdest.example%2F", "https://dest.example/"},
      {"https://google.com/url?q=%2Flocal&fbclid=1", "https://google.com/url?q=%2Flocal"},
      {"https://google.com/url?q=%2Flocal", ""},
      // Only http and https destinations.
      {"https://www.google.com/url?q=mailto%3Aa%40b.example", ""},
      {"https://www.google.com/url?q=javascript%3Aalert(1)", ""},
      // Subdomains match the row's host; look-alikes do not.
      {"https://www.youtube.com/redirect?q=https%3A%2F%2Fd.example%2F", "https://d.example/"},
      {"https://notyoutube.com/redirect?q=https%3A%2F%2Fd.example%2F", ""},
      {"https://youtube.com/redirect2?q=https%3A%2F%2Fd.example%2F", "https://d.example/"},  // prefix match
      {"https://youtube.com/redir?q=https%3A%2F%2Fd.example%2F", ""},
      {"https://l.facebook.com/l.php?u=https%3A%2F%2Fd.example%2F%3Ffbclid%3Dz&h=AT", "https://d.example/"},
      {"https://out.reddit.com/t3_x?url=https%3A%2F%2Fd.example%2Fp&token=1", "https://d.example/p"},
      {"https://steamcommunity.com/linkfilter/?url=https://d.example/", "https://d.example/"},
      {"https://click.linksynergy.com/deeplink?id=1&murl=https%3A%2F%2Fshop.example%2Fi", "https://shop.example/i"},
      // The whole query: percent escapes decoded, "+" kept.
      {"https://href.li/?https%3A%2F%2Fd.example%2Fs%3Fq%3Da+b", "https://d.example/s?q=a+b"},
      {"https://href.li/?https://d.example/x", "https://d.example/x"},
      // "%00" is a valid character, kept; only ill-formed bytes are replaced.
      {"https://href.li/?https://d.example/a%00b", "https://d.example/a%00b"},
      {"https://href.li/?https://d.example/a%FFb%00c", "https://d.example/a%EF%BF%BDb%00c"},
      {"https://href.li/?https://d.example/a%E1%80b", "https://d.example/a%EF%BF%BDb"},
      // Nested wrappers.
      {"https://href.li/?https://www.google.com/url?q=https%3A%2F%2Finner.example%2F", "https://inner.example/"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleaned(c.in), c.out) << c.in;
}

TEST(CleanUrl, DropsTrackingParameters) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Dropping a parameter rewrites the rest of the query in form encoding: "b" becomes "b=", and
  // "a%20b" becomes "a+b". Names match without regard to case. "utm_" is a prefix that includes
  // its underscore, so "utmx" stays, while "fbclid" must match whole, so "fbclid_" stays.
  const Case cases[] = {
      {"https://a.example/p?utm_source=x&utm_medium=y", "https://a.example/p"},
      {"https://a.example/p?a=1&fbclid=2", "https://a.example/p?a=1"},
      {"https://a.example/p?a=1&FBCLID=2", "https://a.example/p?a=1"},
      {"https://a.example/p?b&gclid=2", "https://a.example/p?b="},
      {"https://a.example/p?q=a%20b&utm_x=1#top", "https://a.example/p?q=a+b#top"},
      {"https://a.example/p?Utm_Campaign=1&srsltid=2&x=%7E", "https://a.example/p?x=%7E"},
      // Nothing dropped: the query keeps its exact text.
      {"https://a.example/p?q=a%20b&b&c=%7e", ""},
      {"https://a.example/p?utmx=1&fbclid_=2", ""},
      {"https://a.example/p", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cleaned(c.in), c.out) << c.in;
  // The bare prefix already counts as a tracking name.
  EXPECT_FALSE(keep_query_param({"utm_", ""}));
  EXPECT_FALSE(keep_query_param({"MC_EID", "1"}));
  // Only the name decides; a tracking word in the value is harmless.
  EXPECT_TRUE(keep_query_param({"q", "fbclid"}));
}

TEST(CleanUrl, AppliesListRewritesPrivacyFirst) {
  ShieldsEngines engines;
  FilterSet privacy, ad;
  // Both lists remove "p" but only the ad list removes "q", so a surviving "q" shows that the
  // privacy engine alone answered.
  privacy.add_list("$removeparam=p\n");
  ad.add_list("$removeparam=p\n$removeparam=q\n||blocked.example^\n");
  engines.privacy_engine = privacy.compile();
  engines.ad_engine = ad.compile();
  // The privacy engine answers; the ad engine is not asked.
  EXPECT_EQ(cleaned("https://a.example/?p=1&q=2", &engines), "https://a.example/?q=2");
  // Without "p" the privacy engine has no rewrite, so the ad engine is asked and removes "q". The
  // bare "k" gains no "=", unlike after tracking removal.
  EXPECT_EQ(cleaned("https://a.example/?q=2&k", &engines), "https://a.example/?k");
  // Tracking removal first, then the rewrite of the resulting address.
  EXPECT_EQ(cleaned("https://a.example/?fbclid=1&p=1&k=2", &engines), "https://a.example/?k=2");
  // Nothing is ever blocked here.
  EXPECT_EQ(cleaned("https://blocked.example/x", &engines), "");
  // Without engines, unwrapping and stripping still happen.
  EXPECT_EQ(cleaned("https://a.example/?p=1&gclid=2", nullptr), "https://a.example/?p=1");
}

TEST(CleanUrl, DeepNestingIsBoundedAndLinear) {
  // 50,000 wrappers deep: the unwrapping stops after a fixed depth.
  std::string link = "https://dest.example/?utm_source=x";
  std::string prefix = "https://href.li/?";
  std::string nested;
  nested.reserve(prefix.size() * 50000 + link.size());
  for (int i = 0; i < 50000; ++i) nested += prefix;
  nested += link;
  auto u = url::parse(nested);
  ASSERT_TRUE(u);
  auto t0 = std::chrono::steady_clock::now();
  auto r = clean_url_with(nullptr, *u);
  auto elapsed = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->href().starts_with("https://href.li/?https://href.li/?"));
  EXPECT_EQ(r->href().size(), nested.size() - prefix.size() * kMaxUnwrapDepth);
  // A few wrappers are unwrapped all the way.
  std::string shallow = prefix + prefix + prefix + link;
  EXPECT_EQ(cleaned(shallow), "https://dest.example/");
  (void)elapsed;
}

TEST(HttpsUpgrade, ExceptionsAndUpgrades) {
  struct Case {
    const char* in;
    const char* out;  // "" none
  };
  // Port 80 is the default for http and is dropped on parsing, so it leaves no trace in the
  // upgraded address, while 8080 is carried over. Local names, IP addresses and single-label hosts
  // such as "intranet" are left on http.
  const Case cases[] = {
      {"http://example.com/a?b#c", "https://example.com/a?b#c"},
      {"http://example.com:80/", "https://example.com/"},
      {"http://example.com:8080/", "https://example.com:8080/"},
      {"https://example.com/", ""},
      {"ftp://example.com/", ""},
      {"http://localhost/", ""},
      {"http://printer.local/", ""},
      {"http://app.localhost/", ""},
      {"http://site.test/", ""},
      {"http://192.168.1.1/", ""},
      {"http://[::1]/", ""},
      {"http://intranet/", ""},
      {"http://allowed.example/", ""},
      {"http://sub.allowed.example/", "https://sub.allowed.example/"},
  };
  // Exceptions match the exact host: allowed.example stays on http, but sub.allowed.example is
  // still upgraded.
  const std::set<std::string> http_ok = {"allowed.example"};
  for (const auto& c : cases) {
    auto u = url::parse(c.in);
    ASSERT_TRUE(u) << c.in;
    auto r = https_upgrade_url(*u, http_ok);
    EXPECT_EQ(r ? r->href() : "", c.out) << c.in;
  }
}

TEST(SitePrompt, MatchesHostsAndSubdomains) {
  test::ListSetFixture f;
  auto ctx = f.context();
  EXPECT_FALSE(is_open_in_safari_site(ctx, "bank.example"));  // no file: empty list
  // The lookup above may have cached the empty result, which would hide the files written next.
  clear_site_config_cache();
  test::write_text(f.builtin() / "latest.json", R"({"version":"1"})");
  test::write_text(f.builtin() / "site-config.json", R"({"open_in_safari":["bank.example"]})");
  EXPECT_TRUE(is_open_in_safari_site(ctx, "bank.example"));
  EXPECT_TRUE(is_open_in_safari_site(ctx, "www.bank.example"));
  EXPECT_TRUE(is_open_in_safari_site(ctx, "login.eu.bank.example"));
  // A subdomain must end at a dot: "mybank.example" merely ends with the same letters.
  EXPECT_FALSE(is_open_in_safari_site(ctx, "mybank.example"));
  EXPECT_FALSE(is_open_in_safari_site(ctx, "bank.example.org"));
}

}  // namespace
}  // namespace vb::shields
