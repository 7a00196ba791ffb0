// Cookies from the web view's stores and names from the web engine: the
// service's session cookie and "cookie" header, which stored cookies a
// download's retry sends to an address (domain, path and Secure rules), and
// the file name a download is saved under. Input: the address, the proposed
// download path, then one cookie a line as name, value, domain, path and
// Secure ("1") separated by tabs.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "browser/download_rules.h"
#include "common/cookie_rules.h"
#include "fuzz_support.h"
#include "platform/url.h"

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// The host a cookie may go to by the rules of stores: its own domain, or
// with a leading dot that domain and every host below it.
bool host_in_domain(std::string_view host, const std::string& domain) {
  const std::string d = lower(domain);
  if (d.empty()) return false;
  if (d[0] != '.') return host == d;
  if (d.size() == 1) return false;
  return host == std::string_view(d).substr(1) || (host.size() > d.size() && host.ends_with(d));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  const auto lines = vb::fuzz::split(vb::fuzz::as_text(data, size), "\n", 64);
  const std::string address(lines[0]);
  const std::string_view proposed = lines.size() > 1 ? lines[1] : std::string_view();

  std::vector<vb::browser::StoredCookie> stored;
  std::vector<vb::CookiePair> pairs;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const auto f = vb::fuzz::split(lines[i], "\t", 5);
    vb::browser::StoredCookie c;
    c.name = std::string(f[0]);
    if (f.size() > 1) c.value = std::string(f[1]);
    if (f.size() > 2) c.domain = std::string(f[2]);
    if (f.size() > 3) c.path = std::string(f[3]);
    c.secure = f.size() > 4 && f[4] == "1";
    stored.push_back(c);
    pairs.push_back({c.name, c.value});
  }

  const auto session = vb::find_session_cookie(pairs);
  const auto header = vb::service_cookie_header(pairs);
  if (session.has_value() != header.has_value()) fail("a header without the session cookie");
  if (header && header->find(std::string(vb::kSessionCookieName) + "=" + session->value) == std::string::npos)
    fail("the session cookie missing from its header", *header);
  if (vb::service_cookie_header(std::nullopt)) fail("a header from no cookies");

  const auto u = vb::url::parse(address);
  bool any = false;
  for (const auto& c : stored) {
    const bool applies = vb::browser::cookie_applies(c, address);
    any = any || applies;
    if (!applies) continue;
    if (!u || !u->host || (u->scheme != "http" && u->scheme != "https")) fail("a cookie for no web address");
    if (c.secure && u->scheme != "https") fail("a Secure cookie over http", address);
    if (!host_in_domain(*u->host, c.domain)) fail("a cookie sent outside its domain", c.domain);
  }
  if (vb::browser::retry_cookie_header(stored, address).has_value() != any) fail("a header that disagrees");
  if (vb::browser::retry_cookie_address(true, address)) fail("a private download asks the store");

  const std::string name = vb::browser::download_file_name(proposed);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    fail("a download name that is no file name", name);
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
    fail("a name that is not UTF-8");
  return 0;
}
