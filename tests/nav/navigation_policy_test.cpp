/*
 * Runs tables of URLs through the navigation classifier and through the smaller tests for the app
 * origin, external schemes, pages outside /next and path prefixes. The service's hosts are built
 * from the configured origin, so the rows follow the build. Text is turned into a Url by the
 * parsed helper; the origin and classification tables are run on the raw text as well, which holds
 * both overloads to the same answer.
 */
#include "nav/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "common/build_config.h"

namespace {

using vb::nav::NavClass;

const std::string kService(vb::build::kServiceOrigin);
const std::string kHost = kService.substr(std::string("https://").size());

// Gives failed comparisons a readable name in place of a number. A new NavClass value needs a case
// here: two values that both fall through to "?" would compare as equal.
const char* name(NavClass c) {
  switch (c) {
    case NavClass::Internal: return "Internal";
    case NavClass::External: return "External";
    case NavClass::Block: return "Block";
  }
  return "?";
}

vb::url::Url parsed(const std::string& text) {
  auto u = vb::url::parse(text);
  // A fatal ASSERT cannot be used in a function that returns a value. The EXPECT matters all the
  // same: the empty Url returned on failure classifies as Block, so without it a mistyped row that
  // expects Block would pass.
  EXPECT_TRUE(u) << text;
  return u ? *u : vb::url::Url{};
}

TEST(NavigationPolicy, AppOrigin) {
  struct Case {
    std::string url;
    bool app;
  } cases[] = {
      {kService + "/next", true},
      {kService + ":443/x", true},
      {"https://WWW." + kHost.substr(0, 1) + kHost.substr(1) + "/", true},
      {"https://www." + kHost + "/next", true},
      {kService + ":8443/next", false},
      {"https://user@" + kHost + "/", false},
      {"https://:secret@" + kHost + "/", false},
      {"http://" + kHost + "/", false},
      {"wss://" + kHost + "/", false},
      {"https://mail." + kHost + "/", false},
      {"https://www.www." + kHost + "/", false},
      {"https://" + kHost + ".evil.example/", false},
      {"https://evil" + kHost + "/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vb::nav::is_app_origin(parsed(c.url)), c.app) << c.url;
    EXPECT_EQ(vb::nav::is_app_origin(c.url), c.app) << c.url;
  }
  // Text that cannot be parsed counts as foreign and raises no error.
  EXPECT_FALSE(vb::nav::is_app_origin(std::string("not a url")));
  EXPECT_EQ(vb::nav::service_host(), kHost);
}

// How much of a URL is checked depends on the host. The mail host is Internal on any path, but
// needs the default port and no user info. The office and docs hosts are Internal only below
// certain folders, and the video host only below /embed/. The slash is part of the match, so
// /browserx and a bare /embed are External. vbapp.localhost is Internal over http and https with
// any port or user info.
TEST(NavigationPolicy, Classify) {
  struct Case {
    std::string url;
    NavClass cls;
  } cases[] = {
      {"tel:+1555123", NavClass::External},
      {"mailto:a@b.c", NavClass::External},
      {"http://example.com/", NavClass::External},
      {"http://" + kHost + "/next", NavClass::External},
      {"http://vbapp.localhost/index.html", NavClass::Internal},
      {"http://vbapp.localhost:8080/x", NavClass::Internal},
      {"http://localhost/", NavClass::External},
      // https: the app origin and the service's related hosts.
      {kService + "/next/home", NavClass::Internal},
      {"https://www." + kHost + "/anything", NavClass::Internal},
      {kService + ":8443/next", NavClass::External},
      {"https://u@" + kHost + "/next", NavClass::External},
      {"https://mail." + kHost + "/inbox", NavClass::Internal},
      {"https://mail." + kHost + ":444/", NavClass::External},
      {"https://u:p@mail." + kHost + "/", NavClass::External},
      {"https://www.youtube-nocookie.com/embed/abc", NavClass::Internal},
      {"https://www.youtube-nocookie.com/watch?v=abc", NavClass::External},
      {"https://www.youtube-nocookie.com/embed", NavClass::External},
      {"https://www.youtube-nocookie.com:8443/embed/abc", NavClass::External},
      {"https://www.youtube.com/embed/abc", NavClass::External},
      {"https://office." + kHost + "/browser/x/cool.html", NavClass::Internal},
      {"https://office." + kHost + "/cool/x", NavClass::Internal},
      {"https://office." + kHost + "/lool/x", NavClass::Internal},
      {"https://office." + kHost + "/loleaflet/x", NavClass::Internal},
      {"https://docs." + kHost + "/hosting/discovery", NavClass::Internal},
      {"https://docs." + kHost + "/docs/x", NavClass::Internal},
      {"https://docs." + kHost + "/web-apps/apps/api.js", NavClass::Internal},
      {"https://docs." + kHost + "/cache/files/x", NavClass::Internal},
      {"https://office." + kHost + "/browserx", NavClass::External},
      {"https://office." + kHost + "/", NavClass::External},
      {"https://office." + kHost + ":8443/cool/x", NavClass::External},
      {"https://x.office." + kHost + "/cool/x", NavClass::External},
      {"https://evil.example/cool/x", NavClass::External},
      {"https://vbapp.localhost/x", NavClass::Internal},
      {"https://u@vbapp.localhost:9/x", NavClass::Internal},
      // blob: only the service's own.
      {"blob:" + kService + "/0b7c-11", NavClass::Internal},
      {"blob:https://www." + kHost + "/0b7c-11", NavClass::Internal},
      {"blob:https://evil.example/0b7c-11", NavClass::Block},
      {"blob:" + kService + ":8443/0b7c-11", NavClass::Block},
      {"blob:null/0b7c-11", NavClass::Block},
      {"blob:", NavClass::Block},
      // The program's own pages.
      {"vbapp://localhost/index.html", NavClass::Internal},
      {"vbapp://localhost:1/index.html", NavClass::Internal},
      {"vbapp://other/index.html", NavClass::Block},
      {"vbapp:index.html", NavClass::Block},
      {"about:blank", NavClass::Internal},
      {"about:srcdoc", NavClass::Internal},
      {"about:blank#x", NavClass::Internal},
      {"about:config", NavClass::Block},
      {"about:blankx", NavClass::Block},
      {"data:text/html,<b>x</b>", NavClass::Block},
      {"file:///etc/passwd", NavClass::Block},
      {"javascript:alert(1)", NavClass::Block},
      {"ftp://example.com/", NavClass::Block},
      {"velbora://mail", NavClass::Block},
      {"ws://example.com/", NavClass::Block},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(name(vb::nav::classify_navigation(parsed(c.url))), name(c.cls)) << c.url;
    EXPECT_STREQ(name(vb::nav::classify_navigation(c.url)), name(c.cls)) << c.url;
  }
  EXPECT_EQ(vb::nav::classify_navigation(std::string("no scheme here")), NavClass::Block);
  EXPECT_EQ(vb::nav::classify_navigation(std::string("")), NavClass::Block);
  // A default-constructed Url and text that does not parse both end in Block, so a failed parse
  // never opens anything.
  EXPECT_EQ(vb::nav::classify_navigation(vb::url::Url{}), NavClass::Block);
}

// The external scheme test is a short list of four, so schemes that commonly open other programs,
// such as sms, are not on it.
TEST(NavigationPolicy, ExternalSchemesAndOutsideNext) {
  for (const char* u : {"tel:1", "http://a/", "https://a/", "mailto:x@y"})
    EXPECT_TRUE(vb::nav::is_external_scheme(parsed(u))) << u;
  for (const char* u : {"file:///x", "ftp://a/", "javascript:x", "velbora://x", "sms:1", "data:,x"})
    EXPECT_FALSE(vb::nav::is_external_scheme(parsed(u))) << u;

  // "Outside" has a meaning only on the app origin: a foreign host or another port gives false,
  // not true. Paths below /next/api/ count as outside although they begin with /next/, but
  // /next/api without the closing slash does not. /nextx is outside because the name must end
  // where "/next" ends.
  struct Case {
    std::string url;
    bool outside;
  } cases[] = {
      {kService + "/next", false},
      {kService + "/next/", false},
      {kService + "/next/mail/inbox", false},
      {kService + "/next?x=1", false},
      {kService + "/nextx", true},
      {kService + "/", true},
      {kService + "/help/faq", true},
      {kService + "/next/api/v1/mail", true},
      {kService + "/next/api", false},
      {"https://www." + kHost + "/pricing", true},
      {"https://evil.example/help", false},
      {kService + ":8443/help", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vb::nav::is_outside_next(parsed(c.url)), c.outside) << c.url;
}

TEST(NavigationPolicy, PathPrefix) {
  // Prefixes are compared as plain text, not by segment: "/bc" also matches /bcd, and "/a/" does
  // not match /a. A prefix that should cover whole folders only has to end in a slash. An empty
  // list matches nothing.
  const std::string_view prefixes[] = {"/a/", "/bc"};
  EXPECT_TRUE(vb::nav::has_path_prefix(parsed("https://x/a/b"), prefixes));
  EXPECT_TRUE(vb::nav::has_path_prefix(parsed("https://x/bcd"), prefixes));
  EXPECT_FALSE(vb::nav::has_path_prefix(parsed("https://x/a"), prefixes));
  EXPECT_FALSE(vb::nav::has_path_prefix(parsed("https://x/"), {}));
}

}  // namespace
