#pragma once
// The browser state of the running program: made, loaded and given its
// keeper on first use, then the same object for the life of the process.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/browser_state.h"
#include "browser/page_ops_rules.h"
#include "common/sealed_container.h"
#include "platform/app.h"
#include "platform/result.h"

namespace vb::browser {

// What the browser state asks of other parts of the program; the assembly
// fills it at start-up, before the event loop runs.
struct BrowserAppHooks {
  // The key that seals "history.bin"; nothing while there is none yet.
  std::function<std::optional<OfflineKey>()> history_key;
  // Registers the filter-list state and starts its updater; called once,
  // with the first browser window.
  std::function<void(platform::App&)> start_shields;
  // The version of the filter-list set in use ("" when none).
  std::function<std::string()> lists_version;
  // The protection scripts of every tab, in the order they are added.
  std::function<std::vector<platform::InitScript>()> protection_scripts;
  // A new browser window, through the session gate.
  std::function<void(platform::App&, bool is_private, const std::optional<std::string>& url)> new_window;
  // A local file shown in a tab, opened as a document (through the session
  // gate) or, for a PDF, for editing.
  std::function<void(platform::App&, const std::string& path)> open_document;
  std::function<void(platform::App&, const std::string& path)> edit_pdf;
  std::function<bool(const std::string& path)> is_document;
  // The site list file of the filter-list set in use, when there is one.
  std::function<std::optional<std::string>()> site_list_file;
  // The session gate: runs the action at once when a signed-in session is
  // known, else after a fresh check, or shows the sign-in page instead.
  // Empty: the action runs at once.
  std::function<void(platform::App&, std::function<void(platform::App&)>)> session_gate;
  // Navigation cleaning of the filter lists: a better address, or nothing.
  std::function<std::optional<std::string>(const std::string& url)> clean_url;
  std::function<std::optional<std::string>(const std::string& url, const std::set<std::string>& http_ok)>
      https_upgrade_url;
  // Sites that offer to open the page in another browser.
  std::function<bool(const std::string& host)> is_open_in_safari_site;
  // The import of another browser's data or of a bookmark file, and the
  // browsers it can read (an array of {available, id, name}).
  std::function<nlohmann::json()> import_sources;
  std::function<Result<ImportBatch>(const std::string& id)> import_browser;
  std::function<Result<ImportBatch>(const std::string& path)> import_bookmarks_html;
  // The interface language chosen in the browser, for the service's
  // language cookie and preference. Empty: nothing happens.
  std::function<void(platform::App&, const std::string& lang)> set_lang_cookie;
  // Turns on the program's start-at-login entry; failures are ignored.
  std::function<void(platform::App&)> enable_start_at_login;
  // Starts a failed download again; false when it was not started. Empty:
  // no download is ever started again.
  std::function<bool(platform::App&, const std::string& id)> retry_download;
};
BrowserAppHooks& browser_app_hooks();

// A caller that comes while another thread is still loading waits for it.
BrowserPtr browser_state(platform::App& app);

std::string browser_dir(platform::App& app);
Settings current_settings(platform::App& app);
Site site_record(platform::App& app, const std::string& key);
std::string site_shields_level(platform::App& app, const std::string& key);
bool site_fingerprinting(platform::App& app, const std::string& key);

}  // namespace vb::browser
