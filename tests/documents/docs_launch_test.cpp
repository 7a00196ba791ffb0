// The real program given document files: once the main window holds a
// session, a later launch with three files of which the middle one cannot be
// opened opens windows for the first and the third, shows exactly one
// dialog, and remembers both files in the recent list; each window goes
// from the wait page to the service's document page with the session
// cookie. (A launch passes on only names with a document extension, so the
// middle one is a folder named like a document.) And "Quit Velbora" with a
// clean document open lets its page let go, then exits with status 0.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gobj.h"
#include "support/main_loop_wait.h"
#include "support/program_run.h"
#include "support/stand_in.h"
#include "support/tray.h"

// Last: Xlib's macros would rename words the headers above use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status
#undef Bool

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using Program = vb::test::ProgramRun;

// Top-level windows of a process with a given title.
int windows_titled(long pid, const std::string& title) {
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return -1;
  int count = 0;
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
  unsigned n = 0;
  const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  const Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  if (XQueryTree(dpy, root, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      long owner = -1;
      if (XGetWindowProperty(dpy, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data && items == 1)
        owner = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
      if (data) XFree(data);
      if (owner != pid) continue;
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable) continue;
      // The UTF-8 name: titles carry characters the legacy name cannot.
      unsigned char* name = nullptr;
      if (XGetWindowProperty(dpy, children[i], net_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                             &name) == Success &&
          name) {
        if (title == std::string(reinterpret_cast<char*>(name), items)) ++count;
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(dpy);
  return count;
}

std::string real(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  std::string out = r ? r : path;
  std::free(r);
  return out;
}

std::string read_file(const std::string& path) {
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &length, nullptr)) return "(missing)";
  std::string out(bytes, length);
  g_free(bytes);
  return out;
}

// The stand-in service signs the main window in and answers the document
// routes; documents are edited with the service.
void prepare_service(vb::test::StandIn& stand_in) {
  ASSERT_TRUE(stand_in.clear());
  // Every page of the service signs the main window in; its image is asked
  // for with the cookie once the cookie is stored.
  ASSERT_TRUE(stand_in.set_route({{"path", "/next/"}, {"prefix", true}, {"status", 200},
                                  {"headers", {{"content-type", "text/html"},
                                               {"set-cookie", "qor_session=abc; Path=/; Secure"}}},
                                  {"body", "<p>service</p><img src=\"/pixel.png\">"}}));
  ASSERT_TRUE(stand_in.set_route({{"path", "/pixel.png"}, {"status", 404}, {"body", ""}}));
  ASSERT_TRUE(stand_in.set_route({{"path", "/v1/docs-ai/status"}, {"status", 200},
                                  {"headers", {{"content-type", "application/json"}}}, {"body", "{}"}}));
  ASSERT_TRUE(stand_in.set_route({{"path", "/v1/office/health"}, {"status", 200}, {"body", "ok"}}));

  // Documents are edited with the service (the test program could also
  // offer the Offline Editing Pack).
  const std::string config = std::string(g_get_user_config_dir()) + "/com.velbora.desktop";
  ASSERT_EQ(g_mkdir_with_parents(config.c_str(), 0700), 0);
  ASSERT_TRUE(g_file_set_contents((config + "/docs-engine.json").c_str(), R"({"mode":"server"})", -1, nullptr));
}

bool signed_in(vb::test::StandIn& stand_in, long since) {
  return stand_in
      .wait_for_request(
          [](const json& e) {
            return e.value("path", "") == "/pixel.png" &&
                   e.value("headers", json::object()).value("cookie", "").find("qor_session=abc") !=
                       std::string::npos;
          },
          40s, since)
      .has_value();
}

std::string temp_dir() {
  char* d = g_dir_make_tmp("vbdocslaunch-XXXXXX", nullptr);
  const std::string dir = real(d);
  g_free(d);
  return dir;
}

TEST(DocsLaunch, ThreeFilesWithTheMiddleOneUnusableShowOneDialogAndTwoDocuments) {
  vb::test::StandIn stand_in;
  prepare_service(stand_in);
  const long since = stand_in.last_seq();
  Program first({});
  ASSERT_TRUE(signed_in(stand_in, since)) << first.output();

  const std::string dir = temp_dir();
  for (const char* name : {"a.docx", "C.ODS"})
    ASSERT_TRUE(g_file_set_contents((dir + "/" + name).c_str(), "PK", 2, nullptr));
  ASSERT_EQ(g_mkdir((dir + "/x.docx").c_str(), 0700), 0);

  // The session check of the hand-over finds the session and opens them.
  Program later({"a.docx", "x.docx", "C.ODS"}, dir);
  EXPECT_EQ(later.wait_exit(), 0) << later.output();

  ASSERT_TRUE(vb::test::wait_until(
      [&] {
        return windows_titled(first.pid(), "a.docx \u2014 Velbora Docs") == 1 &&
               windows_titled(first.pid(), "C.ODS \u2014 Velbora Docs") == 1;
      },
      30s))
      << first.output();

  // Both windows reach the service's document page signed in.
  int signed_in_pages = 0;
  long seen = since;
  while (signed_in_pages < 2) {
    auto page = stand_in.wait_for_request([](const json& e) { return e.value("path", "") == "/desktop/doc"; }, 40s,
                                          seen);
    ASSERT_TRUE(page) << first.output();
    seen = page->value("seq", seen);
    EXPECT_NE(page->value("headers", json::object()).value("cookie", "").find("qor_session=abc"), std::string::npos)
        << page->dump();
    ++signed_in_pages;
  }

  EXPECT_TRUE(vb::test::wait_until([&] { return windows_titled(first.pid(), "File not found") >= 1; }, 30s));
  EXPECT_EQ(windows_titled(first.pid(), "File not found"), 1);
  EXPECT_EQ(windows_titled(first.pid(), "Can't open this file"), 0);

  const std::string recent = std::string(g_get_user_config_dir()) + "/com.velbora.desktop/recent-documents.json";
  const std::string want = "[\n  \"" + dir + "/C.ODS\",\n  \"" + dir + "/a.docx\"\n]";
  EXPECT_TRUE(vb::test::wait_until([&] { return read_file(recent) == want; }, 30s)) << read_file(recent);
}

TEST(DocsLaunch, QuitWithACleanDocumentOpenLetsItsPageGoThenExits) {
  vb::test::StandIn stand_in;
  prepare_service(stand_in);
  const long since = stand_in.last_seq();
  Program first({});
  ASSERT_TRUE(signed_in(stand_in, since)) << first.output();
  const std::string dir = temp_dir();
  ASSERT_TRUE(g_file_set_contents((dir + "/q.docx").c_str(), "PK", 2, nullptr));
  Program later({"q.docx"}, dir);
  EXPECT_EQ(later.wait_exit(), 0) << later.output();
  ASSERT_TRUE(vb::test::wait_until(
      [&] { return windows_titled(first.pid(), "q.docx \u2014 Velbora Docs") == 1; }, 30s))
      << first.output();

  auto item = vb::test::wait_for_tray_item(30s);
  ASSERT_TRUE(item);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(vb::test::tray_click(*item, "Quit Velbora"));
  EXPECT_EQ(first.wait_exit(30s), 0) << first.output();
  // The pages get their time to let go of what they hold.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 1500ms);
  EXPECT_FALSE(first.lines_containing("quitting with 1 document window(s) open").empty()) << first.output();
}

}  // namespace
