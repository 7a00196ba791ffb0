#pragma once
// The chrome page's operations on its window, the chrome state pushed back
// into it, and the load-progress poller that feeds its progress bar.

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/browser_state.h"
#include "platform/app.h"
#include "platform/result.h"
#include "shell/dispatcher_bodies.h"

namespace vb::browser {

// One operation on the main thread: a JSON answer or an error text.
Result<nlohmann::json> chrome_ops(platform::App& app, const std::string& window, const std::string& op,
                                  const nlohmann::json& args);

void push_chrome_state(platform::App& app, const std::string& window);
// While one lives, pushes are gathered and each window's state goes once
// when the last closes: every push sends the window's whole tab list, so a
// push per tab made while dozens come back grows with the tabs already
// there. Main thread.
class ChromePushBatch {
 public:
  explicit ChromePushBatch(platform::App& app);
  ~ChromePushBatch();
  ChromePushBatch(const ChromePushBatch&) = delete;
  ChromePushBatch& operator=(const ChromePushBatch&) = delete;

 private:
  platform::App& app_;
};
void push_state_all(platform::App& app);
void on_tab_changed(platform::App& app, const std::string& tab);
void start_progress_poll(platform::App& app, const std::string& tab);

// Reloads the tab's view. The program's pages load only where the browser
// sends a tab, and a reload the browser starts is such a sending: the tab
// gets its one-time pass when the page committed in it is one of them, so a
// web page being reloaded never receives one.
void reload_tab(platform::App& app, Browser& b, const std::string& tab);

// Tab record changes used by the tab policies.
std::optional<bool> tab_loading(Browser& b, const std::string& tab);
void begin_tab_load(Browser& b, const std::string& tab, const std::string& address);

// The window "browser-{n}" of a chrome page, or "forbidden".
Result<std::string> check_chrome_caller(const Caller& caller);
// The command body: the caller check, then the op on the main thread
// within `deadline`.
Result<nlohmann::json> browser_chrome_command(platform::App& app, const Caller& caller, const BrowserOpArgs& a,
                                              std::chrono::milliseconds deadline = std::chrono::seconds(10));
// Plugs the body into the dispatcher.
void install_browser_commands(platform::App& app);

}  // namespace vb::browser
