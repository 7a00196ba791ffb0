/*
 * Checks which page may call which command by running the permission functions on fixed tables.
 * Labels are matched against patterns, the resolved grants are counted per command, and the matrix
 * near the end joins label, command and page URL in one yes-or-no decision. The URLs are built
 * from the constants at the top, which follow the service origin set for the build, so the rows
 * hold for another host too. The tests share nothing but these constants and can run in any order.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/build_config.h"

namespace {

const std::string kService(vb::build::kServiceOrigin);
const std::string kHost = kService.substr(std::string("https://").size());
const std::string kOwn = "vbapp://localhost/index.html";
// A second spelling of the application's own pages, with http and a host in place of the vbapp
// scheme. The matrix expects it to pass for the main window and the tab bar just as kOwn does.
const std::string kOwnAlt = "http://vbapp.localhost/browser/chrome.html";
const std::string kLocal = "http://127.0.0.1:41234/wopi/doc?x=1";

// A star stands for any run of characters, also an empty one, and the rest has to match from the
// first to the last character with case kept. For "a*b*c" on "axxbyyc" the stars take "xx" and
// "yy"; "axxbyy" fails because nothing is left for the final "c". The dash in "doc-*" is what
// keeps "doctabs-3" and "doctabbar-2" out.
TEST(Permissions, LabelPatternsMatchWholeLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"doc-*", "doc-3", true},        {"doc-*", "doc-", true},
      {"doc-*", "doctabs-3", false},   {"doc-*", "doctabbar-2", false},
      {"doc-*", "xdoc-3", false},      {"main", "main", true},
      {"main", "main2", false},        {"main", "mai", false},
      {"main", "Main", false},         {"main", "", false},
      {"bchrome-*", "bchrome-1", true}, {"btab-*", "btab-1-4", true},
      {"btab-*", "bchrome-1", false},  {"*", "", true},
      {"a*b*c", "axxbyyc", true},      {"a*b*c", "axxbyy", false},
      {"*-*", "doc-3", true},          {"doc-*", "DOC-3", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vb::perm::label_matches(c.pattern, c.label), c.match)
        << c.pattern << " vs " << c.label;
}

// The counts are written by hand, so a grant added to or taken from a capability fails here until
// the number is changed on purpose.
TEST(Permissions, ResolvedTableHasTheGrantsOfEveryCommand) {
  const std::map<std::string, size_t> expected = {
      {"browser_chrome", 1},     {"browser_page", 1},   {"desktop_info", 4},
      {"doc_ai", 3},             {"doc_cache", 3},      {"doc_command", 3},
      {"doc_export_data", 3},    {"doc_export_failed", 3}, {"doc_info", 3},
      {"doc_linked", 3},         {"doc_read_local", 3}, {"doc_saved", 3},
      {"doc_session", 3},        {"doc_show_main", 3},  {"doc_state", 3},
      {"doc_write_back", 3},     {"engine_action", 1},  {"engine_status", 1},
      {"hide_quick", 2},         {"notify_native", 2},  {"open_browser", 2},
      {"open_document", 2},      {"open_external", 7},  {"open_in_main", 2},
      {"print_page", 2},         {"report_lumo_number", 2}, {"secure_delete", 2},
      {"secure_get", 2},         {"secure_set", 2},     {"set_badge_count", 2},
      {"set_badge_part", 2},     {"tabs_activate", 1},  {"tabs_close", 1},
      {"tabs_new", 1},           {"tabs_state", 1},     {"windows_focus", 2},
      {"windows_list", 2},
  };
  // A map drops a repeated key without a word, so a name typed twice above would shrink the table
  // to 36 and show up here.
  ASSERT_EQ(expected.size(), 37u);
  for (const auto& [name, count] : expected)
    EXPECT_EQ(vb::perm::grants_for(name).size(), count) << name;

  // Every listed command is one of the 37, and the capabilities come in
  // configuration order.
  const char* order[] = {"remote-velbora", "quick-window", "doc-window", "doc-tabs",
                         "engine-pack", "browser-chrome", "browser-pages"};
  auto caps = vb::perm::capabilities();
  // Has to stop the test: the loop uses the same index for order[], which has seven entries, and
  // would read past its end on an eighth capability.
  ASSERT_EQ(caps.size(), 7u);
  for (size_t i = 0; i < caps.size(); ++i) {
    EXPECT_EQ(caps[i].identifier, order[i]);
    // The counts above are at least one for each name, so a command that loses its grants fails
    // there and a new one added to a capability fails here.
    for (auto cmd : caps[i].commands) EXPECT_TRUE(expected.count(std::string(cmd))) << cmd;
  }
  EXPECT_TRUE(vb::perm::grants_for("Desktop_info").empty());
  EXPECT_TRUE(vb::perm::grants_for("").empty());
}

TEST(Permissions, Matrix) {
  // The window label and the web-view label are separate because one window can hold several
  // views: "doctabs-1" appears with the document view "doc-4" and with the tab bar "doctabbar-1",
  // and doc_info is allowed for the first and refused for the second.
  struct Case {
    std::string command, window, webview, url;
    bool allowed;
  };
  const Case cases[] = {
      // Service application windows.
      {"desktop_info", "main", "main", kService + "/next/home", true},
      {"desktop_info", "main", "main", kOwn, true},  // start page; the body refuses it later
      {"desktop_info", "main", "main", kOwnAlt, true},
      {"desktop_info", "quick", "quick", kService + "/next/quick?x=1#f", true},
      {"desktop_info", "main", "main", kService + ":443/next", true},
      {"desktop_info", "main", "main", "https://www." + kHost + "/next", false},
      {"desktop_info", "main", "main", kService + ":8443/next", false},
      {"desktop_info", "main", "main", "http://" + kHost + "/next", false},
      {"desktop_info", "main", "main", "https://mail." + kHost + "/", false},
      {"desktop_info", "main", "main", "https://" + kHost + ".evil.example/", false},
      {"desktop_info", "main", "main", "https://evil.example/next", false},
      {"desktop_info", "main", "main", kLocal, false},
      {"desktop_info", "main", "main", "not a url", false},
      {"desktop_info", "main", "main", "", false},
      {"desktop_info", "main", "main", "vbapp://other/index.html", false},
      {"desktop_info", "main", "main", "vbapp://localhost:8080/index.html", false},
      {"desktop_info", "main", "main", "http://vbapp.localhost:8080/index.html", false},
      {"desktop_info", "main", "main", "http://vbapp.localhost:80/index.html", true},
      {"desktop_info", "main", "main", "vbapp://u@localhost/index.html", false},
      {"desktop_info", "main", "main", "http://u:p@vbapp.localhost/index.html", false},
      {"notify_native", "quick", "quick", kService + "/next", false},
      {"hide_quick", "quick", "quick", kService + "/next", true},
      {"hide_quick", "main", "main", kService + "/next", false},
      {"open_in_main", "quick", "quick", kOwn, true},
      {"secure_get", "main", "main", kService + "/next", true},
      {"secure_get", "main2", "main2", kService + "/next", false},
      // Viewer and pop-up windows can call nothing.
      {"desktop_info", "viewer-1", "viewer-1", kService + "/next", false},
      {"open_external", "viewer-2", "viewer-2", kOwn, false},
      {"open_external", "bpopup-1", "bpopup-1", kService + "/", false},
      // Document windows: the window or its web view.
      {"open_external", "doc-3", "doc-3", kLocal, true},  // the body's origin check refuses it
      {"open_external", "doc-3", "doc-3", "http://127.0.0.1/", true},
      {"open_external", "doc-3", "doc-3", "http://127.0.0.2:8080/", false},
      {"open_external", "doc-3", "doc-3", "https://127.0.0.1:8080/", false},
      {"open_external", "doc-3", "doc-3", "http://localhost:8080/", false},
      {"doc_info", "doc-7", "doc-7", kService + "/desktop/doc", true},
      {"doc_info", "doc-", "doc-", kOwn, true},
      {"doc_info", "doctabs-1", "doc-4", kService + "/desktop/doc", true},
      {"doc_info", "doctabs-1", "doctabbar-1", kOwn, false},
      {"doc_info", "doctabs-1", "doctabs-1", kOwn, false},
      {"doc_write_back", "doc-2", "doc-2", "https://evil.example/", false},
      // Tabbed document windows: only the tab bar view, only own pages.
      {"tabs_new", "doctabs-1", "doc-4", kOwn, false},
      {"tabs_new", "doc-4", "doc-4", kOwn, false},
      {"tabs_new", "doctabs-1", "doctabbar-2", kOwn, true},
      {"tabs_new", "doctabs-1", "doctabbar-2", kService + "/next", false},
      {"tabs_state", "doctabs-1", "doctabbar-1", kOwnAlt, true},
      {"tabs_state", "doctabbar-1", "x", kOwn, false},  // a window pattern is not granted
      // Offline Editing Pack window: own pages only.
      {"engine_status", "enginepack", "enginepack", "vbapp://localhost/enginepack.html", true},
      {"engine_status", "enginepack", "enginepack", kService + "/next", false},
      {"engine_action", "enginepack-2", "enginepack-2", kOwn, false},
      {"engine_status", "main", "main", kOwn, false},
      // Browser: chrome and tab views are told apart by the web-view label.
      {"browser_chrome", "browser-1", "bchrome-1", "vbapp://localhost/browser/chrome.html", true},
      {"browser_chrome", "browser-1", "btab-1-2", "vbapp://localhost/browser/newtab.html", false},
      {"browser_chrome", "browser-1", "bchrome-1", kService + "/next", false},
      {"browser_page", "browser-1", "btab-1-2", "vbapp://localhost/browser/history.html", true},
      {"browser_page", "browser-1", "bchrome-1", "vbapp://localhost/browser/chrome.html", false},
      {"browser_page", "browser-1", "btab-1-2", "https://example.com/", false},
      {"browser_page", "btab-1-2", "x", kOwn, false},
      // Names outside the table.
      {"Desktop_info", "main", "main", kService + "/next", false},
      {"desktop_info ", "main", "main", kService + "/next", false},
      {"plugin:window|close", "main", "main", kService + "/next", false},
      {"", "main", "main", kOwn, false},
  };
  // Expectations, not assertions, so that one wrong row does not hide the rest; the message prints
  // the four inputs of the row.
  for (const auto& c : cases)
    EXPECT_EQ(vb::command_allowed(c.command, c.window, c.webview, c.url), c.allowed)
        << c.command << " window=" << c.window << " webview=" << c.webview << " url=" << c.url;
}

TEST(Permissions, RejectionText) {
  EXPECT_EQ(vb::acl_rejection("tabs_new"), "Command tabs_new not allowed by ACL");
}

}  // namespace
