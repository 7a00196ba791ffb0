/*
 * Runs the desktop's settings command as a child process and keeps its last answer in an object
 * shared by the whole process. The mutex guards known_ and asking_ for short moments and is not
 * held while the child runs, so a slow command does not hold up callers that can use the
 * remembered value.
 */
#include "browser/default_browser.h"

#include <glib.h>

#include <string>

#include "browser/page_ops_rules.h"

namespace vb::browser {
namespace {

// Runs the command found on PATH and waits; its standard output, or nothing
// when it could not be run.
std::optional<std::string> run_xdg_settings(std::initializer_list<const char*> args) {
  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>("xdg-settings"));
  for (const char* a : args) argv.push_back(const_cast<gchar*>(a));
  // g_spawn_sync finds the end of the arguments by this null entry.
  argv.push_back(nullptr);
  gchar* out = nullptr;
  GError* error = nullptr;
  // The exit status is not collected: a command that starts but fails still answers with whatever
  // it printed.
  const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, &out, nullptr, nullptr, &error);
  g_clear_error(&error);
  if (!ran) {
    g_free(out);
    return std::nullopt;
  }
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

}  // namespace

bool is_default_browser() {
  auto out = run_xdg_settings({"get", "default-web-browser"});
  // A substring search, so the ".desktop" ending and the trailing newline do not matter.
  return out && lossy_utf8(*out).find("velbora") != std::string::npos;
}

void set_default_browser() { (void)run_xdg_settings({"set", "default-web-browser", "velbora.desktop"}); }

bool RememberedDefaultBrowser::answer(const Runner& in_background) {
  std::unique_lock lock(mutex_);
  if (!known_) {
    lock.unlock();
    const bool now = is_default_browser();
    lock.lock();
    known_ = now;
    return now;
  }
  const bool remembered = *known_;
  if (!asking_) {
    asking_ = true;
    // Unlocked before the runner is called, since the task takes the same mutex and a runner may
    // run it at once. The task must run at some point: asking_ is cleared nowhere else.
    lock.unlock();
    in_background([this] {
      const bool now = is_default_browser();
      std::lock_guard again(mutex_);
      known_ = now;
      asking_ = false;
    });
  }
  return remembered;
}

void RememberedDefaultBrowser::ask_now() {
  const bool now = is_default_browser();
  std::lock_guard lock(mutex_);
  known_ = now;
}

void RememberedDefaultBrowser::ask_once() {
  {
    // The inner scope releases the mutex before ask_now locks it again; std::mutex is not
    // recursive.
    std::lock_guard lock(mutex_);
    if (known_) return;
  }
  ask_now();
}

RememberedDefaultBrowser& remembered_default_browser() {
  static RememberedDefaultBrowser remembered;
  return remembered;
}

}  // namespace vb::browser
