#pragma once
// Downloads started by the pages of application windows: only the service's
// own files are accepted, and each lands in the user's Downloads folder
// under a name that is free there, followed by a notice when it ends.

#include <optional>
#include <string>

#include "platform/app_types.h"

namespace vb::platform {
class App;
}

namespace vb {

inline constexpr const char* kDownloadCompleteTitle = "Download complete";
inline constexpr const char* kDownloadFailedTitle = "Download failed";
inline constexpr const char* kDownloadFailedBody = "The file could not be saved.";
inline constexpr const char* kDownloadFallbackName = "download";

// Whether a download from this URL is accepted: the service's application
// origin, or a blob its page made.
bool is_allowed_download(const std::string& url);

// The answer to a requested download. `downloads_dir`: the user's Downloads
// folder, nothing when it cannot be determined (the proposal is then kept).
// Denied as well when every numbered name in the folder is taken: the
// download must never be written over an existing file.
platform::DownloadAnswer decide_download(const platform::DownloadRequest& request,
                                         const std::optional<std::string>& downloads_dir);

// What the end of a download tells the user.
struct DownloadNotice {
  std::string title;
  std::string body;
  std::optional<std::string> reveal_path;  // the click shows this file; none: no click
};
DownloadNotice download_notice(const platform::DownloadResult& result);

// The hooks every application window installs.
platform::DownloadAnswer handle_download_requested(platform::App& app, const platform::DownloadRequest& request);
void handle_download_finished(platform::App& app, const platform::DownloadResult& result);

// The click of "Download complete": the file manager opens the folder with
// the file selected; a failure is dropped.
void reveal_download_action(const std::optional<std::string>& path);

}  // namespace vb
