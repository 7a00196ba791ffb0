/*
 * Supplies the starting bookmark tree, ids for new bookmarks, the host text that stands for a
 * site, and the wall clock in milliseconds. The functions are independent of each other and keep
 * nothing between calls.
 */
#include "browser/browser_records.h"

#include <array>
#include <chrono>

#include "common/sealed_container.h"
#include "platform/url.h"

namespace vb::browser {

BookmarkTree default_bookmarks(std::string_view origin) {
  const std::string o(origin);
  auto link = [](std::string id, std::string title, std::string url) {
    return Bookmark{std::move(id), std::move(title), std::move(url), std::nullopt};
  };
  BookmarkTree tree;
  // These short fixed ids cannot clash with those of new_bookmark_id, which are 12 characters
  // long.
  tree.push_back(Bookmark{"bar", "Bookmarks Bar", std::nullopt,
                          std::vector<Bookmark>{link("d1", "Velbora", o + "/next/home"),
                                                link("d2", "Search", o + "/search"),
                                                link("d3", "Mail", o + "/next/mail"),
                                                link("d4", "Office", o + "/next/office")}});
  tree.push_back(Bookmark{"other", "Other Bookmarks", std::nullopt, std::vector<Bookmark>{}});
  return tree;
}

BookmarkTree default_bookmarks() { return default_bookmarks(VB_SERVICE_ORIGIN); }

std::string new_bookmark_id() {
  std::array<std::uint8_t, 6> bytes;
  random_bytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (auto b : bytes) {
    // The high half goes first, so byte 0x3f adds "3f".
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

std::string site_of_url(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || !parsed->host) return {};
  std::string_view host = *parsed->host;
  while (host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A negative count cast to unsigned would wrap to a huge time.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace vb::browser
