/*
 * Computes what the open-windows list shows: sort numbers from labels, cleaned titles, the order
 * of entries, and the JSON, signature and menu texts made from them. The functions work on their
 * arguments alone and share no mutable state. The formatting functions take entries as they stand,
 * so titles must already have gone through list_title and the entries through sort_entries.
 */
#include "winlist/window_list.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

namespace vb::winlist {
namespace {

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Strips every trailing copy of `suffix`.
void strip_suffix_all(std::string& s, std::string_view suffix) {
  while (std::string_view(s).ends_with(suffix)) s.resize(s.size() - suffix.size());
}

// White space at both ends: ASCII and the Unicode spaces a title may carry.
std::string_view trim_unicode(std::string_view s) {
  static constexpr std::string_view kWide[] = {
      "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
      "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\u0085"};
  // Each pass removes one space, ASCII or wide, until neither kind is left, so mixed runs go too.
  // Wide spaces are compared as whole UTF-8 sequences: testing single bytes would damage a letter
  // such as U+00E0 (C3 A0), which shares its last byte with the no-break space (C2 A0).
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (is_space(static_cast<unsigned char>(s.front()))) {
      s.remove_prefix(1);
      changed = true;
      continue;
    }
    for (auto w : kWide)
      if (s.starts_with(w)) {
        s.remove_prefix(w.size());
        changed = true;
        break;
      }
  }
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (is_space(static_cast<unsigned char>(s.back()))) {
      s.remove_suffix(1);
      changed = true;
      continue;
    }
    for (auto w : kWide)
      if (s.ends_with(w)) {
        s.remove_suffix(w.size());
        changed = true;
        break;
      }
  }
  return s;
}

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xE2 >> 4 is 0xE, so three bytes. A stray continuation byte
    // counts as one character, and the min below keeps a sequence cut off at the end within the
    // text.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    i = std::min(s.size(), i + len);
    ++count;
  }
  return std::string(s.substr(0, i));
}

}  // namespace

std::string_view kind_name(WindowKind kind) {
  switch (kind) {
    case WindowKind::Doc: return "doc";
    case WindowKind::Browser: return "browser";
    case WindowKind::Private: return "private";
  }
  return "doc";
}

std::uint64_t sort_number(std::string_view label) {
  auto dash = label.rfind('-');
  std::string_view tail = dash == std::string_view::npos ? label : label.substr(dash + 1);
  if (tail.starts_with('+')) tail.remove_prefix(1);
  if (tail.empty()) return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), n);
  // The whole tail must be digits: "doc-12" gives 12, "doc-12a" gives 0. A number beyond 64 bits
  // sets ec and gives 0 as well.
  if (ec != std::errc() || end != tail.data() + tail.size()) return 0;
  return n;
}

std::string list_title(WindowKind kind, std::string_view raw_title) {
  if (kind == WindowKind::Private) return "Private window";
  std::string t(raw_title);
  // Suffixes go before trimming, since each begins with a space and trimming can expose only
  // blanks. A title that is nothing but a suffix ends up empty and gets the default of its kind.
  strip_suffix_all(t, " \u2014 Velbora Browser");
  strip_suffix_all(t, " \u2014 Velbora Docs");
  strip_suffix_all(t, " \u2014 Velbora");
  std::string trimmed(trim_unicode(t));
  if (trimmed.empty()) trimmed = kind == WindowKind::Doc ? "Document" : "Velbora Browser";
  return first_chars(trimmed, kMaxTitleChars);
}

void sort_entries(std::vector<WindowEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const WindowEntry& a, const WindowEntry& b) {
    // Browser and private windows form one group: browser-1, a private browser-2 and browser-3
    // stay in that order, all after doc-9. Equal numbers, as in doc-1 and doctabs-1, keep the
    // order they were collected in.
    const bool a_doc = a.kind == WindowKind::Doc, b_doc = b.kind == WindowKind::Doc;
    if (a_doc != b_doc) return a_doc;
    return a.sort_number < b.sort_number;
  });
}

std::string window_list_json(const std::vector<WindowEntry>& entries) {
  // Members in the published order.
  nlohmann::ordered_json windows = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    nlohmann::ordered_json w;
    w["id"] = e.label;
    w["kind"] = std::string(kind_name(e.kind));
    w["title"] = e.title;
    w["minimized"] = e.minimized;
    w["focused"] = e.focused;
    windows.push_back(std::move(w));
  }
  nlohmann::ordered_json list;
  list["count"] = entries.size();
  list["windows"] = std::move(windows);
  // With the replace handler, invalid UTF-8 in a title becomes U+FFFD; the default handler would
  // throw.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Covers the same five fields per window as the JSON, in list order. A field added there must be
// added here too, or a change in it alone would not be published.
std::string window_list_signature(const std::vector<WindowEntry>& entries) {
  std::string sig;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i) sig += '\n';
    sig += e.label + "|" + std::string(kind_name(e.kind)) + "|" + e.title + "|" +
           (e.minimized ? "true" : "false") + "|" + (e.focused ? "true" : "false");
  }
  return sig;
}

std::string menu_item_text(const WindowEntry& entry) {
  std::string text;
  switch (entry.kind) {
    // No prefix here, because list_title already gives private windows a fixed text.
    case WindowKind::Private: text = entry.title; break;
    case WindowKind::Doc: text = "Document: " + entry.title; break;
    case WindowKind::Browser: text = "Browser: " + entry.title; break;
  }
  if (entry.minimized) text += " (minimised)";
  return text;
}

std::string submenu_text(std::size_t count) {
  return count == 0 ? std::string("Open windows") : "Open windows (" + std::to_string(count) + ")";
}

std::string main_page_script(const std::vector<WindowEntry>& entries) {
  // The && guard makes the script do nothing on a page that has not defined the object yet.
  return "window.__VELBORA_WINDOWS__&&window.__VELBORA_WINDOWS__.set(" + window_list_json(entries) + ");";
}

}  // namespace vb::winlist
