#include "main/app_downloads.h"

#include <glib.h>

#include "platform/app.h"
#include "platform/desktop_services.h"
#include "platform/dirs.h"

namespace vb {
namespace {

// The notice goes to the desktop's notification server; until that path is
// part of the program the notice is dropped, as a notice that cannot be
// shown would be.
void deliver_download_notice(platform::App& /*app*/, const DownloadNotice& /*notice*/) {}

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
