#pragma once
// What typed or given input means: a page to load, an address for another
// application, nothing at all, or a search; and the small readers that
// decision shares with the suggestions and the session filter (local paths,
// typed schemes, the host of an address).

#include <optional>
#include <string>
#include <string_view>

namespace vb::browser {

class Browser;

struct InputOutcome {
  enum class Kind { Load, External, Refused };
  Kind kind = Kind::Refused;
  std::string address;
};

// `search` is the settings' search engine; the search answer of unknown
// engines goes to the service at `service_origin`.
InputOutcome resolve_input(std::string_view input, std::string_view search,
                           std::string_view service_origin = VB_SERVICE_ORIGIN);
// The same with the browser's current search setting.
InputOutcome resolve_input(Browser& b, std::string_view input);

// The search page of the engine for the text (trimmed, then percent-encoded).
std::string search_address(std::string_view search, std::string_view text,
                           std::string_view service_origin = VB_SERVICE_ORIGIN);

// The local path the text names ("/x", "~/x", "file:///x", a drive path,
// "\\server\x"), or none. "~" reads HOME, else USERPROFILE.
std::optional<std::string> expand_local_path(std::string_view text);

// "mailto:x" gives {"mailto", "x"}; "host:8080" and "about:" give none.
struct TypedScheme {
  std::string scheme;  // lower case
  std::string rest;    // everything after the colon
};
std::optional<TypedScheme> typed_scheme(std::string_view text);

// The "file" address of an absolute path; "about:blank" for any other path.
std::string file_url_of_path(std::string_view path);
// The local path of a "file" address, read as the tab policy reads it; none
// for another address or one naming another computer.
std::optional<std::string> path_of_file_url(std::string_view address);

// The host of the address without every leading "www."; "" when the text
// does not parse or has no host.
std::string host_without_www(std::string_view address);
// The same without a copy for plain web addresses; `scratch` holds the host
// when the address needed a full parse.
std::string_view host_without_www(std::string_view address, std::string& scratch);

std::string_view trim_space(std::string_view s);

}  // namespace vb::browser
