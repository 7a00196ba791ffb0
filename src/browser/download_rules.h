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

// Where a retry writes: the record's own file while it is still this
// download's (a regular file, not a symbolic link, of exactly the bytes the
// record counted), resumed at its end; the record's path when nothing is
// there, from the start; otherwise a new free name beside it, from the
// start, so a file that replaced the download is never appended to or cut.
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
  std::string error;        // "HTTP {status}" when refused
};
// 200 rewrites from 0; 206 appends at an offset above 0 (with offset 0 it
// rewrites); every other status refuses.
RetryStart retry_start(long status, std::uint64_t offset);
// The expected size: the stated body length plus what the file held.
std::uint64_t retry_total(std::optional<std::uint64_t> body_length, std::uint64_t start_count);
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
