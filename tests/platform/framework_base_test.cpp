// The display-free parts of the framework: own-origin recognition, the
// guarded page call, window-state files, the login entry and main-thread calls.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/autostart.h"
#include "platform/own_pages.h"
#include "platform/page_call.h"
#include "platform/threads.h"
#include "platform/window_state.h"

namespace {

using namespace vb::platform;
using namespace std::chrono_literals;

// Makes a new, uniquely named folder on each call, so tests do not see each other's files. GLib
// owns the returned text, hence the copy before `g_free`.
std::string temp_dir() {
  char* d = g_dir_make_tmp("vbfw-XXXXXX", nullptr);
  std::string s(d);
  g_free(d);
  return s;
}

// A file that cannot be opened gives an empty string, so a search for absent text also succeeds on
// a missing file. Callers need another check that the file exists.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(OwnPages, RecognisesBothFormsOfTheAssetOrigin) {
  struct Case {
    const char* url;
    bool own;
  };
  // Scheme and host match in any letter case. Port 80 is the default for http and so the same
  // origin, while 8080 is another one. A user name before the host is refused even though the host
  // itself matches.
  const Case cases[] = {
      {"vbapp://localhost/index.html", true},
      {"vbapp://localhost", true},
      {"VBAPP://LOCALHOST/x", true},
      {"http://vbapp.localhost/start.html", true},
      {"http://vbapp.localhost:80/", true},
      {"http://vbapp.localhost:8080/", false},
      {"https://vbapp.localhost/", false},
      {"vbapp://other/index.html", false},
      {"vbapp://user@localhost/", false},
      {"http://localhost/", false},
      {"https://velbora.com/next/home", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page_url(c.url), c.own) << c.url;
  EXPECT_EQ(kAssetOrigin, "vbapp://localhost");
}

TEST(PageCall, BuildsTheGuardedOneLineScript) {
  // The elements of an array become separate arguments: three elements give `1,"a\"b",{}`. The
  // part before `&&` makes the script do nothing on a page that lacks the global.
  EXPECT_EQ(page_call_script("__VB_TABS__", "set", nlohmann::json::array({1, "a\"b", nlohmann::json::object()})),
            "window.__VB_TABS__&&window.__VB_TABS__.set(1,\"a\\\"b\",{})");
  EXPECT_EQ(page_call_script("__G__", "ping", nlohmann::json::array()), "window.__G__&&window.__G__.ping()");
  // A value that is not an array is passed whole, as the single argument.
  EXPECT_EQ(page_call_script("__G__", "one", nlohmann::json{{"k", "v"}}),
            "window.__G__&&window.__G__.one({\"k\":\"v\"})");
  // Names go into the script as written: only identifiers are accepted.
  EXPECT_FALSE(page_call_script("a;alert(1)", "m", nlohmann::json::array()));
  EXPECT_FALSE(page_call_script("G", "m()", nlohmann::json::array()));
  EXPECT_FALSE(page_call_script("", "m", nlohmann::json::array()));
  // Letters and digits are not enough: an identifier cannot start with a digit.
  EXPECT_FALSE(page_call_script("1G", "m", nlohmann::json::array()));
}

TEST(WindowStateStore, SavesAndRestoresOnlyAllowedLabels) {
  const std::string dir = temp_dir();
  // The `cfg` folder does not exist yet, so saving has to create it.
  const std::string path = dir + "/cfg/.window-state.json";
  // Two rules keep labels out: this filter refuses names starting with "doc", and the list given
  // to the store names "quick", which the filter would let through.
  auto keep = [](std::string_view label) { return !label.starts_with("doc"); };
  {
    WindowStateStore store(path, keep, {"quick"});
    store.remember("main", {1200, 800, 10, 20, false, true});
    // Both flags are the opposite of those for "main", so a swapped or dropped flag would show
    // after the round trip.
    store.remember("browser-1", {900, 700, 0, 0, true, false});
    store.remember("quick", {440, 560, 5, 5, false, true});
    store.remember("doc-3", {800, 600, 1, 1, false, true});
    ASSERT_TRUE(store.save().ok());
  }
  // A second store has nothing in memory from the first, so what it restores comes from the file.
  WindowStateStore again(path, keep, {"quick"});
  EXPECT_EQ(again.restore("main"), (WindowState{1200, 800, 10, 20, false, true}));
  EXPECT_EQ(again.restore("browser-1"), (WindowState{900, 700, 0, 0, true, false}));
  EXPECT_FALSE(again.restore("quick"));
  EXPECT_FALSE(again.restore("doc-3"));
  // The text on disk is searched as well, because filtering on restore alone would satisfy the two
  // checks above and still write the labels.
  EXPECT_EQ(read_file(path).find("quick"), std::string::npos);
  EXPECT_EQ(read_file(path).find("doc-3"), std::string::npos);

  // A "quick" entry written by hand is not restored either.
  std::ofstream(path) << R"({"quick":{"width":1,"height":1,"x":0,"y":0,"maximized":false,"decorated":true}})";
  EXPECT_FALSE(WindowStateStore(path, keep, {"quick"}).restore("quick"));
}

TEST(WindowStateStore, BrokenFilesStartEmpty) {
  const std::string dir = temp_dir();
  const std::string path = dir + "/.window-state.json";
  // The bodies range from no text and cut-off JSON to a wrong top-level type, a wrong field type,
  // a zero width and a repeated key.
  const char* bodies[] = {"", "{", "[]", R"({"main":{"width":"x"}})", R"({"main":{"width":0,"height":5,"x":0,"y":0,"maximized":false,"decorated":true}})",
                          R"({"main":1,"main":2})"};
  for (const char* body : bodies) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // store reads it.
    std::ofstream(path) << body;
    WindowStateStore store(path, nullptr, {});
    EXPECT_FALSE(store.restore("main")) << body;
    // A store that began with a broken file must still accept and save new state.
    store.remember("main", {10, 10, 0, 0, false, true});
    EXPECT_TRUE(store.save().ok());
  }
}

