/*
 * Lists the browsers that can be imported and sends an import request to the reader for its id.
 * Both jobs come in two forms: one takes the home directory as an argument, the other fills it in
 * from import_home(). Chromium browsers share one reader and differ only by id, while Firefox and
 * Safari each have their own.
 */
#include "browser_import/import.h"

#include <cstdlib>

#include "browser_import/chromium_import.h"
#include "browser_import/firefox_import.h"
#include "browser_import/import_files.h"
#include "browser_import/safari_import.h"

namespace vb::browser_import {
namespace fs = std::filesystem;

namespace {

struct ChromiumSource {
  const char* id;
  const char* name;
};
constexpr ChromiumSource kChromiumSources[] = {
    {"chrome", "Google Chrome"},
    {"edge", "Microsoft Edge"},
    {"brave", "Brave"},
};

}  // namespace

fs::path import_home() {
  const char* home = std::getenv("HOME");
  return home ? fs::path(home) : fs::path();
}

void to_json(nlohmann::json& out, const ImportSource& source) {
  out = nlohmann::json{{"available", source.available}, {"id", source.id}, {"name", source.name}};
}

std::vector<ImportSource> list_import_sources() { return list_import_sources(import_home()); }

std::vector<ImportSource> list_import_sources(const fs::path& home) {
  std::vector<ImportSource> out;
  for (const auto& src : kChromiumSources) {
    // Dereferenced without a test, so chromium_profile_dir must return a path for every id in
    // kChromiumSources, whether or not that browser is installed.
    fs::path profile = *chromium_profile_dir(src.id, home);
    // Either file is enough, so a profile with history but no bookmarks is still offered.
    bool available = path_exists(profile / "Bookmarks") || path_exists(profile / "History");
    out.push_back({src.id, src.name, available});
  }
  out.push_back({"firefox", "Firefox", firefox_profile_dir(home).has_value()});
  return out;
}

Result<ImportData> import_browser(std::string_view id) { return import_browser(id, import_home()); }

Result<ImportData> import_browser(std::string_view id, const fs::path& home) {
  // No profile path means the id is not a Chromium one, and the search goes on with the names
  // below.
  if (auto profile = chromium_profile_dir(id, home)) return import_chromium_profile(id, *profile);
  if (id == "firefox") return import_firefox(home);
  if (id == "safari") return import_safari(home);
  return err("unknown browser");
}

}  // namespace vb::browser_import
