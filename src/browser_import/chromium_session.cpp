/*
 * Replays the records of a session file to find one address for each tab still open.
 * session_tab_urls walks the length-prefixed records once, collecting addresses and the selected
 * index by tab id, and closed ids in a set. Only then does it choose an address per tab through
 * selected_or_last_url. A later record replaces an earlier one for the same tab and index, and a
 * broken record ends the walk but keeps what came before.
 */
#include "browser_import/chromium_session.h"

#include <cstring>
#include <set>

#include "browser_import/import_files.h"

namespace vb::browser_import {
namespace {

constexpr unsigned char kUpdateTabNavigation = 6;
constexpr unsigned char kSetSelectedNavigationIndex = 7;
constexpr unsigned char kTabClosed = 16;

std::int32_t le_i32(const unsigned char* p) {
  std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                    std::uint32_t(p[3]) << 24;
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::optional<std::string> selected_or_last_url(const SessionTab& tab) {
  // The selected index may have no address here, since session_tab_urls leaves out pages that are
  // not http(s).
  if (tab.selected) {
    auto it = tab.urls.find(*tab.selected);
    if (it != tab.urls.end()) return it->second;
  }
  if (tab.urls.empty()) return std::nullopt;
  return tab.urls.rbegin()->second;
}

std::vector<std::string> session_tab_urls(std::string_view bytes) {
  std::vector<std::string> out;
  if (bytes.size() < 8 || bytes.substr(0, 4) != "SNSS") return out;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t end = bytes.size();

  std::map<std::int32_t, SessionTab> tabs;
  std::set<std::int32_t> closed;
  std::size_t pos = 8;
  while (end - pos >= 2) {
    // The length is little-endian and counts the command byte: 05 00 means one command byte and
    // four of payload.
    std::size_t size = std::size_t(data[pos]) | std::size_t(data[pos + 1]) << 8;
    pos += 2;
    if (size == 0 || size > end - pos) break;
    unsigned char command = data[pos];
    const unsigned char* payload = data + pos + 1;
    const std::size_t payload_size = size - 1;
    // Moved on before the record is decoded, so each `continue` below skips just this record.
    pos += size;

    // 17 is the command byte plus four 4-byte fields; the address starts right after them.
    if (command == kUpdateTabNavigation && size >= 17) {
      std::int32_t tab = le_i32(payload + 4);
      std::int32_t index = le_i32(payload + 8);
      // 64-bit so that a length near 2^31 cannot wrap the bounds check.
      std::int64_t n = le_i32(payload + 12);
      if (n < 0 || n + 16 > static_cast<std::int64_t>(payload_size)) continue;
      std::string_view url(reinterpret_cast<const char*>(payload + 16), static_cast<std::size_t>(n));
      if (!is_valid_utf8(url) || url.size() < 4 || !starts_with_http(url)) continue;
      tabs[tab].urls[index] = std::string(url);
    } else if (command == kSetSelectedNavigationIndex && size >= 9) {
      tabs[le_i32(payload)].selected = le_i32(payload + 4);
    } else if (command == kTabClosed && size >= 5) {
      closed.insert(le_i32(payload));
    }
  }

  for (const auto& [id, tab] : tabs) {
    if (closed.count(id)) continue;
    if (auto url = selected_or_last_url(tab)) out.push_back(std::move(*url));
  }
  return out;
}

}  // namespace vb::browser_import
