#pragma once
// The records the browser keeps: settings, per-site settings, bookmarks,
// history entries, downloads and recently closed tabs, with their defaults
// and the few helpers every browser feature shares.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::browser {

inline constexpr std::size_t kMaxClosedTabs = 25;
inline constexpr std::size_t kMaxHistory = 20000;

// Field order is the key order of "settings.json".
struct Settings {
  std::string search = "velbora";
  bool suggest = true;
  std::string language = "en";
  bool bookmarks_bar = true;
  bool https_upgrade = true;
  std::string shields = "standard";
  bool fingerprinting = true;
  std::uint64_t stats_ads = 0;
  std::uint64_t stats_trackers = 0;
  std::uint64_t stats_bytes = 0;
  bool open_at_login = false;
  std::uint64_t lang_set_ms = 0;

  bool operator==(const Settings&) const = default;
};

// Empty texts and an absent flag mean "as the global settings say", so a
// site never configured behaves like one stored with every default.
struct Site {
  std::string shields;
  std::optional<bool> fingerprinting;
  std::string cookies;
  bool scripts_blocked = false;
  bool http_ok = false;
  std::map<std::string, std::string> perms;  // kind -> "allow" / "deny"

  bool operator==(const Site&) const = default;
};

using SiteMap = std::map<std::string, Site>;

// A link has a url, a folder has children (possibly none).
struct Bookmark {
  std::string id;
  std::string title;
  std::optional<std::string> url;
  std::optional<std::vector<Bookmark>> children;

  bool operator==(const Bookmark&) const = default;
};

using BookmarkTree = std::vector<Bookmark>;

struct Visit {
  std::string url;
  std::string title;
  std::int64_t last = 0;  // ms since 1970
  std::uint32_t visits = 0;

  bool operator==(const Visit&) const = default;
};

struct Download {
  std::string id;  // decimal start time in ms
  std::string url;
  std::string path;
  std::string name;
  std::int64_t started = 0;
  std::string state;  // "progress", "done" or "failed"
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;  // 0 when unknown
  bool is_private = false;  // never written to disk

  bool operator==(const Download&) const = default;
};

struct ClosedTab {
  std::string window;
  std::string url;
  std::size_t index = 0;

  bool operator==(const ClosedTab&) const = default;
};

// The tree used when none could be read or the stored one is empty; links
// point into the service at `origin` (no trailing slash).
BookmarkTree default_bookmarks(std::string_view origin);
BookmarkTree default_bookmarks();  // the built-in service origin

// 12 lower-case hex characters from 6 random bytes.
std::string new_bookmark_id();

// The host of the address without every leading "www."; "" when the address
// does not parse or has no host.
std::string site_of_url(std::string_view address);

// Wall-clock ms since 1970; 0 for a clock set before then.
std::uint64_t now_ms();

}  // namespace vb::browser
