#pragma once
// The rules of downloads that need no toolkit: the name a download is saved
// under, its id, the notice, how a retry treats the file already on disk and
// the server's answer, and which cookies a retry may send. Display-free.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_records.h"

namespace vb::browser {

inline constexpr std::string_view kDownloadProgress = "progress";
inline constexpr std::string_view kDownloadDone = "done";
inline constexpr std::string_view kDownloadFailed = "failed";

// The last component of the engine's proposed destination; "download" when
// there is none (or only "." or ".."). Invalid UTF-8 becomes U+FFFD.
std::string download_file_name(std::string_view proposed_path);

// The last component of a path, as text; nothing when it has none.
std::optional<std::string> path_file_name(std::string_view path);
std::string path_folder(std::string_view path);

// The smallest whole number at or after `now` that no listed download has
// as its id: two downloads started in the same millisecond stay apart.
std::string next_download_id(const std::vector<Download>& downloads, std::uint64_t now);

// "{name} saved to Downloads" when the file is in the Downloads folder,
// else "{name} saved to {folder}" with the folder it is really in.
std::string download_notice_body(std::string_view path, const std::optional<std::string>& downloads_folder);

// Where a retry writes, always under the record's own name while that is
// still this download's:
// - the record's own file, when it holds exactly the bytes the record
//   counted (a regular file, not a link), resumed at its end;
// - the web engine's part file ("{path}.wkdownload", left by a restart
//   while the engine ran), moved over the empty or missing destination and
//   resumed at its end;
// - the record's path from the start, when nothing or an empty file is
//   there;
// - otherwise a new free name beside it (the part file, if any, moved
//   there), so a file that replaced the download is never appended to or
//   cut. No part file is left behind.
struct RetryTarget {
  std::string path;
  std::uint64_t offset = 0;
  bool renamed = false;
};
// Nothing when every free name is taken.
std::optional<RetryTarget> retry_target(const std::string& path, std::uint64_t recorded_bytes);

// What the answer to a retry's request does with the file.
enum class RetryWrite { rewrite, append, refuse };
struct RetryStart {
  RetryWrite write = RetryWrite::refuse;
  std::uint64_t count = 0;  // bytes the file holds before the body
  std::optional<std::uint64_t> complete;  // the whole file's length, when a 206 states it
  std::string error;        // "HTTP {status}" when refused
};
// A "content-range" value "bytes {first}-{last}/{complete}" ("*" for an
// unknown complete length); nothing when it is not one.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> complete;
};
std::optional<ContentRange> parse_content_range(std::string_view value);
// 200 rewrites from 0. A 206 is placed by its "content-range": one that
// starts at the offset appends there, one that starts at 0 rewrites from
// the start; any other start, or none, refuses (appending it would put
// bytes in the wrong place). Every other status refuses.
RetryStart retry_start(long status, std::uint64_t offset, std::optional<std::string_view> content_range);
// The expected size: the complete length a 206 stated, else the stated
// body length plus what the file held; 0 when unknown.
std::uint64_t retry_total(const RetryStart& start, std::optional<std::uint64_t> body_length);
// "incomplete" when a stated length was not reached.
std::optional<std::string> retry_end_error(std::uint64_t count, std::uint64_t total);

// A cookie as the browser's store holds it; a `domain` with a leading "."
// covers the subdomains too, one without is for that host only.
struct StoredCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool secure = false;
};
// Would a browser send the cookie with a request to `address` (scheme,
// host and path, and Secure only over https)?
bool cookie_applies(const StoredCookie& cookie, std::string_view address);
// The address a retry asks the store about; nothing for a private download
// or an address that is not http(s) with a host.
std::optional<std::string> retry_cookie_address(bool is_private, std::string_view address);
// The retry's "cookie" header: the cookies that apply, as "name=value"
// joined by "; "; nothing when none does.
std::optional<std::string> retry_cookie_header(const std::vector<StoredCookie>& cookies,
                                               std::string_view address);

}  // namespace vb::browser
