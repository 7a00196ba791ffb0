/*
 * Holds the decisions of the download code as free functions without shared state. For a retry
 * they are used in order: retry_target picks the file and the offset, retry_start turns the
 * server's answer into rewrite, append or refuse, retry_total works out the expected size, and
 * retry_end_error compares it with what arrived. retry_cookie_address and retry_cookie_header
 * stand before and after the question to the cookie store. retry_target is the one that moves and
 * deletes files; the others work on the values they are given.
 */
#include "browser/download_rules.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "common/unique_name.h"
#include "platform/download_files.h"
#include "platform/url.h"

namespace vb::browser {
namespace {

std::string utf8_text(std::string_view s) {
  if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return std::string(s);
  // Returns a new string that has to be freed with g_free.
  char* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

// A path that ends in "/" names a folder, not a file: it has no name.
std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Compares text only, after dropping trailing slashes; "/" itself is kept, and links are not
// resolved.
bool same_folder(std::string a, std::string b) {
  while (a.size() > 1 && a.back() == '/') a.pop_back();
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  return a == b;
}

bool path_matches(std::string_view cookie_path, std::string_view request_path) {
  if (cookie_path.empty()) cookie_path = "/";
  if (cookie_path == request_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // The request path is longer than the cookie path here, so the index is in range. A cookie for
  // "/docs" goes to "/docs/a" but not to "/docsold", where the next character is "o".
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

bool domain_matches(std::string_view domain, std::string_view host) {
  // The store may keep the case a site sent; hosts come lower-cased.
  std::string d(domain);
  for (char& c : d) c = g_ascii_tolower(c);
  if (d.empty()) return false;
  if (d.front() != '.') return d == host;
  const std::string_view bare = std::string_view(d).substr(1);
  if (bare.empty()) return false;
  if (host == bare) return true;
  // The leading dot is part of the comparison: ".example.com" covers "a.example.com" but not
  // "myexample.com".
  return host.size() > d.size() && host.ends_with(d);
}

// The size of a regular file (not a link) at `path`.
std::optional<std::uint64_t> regular_file_size(const std::string& path) {
  struct stat st;
  // lstat looks at a link itself, so a link counts as no regular file, whatever it points to.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::string download_file_name(std::string_view proposed_path) {
  const std::string_view name = last_component(proposed_path);
  if (name.empty() || name == "." || name == "..") return "download";
  return utf8_text(name);
}

std::optional<std::string> path_file_name(std::string_view path) {
  const std::string_view name = last_component(path);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return utf8_text(name);
}

// Trailing slashes go first, so "/a/b/" gives "/a" just as "/a/b" does. "/b" gives "/", and a bare
// "b" gives ".".
std::string path_folder(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return utf8_text(path.substr(0, slash));
}

std::string next_download_id(const std::vector<Download>& downloads, std::uint64_t now) {
  std::set<std::string> taken;
  for (const auto& d : downloads) taken.insert(d.id);
  // With now at 1000 and the ids "1000" and "1001" taken, the answer is "1002".
  std::uint64_t n = now;
  while (taken.count(std::to_string(n))) ++n;
  return std::to_string(n);
}

std::string download_notice_body(std::string_view path, const std::optional<std::string>& downloads_folder) {
  const std::string name = path_file_name(path).value_or("File");
  const std::string folder = path_folder(path);
  if (downloads_folder && same_folder(folder, *downloads_folder)) return name + " saved to Downloads";
  return name + " saved to " + folder;
}

std::optional<RetryTarget> retry_target(const std::string& path, std::uint64_t recorded_bytes) {
  const std::string part = path + std::string(platform::kDownloadPartSuffix);
  const auto part_size = regular_file_size(part);
  const auto own_size = regular_file_size(path);
  struct stat st;
  // Only ENOENT counts as missing. A path that cannot be examined for another reason is treated as
  // occupied, which leads to a new name.
  const bool nothing_there = lstat(path.c_str(), &st) != 0 && errno == ENOENT;
  // Bytes a retry already wrote to the record's own file.
  if (own_size && *own_size > 0 && *own_size == recorded_bytes) {
    if (part_size) (void)std::remove(part.c_str());
    return RetryTarget{path, recorded_bytes, false};
  }
  // The engine left its bytes in the part file and the destination empty
  // (a restart while it ran): they go on under the download's own name.
  const bool free_for_us = nothing_there || own_size == 0u;
  if (free_for_us) {
    // rename replaces the empty destination in one step. If it fails, the part file is dropped and
    // the download starts from 0.
    if (part_size && *part_size > 0 && std::rename(part.c_str(), path.c_str()) == 0)
      return RetryTarget{path, *part_size, false};
    if (part_size) (void)std::remove(part.c_str());
    return RetryTarget{path, 0, false};
  }
  // Someone else's file stands there now: it is never written to.
  auto fresh = unique_download_path(path);
  if (!fresh) return std::nullopt;
  if (part_size && *part_size > 0 &&
      ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, fresh->c_str(), RENAME_NOREPLACE) == 0)
    return RetryTarget{*fresh, *part_size, true};
  if (part_size) (void)std::remove(part.c_str());
  return RetryTarget{*fresh, 0, true};
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  // Takes the digits off the front of the view and leaves the rest for the next step. Up to 19
  // digits always fit in 64 bits; a 20th is refused, so the sum cannot overflow.
  auto number = [](std::string_view& s) -> std::optional<std::uint64_t> {
    std::size_t n = 0;
    std::uint64_t v = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      if (n == 19) return std::nullopt;  // past 64 bits
      v = v * 10 + static_cast<std::uint64_t>(s[n] - '0');
      ++n;
    }
    if (n == 0) return std::nullopt;
    s.remove_prefix(n);
    return v;
  };
  auto skip = [](std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
  };
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // The size is tested first because the view need not end in a null byte. The unit is matched
  // without regard to case.
  if (value.size() < 6 || g_ascii_strncasecmp(value.data(), "bytes ", 6) != 0) return std::nullopt;
  value.remove_prefix(6);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  ContentRange r;
  const auto first = number(value);
  if (!first || !skip(value, '-')) return std::nullopt;
  const auto last = number(value);
  if (!last || *last < *first || !skip(value, '/')) return std::nullopt;
  r.first = *first;
  r.last = *last;
  // For "*" the complete length stays empty and the range is still valid.
  if (value != "*") {
    r.complete = number(value);
    // The last position is counted from 0 and included, so "0-499/500" is valid and "0-500/500" is
    // not. Text left over after the number also refuses the value.
    if (!r.complete || !value.empty() || *r.complete <= r.last) return std::nullopt;
  }
  return r;
}

RetryStart retry_start(long status, std::uint64_t offset, std::optional<std::string_view> content_range) {
  if (status == 200) return {RetryWrite::rewrite, 0, std::nullopt, {}};
  if (status != 206) return {RetryWrite::refuse, 0, std::nullopt, "HTTP " + std::to_string(status)};
  const auto range = content_range ? parse_content_range(*content_range) : std::nullopt;
  if (!range) return {RetryWrite::refuse, 0, std::nullopt, "HTTP 206 without a content range"};
  // Tested before the offset, so a request from 0 answered from 0 is a rewrite. With offset 1000,
  // "bytes 1000-1499/1500" appends with a count of 1000 and a complete length of 1500.
  if (range->first == 0) return {RetryWrite::rewrite, 0, range->complete, {}};
  if (range->first == offset) return {RetryWrite::append, offset, range->complete, {}};
  return {RetryWrite::refuse, 0, std::nullopt, "HTTP 206 from byte " + std::to_string(range->first)};
}

std::uint64_t retry_total(const RetryStart& start, std::optional<std::uint64_t> body_length) {
  if (start.complete) return *start.complete;
  // A resumed body carries only the rest: 500 bytes after 1000 already held make 1500. For a
  // rewrite the count is 0 and the body length stands alone.
  return body_length ? *body_length + start.count : 0;
}

std::optional<std::string> retry_end_error(std::uint64_t count, std::uint64_t total) {
  // A total of 0 means unknown and accepts any count.
  if (total > 0 && count < total) return "incomplete";
  return std::nullopt;
}

bool cookie_applies(const StoredCookie& cookie, std::string_view address) {
  auto u = url::parse(address);
  if (!u || !u->host || u->host->empty()) return false;
  if (u->scheme != "http" && u->scheme != "https") return false;
  if (cookie.secure && u->scheme != "https") return false;
  // An address without a host has returned above, so the host can be read here.
  if (!domain_matches(cookie.domain, *u->host)) return false;
  return path_matches(cookie.path, u->pathname());
}

std::optional<std::string> retry_cookie_address(bool is_private, std::string_view address) {
  if (is_private) return std::nullopt;
  auto u = url::parse(address);
  if (!u || !u->host || u->host->empty()) return std::nullopt;
  if (u->scheme != "http" && u->scheme != "https") return std::nullopt;
  // The fragment is left out, as it is not part of a request.
  return u->href_without_fragment();
}

std::optional<std::string> retry_cookie_header(const std::vector<StoredCookie>& cookies,
                                               std::string_view address) {
  std::string header;
  for (const auto& c : cookies) {
    // Cookies that apply keep the order of the list, and names and values go in as stored: a=1 and
    // b=2 become "a=1; b=2".
    if (!cookie_applies(c, address)) continue;
    if (!header.empty()) header += "; ";
    header += c.name + "=" + c.value;
  }
  if (header.empty()) return std::nullopt;
  return header;
}

}  // namespace vb::browser
