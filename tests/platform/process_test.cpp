// Whole processes: the single-instance hand-off, exit status, restart, and
// the self-test guard of the real program.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// A child process whose standard output is read line by line.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const char* cwd = nullptr,
        const std::vector<std::pair<std::string, std::string>>& env = {}) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    if (cwd) g_subprocess_launcher_set_cwd(launcher, cwd);
    for (const auto& [k, v] : env) g_subprocess_launcher_setenv(launcher, k.c_str(), v.c_str(), TRUE);
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    proc_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (!proc_) {
      ADD_FAILURE() << (error ? error->message : "spawn failed");
      g_clear_error(&error);
      return;
    }
    reader_ = std::thread([this] { read_lines(); });
  }
  ~Child() {
    if (proc_) {
      g_subprocess_force_exit(proc_);
      g_subprocess_wait(proc_, nullptr, nullptr);
    }
    if (reader_.joinable()) reader_.join();
    if (proc_) g_object_unref(proc_);
  }

  std::optional<std::string> next_line(int seconds = 30) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return !lines_.empty() || closed_; });
    if (lines_.empty()) return std::nullopt;
    std::string line = lines_.front();
    lines_.pop_front();
    return line;
  }

  // The exit status, once the process ended (within the deadline). Polls
  // for the end rather than cancel a wait: a wait whose cancellable is
  // cancelled just as it starts can miss the cancellation and never return.
  std::optional<int> wait_exit(int seconds = 30) {
    const gint64 limit = g_get_monotonic_time() + gint64(seconds) * G_USEC_PER_SEC;
    // The identifier goes once GLib's worker has reaped the child.
    while (g_subprocess_get_identifier(proc_) != nullptr) {
      if (g_get_monotonic_time() >= limit) return std::nullopt;
      g_usleep(20000);
    }
    g_subprocess_wait(proc_, nullptr, nullptr);
    return g_subprocess_get_if_exited(proc_) ? g_subprocess_get_exit_status(proc_) : -1;
  }

  std::string read_stderr() {
    GInputStream* err = g_subprocess_get_stderr_pipe(proc_);
    std::string out;
    char buf[4096];
    gssize n;
    while ((n = g_input_stream_read(err, buf, sizeof buf, nullptr, nullptr)) > 0) out.append(buf, n);
    return out;
  }

 private:
  void read_lines() {
    GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc_));
    while (true) {
      gsize length = 0;
      char* line = g_data_input_stream_read_line_utf8(in, &length, nullptr, nullptr);
      if (!line) break;
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      g_free(line);
      cv_.notify_all();
    }
    g_object_unref(in);
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }

  GSubprocess* proc_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

std::string helper() { return std::string(VB_BINARY_DIR) + "/tests/platform/platform_instance_helper"; }

std::string temp_dir() {
  char* d = g_dir_make_tmp("vbproc-XXXXXX", nullptr);
  std::string s(d);
  g_free(d);
  return s;
}

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsOverAndEnds) {
  Child first({helper()});
  auto ready = first.next_line();
  ASSERT_TRUE(ready && ready->starts_with("ready ")) << ready.value_or("(nothing)");

  const std::string dir = temp_dir();
  Child second({helper(), "report.docx", "--autostart", "velbora://open?x=1"}, dir.c_str());
  EXPECT_EQ(second.wait_exit(), 0);

  auto line = first.next_line();
  ASSERT_TRUE(line && line->starts_with("second ")) << line.value_or("(nothing)");
  auto report = nlohmann::json::parse(line->substr(7));
  EXPECT_EQ(report["args"], nlohmann::json::parse(R"([")" + helper() +
                                                  R"(","report.docx","--autostart","velbora://open?x=1"])"));
  EXPECT_EQ(report["cwd"], dir);
  // The first process then ends with the status it was told to use.
  EXPECT_EQ(first.wait_exit(), 7);
}

TEST(SingleInstance, RestartStartsTheSameProgramWithTheSameArguments) {
  const std::string marker = temp_dir() + "/restarted";
  Child first({helper(), "--restart-marker=" + marker});
  auto ready1 = first.next_line();
  ASSERT_TRUE(ready1 && ready1->starts_with("ready ")) << ready1.value_or("(nothing)");
  EXPECT_EQ(first.wait_exit(), 0);
  // The new process inherited the output and now holds the name.
  auto ready2 = first.next_line();
  ASSERT_TRUE(ready2 && ready2->starts_with("ready ")) << ready2.value_or("(nothing)");
  EXPECT_NE(*ready1, *ready2);
  Child later({helper(), "ping"});
  EXPECT_EQ(later.wait_exit(), 0);
  auto line = first.next_line();
  ASSERT_TRUE(line && line->starts_with("second ")) << line.value_or("(nothing)");
  auto report = nlohmann::json::parse(line->substr(7));
  EXPECT_EQ("ready " + std::to_string(report["pid"].get<long>()), *ready2);
}

// Waits until some process owns the bus name.
bool name_owned(const char* name, int seconds = 30) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool owned = false;
  const gint64 limit = g_get_monotonic_time() + gint64(seconds) * G_USEC_PER_SEC;
  while (!owned && g_get_monotonic_time() < limit) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (r) {
      gboolean has = FALSE;
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
      owned = has;
    }
    if (!owned) g_usleep(50 * 1000);
  }
  g_object_unref(bus);
  return owned;
}

TEST(SingleInstance, TheProgramsSecondLaunchEndsAtOnce) {
  const std::string program = std::string(VB_BINARY_DIR) + "/velbora-test";
  Child first({program});
  ASSERT_TRUE(name_owned("com.velbora.desktop"));
  Child second({program, "--autostart"});
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_FALSE(first.wait_exit(0).has_value());  // the first one runs on
}

TEST(SelftestGuard, TheProgramRefusesToStartBesideAnotherVelbora) {
  // Any process named "velbora" counts as a running instance.
  const std::string dir = temp_dir();
  const std::string fake = dir + "/velbora";
  gchar* sleep_bytes = nullptr;
  gsize length = 0;
  ASSERT_TRUE(g_file_get_contents("/bin/sleep", &sleep_bytes, &length, nullptr));
  ASSERT_TRUE(g_file_set_contents(fake.c_str(), sleep_bytes, length, nullptr));
  g_free(sleep_bytes);
  g_chmod(fake.c_str(), 0755);
  Child other({fake, "60"});

  const std::string program = std::string(VB_BINARY_DIR) + "/velbora-test";
  Child guarded({program}, nullptr, {{"VELBRA_BROWSER_SELFTEST", ""}});
  EXPECT_EQ(guarded.wait_exit(), 3);
  EXPECT_EQ(guarded.read_stderr(),
            "[selftest] Velbora is already running; not starting (would hand off to it).\n");
}

}  // namespace
