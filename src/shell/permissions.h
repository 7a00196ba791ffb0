#pragma once
// The permission table that decides, before dispatch, which window or web
// view may invoke which of the program's commands and from which pages. It is
// fixed data built into the program; nothing adds to it at run time.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

// True when some grant of `command` admits a call from the page at `url`
// shown in the web view `webview_label` of the window `window_label`.
// A name outside the table is never admitted.
bool command_allowed(std::string_view command, std::string_view window_label,
                     std::string_view webview_label, std::string_view url);

// The framework's answer to a call that the table refuses.
std::string acl_rejection(std::string_view command);

namespace perm {

// Where the calling page must be for a grant to apply.
enum class Context {
  OwnPages,   // the program's own pages (the asset origin)
  Service,    // any https page of the service's origin, default port
  LocalHost,  // any plain-http page on 127.0.0.1, any port
};

struct Grant {
  std::string_view capability;
  Context context;
  std::span<const std::string_view> window_patterns;
  std::span<const std::string_view> webview_patterns;
};

struct Capability {
  std::string_view identifier;
  std::span<const std::string_view> window_patterns;
  std::span<const std::string_view> webview_patterns;
  std::span<const Context> contexts;
  std::span<const std::string_view> commands;
};

// The seven capabilities in configuration order.
std::span<const Capability> capabilities();

// The resolved grants of one command: one per (capability, context) pair
// that allows it; empty for a name outside the table.
std::vector<Grant> grants_for(std::string_view command);

// Whole-label wildcard match: "*" is any run of characters, possibly empty;
// every other character stands for itself.
bool label_matches(std::string_view pattern, std::string_view label);

// Whether the page URL lies in a grant's context.
bool url_in_context(Context context, std::string_view url);

}  // namespace perm
}  // namespace vb
