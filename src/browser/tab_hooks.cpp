/*
 * Binds a tab view's events to the browser's handlers: each hook passes on the tab and the event's
 * data together with the app. Navigation, new windows, downloads and permissions hand the
 * handler's answer back to the view; load, title, download end and process end only report.
 */
#include "browser/tab_hooks.h"

#include "browser/downloads.h"
#include "browser/navigation_policy.h"
#include "browser/restore_hold.h"

namespace vb::browser {

platform::ViewHooks tab_view_hooks(platform::App& app, const std::string&) {
  // The hooks keep this bare pointer, so the app must outlive them.
  platform::App* handle = &app;
  platform::ViewHooks hooks;
  hooks.navigation = [handle](const std::string& tab, const platform::NavigationRequest& r) {
    return navigation_policy(*handle, tab, r);
  };
  hooks.related_window = [handle](const std::string& tab, const std::string& url,
                                   std::optional<platform::Size> requested) {
    std::optional<std::pair<int, int>> size;
    if (requested) size = std::pair{requested->width, requested->height};
    return on_tab_new_window(*handle, tab, url, size);
  };
  hooks.download = [handle](const std::string& tab, const platform::DownloadRequest& r) {
    return on_tab_download(*handle, tab, r);
  };
  hooks.download_finished = [handle](const std::string& tab, const platform::DownloadResult& r) {
    on_tab_download_finished(*handle, tab, r);
  };
  hooks.permission = [handle](const std::string& tab, platform::PermissionKind kind) {
    return on_tab_permission(*handle, tab, kind);
  };
  hooks.load = [handle](const std::string& tab, platform::LoadEvent event, const std::string& address) {
    on_tab_page_load(*handle, tab, event, address);
  };
  // An awaited page can't finish loading without its process, so this lets the held tabs go.
  hooks.process_ended = [handle](const std::string& tab) { note_tab_gone(*handle, tab); };
  hooks.title = [handle](const std::string& tab, const std::string& title) {
    on_tab_title_changed(*handle, tab, title);
  };
  return hooks;
}

}  // namespace vb::browser
