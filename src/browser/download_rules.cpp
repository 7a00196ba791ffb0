#include "browser/download_rules.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "common/unique_name.h"
#include "platform/url.h"

namespace vb::browser {
namespace {

std::string utf8_text(std::string_view s) {
  if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return std::string(s);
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

bool same_folder(std::string a, std::string b) {
  while (a.size() > 1 && a.back() == '/') a.pop_back();
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  return a == b;
}

bool path_matches(std::string_view cookie_path, std::string_view request_path) {
  if (cookie_path.empty()) cookie_path = "/";
  if (cookie_path == request_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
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
  return host.size() > d.size() && host.ends_with(d);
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
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return RetryTarget{path, 0, false};
  } else if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == recorded_bytes) {
    return RetryTarget{path, recorded_bytes, false};
  }
  auto fresh = unique_download_path(path);
  if (!fresh) return std::nullopt;
  return RetryTarget{*fresh, 0, true};
}

RetryStart retry_start(long status, std::uint64_t offset) {
  if (status == 200 || (status == 206 && offset == 0)) return {RetryWrite::rewrite, 0, {}};
  if (status == 206) return {RetryWrite::append, offset, {}};
  return {RetryWrite::refuse, 0, "HTTP " + std::to_string(status)};
}

std::uint64_t retry_total(std::optional<std::uint64_t> body_length, std::uint64_t start_count) {
  return body_length ? *body_length + start_count : 0;
}

std::optional<std::string> retry_end_error(std::uint64_t count, std::uint64_t total) {
  if (total > 0 && count < total) return "incomplete";
  return std::nullopt;
}

bool cookie_applies(const StoredCookie& cookie, std::string_view address) {
  auto u = url::parse(address);
  if (!u || !u->host || u->host->empty()) return false;
  if (u->scheme != "http" && u->scheme != "https") return false;
  if (cookie.secure && u->scheme != "https") return false;
  if (!domain_matches(cookie.domain, *u->host)) return false;
  return path_matches(cookie.path, u->pathname());
}

std::optional<std::string> retry_cookie_address(bool is_private, std::string_view address) {
  if (is_private) return std::nullopt;
  auto u = url::parse(address);
  if (!u || !u->host || u->host->empty()) return std::nullopt;
  if (u->scheme != "http" && u->scheme != "https") return std::nullopt;
  return u->href_without_fragment();
}

std::optional<std::string> retry_cookie_header(const std::vector<StoredCookie>& cookies,
                                               std::string_view address) {
  std::string header;
  for (const auto& c : cookies) {
    if (!cookie_applies(c, address)) continue;
    if (!header.empty()) header += "; ";
    header += c.name + "=" + c.value;
  }
  if (header.empty()) return std::nullopt;
  return header;
}

}  // namespace vb::browser
