/*
 * Edits plain vectors in place, with no locking or saving of its own. History and closed tabs are
 * kept oldest first: new entries go to the back and the size limits cut from the front.
 * record_visit keeps that order by moving a revisited address to the back, so an address does not
 * gain a second entry.
 */
#include "browser/browser_lists.h"

#include <algorithm>

namespace vb::browser {

void trim_history(std::vector<Visit>& history) {
  if (history.size() > kMaxHistory) {
    // With three entries too many, the first three go, which are the oldest.
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - kMaxHistory));
  }
}

void record_visit(std::vector<Visit>& history, std::string_view address, std::string_view title, std::int64_t now) {
  auto it = std::find_if(history.begin(), history.end(), [&](const Visit& v) { return v.url == address; });
  Visit entry;
  if (it != history.end()) {
    // The entry is moved out before the erase, which destroys the element and invalidates the
    // iterator; its visit count carries over to the back of the list.
    entry = std::move(*it);
    history.erase(it);
    ++entry.visits;
    if (!title.empty()) entry.title = title;
  } else {
    entry = Visit{std::string(address), std::string(title), now, 1};
  }
  entry.last = now;
  history.push_back(std::move(entry));
  trim_history(history);
}

std::size_t remove_history_url(std::vector<Visit>& history, std::string_view address) {
  return std::erase_if(history, [&](const Visit& v) { return v.url == address; });
}

std::size_t clear_history_since(std::vector<Visit>& history, std::int64_t cutoff) {
  if (cutoff <= 0) {
    const std::size_t n = history.size();
    history.clear();
    return n;
  }
  // A cutoff of 1000 removes an entry last seen at 1000 and keeps one last seen at 999.
  return std::erase_if(history, [&](const Visit& v) { return v.last >= cutoff; });
}

std::size_t drop_search_pages(std::vector<Visit>& history, const std::function<bool(std::string_view)>& is_search_page) {
  // Calling an empty std::function would throw, so without a test nothing is dropped.
  if (!is_search_page) return 0;
  return std::erase_if(history, [&](const Visit& v) { return is_search_page(v.url); });
}

void keep_active_downloads(std::vector<Download>& downloads) {
  std::erase_if(downloads, [](const Download& d) { return d.state != "progress"; });
}

void remove_download(std::vector<Download>& downloads, std::string_view id) {
  std::erase_if(downloads, [&](const Download& d) { return d.id == id; });
}

void drop_flagged_entries(std::vector<Download>& downloads) {
  std::erase_if(downloads, [](const Download& d) { return d.is_private; });
}

void push_closed_tab(std::vector<ClosedTab>& closed, ClosedTab tab) {
  closed.push_back(std::move(tab));
  if (closed.size() > kMaxClosedTabs) {
    closed.erase(closed.begin(), closed.begin() + static_cast<std::ptrdiff_t>(closed.size() - kMaxClosedTabs));
  }
}

void remove_entries_by_key(std::vector<Tab>& tabs, std::string_view label) {
  std::erase_if(tabs, [&](const Tab& t) { return t.id == label; });
}

std::vector<std::string> tabs_to_close_others(const std::vector<Tab>& tabs, std::string_view kept) {
  // Only collects ids, so the caller can close the tabs without walking a list that changes under
  // it.
  std::vector<std::string> out;
  for (const auto& t : tabs) {
    if (t.id != kept && !t.pinned) out.push_back(t.id);
  }
  return out;
}

}  // namespace vb::browser
