#pragma once
// Changes to the history, download, closed-tab and tab lists. Each works on
// a list whose lock the caller holds.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_records.h"
#include "browser/browser_window.h"

namespace vb::browser {

// Moves an address already listed to the end with one more visit (a new
// non-empty title replaces the old), or appends it with one visit; then
// drops the oldest entries beyond the limit.
void record_visit(std::vector<Visit>& history, std::string_view address, std::string_view title, std::int64_t now);
void trim_history(std::vector<Visit>& history);

// Answer the number of entries removed.
std::size_t remove_history_url(std::vector<Visit>& history, std::string_view address);
// A cutoff of 0 or less removes everything, else entries seen at or after it.
std::size_t clear_history_since(std::vector<Visit>& history, std::int64_t cutoff);
std::size_t drop_search_pages(std::vector<Visit>& history, const std::function<bool(std::string_view)>& is_search_page);

void keep_active_downloads(std::vector<Download>& downloads);
void remove_download(std::vector<Download>& downloads, std::string_view id);
// Drops the downloads of private windows.
void drop_flagged_entries(std::vector<Download>& downloads);

// Appends, dropping the oldest beyond the limit.
void push_closed_tab(std::vector<ClosedTab>& closed, ClosedTab tab);

void remove_entries_by_key(std::vector<Tab>& tabs, std::string_view label);
// The tabs that "close other tabs" closes: not the kept one, not pinned.
std::vector<std::string> tabs_to_close_others(const std::vector<Tab>& tabs, std::string_view kept);

}  // namespace vb::browser
