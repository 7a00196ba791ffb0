/*
 * Makes the decisions that come before the program shows anything. selftest_guard works on a
 * GuardProbe, whose functions system_guard_probe fills with the real environment and process list,
 * and compares the processes found with its own number. The window-state rules and the large-stack
 * runner stand apart from it and share no state.
 */
#include "main/startup.h"

#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/gobj.h"

namespace vb::startup {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// "120\n345\n" with own number "120" gives 1. The final newline ends the loop without adding a
// line, but an empty line in the middle would count as another process.
int other_instances(std::string_view output, std::string_view own_pid) {
  int count = 0;
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (trim(line) != own_pid) ++count;
  }
  return count;
}

GuardProbe system_guard_probe() {
  GuardProbe probe;
  probe.selftest_var = []() -> std::optional<std::string> {
    // A variable set to an empty text still counts as set, since the guard looks only at its
    // presence.
    const char* v = std::getenv(kSelftestVar);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  probe.pgrep = []() -> std::optional<std::string> {
    const char* argv[] = {"/usr/bin/pgrep", "-x", "velbora", nullptr};
    gchar* out = nullptr;
    GErr error;
    // Exit status 1 (no match) is no failure: only a pgrep that cannot start is.
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL,
                      nullptr, nullptr, &out, nullptr, nullptr, vb::out(error)))
      return std::nullopt;
    // Takes over the text GLib allocated, so that it is freed after the copy below.
    GStr owner(out);
    return std::string(out ? out : "");
  };
  probe.own_pid = std::to_string(static_cast<long>(getpid()));
  return probe;
}

std::optional<int> selftest_guard(const GuardProbe& probe, std::string* message_out) {
  // Without the variable pgrep is not run at all. If pgrep cannot start, start-up goes on as if no
  // other instance were found.
  if (!probe.selftest_var || !probe.selftest_var()) return std::nullopt;
  auto output = probe.pgrep ? probe.pgrep() : std::nullopt;
  if (!output) return std::nullopt;
  if (other_instances(*output, probe.own_pid) == 0) return std::nullopt;
  if (message_out) *message_out = kSelftestRunningMessage;
  return kExitSelftestRunning;
}

bool keep_window_state(std::string_view label) { return !label.starts_with("doc"); }

const std::vector<std::string>& window_state_deny_list() {
  static const std::vector<std::string> deny{"quick"};
  return deny;
}

Status run_with_big_stack(const std::function<void()>& f) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return err(kBigStackFailure);
  pthread_t thread;
  // The new thread gets a pointer to the caller's f, not a copy. That holds because the join below
  // keeps this call from returning before f is done. 8u << 20 is 8388608 bytes.
  const bool started = pthread_attr_setstacksize(&attr, 8u << 20) == 0 &&
                       pthread_create(&thread, &attr, +[](void* p) -> void* {
                         (*static_cast<const std::function<void()>*>(p))();
                         return nullptr;
                       }, const_cast<std::function<void()>*>(&f)) == 0;
  // The attributes are needed only while the thread is created, so they go on success and failure
  // alike.
  pthread_attr_destroy(&attr);
  if (!started) return err(kBigStackFailure);
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace vb::startup
