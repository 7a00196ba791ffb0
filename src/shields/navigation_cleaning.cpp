/*
 * Cleans the address of a navigation: it unwraps redirect links, strips tracking parameters and
 * applies the rewrite rules of the filter engines. The public entry points lead to clean_at, which
 * first looks for a wrapped destination and calls itself on it, and otherwise filters the query
 * and then asks the engines. An empty optional means that there is nothing to change. Upgrading to
 * https and the lookup of sites to open in Safari are separate and share only the host helpers.
 */
#include "shields/navigation_cleaning.h"

#include <algorithm>
#include <array>

namespace vb::shields {

// Host names of the wrappers are ours to choose; the paths and parameters
// are those the wrapping sites use.
const RedirectRow kRedirectRows[15] = {
    {"google.com", "/url", "q"},
    {"google.com", "/url", "url"},
    {"l.facebook.com", "/l.php", "u"},
    {"lm.facebook.com", "/l.php", "u"},
    {"l.instagram.com", "/", "u"},
    {"out.reddit.com", "/", "url"},
    {"youtube.com", "/redirect", "q"},
    {"slack-redir.net", "/link", "url"},
    {"steamcommunity.com", "/linkfilter/", "url"},
    {"t.umblr.com", "/redirect", "z"},
    {"exit.sc", "/", "url"},
    {"href.li", "/", ""},
    {"linkedin.com", "/redir/redirect", "url"},
    {"click.linksynergy.com", "/deeplink", "murl"},
    {"disq.us", "/url", "url"},
};

namespace {

// Entries must be lower case, as names are folded before the lookup. The count must fit the list:
// a spare slot would be an empty name and would drop parameters without a name.
constexpr std::array<std::string_view, 24> kTrackingNames = {
    "fbclid", "gclid",  "gclsrc",      "dclid",      "gbraid",  "wbraid",  "msclkid",   "mc_eid",
    "mc_cid", "igshid", "yclid",       "_hsenc",     "_hsmi",   "mkt_tok", "oly_anon_id", "oly_enc_id",
    "vero_id", "rb_clickid", "s_cid",  "twclid",     "ttclid",  "li_fat_id", "epik",    "srsltid"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Accepts the entry itself or a subdomain. The dot test keeps "notgoogle.com" from matching
// "google.com": the character before the suffix is 't'.
bool host_matches(std::string_view host, std::string_view entry) {
  if (host == entry) return true;
  return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; everything else, "+" included, stays.
std::string decode_percent_only(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      // "%3A" gives 3 * 16 + 10 = 58, which is ':'. A cut-off or invalid escape is copied as it
      // stands.
      out += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  // Ill-formed UTF-8 is replaced by the URL parser that reads the result,
  // one U+FFFD per ill-formed sequence, as the form decoder does.
  return out;
}

// The destination a row of the table finds in url, if any.
std::optional<url::Url> unwrap_once(const url::Url& u, std::string_view host) {
  std::string path = u.pathname();
  for (const auto& row : kRedirectRows) {
    if (!host_matches(host, row.host) || !path.starts_with(row.path_prefix)) continue;
    if (!u.query) continue;
    std::string value;
    // A row without a parameter name takes the whole query as the destination.
    if (!row.param.empty()) {
      bool found = false;
      for (auto& [name, v] : url::parse_form(*u.query)) {
        if (name == row.param) {
          value = std::move(v);
          found = true;
          break;
        }
      }
      if (!found) continue;
    } else {
      value = decode_percent_only(*u.query);
    }
    auto dest = url::parse(value);
    // An unusable value moves on to the next row instead of giving up, so a google.com link whose
    // "q" is a search term can still be unwrapped by its "url" parameter. Only http and https
    // destinations are accepted.
    if (!dest || (dest->scheme != "http" && dest->scheme != "https")) continue;
    return std::move(*dest);
  }
  return std::nullopt;
}

// url is the address to clean, and depth counts the wrappers already removed. engines may be null,
// in which case only the built-in steps run.
std::optional<url::Url> clean_at(const ShieldsEngines* engines, const url::Url& url, int depth) {
  if (!url.host || url.host->empty()) return std::nullopt;
  const std::string host = ascii_lower(*url.host);
  // Each level's destination is shorter than its wrapper, so the bounded
  // depth keeps the whole cleaning linear in the address's length.
  if (depth < kMaxUnwrapDepth) {
    if (auto dest = unwrap_once(url, host)) {
      auto inner = clean_at(engines, *dest, depth + 1);
      // An empty inner result means the destination needs no more cleaning, so the destination
      // itself is the answer.
      return inner ? std::move(inner) : std::move(dest);
    }
  }
  url::Url out = url;
  bool changed = false;
  if (url.query) {
    auto pairs = url::parse_form(*url.query);
    std::vector<std::pair<std::string, std::string>> kept;
    kept.reserve(pairs.size());
    for (auto& p : pairs)
      if (keep_query_param(p)) kept.push_back(std::move(p));
    // The query is written anew only if a pair was dropped, because parsing and serializing could
    // change the spelling of an otherwise untouched address.
    if (kept.size() != pairs.size()) {
      changed = true;
      if (kept.empty()) out.query.reset();
      else out.query = url::serialize_form(kept);
    }
  }
  if (engines) {
    // The engines see the address after the tracking parameters are gone. A rewrite that does not
    // parse is ignored and the earlier result is kept.
    if (auto rewritten = engines_rewrite(*engines, out.href())) {
      if (auto parsed = url::parse(*rewritten)) {
        out = std::move(*parsed);
        changed = true;
      }
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

bool is_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t p = 0;
  while (p <= host.size()) {
    auto dot = host.find('.', p);
    if (dot == std::string_view::npos) dot = host.size();
    auto part = host.substr(p, dot - p);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    ++parts;
    p = dot + 1;
    if (dot == host.size()) break;
  }
  return parts == 4;
}

}  // namespace

std::optional<std::string> engines_rewrite(const ShieldsEngines& engines, std::string_view url_text) {
  Request req{url_text, url_text, kTypeDocument};
  // The privacy engine goes first, and the first rewrite that parses as a URL wins, so at most one
  // engine's rewrite is applied per call.
  for (const Engine* e : {engines.privacy_engine.get(), engines.ad_engine.get()}) {
    if (!e) continue;
    if (auto r = e->rewrite(req); r && url::parse(*r)) return r;
  }
  return std::nullopt;
}

bool keep_query_param(const std::pair<std::string, std::string>& pair) {
  std::string name = ascii_lower(pair.first);
  if (name.starts_with("utm_")) return false;
  return std::find(kTrackingNames.begin(), kTrackingNames.end(), name) == kTrackingNames.end();
}

std::optional<url::Url> clean_url_with(const ShieldsEngines* engines, const url::Url& url) {
  return clean_at(engines, url, 0);
}

std::optional<url::Url> clean_url(const ShieldsContext& ctx, const url::Url& url) {
  auto engines = shields_engines(ctx);
  // clean_at gets a plain pointer, so the local engines has to stay alive until it returns.
  return clean_at(engines.get(), url, 0);
}

std::optional<url::Url> https_upgrade_url(const url::Url& url, const std::set<std::string>& http_ok_hosts) {
  if (url.scheme != "http" || !url.host || url.host->empty()) return std::nullopt;
  const std::string& host = *url.host;
  if (host == "localhost" || host.ends_with(".local") || host.ends_with(".localhost") || host.ends_with(".test"))
    return std::nullopt;
  // Names without a dot, numeric addresses and hosts listed in http_ok_hosts stay on http. The set
  // is searched for the exact host, so subdomains need entries of their own.
  if (is_ipv4(host) || host.find('.') == std::string::npos || http_ok_hosts.count(host)) return std::nullopt;
  url::Url out = url;
  out.scheme = "https";
  // An explicit port 80 would send https to the http port, and the https default is redundant.
  // Another port, such as 8080, is kept.
  if (out.port && (*out.port == 80 || out.port == url::default_port("https"))) out.port.reset();
  return out;
}

// An entry also covers its subdomains, so "a.com" applies to "m.a.com".
bool is_open_in_safari_site(const ShieldsContext& ctx, std::string_view host) {
  auto config = site_config(ctx);
  if (host.starts_with("www.")) host.remove_prefix(4);
  for (const auto& entry : config->open_in_safari)
    if (host_matches(host, entry)) return true;
  return false;
}

}  // namespace vb::shields
