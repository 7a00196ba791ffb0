#include <string_view>

#include "main/app_downloads.h"
#include "common/unique_name.h"
#include "nav/navigation_policy.h"
#include "platform/url.h"

namespace vb {
namespace {

std::string file_name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_allowed_download(const std::string& url) {
  auto parsed = url::parse(url);
  if (!parsed) return false;
  if (nav::is_app_origin(*parsed)) return true;
  return parsed->scheme == "blob" && nav::classify_navigation(*parsed) == nav::NavClass::Internal;
}

platform::DownloadAnswer decide_download(const platform::DownloadRequest& request,
                                         const std::optional<std::string>& downloads_dir) {
  platform::DownloadAnswer answer;
  if (!is_allowed_download(request.url)) return answer;  // denied, nothing shown
  if (!downloads_dir) {
    answer.decision = platform::Decision::Allow;
    return answer;
  }
  std::string name = file_name_of(request.proposed_path);
  // A name that would step out of the folder is no file name at all.
  if (name.empty() || name == "." || name == "..") name = kDownloadFallbackName;
  std::string dir = *downloads_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string wanted = (dir == "/" ? dir : dir + "/") + name;
  auto free_path = unique_download_path(wanted);
  if (!free_path) return answer;  // every numbered name taken: refuse rather than overwrite
  answer.decision = platform::Decision::Allow;
  answer.destination = *free_path;
  return answer;
}

DownloadNotice download_notice(const platform::DownloadResult& result) {
  DownloadNotice notice;
  if (!result.ok) {
    notice.title = kDownloadFailedTitle;
    notice.body = kDownloadFailedBody;
    return notice;
  }
  std::string name = result.path ? file_name_of(*result.path) : std::string();
  if (name.empty()) name = "File";
  notice.title = kDownloadCompleteTitle;
  notice.body = name + " saved to Downloads";
  notice.reveal_path = result.path;
  return notice;
}

}  // namespace vb
