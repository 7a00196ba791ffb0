#pragma once
// What the program knows about itself before it reads any file: the
// configuration handed to the application framework, the package
// description, the default window icon and the program's own pages with the
// policy they run under. All of it is fixed when the program is built.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/build_config.h"
#include "main/app_config_pages.h"
#include "shell/permissions.h"
#include "platform/assets.h"
#include "platform/result.h"

namespace vb::app_config {

inline constexpr std::string_view kProductName = "Velbora";
inline constexpr std::string_view kVersion = build::kVersion;
// Names the program's folders under the user's configuration, data and cache
// directories, and is the service name of its secret-store entries.
inline constexpr std::string_view kIdentifier = "com.velbora.desktop";
inline constexpr std::string_view kFrontendDist = "../dist";
inline constexpr std::string_view kAuthors = "Velbora";
inline constexpr std::string_view kDescription = "Velbora desktop app";

// Permission capabilities, in the order the framework is given them.
inline constexpr std::array<std::string_view, 7> kCapabilities = {
    "remote-velbora", "quick-window", "doc-window", "doc-tabs",
    "engine-pack",    "browser-chrome", "browser-pages"};

inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
    "icons/icon.ico"};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // empty when none
  std::string build;  // empty when none
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with the semantic-versioning rules
// (numbers without leading zeros, identifiers of [0-9A-Za-z-]).
vb::Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  std::string version_text;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
};

// RGBA pixels, row by row, 4 bytes a pixel.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const unsigned char> rgba;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string content_security_policy;
  std::vector<std::string> capabilities;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // Settings of the framework's modules, keyed by module name.
  nlohmann::ordered_json module_settings;
};

struct AppContext {
  AppConfig config;
  const PageSet* pages = nullptr;
  WindowIcon window_icon;
  PackageInfo package;
  // The command permission table, one entry per enabled capability.
  std::span<const vb::perm::Capability> permissions;
};

// The policy of the program's own pages; connections may go to the service.
std::string content_security_policy();

// "deep-link": the scheme registered for the desktop; "updater": the release
// endpoint and the key that verifies releases (base64 of the key file text).
nlohmann::ordered_json module_settings();

vb::Result<PackageInfo> package_info();  // fails only if kVersion does not parse
WindowIcon default_window_icon();

// The whole context, from constant data. Fails only when that data is
// inconsistent (an origin or version that does not parse, an icon of the
// wrong size, a permission table that does not match the enabled
// capabilities): a broken build, which start-up treats as fatal.
vb::Result<AppContext> build_context(const PageSet& pages);

// Serves the shipped program's own pages.
vb::platform::AssetResolver asset_resolver();

}  // namespace vb::app_config
