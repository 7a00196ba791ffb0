/*
 * Decides from plain values where an address may go, how a new window opens and which tabs of a
 * saved session come back. The functions touch no window and keep no state: the list of recent
 * hosts belongs to the caller. A session text is checked for depth, parsed and sorted by window,
 * and then each window's tabs pass through filter_session_urls.
 */
#include "browser/navigation_rules.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "browser/browser_files.h"
#include "browser/tab_rules.h"
#include "platform/json_strict.h"
#include "platform/url.h"

namespace vb::browser {
namespace {

constexpr std::array<std::string_view, 9> kApplicationSchemes = {
    "tel", "sms", "mailto", "maps", "zoommtg", "msteams", "slack", "facetime", "itms-apps"};
constexpr std::size_t kMaxRestoredTabs = 80;
constexpr auto kRecentWindow = std::chrono::seconds(20);

using nlohmann::json;

}  // namespace

bool is_application_scheme(std::string_view scheme) {
  return std::find(kApplicationSchemes.begin(), kApplicationSchemes.end(), scheme) != kApplicationSchemes.end();
}

// The comparison is exact, so the scheme must come in lower case and without its colon. Anything
// not listed, such as "ftp", is cancelled.
SchemeRoute route_for_scheme(std::string_view scheme) {
  if (scheme == "data" || scheme == "blob" || scheme == "about") return SchemeRoute::Allow;
  if (is_application_scheme(scheme)) return SchemeRoute::External;
  if (scheme == "file") return SchemeRoute::File;
  if (scheme == "http" || scheme == "https") return SchemeRoute::Web;
  return SchemeRoute::Cancel;
}

// The count leaves out the load being noted. Loads of one host at 0, 5 and 12 seconds give 0, 1
// and 2, and 2 is where better_address stops upgrading the site. A load at 25 seconds gives 1,
// since the entry from 5 is exactly 20 seconds old and already dropped.
std::size_t note_recent_host(std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>>& recent,
                             const std::string& host, std::chrono::steady_clock::time_point now) {
  std::erase_if(recent, [&](const auto& e) { return now - e.second >= kRecentWindow; });
  const auto count = static_cast<std::size_t>(
      std::count_if(recent.begin(), recent.end(), [&](const auto& e) { return e.first == host; }));
  recent.emplace_back(host, now);
  return count;
}

NewWindowPlan plan_new_window(std::string_view address, std::optional<std::pair<int, int>> requested_size) {
  auto u = url::parse(address);
  if (!u || is_app_url(*u)) return {};
  const bool blank = address == "about:blank";
  if (u->scheme != "http" && u->scheme != "https" && !blank) return {};
  // A blank page opens as a pop-up even without a size, at 520 by 640. A request for 100 by 900
  // becomes 320 by 900, as each side has its own minimum.
  if (blank || requested_size) {
    NewWindowPlan p{NewWindowKind::Popup, 520, 640};
    if (requested_size) {
      p.width = std::max(requested_size->first, 320);
      p.height = std::max(requested_size->second, 240);
    }
    return p;
  }
  return {NewWindowKind::Tab};
}

std::vector<SavedTab> filter_session_urls(const std::vector<SavedTab>& tabs,
                                          const std::function<bool(std::string_view)>& is_search_page) {
  std::vector<SavedTab> kept;
  for (const auto& t : tabs) {
    // The limit counts kept tabs, so skipped search pages do not use it up, and it applies to each
    // window separately.
    if (kept.size() >= kMaxRestoredTabs) break;
    if (is_search_page && is_search_page(t.url)) continue;
    if (t.url.starts_with("http") || internal_page_name(t.url)) kept.push_back(t);
  }
  return kept;
}

// None means the text holds no usable window list; an empty plan means there were windows but none
// kept a tab.
std::optional<std::vector<RestorePlanWindow>> plan_session_restore(
    std::string_view text, const std::function<bool(std::string_view)>& is_search_page) {
  // The depth is checked first, so text nested too deeply never reaches the parser.
  if (!json_nesting_within(text, kSessionNesting)) return std::nullopt;
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto windows = parsed->find("windows");
  if (windows == parsed->end() || !windows->is_array() || windows->empty()) return std::nullopt;
  std::vector<json> order(windows->begin(), windows->end());
  sort_session_windows(order);
  std::vector<RestorePlanWindow> plan;
  for (const auto& w : order) {
    if (!w.is_object()) continue;
    std::vector<SavedTab> saved;
    if (auto tabs = w.find("tabs"); tabs != w.end() && tabs->is_array()) {
      for (const auto& t : *tabs) {
        if (!t.is_object()) continue;
        auto u = t.find("url");
        if (u == t.end() || !u->is_string()) continue;
        auto p = t.find("pinned");
        // Only a real true pins the tab; a 1 or "true" does not.
        saved.push_back({u->get<std::string>(), p != t.end() && p->is_boolean() && p->get<bool>()});
      }
    }
    RestorePlanWindow out;
    out.tabs = filter_session_urls(saved, is_search_page);
    if (out.tabs.empty()) continue;
    if (auto a = w.find("active"); a != w.end() && a->is_number_integer()) {
      // The cap matters where size_t is narrower than 64 bits. A negative or fractional index
      // leaves the default.
      if (a->is_number_unsigned()) out.active = static_cast<std::size_t>(std::min<std::uint64_t>(a->get<std::uint64_t>(), SIZE_MAX));
      else if (a->get<std::int64_t>() >= 0) out.active = static_cast<std::size_t>(a->get<std::int64_t>());
    }
    plan.push_back(std::move(out));
  }
  return plan;
}

// Labels compare as text, so "w9" ranks above "w10".
std::optional<std::string> greatest_label(const std::vector<std::string>& labels) {
  if (labels.empty()) return std::nullopt;
  return *std::max_element(labels.begin(), labels.end());
}

}  // namespace vb::browser
