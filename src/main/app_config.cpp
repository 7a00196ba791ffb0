/*
 * Builds the program's description of itself from constants compiled into it, and refuses to do so
 * when they contradict each other. build_context is the main path: it checks the service origin,
 * parses the version, then verifies the icon and the capability list before filling in the
 * context. The policy and module settings are plain joins of constants and rely on that origin
 * check for their validity. The finished context partly borrows its data, so the page set passed
 * in must outlive it.
 */
#include "main/app_config.h"

#include <glib.h>

#include <cstddef>

#include "common/build_config.h"
#include "platform/gobj.h"

namespace vb::app_config::embedded {
// Decoded from icons/32x32.png when the program is built.
extern const std::uint32_t kWindowIconWidth;
extern const std::uint32_t kWindowIconHeight;
extern const std::size_t kWindowIconSize;
extern const unsigned char kWindowIconRgba[];
}  // namespace vb::app_config::embedded

namespace vb::app_config {

namespace {

// Ends inside connect-src with a trailing space, so that the service origin can be appended as one
// more source of that directive. Anything added after it would land in connect-src too.
constexpr std::string_view kPolicyBase =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
    "script-src 'self'; connect-src 'self' ";
constexpr std::string_view kReleasePath = "/desktop/latest.json";
constexpr std::uint32_t kWindowIconSide = 32;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The origin goes verbatim into the policy and the release URL, so it must
// be exactly "https://host[:port]".
vb::Status check_origin(std::string_view origin) {
  constexpr std::string_view kScheme = "https://";
  if (origin.substr(0, kScheme.size()) != kScheme) return vb::err("service origin is not https");
  std::string_view rest = origin.substr(kScheme.size());
  std::size_t colon = rest.find(':');
  // Without a colon the position is npos and the whole rest becomes the host. A trailing slash or
  // a path is then refused by the character check, as "/" is allowed in neither host nor port.
  std::string_view host = rest.substr(0, colon);
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.front() == '-') {
    return vb::err("service origin has no valid host");
  }
  for (char c : host) {
    if (!is_ident_char(c) && c != '.') return vb::err("service origin has no valid host");
  }
  if (colon != std::string_view::npos) {
    std::string_view port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5) return vb::err("service origin has an invalid port");
    for (char c : port) {
      if (!is_digit(c)) return vb::err("service origin has an invalid port");
    }
  }
  return {};
}

// Parses a dot-separated identifier list of a pre-release or build tag.
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find('.', start);
    std::string_view id = s.substr(start, end == std::string_view::npos ? s.npos : end - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
      all_digits = all_digits && is_digit(c);
    }
    if (numeric_without_leading_zero && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool parse_number(std::string_view s, std::uint64_t& out) {
  // Nineteen digits is the longest length that cannot overflow: 9999999999999999999 is still below
  // 2^64, whereas some 20-digit numbers are not.
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0')) return false;
  out = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

vb::Result<SemVer> parse_semver(std::string_view text) {
  const auto fail = [&] { return vb::err("invalid version `" + std::string(text) + "`"); };
  SemVer v;
  std::string_view core = text;
  // The build tag is cut off first because it may contain hyphens itself. "1.2.3-rc.1+b-7" gives
  // build "b-7", then pre-release "rc.1", then core "1.2.3"; looking for the hyphen first would
  // read "1.2.3+b-7" wrongly.
  if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail();
    core = core.substr(0, plus);
  }
  if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return fail();
    core = core.substr(0, dash);
  }
  std::size_t d1 = core.find('.');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return fail();
  if (!parse_number(core.substr(0, d1), v.major) ||
      !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(core.substr(d2 + 1), v.patch)) {
    return fail();
  }
  return v;
}

std::string content_security_policy() {
  return std::string(kPolicyBase) + std::string(vb::build::kServiceOrigin);
}

nlohmann::ordered_json module_settings() {
  const std::string_view key = vb::build::kUpdatePublicKey;
  // GLib allocates the encoded text; the GStr owns it, and the settings receive their own copy
  // further down.
  GStr pubkey(g_base64_encode(reinterpret_cast<const guchar*>(key.data()), key.size()));
  nlohmann::ordered_json settings;
  settings["deep-link"]["desktop"]["schemes"] = nlohmann::ordered_json::array({"velbora"});
  auto& updater = settings["updater"];
  updater["endpoints"] =
      nlohmann::ordered_json::array({std::string(vb::build::kServiceOrigin) + std::string(kReleasePath)});
  updater["pubkey"] = std::string(pubkey.get());
  updater["windows"]["installMode"] = "passive";
  return settings;
}

vb::Result<PackageInfo> package_info() {
  auto version = parse_semver(kVersion);
  if (!version) return vb::err(version.error());
  PackageInfo info;
  info.name = std::string(kProductName);
  info.version_text = std::string(kVersion);
  info.version = std::move(*version);
  info.authors = {std::string(kAuthors)};
  info.description = std::string(kDescription);
  return info;
}

// The pixels are not copied: the span points at the embedded array, which lasts as long as the
// program.
WindowIcon default_window_icon() {
  return WindowIcon{embedded::kWindowIconWidth, embedded::kWindowIconHeight,
                    std::span<const unsigned char>(embedded::kWindowIconRgba, embedded::kWindowIconSize)};
}

vb::Result<AppContext> build_context(const PageSet& pages) {
  if (auto origin = check_origin(vb::build::kServiceOrigin); !origin) return vb::err(origin.error());
  auto package = package_info();
  if (!package) return vb::err(package.error());
  WindowIcon icon = default_window_icon();
  // For 32 by 32 pixels the data must be 4096 bytes. Checking this here lets users of the icon
  // rely on the span covering every pixel.
  if (icon.width != kWindowIconSide || icon.height != kWindowIconSide ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return vb::err("default window icon is not 32x32 RGBA");
  }

  const auto permissions = vb::perm::capabilities();
  // The sizes are compared first, which keeps the index valid in both lists. Order counts as well:
  // the same identifiers in a different sequence are a mismatch, so a change to one list has to be
  // made at the same position in the other.
  bool same_capabilities = permissions.size() == kCapabilities.size();
  for (std::size_t i = 0; same_capabilities && i < permissions.size(); ++i) {
    same_capabilities = permissions[i].identifier == kCapabilities[i];
  }
  if (!same_capabilities) return vb::err("permission table does not match the enabled capabilities");

  AppContext context;
  AppConfig& config = context.config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.content_security_policy = content_security_policy();
  config.capabilities.assign(kCapabilities.begin(), kCapabilities.end());
  config.frontend_dist = std::string(kFrontendDist);
  config.bundle_icons.assign(kBundleIcons.begin(), kBundleIcons.end());
  config.module_settings = module_settings();
  // Only the address is kept, so a temporary page set must not be passed in.
  context.pages = &pages;
  context.window_icon = icon;
  context.package = std::move(*package);
  context.permissions = permissions;
  return context;
}

// Uses the same policy text that build_context puts in the configuration, but does not check the
// origin itself; that happens only in build_context.
vb::platform::AssetResolver asset_resolver() {
  return make_asset_resolver(dist_page_set(), content_security_policy());
}

}  // namespace vb::app_config
