/*
 * Gives each tab download a free path and a record, then keeps its progress on screen. The
 * download hook adds the record first and starts a detached thread on its id; that thread polls
 * the record and asks for a page refresh until there is no more progress to note. The finish hook
 * closes the record, queues the save and asks for one more refresh. Hooks and thread share the
 * browser state, and view work is posted to the main loop.
 */
#include "browser/downloads.h"

#include <glib.h>

#include <thread>

#include "browser/browser_state_app.h"
#include "browser/browser_store.h"
#include "browser/chrome_ops.h"
#include "browser/download_records.h"
#include "browser/download_rules.h"
#include "browser/tab_rules.h"
#include "common/log.h"
#include "common/notifications.h"
#include "common/unique_name.h"
#include "platform/dirs.h"
#include "platform/threads.h"

namespace vb::browser {

using platform::App;

namespace {

constexpr auto kProgressPeriod = std::chrono::milliseconds(500);
constexpr std::string_view kRefreshDownloadsPage =
    "window.__page&&window.__page.refresh&&window.__page.refresh();";

// A tab with no window label, or whose window is no longer in the map, counts as not private.
bool window_is_private(Browser& b, const std::string& tab) {
  const auto window = window_label_of_tab(tab);
  if (!window) return false;
  return with_lock(b.windows, [&](std::map<std::string, BrowserWindow>& ws) {
    auto it = ws.find(*window);
    return it != ws.end() && it->second.is_private;
  });
}

}  // namespace

std::string download_folder() {
  if (auto dir = dirs::downloads()) {
    // The call also answers 0 when the folder already exists, so only a real failure leads to the
    // temporary folder.
    if (g_mkdir_with_parents(dir->c_str(), 0755) == 0) return *dir;
  }
  return g_get_tmp_dir();
}

void notify_download_complete(App& app, const std::string& path) {
  (void)show_notification(app, "Download complete", download_notice_body(path, dirs::downloads()));
}

void save_downloads_later(BrowserPtr b) {
  // The store writes one copy at a time, the newest last.
  platform::spawn_blocking([b = std::move(b)] { save_downloads(*b); });
}

platform::DownloadAnswer on_tab_download(App& app, const std::string& tab,
                                         const platform::DownloadRequest& request) {
  BrowserPtr b = browser_state(app);
  const bool is_private = window_is_private(*b, tab);
  const std::string folder = download_folder();
  const std::string name = download_file_name(request.proposed_path);
  // Avoids a doubled slash: "/tmp" and "a.pdf" give "/tmp/a.pdf", and so does "/tmp/".
  const std::string joined = folder.ends_with('/') ? folder + name : folder + "/" + name;
  const auto path = unique_download_path(joined);
  if (!path) {
    // Every numbered name is taken; writing over one would lose a file.
    log_line("browser", "download refused: no free name for " + name);
    return {platform::Decision::Deny, {}};
  }
  // The record carries the name really chosen, which may differ from the proposed one.
  const std::string id =
      add_download(*b, request.url, *path, path_file_name(*path).value_or(name), is_private, b->clock_ms());
  download_progress_loop(app, id);
  refresh_internal_pages(app);
  return {platform::Decision::Allow, *path};
}

void on_tab_download_finished(App& app, const std::string&, const platform::DownloadResult& result) {
  BrowserPtr b = browser_state(app);
  // The record is closed before the save is queued, so the written list includes the end of this
  // download.
  finish_download(*b, result.path, result.url, result.ok);
  save_downloads_later(b);
  refresh_internal_pages(app);
  if (result.ok) notify_download_complete(app, result.path.value_or(""));
}

void download_progress_loop(App& app, std::string id) {
  App* handle = &app;
  BrowserPtr b = browser_state(app);
  // The app is held by plain pointer and must outlive this thread; the browser state is kept by
  // the thread's own pointer.
  std::thread([handle, b = std::move(b), id = std::move(id)] {
    for (;;) {
      std::this_thread::sleep_for(kProgressPeriod);
      if (!note_download_progress(*b, id)) return;
      refresh_internal_pages(*handle);
    }
  }).detach();
}

void refresh_internal_pages(App& app) {
  App* handle = &app;
  platform::post_to_main([handle] {
    BrowserPtr b = browser_state(*handle);
    struct WindowPages {
      std::string window;
      std::vector<std::string> pages;
    };
    // Labels and tab ids are copied out so that the lock is not held while views are called.
    // Windows without a downloads page stay in the list, as their chrome state is pushed too.
    const auto snapshot = with_lock(b->windows, [](std::map<std::string, BrowserWindow>& ws) {
      std::vector<WindowPages> out;
      for (const auto& [label, w] : ws) {
        WindowPages entry{label, {}};
        for (const auto& t : w.tabs)
          if (t.url.find("/browser/downloads.html") != std::string::npos) entry.pages.push_back(t.id);
        out.push_back(std::move(entry));
      }
      return out;
    });
    for (const auto& w : snapshot) {
      push_chrome_state(*handle, w.window);
      for (const auto& tab : w.pages)
        if (handle->has_view(tab)) handle->evaluate(tab, std::string(kRefreshDownloadsPage));
    }
  });
}

}  // namespace vb::browser
