/*
 * Decides whether a window or web view showing a given page may invoke a command. command_allowed
 * expands the command into grants, one per capability and context, and admits the call when a
 * single grant fits both the caller's label and the page's URL; halves matched by two different
 * grants do not add up. The capability table is compile-time data whose command lists come from
 * the command table, while the service's origin is parsed on first use and kept. Whatever no grant
 * matches is refused.
 */
#include "shell/permissions.h"

#include <array>
#include <optional>

#include "common/build_config.h"
#include "shell/command_table.h"
#include "platform/asset_origin.h"
#include "platform/url.h"

namespace vb {
namespace perm {
namespace {

using Names = std::string_view;

constexpr std::array<Names, 1> kMain{"main"};
constexpr std::array<Names, 1> kQuick{"quick"};
constexpr std::array<Names, 1> kDoc{"doc-*"};
constexpr std::array<Names, 1> kDocTabBar{"doctabbar-*"};
constexpr std::array<Names, 1> kEnginePack{"enginepack"};
constexpr std::array<Names, 1> kBrowserChrome{"bchrome-*"};
constexpr std::array<Names, 1> kBrowserTab{"btab-*"};
// An empty pattern list matches no label at all; it does not mean "any".
constexpr std::span<const Names> kNone{};

constexpr std::array<Context, 2> kOwnAndService{Context::OwnPages, Context::Service};
constexpr std::array<Context, 3> kOwnServiceLocal{Context::OwnPages, Context::Service,
                                                  Context::LocalHost};
constexpr std::array<Context, 1> kOwnOnly{Context::OwnPages};

// Which commands each capability grants is a column of the command table.
constexpr auto kRemoteVelboraCommands = commands::granted_names<commands::kRemoteVelbora>();
constexpr auto kQuickWindowCommands = commands::granted_names<commands::kQuickWindow>();
constexpr auto kDocWindowCommands = commands::granted_names<commands::kDocWindow>();
constexpr auto kDocTabsCommands = commands::granted_names<commands::kDocTabs>();
constexpr auto kEnginePackCommands = commands::granted_names<commands::kEnginePack>();
constexpr auto kBrowserChromeCommands = commands::granted_names<commands::kBrowserChrome>();
constexpr auto kBrowserPagesCommands = commands::granted_names<commands::kBrowserPages>();

// The columns are identifier, window patterns, web view patterns, contexts and commands. The spans
// point into the constant arrays above, which live as long as the program, so grants copied out of
// the table stay valid.
constexpr std::array<Capability, 7> kCapabilities{{
    {"remote-velbora", kMain, kNone, kOwnAndService, kRemoteVelboraCommands},
    {"quick-window", kQuick, kNone, kOwnAndService, kQuickWindowCommands},
    {"doc-window", kDoc, kDoc, kOwnServiceLocal, kDocWindowCommands},
    {"doc-tabs", kNone, kDocTabBar, kOwnOnly, kDocTabsCommands},
    {"engine-pack", kEnginePack, kNone, kOwnOnly, kEnginePackCommands},
    {"browser-chrome", kNone, kBrowserChrome, kOwnOnly, kBrowserChromeCommands},
    {"browser-pages", kNone, kBrowserTab, kOwnOnly, kBrowserPagesCommands},
}};

bool any_matches(std::span<const Names> patterns, std::string_view label) {
  for (auto p : patterns)
    if (label_matches(p, label)) return true;
  return false;
}

// Scheme, host and port of the service's origin, read once from the build
// setting. Absent only if the build setting is not a URL, which then admits
// no service page at all rather than guessing.
struct ServiceOrigin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
};

const std::optional<ServiceOrigin>& service_origin() {
  // Initialisation of a local static runs once even when several threads make the first call.
  static const std::optional<ServiceOrigin> origin = []() -> std::optional<ServiceOrigin> {
    auto u = url::parse(build::kServiceOrigin);
    if (!u || !u->host) return std::nullopt;
    return ServiceOrigin{u->scheme, *u->host, u->port};
  }();
  return origin;
}

}  // namespace

std::span<const Capability> capabilities() { return kCapabilities; }

// Grants come out in table order: a command listed by "doc-window" alone yields three, one for
// each of its contexts.
std::vector<Grant> grants_for(std::string_view command) {
  std::vector<Grant> out;
  for (const auto& cap : kCapabilities) {
    bool listed = false;
    for (auto c : cap.commands) listed = listed || c == command;
    if (!listed) continue;
    for (auto ctx : cap.contexts)
      out.push_back(Grant{cap.identifier, ctx, cap.window_patterns, cap.webview_patterns});
  }
  return out;
}

// "doc-*" on "doc-7" matches four characters, notes the star at 4, then lets it take the "7" and
// succeeds. On "doctabbar-1" the "t" meets "-" with no star seen yet, so it fails; document
// patterns therefore do not cover the tab bar.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one backtrack point: the last "*" seen.
  size_t p = 0, l = 0;
  std::optional<size_t> star;
  size_t star_label = 0;
  while (l < label.size()) {
    // The star is tested before the literal comparison, so a "*" inside a label cannot use up the
    // pattern's wildcard as a plain character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_label = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star) {
      // On a mismatch the last star takes one more label character and the rest of the pattern is
      // tried again from there.
      p = *star + 1;
      l = ++star_label;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over here means the label ended too early; trailing stars were skipped above, so
  // "doc-*" also matches "doc-".
  return p == pattern.size();
}

bool url_in_context(Context context, std::string_view url_text) {
  auto u = url::parse(url_text);
  // A URL that does not parse or has no host lies in no context.
  if (!u || !u->host) return false;
  switch (context) {
    case Context::OwnPages:
      // Same origin as the asset origin (either form), without user
      // information; path, query and fragment are free.
      if (!u->username.empty() || !u->password.empty()) return false;
      if (u->scheme == kAssetScheme) return *u->host == kAssetHost && !u->port;
      if (u->scheme == "http") return *u->host == kAssetAltHost && !u->port;
      return false;
    case Context::Service: {
      const auto& s = service_origin();
      // Ports compare as optionals, so an absent port equals only an absent one.
      return s && u->scheme == s->scheme && *u->host == s->host && u->port == s->port;
    }
    case Context::LocalHost:
      // The host is compared as text, so the name "localhost" does not qualify.
      return u->scheme == "http" && *u->host == "127.0.0.1";
  }
  return false;
}

}  // namespace perm

bool command_allowed(std::string_view command, std::string_view window_label,
                     std::string_view webview_label, std::string_view url) {
  for (const auto& g : perm::grants_for(command)) {
    // Window patterns see only the window label and web view patterns only the web view label; a
    // match on either side is enough.
    bool caller = perm::any_matches(g.window_patterns, window_label) ||
                  perm::any_matches(g.webview_patterns, webview_label);
    if (caller && perm::url_in_context(g.context, url)) return true;
  }
  return false;
}

std::string acl_rejection(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace vb
