#include "browser/tab_hooks.h"

#include "browser/browser_state_app.h"
#include "browser/chrome_ops.h"
#include "browser/tab_rules.h"

namespace vb::browser {
namespace {

using platform::App;
using Windows = std::map<std::string, BrowserWindow>;

template <class F>
void change_tab(Browser& b, const std::string& tab, F&& f) {
  auto window = window_label_of_tab(tab);
  if (!window) return;
  with_lock(b.windows, [&](Windows& ws) {
    auto it = ws.find(*window);
    if (it == ws.end()) return;
    for (auto& t : it->second.tabs)
      if (t.id == tab) f(t);
  });
}

}  // namespace

platform::ViewHooks tab_view_hooks(App& app, const std::string&) {
  App* handle = &app;
  platform::ViewHooks hooks;
  hooks.navigation = [](const std::string&, const platform::NavigationRequest&) { return platform::Decision::Allow; };
  hooks.new_window = [](const std::string&, const std::string&) -> std::optional<platform::PopupSpec> {
    return std::nullopt;
  };
  hooks.download = [](const std::string&, const platform::DownloadRequest&) { return platform::DownloadAnswer{}; };
  hooks.permission = [](const std::string&, platform::PermissionKind) { return platform::PermissionAnswer::Default; };
  hooks.load = [handle](const std::string& tab, platform::LoadEvent event, const std::string& address) {
    BrowserPtr b = browser_state(*handle);
    switch (event) {
      case platform::LoadEvent::Started:
        change_tab(*b, tab, [](Tab& t) { t.loading = true; });
        start_progress_poll(*handle, tab);
        break;
      case platform::LoadEvent::Committed:
        change_tab(*b, tab, [&](Tab& t) {
          if (!address.empty()) t.url = address;
        });
        break;
      case platform::LoadEvent::Finished:
      case platform::LoadEvent::Failed:
        change_tab(*b, tab, [](Tab& t) { t.loading = false; });
        break;
    }
    on_tab_changed(*handle, tab);
  };
  hooks.title = [handle](const std::string& tab, const std::string& title) {
    change_tab(*browser_state(*handle), tab, [&](Tab& t) { t.title = title; });
    on_tab_changed(*handle, tab);
  };
  return hooks;
}

}  // namespace vb::browser
