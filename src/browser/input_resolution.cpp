/*
 * Decides what typed text opens: a page to load, an address for another program, or a search. The
 * text is tried in a fixed order, as a local path, then as an address with a scheme, then as a
 * bare host name, and what is left becomes a search. The order matters, because a drive letter
 * looks like a scheme and a host with a port looks like one too. Helpers convert between paths and
 * "file" addresses and extract host names, with a quick scan before the full URL parser. Nothing
 * here keeps state between calls.
 */
#include "browser/input_resolution.h"

#include <array>
#include <cstdlib>

#include "browser/browser_state.h"
#include "browser/tab_rules.h"
#include "common/encoding.h"
#include "platform/asset_origin.h"
#include "platform/gobj.h"
#include "platform/url.h"

namespace vb::browser {
namespace {

using OutcomeKind = InputOutcome::Kind;

bool typed_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool typed_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool typed_digit(char c) { return c >= '0' && c <= '9'; }
char typed_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string typed_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = typed_lower(c);
  return out;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool typed_starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (typed_lower(s[i]) != prefix[i]) return false;
  return true;
}

InputOutcome load_outcome(std::string address) { return {OutcomeKind::Load, std::move(address)}; }
InputOutcome newtab_outcome() { return load_outcome(own_page_address("newtab")); }

InputOutcome internal_or_newtab(std::string_view name) {
  if (auto page = internal_page_url(name)) return load_outcome(*page);
  return newtab_outcome();
}

// An own-origin address opens the page it names with its query (the source
// page carries its address there); any other own-origin page is not for tabs.
InputOutcome own_page_outcome(const url::Url& u) {
  if (auto name = internal_page_name(u)) return load_outcome(own_page_address(*name) + u.search());
  return newtab_outcome();
}

int typed_hex_value(char c) {
  if (typed_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A variable that is set but empty gives empty text, not nullopt, so callers can tell it from one
// that is missing.
std::optional<std::string> home_env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool is_dotted_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int value = 0;
    while (i < host.size() && typed_digit(host[i])) {
      value = value * 10 + (host[i] - '0');
      // Stops at a value over 255 or at a fourth digit, which also keeps the number from
      // overflowing: "256" and "0001" fail, "001" passes.
      if (value > 255 || i - start >= 3) return false;
      ++i;
    }
    if (i == start) return false;
    ++parts;
    // Exactly four parts must end with the text: "1.2" ends after two and fails, and "1.2.3.4."
    // fails on the dot after the fourth.
    if (i == host.size()) return parts == 4;
    if (host[i] != '.' || parts == 4) return false;
    ++i;
  }
}

// "example.com/x", "localhost:3000", "10.0.0.1:80": a web address typed
// without its scheme. Version numbers ("1.2"), one-letter endings ("a.b")
// and words ("hello") are not.
std::optional<std::string> typed_host_address(std::string_view text) {
  if (text.find(' ') != std::string_view::npos) return std::nullopt;
  const bool localhost = text.starts_with("localhost");
  if (!localhost && (text.find('.') == std::string_view::npos || text.ends_with('.'))) return std::nullopt;
  const std::string_view authority = text.substr(0, text.find('/'));
  // The port is cut off before the host is checked: "example.com:8080/x" leaves "example.com".
  const std::string_view host = authority.substr(0, authority.find(':'));
  for (char c : host)
    if (!typed_letter(c) && !typed_digit(c) && c != '-' && c != '.') return std::nullopt;
  const bool ipv4 = is_dotted_ipv4(host);
  if (!localhost && !ipv4) {
    // Without a dot, rfind gives npos, and adding 1 wraps to 0, so the whole host is taken as the
    // last label.
    const std::string_view last = host.substr(host.rfind('.') + 1);
    if (last.size() < 2) return std::nullopt;
    for (char c : last)
      if (!typed_letter(c)) return std::nullopt;
  }
  return std::string(localhost || ipv4 ? "http://" : "https://") + std::string(text);
}

// Path bytes a "file" address cannot hold as they are.
bool keep_in_file_url(unsigned char c) {
  // Covers the space, control bytes and each byte of a non-ASCII character.
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '"':
    case '#':
    case '<':
    case '>':
    case '?':
    case '`':
    case '{':
    case '}':
    // A percent sign in a file name must be escaped itself, or it would be read back as the start
    // of an escape: "a%20b" is written "a%2520b".
    case '%':
    case '\\':
      return false;
    default:
      return true;
  }
}