// Points the configuration folder at a fresh directory for each test, so the entries do not land
// in the login settings of the user running it.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir();
    // Copied into a string before the variable changes, since the pointer from `g_getenv` may not
    // outlive `g_setenv`. Unset and empty are both kept as empty, and `TearDown` then unsets the
    // variable.
    old_ = g_getenv("XDG_CONFIG_HOME") ? g_getenv("XDG_CONFIG_HOME") : "";
    g_setenv("XDG_CONFIG_HOME", dir_.c_str(), TRUE);
  }
  void TearDown() override {
    if (old_.empty()) g_unsetenv("XDG_CONFIG_HOME");
    else g_setenv("XDG_CONFIG_HOME", old_.c_str(), TRUE);
  }
  std::string dir_, old_;
};

TEST_F(AutostartTest, EnableDisableAndState) {
  // The program path contains a blank on purpose, to test the quoting of the Exec line.
  Autostart entry("com.velbora.desktop", "Velbora", "/opt/Velbora App/velbora", {"--autostart"});
  EXPECT_FALSE(entry.is_enabled());
  EXPECT_TRUE(entry.disable().ok());  // nothing to remove is fine
  ASSERT_TRUE(entry.enable().ok());
  EXPECT_EQ(entry.entry_path(), dir_ + "/autostart/com.velbora.desktop.desktop");
  EXPECT_TRUE(entry.is_enabled());
  GKeyFile* kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, entry.entry_path().c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
  // The desktop's own parser gives back the path with its blank and the argument.
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr));
  // Without quoting, the blank in the path would split it and give three parts instead of two.
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[0], "/opt/Velbora App/velbora");
  EXPECT_STREQ(argv[1], "--autostart");
  g_strfreev(argv);
  g_free(exec);
  g_key_file_free(kf);

  ASSERT_TRUE(entry.disable().ok());
  EXPECT_FALSE(entry.is_enabled());
  EXPECT_FALSE(g_file_test(entry.entry_path().c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(AutostartTest, AnEntrySwitchedOffIsNotEnabled) {
  Autostart entry("com.velbora.desktop", "Velbora", "/usr/bin/velbora", {"--autostart"});
  ASSERT_TRUE(entry.enable().ok());
  // The file stays in place, but `Hidden=true` tells a desktop to treat the entry as deleted.
  // Looking for the file alone would report it as enabled.
  std::ofstream(entry.entry_path(), std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(entry.is_enabled());
}

TEST(MainThread, RunsInlineOnTheMainThreadAndWaitsElsewhere) {
  // The inline path depends on this mark: the calling thread counts as the main one from here on.
  mark_main_thread();
  bool ran = false;
  run_on_main([&] { ran = true; });
  EXPECT_TRUE(ran);  // no loop needed: it ran at once
  // A deadline of zero is enough, because nothing is queued and nothing is waited for.
  EXPECT_EQ(call_on_main<int>([] { return 7; }, 0ms), 7);

  // From another thread: the answer comes once the main loop runs the closure.
  std::optional<int> answer;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    EXPECT_FALSE(is_main_thread());
    answer = call_on_main<int>([] { return 42; }, 30s);
    done = true;
  });
  // This thread has to run the loop itself, as the worker is blocked until its closure has run
  // here. The limit keeps a lost closure from spinning forever.
  const gint64 limit = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done && g_get_monotonic_time() < limit) g_main_context_iteration(nullptr, FALSE);
  // The plain `answer` is read only after the join, which orders the worker's write before the
  // read.
  worker.join();
  EXPECT_EQ(answer, 42);

  // Nobody runs the loop: the deadline answers nothing.
  std::optional<int> late = 1;
  std::thread waiter([&] { late = call_on_main<int>([] { return 5; }, 100ms); });
  waiter.join();
  EXPECT_FALSE(late);
  // Runs what the timed-out call may have left queued, so it does not carry over into a later
  // test.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(Pools, TasksAndBlockingWorkRunOffTheMainThread) {
  mark_main_thread();
  // The lambdas capture copies, yet the originals receive the answer: copies of a `OneShot` share
  // one result.
  OneShot<bool> task, blocking;
  spawn_task([task] { task.send(!is_main_thread()); });
  spawn_blocking([blocking] { blocking.send(!is_main_thread()); });
  EXPECT_EQ(task.wait_for(30s), true);
  EXPECT_EQ(blocking.wait_for(30s), true);
}

TEST(Timers, FireOnTheLoopUnlessCancelled) {
  mark_main_thread();
  // The amounts tell the timers apart: 1 means only the first fired, 10 only the cancelled one, 11
  // both. The callbacks run on this thread inside the loop, so a plain int will do.
  int fired = 0;
  TimerId a = run_after(10, [&] { fired += 1; });
  TimerId b = run_after(10, [&] { fired += 10; });
  // Cancelled before the loop has run, so the timer had no chance to fire.
  cancel_timer(b);
  const gint64 limit = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (fired == 0 && g_get_monotonic_time() < limit) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(fired, 1);
  cancel_timer(a);  // already fired: nothing happens
  cancel_timer(0);
}

}  // namespace
