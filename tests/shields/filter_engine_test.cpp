// The filter engine on small lists: what each kind of rule blocks, allows,
// redirects and rewrites.

#include <gtest/gtest.h>

#include "shields/filter_engine.h"
#include "shields/filter_parse.h"

namespace vb::shields {
namespace {

// Runs a list through the whole path: parse into a FilterSet, then compile into an engine. The
// permission belongs to the list and limits which resources its redirects may name. The redirect
// in an answer of check() points into the engine, so the caller has to keep the engine as long as
// it reads the answer.
std::shared_ptr<const Engine> engine_of(std::string_view list, ResourceList resources = {},
                                        std::uint32_t permission = 0) {
  FilterSet set;
  set.add_list(list, permission);
  return set.compile(std::move(resources));
}

struct CheckCase {
  const char* rules;
  const char* url;
  const char* source;
  const char* type;
  bool blocked;
};

TEST(FilterEngine, NetworkRulesAndOptions) {
  const CheckCase cases[] = {
      // Hostname anchors match at label boundaries only.
      {"||ads.example.com^", "https://ads.example.com/x.js", "https://site.org/", "script", true},
      {"||ads.example.com^", "https://sub.ads.example.com/x.js", "https://site.org/", "script", true},
      {"||ads.example.com^", "https://badads.example.com/x.js", "https://site.org/", "script", false},
      {"||example.com^", "https://example.community/", "https://site.org/", "script", false},
      // Separator, wildcard, start and end anchors.
      {"/banner/*/ad^", "https://a.com/banner/12/ad?x", "https://a.com/", "image", true},
      {"/banner/*/ad^", "https://a.com/banner/12/adx", "https://a.com/", "image", false},
      {"|https://track.", "https://track.io/p", "https://a.com/", "image", true},
      {"|https://track.", "https://a.com/?u=https://track.io", "https://a.com/", "image", false},
      {".gif|", "https://a.com/p.gif", "https://a.com/", "image", true},
      {".gif|", "https://a.com/p.gif?x", "https://a.com/", "image", false},
      // Case: folded unless match-case.
      {"/AdFrame.", "https://a.com/adframe.js", "https://a.com/", "script", true},
      {"/AdFrame.$match-case", "https://a.com/adframe.js", "https://a.com/", "script", false},
      {"/AdFrame.$match-case", "https://a.com/AdFrame.js", "https://a.com/", "script", true},
      // Types, negated types.
      {"||t.com^$script", "https://t.com/a", "https://a.com/", "image", false},
      {"||t.com^$script", "https://t.com/a", "https://a.com/", "script", true},
      {"||t.com^$~script", "https://t.com/a", "https://a.com/", "script", false},
      {"||t.com^$~script", "https://t.com/a", "https://a.com/", "xmlhttprequest", true},
      {"||t.com^$xhr,image", "https://t.com/a", "https://a.com/", "xmlhttprequest", true},
      // Party.
      {"||t.com^$third-party", "https://t.com/a", "https://www.t.com/", "script", false},
      {"||t.com^$3p", "https://t.com/a", "https://a.com/", "script", true},
      {"||t.com^$1p", "https://cdn.t.com/a", "https://www.t.com/", "script", true},
      {"||t.co.uk^$3p", "https://x.t.co.uk/a", "https://www.t.co.uk/", "script", false},
      // Source domains, their exclusions and entities.
      {"||t.com^$domain=a.com|~b.a.com", "https://t.com/x", "https://www.a.com/", "script", true},
      {"||t.com^$domain=a.com|~b.a.com", "https://t.com/x", "https://b.a.com/", "script", false},
      {"||t.com^$domain=a.com", "https://t.com/x", "https://c.com/", "script", false},
      {"||t.com^$domain=google.*", "https://t.com/x", "https://www.google.co.uk/", "script", true},
      {"*$script,domain=bad.org", "https://cdn.any.net/lib.js", "https://bad.org/", "script", true},
      {"*$script,domain=bad.org", "https://cdn.any.net/lib.js", "https://good.org/", "script", false},
      // to= and denyallow= look at the request's host.
      {"*$script,3p,domain=a.com,denyallow=cdn.net", "https://x.cdn.net/j.js", "https://a.com/", "script", false},
      {"*$script,3p,domain=a.com,denyallow=cdn.net", "https://x.evil.net/j.js", "https://a.com/", "script", true},
      {"*$image,to=img.net|~ok.img.net", "https://a.img.net/p", "https://a.com/", "image", true},
      {"*$image,to=img.net|~ok.img.net", "https://ok.img.net/p", "https://a.com/", "image", false},
      // Regex rules, with a token and without.
      {"/^https?:\\/\\/web\\.[a-z]{4}\\.top\\//", "https://web.abcd.top/x", "https://a.com/", "script", true},
      {"/^https?:\\/\\/web\\.[a-z]{4}\\.top\\//", "https://web.abcde.top/x", "https://a.com/", "script", false},
      {"/ads[0-9]+\\.js/", "https://a.com/ads12.js", "https://a.com/", "script", true},
      // Exceptions, important.
      {"||t.com^\n@@||t.com/ok^", "https://t.com/ok/1", "https://a.com/", "script", false},
      {"||t.com^$important\n@@||t.com/ok^", "https://t.com/ok/1", "https://a.com/", "script", true},
      // Hosts-file lines.
      {"0.0.0.0 tracker.example\n127.0.0.1 localhost", "https://tracker.example/a", "https://a.com/", "image", true},
      {"0.0.0.0 tracker.example # note", "https://www.tracker.example/a", "https://a.com/", "image", true},
      // $badfilter disables the identical rule.
      {"||t.com^$script\n||t.com^$script,badfilter", "https://t.com/a", "https://a.com/", "script", false},
      // Rules for other layers never block requests.
      {"||t.com^$popup", "https://t.com/a", "https://a.com/", "document", false},
      {"||t.com^$method=post", "https://t.com/a", "https://a.com/", "xmlhttprequest", false},
  };
  for (const auto& c : cases) {
    auto e = engine_of(c.rules);
    Request r{c.url, c.source, request_type_from_name(c.type)};
    EXPECT_EQ(e->check(r).match, c.blocked) << c.rules << "  on  " << c.url << " from " << c.source;
  }
}

// Tells a request that no rule hit from one that an exception let through: match is false in both,
// exception is true in the second. An important rule beats the exception on i.com, so match stays
// true.
TEST(FilterEngine, ExceptionAndImportantAreReported) {
  auto e = engine_of("||t.com^\n@@||t.com^$image\n||i.com^$important\n@@||i.com^");
  auto a = e->check({"https://t.com/p.png", "https://a.com/", kTypeImage});
  EXPECT_FALSE(a.match);
  EXPECT_TRUE(a.exception);
  auto b = e->check({"https://i.com/p.png", "https://a.com/", kTypeImage});
  EXPECT_TRUE(b.match);
  EXPECT_TRUE(b.important);
}

TEST(FilterEngine, RedirectsUseResourcesTheListMayUse) {
  ResourceList res;
  // noop.js has the alias "noopjs" and needs no permission; set.js is a template and asks for
  // permission 1.
  res.push_back({"noop.js", {"noopjs"}, false, "application/javascript", "(function(){})()", {}, 0});
  res.push_back({"set.js", {}, true, "", "x", {}, 1});
  // The two rules for d.com show redirect=none: it takes away the redirect of the other and leaves
  // the block.
  const char* list =
      "||a.com/ad.js$script,redirect=noopjs\n"
      "||b.com/ad.js$script,redirect-rule=noop.js\n"
      "||c.com/x.js$script,redirect=set.js\n"
      "||d.com/x.js$script,redirect=noop.js\n||d.com/x.js$script,redirect=none\n";
  auto e = engine_of(list, res, 0);
  auto a = e->check({"https://a.com/ad.js", "https://s.com/", kTypeScript});
  EXPECT_TRUE(a.match);
  // The rule used the alias, the answer carries the resource's own name.
  EXPECT_EQ(a.redirect, "noop.js");
  // redirect-rule alone does not block.
  EXPECT_FALSE(e->check({"https://b.com/ad.js", "https://s.com/", kTypeScript}).match);
  // A resource that needs permission 1 is not given to a list without it.
  auto c = e->check({"https://c.com/x.js", "https://s.com/", kTypeScript});
  EXPECT_TRUE(c.match);
  EXPECT_EQ(c.redirect, "");
  auto e1 = engine_of(list, res, 1);  // the answer points into its engine
  auto c1 = e1->check({"https://c.com/x.js", "https://s.com/", kTypeScript});
  EXPECT_EQ(c1.redirect, "set.js");
  auto d = e->check({"https://d.com/x.js", "https://s.com/", kTypeScript});
  EXPECT_TRUE(d.match);
  EXPECT_EQ(d.redirect, "");
  // redirect-rule turns another rule's block into a redirect.
  auto e2 = engine_of("||b.com^\n||b.com/ad.js$script,redirect-rule=noop.js", res);
  EXPECT_EQ(e2->check({"https://b.com/ad.js", "https://s.com/", kTypeScript}).redirect, "noop.js");
}

struct RewriteCase {
  const char* rules;
  const char* url;
  const char* expected;  // "" when unchanged
};

TEST(FilterEngine, RemoveParamRewrites) {
  // Matching parts of the query are dropped and the rest is kept without decoding, so "a+b%20c"
  // survives. /^utm_/ sees "utm_a=1" and removes it, but needs the i flag for "UTM_b=3". A value
  // of ~id drops everything but id, and no value drops the whole query. An exception counts
  // whether it names the parameter, names none or is a plain one for the address.
  const RewriteCase cases[] = {
      {"$removeparam=gad_source", "https://a.com/p?x=1&gad_source=9&y=2", "https://a.com/p?x=1&y=2"},
      {"$removeparam=gad_source", "https://a.com/p?gad_source=9", "https://a.com/p"},
      {"$removeparam=gad_source", "https://a.com/p?x=1", ""},
      // Parameters that stay keep their exact bytes.
      {"$removeparam=t", "https://a.com/?q=a+b%20c&t=1&z", "https://a.com/?q=a+b%20c&z"},
      {"$removeparam=t", "https://a.com/?q=1&t=2#frag", "https://a.com/?q=1#frag"},
      // Regex values are tested against "name=value".
      {"$removeparam=/^utm_/", "https://a.com/?utm_a=1&k=2&UTM_b=3", "https://a.com/?k=2&UTM_b=3"},
      {"$removeparam=/^utm_/i", "https://a.com/?utm_a=1&k=2&UTM_b=3", "https://a.com/?k=2"},
      {"$removeparam=/=secret$/", "https://a.com/?a=secret&b=open", "https://a.com/?b=open"},
      // Inversion keeps only the named parameter.
      {"||a.com^$removeparam=~id", "https://a.com/?id=1&x=2&y=3", "https://a.com/?id=1"},
      // Whole-query removal, scoped by pattern and type.
      {"||a.com/out^$removeparam", "https://a.com/out?x=1&y=2", "https://a.com/out"},
      {"||a.com/out^$removeparam,xhr", "https://a.com/out?x=1", ""},
      {"||a.com^$doc,removeparam=code", "https://a.com/v?code=1", "https://a.com/v"},
      // Exceptions: by value, and for everything.
      {"$removeparam=ref\n@@||a.com^$removeparam=ref", "https://a.com/?ref=1", ""},
      {"$removeparam=ref\n@@||a.com^$removeparam=ref", "https://b.com/?ref=1", "https://b.com/"},
      {"$removeparam=ref\n@@||a.com^$removeparam", "https://a.com/?ref=1", ""},
      {"$removeparam=ref\n@@||a.com^", "https://a.com/?ref=1", ""},
      // A blocked request is not rewritten.
      {"$removeparam=ref\n||a.com^", "https://a.com/?ref=1", ""},
  };
  for (const auto& c : cases) {
    auto e = engine_of(c.rules);
    // Each address is tested as a page opened from itself, so the type is document and the rule
    // limited to xhr leaves it alone.
    auto r = e->rewrite({c.url, c.url, kTypeDocument});
    // No change comes back as an empty optional, written as "" in the table.
    EXPECT_EQ(r.value_or(""), c.expected) << c.rules << "  on  " << c.url;
  }
}

TEST(FilterEngine, DirectivesUseTheFixedEnvironment) {
  // env_chromium and cap_html_filtering are false here, so the #else branch and the negated block
  // are used. The third condition has "|| true" in its brackets, so env_firefox does not matter,
  // but it needs ext_ubol to be false; the inner "false" block switches off never.com alone. The
  // include is passed over and the line after it still counts.
  const char* list =
      "!#if env_chromium\n||chromium.com^\n!#else\n||other.com^\n!#endif\n"
      "!#if !cap_html_filtering\n||nohtml.com^\n!#endif\n"
      "!#if (env_firefox || true) && !ext_ubol\n||nested.com^\n"
      "!#if false\n||never.com^\n!#endif\n!#endif\n"
      "!#include other.txt\n||after.com^\n";
  auto e = engine_of(list);
  auto blocked = [&](const char* u) { return e->check({u, "https://s.com/", kTypeScript}).match; };
  EXPECT_FALSE(blocked("https://chromium.com/"));
  EXPECT_TRUE(blocked("https://other.com/"));
  EXPECT_TRUE(blocked("https://nohtml.com/"));
  EXPECT_TRUE(blocked("https://nested.com/"));
  EXPECT_FALSE(blocked("https://never.com/"));
  EXPECT_TRUE(blocked("https://after.com/"));
  // A condition with unclosed brackets is false, not an error.
  EXPECT_FALSE(evaluate_condition("(((true"));
  // Ten thousand negations are an even number, so plain logic would say true. The expected false
  // shows that nesting this deep is refused instead of being worked out.
  std::string deep(10000, '!');
  deep.append("true");
  EXPECT_FALSE(evaluate_condition(deep));
}

TEST(FilterEngine, CountsCosmeticAndSkippedRules) {
  // The four cosmetic lines are a hiding rule, an exception, the +js call and the #?# rule. The
  // unknown option, the csp rule and the $$ line are skipped, which leaves ||ok.com^ as the one
  // network rule; the comment and the header are in no count.
  const char* list =
      "! comment\n[Adblock Plus 2.0]\n"
      "##.ad-banner\nexample.com#@#.ad\nexample.com##+js(set, x, 1)\nexample.com#?#div:has(.x)\n"
      "||ok.com^\n||bad.com^$unknownoption\n||csp.com^$csp=script-src 'none'\nexample.com$$script\n";
  FilterSet set;
  set.add_list(list);
  EXPECT_EQ(set.stats().cosmetic, 4u);
  EXPECT_EQ(set.stats().network, 1u);
  EXPECT_EQ(set.stats().skipped, 3u);
  auto e = set.compile();
  EXPECT_EQ(e->cosmetic_rule_count(), 4u);
  EXPECT_TRUE(e->check({"https://ok.com/", "https://a.com/", kTypeScript}).match);
}

// Passes by getting to the end: no result is looked at, since a crash, an escaping exception or a
// hang is what would show.
TEST(FilterEngine, HostileInputIsHarmless) {
  // A host name of 5000 letters, then a pattern of 200000 stars, which would blow up a matcher
  // that tries each star anew, then broken regexes and rules with nothing after their marker.
  std::string list = "||";
  list.append(5000, 'a').append("^\n").append(200000, '*');
  list.append("x\n/(((((/\n$removeparam=/((/\n@@\n$\n||\n|\n");
  auto e = engine_of(list);
  std::string url = "https://";
  url.append(3000, 'a').append(".com/").append(100000, 'x').append("?a=1");
  e->check({url, url, kTypeDocument});
  e->rewrite({url, url, kTypeDocument});
  // The last three calls cover text that is no address, an IPv6 host with a port, a user name with
  // a one-word host, and a query with nothing in it.
  e->check({"not a url", "", kTypeOther});
  e->check({"https://[::1]:8/x", "https://user@h:1/", kTypeOther});
  e->rewrite({"https://a.com/?", "", kTypeDocument});
}

// The kind is either a word, as in "template", or an object with a MIME type, and the two fill
// different fields of the entry.
TEST(ScriptletResources, ParseAndRefuseWhole) {
  auto ok = parse_resources(R"([{"name":"a.js","aliases":["a"],"kind":"template","content":"x","permission":1},
                               {"name":"1x1.gif","kind":{"mime":"image/gif"},"content":"R0lG","dependencies":["a.js"]}])");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_TRUE((*ok)[0].is_template);
  EXPECT_EQ((*ok)[0].permission, 1u);
  EXPECT_EQ((*ok)[1].mime, "image/gif");
  // The alias leads to the same entry, and the pointer goes into the parsed list, so it is good
  // only as long as that list is.
  EXPECT_EQ(find_resource(*ok, "a"), &(*ok)[0]);
  // The last text begins with a template entry and fails on the 3 after it: one bad element
  // refuses the list, and a partly read one is not returned.
  for (const char* bad : {R"({})", R"([{"name":"a","kind":"template"}])",
                          R"([{"name":"a","kind":{"mime":"x/y"},"content":""}])",
                          R"([{"name":"a","kind":"template","content":"","permission":-1}])",
                          R"([{"name":"a","kind":"template","content":""}, 3])"})
    EXPECT_FALSE(parse_resources(bad)) << bad;
}

}  // namespace
}  // namespace vb::shields
