#pragma once
// The desktop's default web browser, asked and set through "xdg-settings"
// with fixed arguments. Blocking: run off the main thread.

#include <functional>
#include <mutex>
#include <optional>

namespace vb::browser {

// True when "xdg-settings get default-web-browser" names velbora; false
// when it cannot be run.
bool is_default_browser();
// "xdg-settings set default-web-browser velbora.desktop"; the outcome is
// not of interest.
void set_default_browser();

// The answer of is_default_browser as last asked, for the internal pages,
// which ask for it before they draw anything: asking "xdg-settings" takes
// most of a second on a busy desktop. Only the first answer waits for the
// question; every later one is the remembered answer, given at once, while
// the question is asked again in the background (one at a time), so a change
// made outside the browser shows from the call after.
class RememberedDefaultBrowser {
 public:
  using Runner = std::function<void(std::function<void()>)>;
  bool answer(const Runner& in_background);
  // Asks and remembers, waiting for the answer.
  void ask_now();
  // ask_now when nothing is remembered yet.
  void ask_once();

 private:
  std::mutex mutex_;
  std::optional<bool> known_;
  bool asking_ = false;
};

RememberedDefaultBrowser& remembered_default_browser();

}  // namespace vb::browser
