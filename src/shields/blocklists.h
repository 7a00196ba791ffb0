#pragma once
// The filter-list sets (installed with the program, or downloaded signed
// from the service), the filter engines built from the set in use, the
// update that installs a newer set, and the per-site configuration.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/guarded.h"
#include "platform/result.h"
#include "shields/filter_engine.h"
#include "shields/list_fetch.h"

namespace vb::shields {

struct ShieldsEngines {
  std::string version;
  std::shared_ptr<const Engine> ad_engine;
  std::shared_ptr<const Engine> privacy_engine;
};

// The shared filter-list state: the current engines, replaced whole.
struct Shields {
  Guarded<std::shared_ptr<const ShieldsEngines>> engines;
};

struct SiteConfig {
  std::map<std::string, std::string> ua;
  std::vector<std::string> drm;
  std::vector<std::string> open_in_safari;
};

// What these operations need of the application: its directories, the
// registered state and the transport. The browser builds one from the
// application; tests build their own.
struct ShieldsContext {
  std::optional<std::string> data_dir;      // the program's per-user data directory
  std::optional<std::string> resource_dir;  // the folder of files installed with the program
  std::shared_ptr<Shields> shields;         // null until the first browser window registers it
  std::string service_origin;               // the service's https origin
  std::string public_key;                   // minisign public key text of list sets
  HttpGet http_get;                         // empty: the program's own HTTP client
};

// A context with the built-in origin and key, the user's data directory and
// the installed resource directory.
ShieldsContext default_shields_context(std::shared_ptr<Shields> shields);

// Where the program's installed files are: the executable's folder when it
// holds "resources/blocklists" (the build tree), else "../share/velbora"
// beside the executable's folder (an installed prefix).
std::optional<std::string> installed_resource_dir();

// The engine groups, in the order their lists are added.
extern const std::vector<std::string> kAdGroupFiles;
extern const std::vector<std::string> kPrivacyGroupFiles;

std::optional<std::string> manifest_version(const std::string& dir);
// Byte-string order of set versions: "9" > "10".
bool version_less(const std::string& a, const std::string& b);

std::optional<std::string> blocklist_dir(const ShieldsContext& ctx);
std::optional<std::string> blocklist_file(const ShieldsContext& ctx, const std::string& name);

// Builds an engine from the named list files of dir (unreadable or
// non-UTF-8 files are left out).
std::shared_ptr<const Engine> build_engine(const std::string& dir, const std::vector<std::string>& files,
                                           const ResourceList& resources);
void reload_shields(const ShieldsContext& ctx);
std::shared_ptr<const ShieldsEngines> shields_engines(const ShieldsContext& ctx);

Result<bool> update_blocklists(const ShieldsContext& ctx);
// Moves a staged set to target, replacing the set there only once the new
// one is in place: on failure the old set is back where it was.
Status install_list_set(const std::string& staging, const std::string& target);

// The updater thread's body; never returns. sleep is the pause between
// steps (the real one unless a test gives its own).
using UpdateSleep = std::function<void(std::chrono::seconds)>;
void shields_update_loop(const ShieldsContext& ctx, UpdateSleep sleep = {});

Result<SiteConfig> parse_site_config(std::string_view json_text);
std::shared_ptr<const SiteConfig> site_config(const ShieldsContext& ctx);
// Empties the site configuration cache (after an installed update).
void clear_site_config_cache();
// The process-wide cache itself.
Guarded<std::shared_ptr<const SiteConfig>>& site_config_cache();

}  // namespace vb::shields
