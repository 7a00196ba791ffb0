/*
 * Finds folders by trying an absolute environment variable first and a path under the home folder
 * second, with an empty result passed on through each step. Paths are put together as text only;
 * nothing here checks that a folder exists or creates it.
 */
#include "platform/dirs.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace vb::dirs {
namespace {

// An empty or relative value counts as unset, so the caller moves on to its fallback.
std::optional<std::string> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return std::string(v);
  return std::nullopt;
}

std::optional<std::string> xdg(const char* var, const char* fallback) {
  if (auto v = absolute_env(var)) return v;
  if (auto h = home()) return *h + "/" + fallback;
  return std::nullopt;
}

std::optional<std::string> with_app(std::optional<std::string> base) {
  if (!base) return std::nullopt;
  return *base + "/" + kAppId;
}

}  // namespace

std::optional<std::string> home() {
  if (auto h = absolute_env("HOME")) return h;
  // The path is copied because a later passwd lookup may overwrite the entry.
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return std::string(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::string> user_config() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::optional<std::string> user_data() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<std::string> user_cache() { return xdg("XDG_CACHE_HOME", ".cache"); }
std::optional<std::string> app_config() { return with_app(user_config()); }
std::optional<std::string> app_data() { return with_app(user_data()); }
std::optional<std::string> app_cache() { return with_app(user_cache()); }

std::optional<std::string> downloads() {
  // GLib reads ~/.config/user-dirs.dirs; it falls back to the home folder
  // itself when none is set, where ~/Downloads is what users expect.
  const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  auto h = home();
  // With home /home/u, an answer of /home/u is passed over for /home/u/Downloads; without a known
  // home, GLib's absolute answer stands.
  if (d && d[0] == '/' && (!h || *h != d)) return std::string(d);
  if (h) return *h + "/Downloads";
  return std::nullopt;
}

}  // namespace vb::dirs
