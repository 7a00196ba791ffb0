/*
 * Checks that settings text is read into three flags, with malformed text giving the defaults for
 * all of them, and that the flags are written back as exact bytes.
 */
#include "main/desktop_settings.h"

#include <gtest/gtest.h>

namespace {

using vb::Settings;

TEST(DesktopSettings, Reading) {
  // The values stand for quick_compose_shortcut, quick_expense_shortcut and doc_tabs, in that
  // order. An array fills them by position and leaves the rest at their defaults, so [true] gives
  // {true, true, false}, while a fourth element discards everything.
  const Settings defaults{false, true, false};
  struct Case {
    const char* text;
    Settings expected;
  } cases[] = {
      {"", defaults},
      {R"({"doc_tabs": true})", {false, true, true}},
      {R"({"quick_compose_shortcut":true,"extra":{"a":[1]},"doc_tabs":true})", {true, true, true}},
      {" \t\r\n{\"quick_expense_shortcut\": false}\n ", {false, false, false}},
      {R"({"quick_expense_shortcut": "false"})", defaults},
      {R"({"quick_expense_shortcut": null})", defaults},
      {R"({"doc_tabs": true, "doc_tabs": true})", defaults},
      {R"({"doc_tabs": true} x)", defaults},
      {R"({"doc_tabs": true}{})", defaults},
      {R"([true])", {true, true, false}},
      {R"([true, false, true])", {true, false, true}},
      {R"([true, false, true, true])", defaults},
      {R"([true, 1])", defaults},
      {R"(true)", defaults},
      {R"({"doc_tabs": tru)", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(vb::parse_desktop_settings(c.text), c.expected) << c.text;
}

TEST(DesktopSettings, ExactBytes) {
  EXPECT_EQ(vb::serialize_desktop_settings({false, true, true}),
            "{\n  \"quick_compose_shortcut\": false,\n  \"quick_expense_shortcut\": true,\n"
            "  \"doc_tabs\": true\n}");
}

}  // namespace
