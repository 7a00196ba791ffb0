#include "main/app_downloads.h"

#include <glib.h>

#include "common/notifications.h"
#include "platform/app.h"
#include "platform/desktop_services.h"
#include "platform/dirs.h"
#include "platform/threads.h"

namespace vb {
namespace {

void deliver_download_notice(platform::App& app, const DownloadNotice& notice) {
  ClickAction click;
  if (notice.reveal_path) {
    // The click arrives on the notification's own thread; the file manager
    // is asked from the main thread.
    click = [path = *notice.reveal_path](platform::App&) {
      platform::post_to_main([path] { reveal_download_action(path); });
    };
  }
  (void)show_notification(app, notice.title, notice.body, std::move(click));
}

}  // namespace

platform::DownloadAnswer handle_download_requested(platform::App& /*app*/, const platform::DownloadRequest& request) {
  auto folder = dirs::downloads();
  // A new account may not have the folder yet; without it every download
  // would fail to write.
  if (folder && is_allowed_download(request.url)) g_mkdir_with_parents(folder->c_str(), 0755);
  return decide_download(request, folder);
}

void handle_download_finished(platform::App& app, const platform::DownloadResult& result) {
  deliver_download_notice(app, download_notice(result));
}

void reveal_download_action(const std::optional<std::string>& path) {
  if (!path) return;
  (void)platform::reveal_path(*path);
}

}  // namespace vb
