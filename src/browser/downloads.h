#pragma once
// Downloads of browser tabs: the tab's download hook, which saves the file
// under a free name and lists it; the progress thread; the end of a
// download with its notice; and the refresh of the pages that show the list.

#include <string>

#include "browser/browser_state.h"
#include "platform/app.h"

namespace vb::browser {

// The tab's download hook: chooses a free name in the Downloads folder and
// lists the download. Main thread.
platform::DownloadAnswer on_tab_download(platform::App& app, const std::string& tab,
                                         const platform::DownloadRequest& request);
// The web engine's end of a download. Main thread.
void on_tab_download_finished(platform::App& app, const std::string& tab,
                              const platform::DownloadResult& result);

// A thread that follows the file's size every half second while the
// download runs.
void download_progress_loop(platform::App& app, std::string id);

// Pushes every browser window's chrome state and refreshes every downloads
// page. Any thread: the work is posted to the main loop.
void refresh_internal_pages(platform::App& app);

// Where downloads go: the Downloads folder (made when missing), else the
// temporary folder.
std::string download_folder();
// "Download complete" for the file at `path`.
void notify_download_complete(platform::App& app, const std::string& path);
// The list written to disk off the main thread, one write at a time.
void save_downloads_later(BrowserPtr b);

}  // namespace vb::browser
