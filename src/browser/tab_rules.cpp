/*
 * Holds window and tab decisions as plain functions over values, so they run without any view.
 * Labels carry the window number, which lets a tab's window be found from its label alone. The
 * list operations look a tab up by id, change the caller's vector in place and report a missing
 * tab through their result. Op arguments are read leniently: an unusable one becomes a default or
 * an empty optional, not an error.
 */
#include "browser/tab_rules.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/asset_origin.h"

namespace vb::browser {
namespace {

constexpr std::string_view kWindowPrefix = "browser-";
constexpr std::string_view kTabPrefix = "btab-";
// "source" is recognised in an address but has no short name in `internal_page_url`.
constexpr std::array<std::string_view, 6> kInternalPages = {"newtab",    "history",  "bookmarks",
                                                             "downloads", "settings", "source"};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string window_label(std::uint32_t n) { return std::string(kWindowPrefix) + std::to_string(n); }

// The window number comes first because `window_label_of_tab` reads up to the next dash.
std::string tab_label(std::uint32_t window_n, std::uint32_t m) {
  return std::string(kTabPrefix) + std::to_string(window_n) + "-" + std::to_string(m);
}

std::optional<std::string> window_label_of_tab(std::string_view tab) {
  if (!tab.starts_with(kTabPrefix)) return std::nullopt;
  std::string_view rest = tab.substr(kTabPrefix.size());
  return std::string(kWindowPrefix) + std::string(rest.substr(0, rest.find('-')));
}

// "browser-12" becomes "bchrome-12"; a label without the prefix is kept whole after "bchrome-".
std::string chrome_label(std::string_view window) {
  while (window.starts_with(kWindowPrefix)) window.remove_prefix(kWindowPrefix.size());
  return "bchrome-" + std::string(window);
}

// Scheme and host must match as a pair: the asset scheme goes with one host, http and https with
// the other. A user name, password or port makes the address foreign even on the right host.
bool is_app_url(const url::Url& u) {
  if (!u.host || !u.username.empty() || !u.password.empty() || u.port) return false;
  if (u.scheme == kAssetScheme) return *u.host == kAssetHost;
  if (u.scheme == "http" || u.scheme == "https") return *u.host == kAssetAltHost;
  return false;
}

bool is_app_url(std::string_view address) {
  auto u = url::parse(address);
  return u && is_app_url(*u);
}

std::optional<std::string> internal_page_name(const url::Url& u) {
  if (!is_app_url(u)) return std::nullopt;
  const std::string path = u.pathname();
  for (auto name : kInternalPages)
    if (path == "/browser/" + std::string(name) + ".html") return std::string(name);
  return std::nullopt;
}

std::optional<std::string> internal_page_name(std::string_view address) {
  auto u = url::parse(address);
  if (!u) return std::nullopt;
  return internal_page_name(*u);
}

std::string own_page_address(std::string_view page) {
  return std::string(kAssetOrigin) + "/browser/" + std::string(page) + ".html";
}

// Only the part before the first "?", "#" or "/" counts, in any ASCII case: "Settings/x" opens the
// settings page. An unknown name gives nothing.
std::optional<std::string> internal_page_url(std::string_view text) {
  const std::string name = lower(text.substr(0, text.find_first_of("?#/")));
  if (name == "licences" || name == "licenses") return std::string(VB_SERVICE_ORIGIN) + "/legal/docs-licences";
  if (name == "shields" || name == "about") return own_page_address("settings");
  for (auto page : {"newtab", "history", "bookmarks", "downloads", "settings"})
    if (name == page) return own_page_address(page);
  return std::nullopt;
}

// Rounding to tenths keeps repeated steps from drifting: 1.1 + 0.1 is slightly over 1.2 in binary
// and comes back as 1.2. The clamp is last, so a step up from 3.0 stays at 3.0.
double next_zoom(double zoom, double delta) {
  if (delta == 0) return 1.0;
  // std::round goes half away from zero.
  const double z = std::round((zoom + delta) * 10.0) / 10.0;
  return std::clamp(z, 0.3, 3.0);
}

// A missing or non-numeric "h" gives 84; 500 is cut to 260.
double chrome_height_from(const nlohmann::json& args) {
  const double h = arg_number(args, "h").value_or(kDefaultChromeHeight);
  return std::clamp(h, 40.0, 260.0);
}

// The tab keeps its minimum height even in a short window: h = 100 under a chrome of 84 leaves 16,
// so the box gets 50 and reaches past the window's bottom.
ViewBox tab_box(int w, int h, double chrome_height) {
  const int top = static_cast<int>(chrome_height);
  return {0, top, w, std::max(h - top, kMinTabHeight)};
}

// An open overlay is drawn by the chrome, which then needs the whole window's height.
ViewBox chrome_box(int w, int h, double chrome_height, bool overlay_open) {
  return {0, 0, w, overlay_open ? h : static_cast<int>(chrome_height)};
}

bool pin_tab(std::vector<Tab>& tabs, std::string_view id) {
  auto it = std::find_if(tabs.begin(), tabs.end(), [&](const Tab& t) { return t.id == id; });
  if (it == tabs.end()) return false;
  Tab tab = std::move(*it);
  tabs.erase(it);
  tab.pinned = !tab.pinned;
  // Counted with the tab already taken out, so this is the index just after the other pinned tabs.
  // Pinning D in A, B (pinned), C, D gives A, B, D, C; unpinning A gives B, A, C, D. It relies on
  // pinned tabs standing first.
  const auto pinned = std::count_if(tabs.begin(), tabs.end(), [](const Tab& t) { return t.pinned; });
  tabs.insert(tabs.begin() + pinned, std::move(tab));
  return true;
}

// `to` is an index into the list without the moved tab: in A, B, C, moving A to 1 gives B, A, C,
// and 9 puts it last.
bool move_tab(std::vector<Tab>& tabs, std::string_view id, std::size_t to) {
  auto it = std::find_if(tabs.begin(), tabs.end(), [&](const Tab& t) { return t.id == id; });
  if (it == tabs.end()) return false;
  Tab tab = std::move(*it);
  tabs.erase(it);
  tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(std::min(to, tabs.size())), std::move(tab));
  return true;
}

std::optional<std::size_t> index_to_activate(std::int64_t i, std::size_t count) {
  if (count == 0) return std::nullopt;
  // Negatives must be handled before the unsigned cast below, which would make them huge.
  if (i < 0) return count - 1;
  if (static_cast<std::uint64_t>(i) < count) return static_cast<std::size_t>(i);
  return std::nullopt;
}

// `tab` is read again after the erase, so it must not be a view of the removed tab's own id.
std::optional<TabRemoval> take_tab(BrowserWindow& w, std::string_view window, std::string_view tab) {
  auto it = std::find_if(w.tabs.begin(), w.tabs.end(), [&](const Tab& t) { return t.id == tab; });
  if (it == w.tabs.end()) return std::nullopt;
  const auto i = static_cast<std::size_t>(it - w.tabs.begin());
  TabRemoval out;
  if (!w.is_private && !it->url.empty()) out.closed = ClosedTab{std::string(window), it->url, i};
  w.tabs.erase(it);
  if (w.active == tab) {
    // After the erase, index i is the right-hand neighbour, which is preferred; closing the last
    // in the row falls back to the left. In A, B, C, closing active B picks C and closing active C
    // picks B. Closing the only tab leaves none active.
    if (i < w.tabs.size()) out.active = w.tabs[i].id;
    else if (i > 0) out.active = w.tabs[i - 1].id;
    w.active = out.active;
    out.active_changed = true;
  } else {
    out.active = w.active;
  }
  return out;
}

std::optional<ClosedTab> take_closed_tab(std::vector<ClosedTab>& closed, std::string_view window) {
  if (closed.empty()) return std::nullopt;
  auto it = std::find_if(closed.rbegin(), closed.rend(), [&](const ClosedTab& c) { return c.window == window; });
  // A reverse iterator's base() is one past its element, hence the prev. New entries are expected
  // at the back, so the fallback is the final one.
  auto pos = it != closed.rend() ? std::prev(it.base()) : std::prev(closed.end());
  ClosedTab out = std::move(*pos);
  closed.erase(pos);
  return out;
}

std::size_t insert_position(std::optional<std::size_t> position, std::size_t count) {
  return position && *position <= count ? *position : count;
}

std::string window_title(bool is_private, const Tab* active,
                         const std::function<std::string(std::string_view)>& translate) {
  constexpr std::string_view kBrowser = "Velbora Browser";
  // Returned before the tab is looked at, so a private window's title never shows a page's name or
  // address.
  if (is_private) return "Velbora Browser — Private";
  std::string label;
  if (active) {
    if (auto page = internal_page_name(active->url)) {
      std::string_view english = kBrowser;
      if (*page == "newtab") english = "New Tab";
      else if (*page == "history") english = "History";
      else if (*page == "bookmarks") english = "Bookmarks";
      else if (*page == "downloads") english = "Downloads";
      else if (*page == "settings") english = "Settings…";
      label = translate ? translate(english) : std::string(english);
      // Stripped after translation, since the translated text may end in the mark too: "Settings…"
      // shows as "Settings". The mark is several bytes in UTF-8, so its whole size is removed.
      constexpr std::string_view kEllipsis = "…";
      while (label.ends_with(kEllipsis)) label.resize(label.size() - kEllipsis.size());
    } else {
      label = active->title.empty() ? active->url : active->title;
    }
  }
  return label.empty() ? std::string(kBrowser) : label + " — " + std::string(kBrowser);
}

std::string arg_text(const nlohmann::json& args, const char* key) {
  return arg_optional_text(args, key).value_or("");
}

std::optional<std::string> arg_optional_text(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool arg_bool(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::optional<double> arg_number(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::size_t arg_to(const nlohmann::json& args) {
  if (!args.is_object()) return 0;
  auto it = args.find("to");
  if (it == args.end()) return 0;
  // The library stores non-negative integers it parses as unsigned; the signed test below serves
  // values built from signed integers.
  if (it->is_number_unsigned()) return it->get<std::size_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() > 0) return static_cast<std::size_t>(it->get<std::int64_t>());
  return 0;  // negative, fractional or not a number
}

std::int64_t arg_index(const nlohmann::json& args) {
  if (!args.is_object()) return 0;
  auto it = args.find("i");
  if (it == args.end()) return 0;
  // Tested first because is_number_integer also accepts unsigned values, and one above INT64_MAX
  // would turn negative, which `index_to_activate` takes as the last tab. Capped, it picks no tab.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

// The script clears the selection for an empty query; otherwise it counts matches in the page's
// text regardless of case, moves to the next or previous one and posts the count as {find:n}. If
// counting throws, n stays 0 and the search still runs.
std::string find_script(std::string_view q, bool back) {
  static constexpr std::string_view kBody =
      R"JS((function(q,b){if(!q){window.getSelection().removeAllRanges();return;}var n=0;try{var r=new RegExp(q.replace(/[.*+?^${}()|[\]\\]/g,'\\$&'),'gi');n=(document.body.innerText.match(r)||[]).length;}catch(e){}window.find(q,false,b,true,false,false,false);try{window.webkit.messageHandlers.vbshields.postMessage(JSON.stringify({find:n}));}catch(e){}})()JS";
  // JSON quoting escapes quotes and backslashes, so the query stays one string argument. Invalid
  // UTF-8 is replaced, where the default handler would throw.
  const std::string literal = nlohmann::json(std::string(q)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return std::string(kBody) + literal + "," + (back ? "true" : "false") + ")";
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xC3 starts two bytes, so n = 1 on "é!" returns both bytes
    // of "é". A stray continuation byte counts as one character, and the min below stops a
    // sequence cut off at the end from running past the text.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i = std::min(text.size(), i + len);
    ++count;
  }
  return std::string(text.substr(0, i));
}

}  // namespace vb::browser
