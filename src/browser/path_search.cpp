/*
 * Recognizes a search-results address whose query was really a local path or a typed scheme,
 * testing the host first, then the path, then each "q" value.
 */
#include "browser/path_search.h"

#include <string>

#include "browser/input_resolution.h"
#include "platform/url.h"

namespace vb::browser {

bool is_path_search_url(std::string_view address, std::string_view service_origin) {
  auto u = url::parse(address);
  if (!u || !u->host || !u->query) return false;
  std::string service_host;
  // If the origin can't be parsed the name stays empty, and just the three fixed engines can
  // match.
  if (auto s = url::parse(service_origin); s && s->host) service_host = *s->host;
  const std::string& host = *u->host;
  if (host != "www.google.com" && host != "www.bing.com" && host != "duckduckgo.com" &&
      (service_host.empty() || host != service_host))
    return false;
  const std::string path = u->pathname();
  if (path != "/" && !path.ends_with("/search")) return false;
  for (const auto& [name, value] : url::parse_form(*u->query)) {
    if (name != "q") continue;
    if (expand_local_path(value) || typed_scheme(trim_space(value))) return true;
  }
  return false;
}

}  // namespace vb::browser
