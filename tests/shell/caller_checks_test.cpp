/*
 * Checks which page addresses and window labels the two caller checks admit. One test runs a table
 * of addresses through require_app_origin; the other gives require_caller_label a page address,
 * the actual label and the wanted label. The addresses are built from the configured service
 * origin, so the cases follow the build's setting.
 */
#include "shell/dispatcher_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "common/build_config.h"

namespace {

const std::string kCallerOrigin(vb::build::kServiceOrigin);
const std::string kCallerHost = kCallerOrigin.substr(std::string("https://").size());

TEST(CallerChecks, AppOrigin) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {kCallerOrigin + "/next/home", true},
      {kCallerOrigin + ":443/next", true},
      {"https://www." + kCallerHost + "/next/mail", true},
      {"https://WWW." + kCallerHost + "/next", true},
      {kCallerOrigin + ":8443/next", false},
      {"https://user@" + kCallerHost + "/next", false},
      {"https://user:pw@" + kCallerHost + "/next", false},
      {"https://:pw@" + kCallerHost + "/next", false},
      {"http://" + kCallerHost + "/next", false},
      {"https://mail." + kCallerHost + "/", false},
      {"https://www.www." + kCallerHost + "/", false},
      {"https://x" + kCallerHost + "/", false},
      {"vbapp://localhost/index.html", false},
      {"http://127.0.0.1:3000/", false},
      {"", false},
      {"::not a url::", false},
  };
  for (const auto& c : cases) {
    auto st = vb::require_app_origin(c.url);
    EXPECT_EQ(st.ok(), c.ok) << c.url;
    if (!st.ok()) {
      EXPECT_EQ(st.error(), "forbidden");
    }
  }
}

TEST(CallerChecks, CallerLabelChecksOriginFirst) {
  EXPECT_TRUE(vb::require_caller_label(kCallerOrigin + "/next", "main", "main").ok());
  EXPECT_TRUE(vb::require_caller_label("https://www." + kCallerHost + "/next", "quick", "quick").ok());
  // The right label on the program's own start page: the origin check refuses.
  auto own = vb::require_caller_label("vbapp://localhost/index.html", "main", "main");
  ASSERT_FALSE(own.ok());
  EXPECT_EQ(own.error(), "forbidden");
  // Labels must match exactly: case, a trailing space and the empty string all count as
  // differences.
  for (const char* label : {"quick", "Main", "main ", "", "doc-1"}) {
    auto st = vb::require_caller_label(kCallerOrigin + "/next", label, "main");
    ASSERT_FALSE(st.ok()) << label;
    EXPECT_EQ(st.error(), "forbidden");
  }
}

}  // namespace
