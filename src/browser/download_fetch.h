#pragma once
// The HTTP download of a retry: one GET that resumes the file on disk or
// rewrites it, following redirects with the cookies each address may get.
// Display-free; runs on the caller's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/http_client.h"
#include "platform/result.h"

namespace vb::browser {

inline constexpr std::chrono::seconds kRetryTimeLimit{21600};
inline constexpr int kRetryMaxRedirects = 10;

struct DownloadTaskHooks {
  // The "cookie" header for one address the request goes to; nothing
  // sends none. Asked again after every redirect.
  std::function<std::optional<std::string>(const std::string& url)> cookies;
  // Once, when the answer is accepted: the count the file starts from and
  // the expected total (0 when unknown).
  std::function<void(std::uint64_t count, std::uint64_t total)> started;
  // At most every half second while the body arrives.
  std::function<void(std::uint64_t count)> progress;
  std::chrono::milliseconds progress_period{500};
};

// GETs `url` with the user agent, "range: bytes={offset}-" when the offset
// is above 0 and the cookies. 200 rewrites the file; a 206 appends when
// its content range starts at the offset and rewrites when it starts at 0,
// and fails otherwise; any other status fails with "HTTP {status}". The file must still
// hold exactly `offset` bytes (a regular file, not a link), or nothing be
// there when the offset is 0. Answers the bytes the file holds at the end,
// or an error text ("incomplete" when the body ends before its stated
// length, or before the complete length a 206 states).
Result<std::uint64_t> download_task(HttpClient& client, const std::string& url, std::uint64_t offset,
                                    const std::string& user_agent, const std::string& path,
                                    const DownloadTaskHooks& hooks);

}  // namespace vb::browser