// The fast road for stored web addresses: "https://host[:port]/..." with a
// plain lower-case name needs no full parse. Numeric endings (IPv4 forms)
// and anything unusual go through the parser.
std::optional<std::string_view> plain_web_host(std::string_view address) {
  std::size_t start;
  if (address.starts_with("https://"))
    start = 8;
  else if (address.starts_with("http://"))
    start = 7;
  else
    return std::nullopt;
  std::size_t end = start;
  while (end < address.size()) {
    const char c = address[end];
    if (c == '/' || c == '?' || c == '#' || c == ':') break;
    // Capitals, "@", "[" and percent escapes need the parser to normalise or split them.
    if (!((c >= 'a' && c <= 'z') || typed_digit(c) || c == '-' || c == '.')) return std::nullopt;
    ++end;
  }
  if (end == start) return std::nullopt;
  if (end < address.size() && address[end] == ':') {
    std::size_t p = end + 1;
    long port = 0;
    // Stops once the port passes 65535, so a long run of digits cannot overflow the number.
    while (p < address.size() && typed_digit(address[p]) && port <= 65535)
      port = port * 10 + (address[p++] - '0');
    if (port > 65535) return std::nullopt;
    if (p < address.size() && address[p] != '/' && address[p] != '?' && address[p] != '#')
      return std::nullopt;
  }
  const std::string_view host = address.substr(start, end - start);
  if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
    return std::nullopt;
  const std::string_view last = host.substr(host.rfind('.') + 1);
  // A last label that starts with a digit may be a short IPv4 form such as "127.1", which a parser
  // rewrites; "xn--" labels need the parser's checks for international names.
  if (last.empty() || typed_digit(last.front()) || host.starts_with("xn--") ||
      host.find(".xn--") != std::string_view::npos)
    return std::nullopt;
  return host;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && typed_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && typed_space(s.back())) s.remove_suffix(1);
  return s;
}

// A search name other than the three listed uses the service's own search page.
std::string search_address(std::string_view search, std::string_view text, std::string_view service_origin) {
  const std::string q = percent_encode(trim_space(text));
  if (search == "google") return "https://www.google.com/search?q=" + q;
  if (search == "bing") return "https://www.bing.com/search?q=" + q;
  if (search == "duckduckgo") return "https://duckduckgo.com/?q=" + q;
  return std::string(service_origin) + "/search?q=" + q;
}

