/*
 * Reads three on/off settings from JSON text, writes them back in a fixed layout, and runs both
 * through a real file. Reading never fails outwardly: text that isn't acceptable gives the
 * complete defaults, with nothing taken from its valid parts. The file test redirects
 * XDG_CONFIG_HOME to a temporary directory before the first load, so saving and loading meet in
 * the same place.
 */
#include "main/desktop_settings.h"

#include <gtest/gtest.h>

namespace {

using vb::Settings;

// Values are listed as compose, expense, tabs. A missing key keeps its default, but a wrong type
// or a repeated key discards everything. An array fills the fields by position, so [true] changes
// only the first and gives {true, true, false}; a fourth element is refused.
TEST(DesktopSettings, Reading) {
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
      // Only space, tab, line feed and carriage return may surround the value.
      {"\xEF\xBB\xBF{\"doc_tabs\": true}", defaults},
      {"\xEF\xBB\xBF", defaults},
      {"\xEF\xBB\xBF[true]", defaults},
      {" \xEF\xBB\xBF{\"doc_tabs\": true}", defaults},
      {"{\"doc_tabs\": true}\xEF\xBB\xBF", defaults},
      {"\f{\"doc_tabs\": true}", defaults},
      {"\v{\"doc_tabs\": true}", defaults},
      {"\xC2\xA0{\"doc_tabs\": true}", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(vb::parse_desktop_settings(c.text), c.expected) << c.text;
}

// The layout is fixed to the byte: two-space indent, this key order and no line feed at the end.
TEST(DesktopSettings, ExactBytes) {
  EXPECT_EQ(vb::serialize_desktop_settings({false, true, true}),
            "{\n  \"quick_compose_shortcut\": false,\n  \"quick_expense_shortcut\": true,\n"
            "  \"doc_tabs\": true\n}");
}

}  // namespace

#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

TEST(DesktopSettings, SaveCreatesDirectoryAndRoundTrips) {
  // mkdtemp writes the generated name into its argument, so this must be a writable array and not
  // a string literal.
  char tmpl[] = "/tmp/vb-settings-XXXXXX";
  std::string root = mkdtemp(tmpl);
  setenv("XDG_CONFIG_HOME", (root + "/cfg").c_str(), 1);
  // Nothing has been saved yet and even the "cfg" directory is absent; loading then yields the
  // defaults.
  EXPECT_EQ(vb::load_desktop_settings(), (vb::Settings{false, true, false}));
  vb::save_desktop_settings({true, false, true});
  std::ifstream in(root + "/cfg/com.velbora.desktop/settings.json");
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), vb::serialize_desktop_settings({true, false, true}));
  EXPECT_EQ(vb::load_desktop_settings(), (vb::Settings{true, false, true}));
  std::filesystem::remove_all(root);
}

}  // namespace