// Splits "scheme:rest" when the text plausibly has a scheme. The scheme is lowered and the rest
// keeps its spelling.
std::optional<TypedScheme> typed_scheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !typed_letter(text[0])) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    // A dot is legal in a scheme but refused here, so that "example.com:8080" is left for the host
    // check.
    if (!typed_letter(c) && !typed_digit(c) && c != '+' && c != '-') return std::nullopt;
  }
  if (colon + 1 >= text.size()) return std::nullopt;
  const char next = text[colon + 1];
  // A digit after the colon suggests a port, as in "localhost:3000", and a space suggests prose,
  // as in "note: buy milk".
  if (typed_digit(next) || typed_space(next)) return std::nullopt;
  return TypedScheme{typed_lower(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// Gives the path meant by a "file" address, a "~" form, an absolute path, a drive path or a "\\"
// path, and nullopt for other text. It does not check that the file exists.
std::optional<std::string> expand_local_path(std::string_view input) {
  const std::string_view text = trim_space(input);
  if (text.size() >= 5 && typed_starts_with_ci(text, "file:")) {
    if (auto u = url::parse(text);
        u && u->scheme == "file" && u->host && (u->host->empty() || *u->host == "localhost"))
      return url::percent_decode(u->pathname());
    std::string_view rest = text.substr(5);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    std::string bytes;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // Both digits must be there and valid; otherwise the percent sign stays as typed. "%41"
      // gives 4 * 16 + 1 = 65, the letter A.
      if (rest[i] == '%' && i + 2 < rest.size() && typed_hex_value(rest[i + 1]) >= 0 &&
          typed_hex_value(rest[i + 2]) >= 0) {
        bytes.push_back(static_cast<char>(typed_hex_value(rest[i + 1]) * 16 + typed_hex_value(rest[i + 2])));
        i += 2;
      } else {
        bytes.push_back(rest[i]);
      }
    }
    return "/" + utf8_lossy(bytes);
  }
  if (text.empty()) return std::nullopt;
  if (text == "~" || text.starts_with("~/") || text.starts_with("~\\")) {
    auto home = home_env_text("HOME");
    if (!home) home = home_env_text("USERPROFILE");
    if (!home) return std::nullopt;
    // Covers "~" alone and "~" with one slash of either kind; the rest taken below would be empty.
    if (text.size() <= 2) return *home;
    const std::string_view rest = text.substr(2);
    if (rest.starts_with('/')) return std::string(rest);  // joining an absolute path replaces the base
    // With a home of "/home/u", "~/docs" gives "/home/u/docs"; a home that ends in a slash gets no
    // second one.
    if (home->empty() || home->ends_with('/')) return *home + std::string(rest);
    return *home + "/" + std::string(rest);
  }
  if (text.size() == 1 && text[0] != '/') return std::nullopt;
  // Text that starts with two slashes is not taken as a local path.
  if (text.starts_with('/') && !text.starts_with("//")) return std::string(text);
  // Claimed here so that typed_scheme does not read the drive letter as a scheme. file_url_of_path
  // accepts only paths that start with "/", so resolve_input turns a drive path into
  // "about:blank".
  if (text.size() >= 3 && typed_letter(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/'))
    return std::string(text);
  if (text.starts_with("\\\\")) return std::string(text);
  return std::nullopt;
}

std::optional<std::string> path_of_file_url(std::string_view address) {
  const std::string text(address);
  char* host_out = nullptr;
  GStr path(g_filename_from_uri(text.c_str(), &host_out, nullptr));
  // Takes ownership of the host string, which is filled in by the call above and so can be read
  // only after it.
  GStr host(host_out);
  // A "file" address that names another machine has no local path; an empty host and "localhost"
  // both mean this one.
  if (!path || (host && *host.get() && std::string_view(host.get()) != "localhost")) return std::nullopt;
  return std::string(path.get());
}

std::string file_url_of_path(std::string_view path) {
  if (!path.starts_with('/')) return "about:blank";
  std::string address = "file://";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : path) {
    // A plain char may be negative, which would give a wrong index into the digit table.
    const auto c = static_cast<unsigned char>(ch);
    if (keep_in_file_url(c)) {
      address.push_back(ch);
    } else {
      address.push_back('%');
      address.push_back(kHex[c >> 4]);
      address.push_back(kHex[c & 0x0f]);
    }
  }
  auto u = url::parse(address);
  return u ? u->href() : std::string("about:blank");
}

// The result points into the address or into the scratch string, so both must outlive it and stay
// unchanged. It is empty when the address has no host.
std::string_view host_without_www(std::string_view address, std::string& scratch) {
  std::string_view host;
  if (auto plain = plain_web_host(address)) {
    host = *plain;
  } else {
    auto u = url::parse(address);
    if (!u || !u->host) return {};
    scratch = std::move(*u->host);
    host = scratch;
  }
  while (host.starts_with("www.")) host.remove_prefix(4);
  return host;
}

std::string host_without_www(std::string_view address) {
  std::string scratch;
  // Copied here because the view may point into the local scratch string.
  return std::string(host_without_www(address, scratch));
}

InputOutcome resolve_input(std::string_view input, std::string_view search, std::string_view service_origin) {
  const std::string_view text = trim_space(input);
  if (text.empty()) return newtab_outcome();
  // Comes before the scheme check, which would otherwise take "file:" addresses and drive letters.
  if (auto path = expand_local_path(text)) return load_outcome(file_url_of_path(*path));

  if (auto typed = typed_scheme(text)) {
    std::string_view name = typed->rest;
    while (name.starts_with('/')) name.remove_prefix(1);
    const std::string& scheme = typed->scheme;
    if (scheme == "http" || scheme == "https") {
      auto u = url::parse(text);
      if (!u) return {};
      // The app's own pages may also be served from a web origin, so a typed web address is
      // checked for that before it is loaded as it stands.
      if (is_app_url(*u)) return own_page_outcome(*u);
      return load_outcome(u->href());
    }
    if (scheme == "about") {
      if (name.empty() || name == "home" || name == "newtab") return newtab_outcome();
      if (name == "blank") return load_outcome("about:blank");
      return internal_or_newtab(name);
    }
    static constexpr std::array<std::string_view, 7> kBrowserSchemes = {
        "chrome", "edge", "brave", "opera", "vivaldi", "velbra", "velbora"};
    // Internal pages answer to other browsers' schemes as well; a name that is not known opens the
    // new tab page.
    for (auto s : kBrowserSchemes)
      if (scheme == s) return internal_or_newtab(name);
    if (scheme == kAssetScheme) {
      auto u = url::parse(text);
      return u ? own_page_outcome(*u) : newtab_outcome();
    }
    static constexpr std::array<std::string_view, 6> kRefused = {"javascript", "vbscript",   "data",
                                                                 "blob",       "filesystem", "view-source"};
    // Must come before the External answer below, or these schemes would be handed on like any
    // unknown one.
    for (auto s : kRefused)
      if (scheme == s) return {};
    auto u = url::parse(text);
    if (!u) return {};
    // A scheme not handled above, such as "mailto", is passed on in the parser's spelling.
    return {OutcomeKind::External, u->href()};
  }

  // The host check is only a guess; when the parser refuses the result, the text becomes a search.
  if (auto candidate = typed_host_address(text))
    if (auto u = url::parse(*candidate)) return load_outcome(u->href());
  return load_outcome(search_address(search, text, service_origin));
}

InputOutcome resolve_input(Browser& b, std::string_view input) {
  return resolve_input(input, current_settings(b).search, b.env.service_origin);
}

}  // namespace vb::browser
