#include "browser/omnibox_suggest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "browser/bookmark_tree.h"
#include "browser/browser_state.h"
#include "browser/input_resolution.h"
#include "common/encoding.h"

namespace vb::browser {
namespace {

using nlohmann::json;

struct SuggestCandidate {
  double score;
  const char* kind;
  std::string title;
  std::string url;
};

bool suggest_is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char suggest_fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool suggest_has_high_byte(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ULL) return true;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return true;
  return false;
}

// Positions of `first` in the text, each checked against the rest of q.
bool suggest_match_from(std::string_view text, char first, std::string_view q) {
  const char* data = text.data();
  const std::size_t last = text.size() - q.size();  // q fits
  for (std::size_t i = 0; i <= last;) {
    const void* hit = std::memchr(data + i, first, last + 1 - i);
    if (!hit) return false;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    std::size_t k = 1;
    while (k < q.size() && suggest_fold(data[i + k]) == q[k]) ++k;
    if (k == q.size()) return true;
    ++i;
  }
  return false;
}

// Whether the lower-cased text contains q (already lower case). ASCII text,
// which almost every address and most titles are, is searched in place;
// other text is lower-cased in full (some non-ASCII letters lower-case to
// ASCII ones).
bool suggest_contains(std::string_view text, std::string_view q) {
  if (q.empty()) return true;
  if (suggest_has_high_byte(text)) return lower_text(text).find(q) != std::string::npos;
  if (q.size() > text.size()) return false;
  const char first = q.front();
  if (suggest_match_from(text, first, q)) return true;
  if (first >= 'a' && first <= 'z') return suggest_match_from(text, static_cast<char>(first - 'a' + 'A'), q);
  return false;
}

std::vector<char32_t> suggest_chars(std::string_view s, std::size_t limit) {
  std::vector<char32_t> out;
  const std::string valid = utf8_lossy(s);
  for (std::size_t i = 0; i < valid.size() && out.size() < limit;) {
    const auto c = static_cast<unsigned char>(valid[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n && i + k < valid.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::size_t suggest_char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

template <class Seq>
bool near_miss_of(const Seq& a, const Seq& b) {
  if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin())) return true;
  std::size_t j = 0;
  while (j < a.size() && j < b.size() && a[j] == b[j]) ++j;
  auto tail_eq = [&](std::size_t i, std::size_t k) {
    i = std::min(i, a.size());
    k = std::min(k, b.size());
    return a.size() - i == b.size() - k && std::equal(a.begin() + i, a.end(), b.begin() + k);
  };
  if (a.size() == b.size()) {
    if (tail_eq(j + 1, j + 1)) return true;
    return j + 1 < a.size() && a[j] == b[j + 1] && a[j + 1] == b[j] && tail_eq(j + 2, j + 2);
  }
  if (b.size() == a.size() + 1) return tail_eq(j, j + 1);
  if (a.size() == b.size() + 1) return tail_eq(j + 1, j);
  return false;
}

std::string suggest_strip_slashes(std::string s) {
  while (s.ends_with('/')) s.pop_back();
  return s;
}

// Between two holds of a lock, lets a thread that waits for it take it first
// (for a moment at most: a waiter that is slow to wake is not waited for).
template <class T>
void let_waiters_in(Guarded<T>& g) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
  while (g.contended() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

void suggest_take_inline(std::optional<std::string>& inline_site, std::string_view host) {
  if (!inline_site || host.size() < inline_site->size()) inline_site = std::string(host);
}

}  // namespace

std::string suggest_query(std::string_view text) {
  std::string q = lower_text(trim_space(text));
  std::string_view v = q;
  while (v.starts_with("https://")) v.remove_prefix(8);
  while (v.starts_with("http://")) v.remove_prefix(7);
  while (v.starts_with("www.")) v.remove_prefix(4);
  return std::string(v);
}

bool near_miss(std::string_view q1, std::string_view label) {
  if (suggest_is_ascii(q1) && suggest_is_ascii(label)) return near_miss_of(q1, label.substr(0, q1.size() + 1));
  return near_miss_of(suggest_chars(q1, std::string_view::npos), suggest_chars(label, suggest_char_count(q1) + 1));
}

json service_items(const json& answer, std::string_view service_origin) {
  json out = json::array();
  if (!answer.is_object()) return out;
  auto items = answer.find("items");
  if (items == answer.end() || !items->is_array()) return out;
  for (std::size_t i = 0; i < items->size() && i < kMaxServiceItems; ++i) {
    const json& e = (*items)[i];
    if (!e.is_object()) continue;
    auto text_of = [&](const char* key) {
      auto it = e.find(key);
      return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string title = text_of("title");
    std::string address = text_of("url");
    if (address.starts_with('/')) address = std::string(service_origin) + address;
    if (title.empty() || address.size() < 8 || !address.starts_with("https://")) continue;
    auto sub = e.find("sub");
    out.push_back(json{{"kind", "velbora"},
                       {"sub", sub == e.end() ? json(nullptr) : *sub},
                       {"title", title},
                       {"url", address}});
  }
  return out;
}

std::string suggest_request_address(std::string_view text, std::string_view service_origin) {
  return std::string(service_origin) + "/v1/search/suggest?q=" + percent_encode(text);
}

json omnibox_suggest(Browser& b, std::string_view text, bool is_private, const SuggestSources& sources) {
  const std::string q = suggest_query(text);
  if (q.empty()) return json{{"inline", nullptr}, {"items", json::array()}};
  const double now = static_cast<double>(b.clock_ms());
  std::vector<SuggestCandidate> candidates;
  std::optional<std::string> inline_site;

  // Bookmarks are read first (the order of the two reads is not seen): how
  // many of them match bounds how many history entries can still be shown.
  std::vector<SuggestCandidate> marked;
  const auto marks = with_lock(b.bookmarks, [](BookmarkTree& t) { return flatten_bookmarks(t); });
  for (const auto& [title, address] : marks) {
    double score;
    if (host_without_www(address).starts_with(q))
      score = 70;
    else if (suggest_contains(title, q) || suggest_contains(address, q))
      score = 45;
    else
      continue;
    marked.push_back({score, "bookmark", title, address});
  }

  // The history is scanned in slices, each under the lock for a moment, so a
  // visit recorded on the main thread never waits for a whole keystroke. The
  // best entries are kept as copies while the scan goes, one per address, so
  // nothing read in an earlier slice depends on the list staying as it was.
  // A visit recorded meanwhile may be seen twice or an entry it moved be
  // missed, for this keystroke only; an erasure (the generation moves) starts
  // the scan again, so an erased entry is never offered, and the third try
  // holds the lock throughout.
  std::size_t history_matches = 0;
  if (!is_private) {
    struct Best {
      double score;
      std::size_t seq;  // scan order: the earlier of equal scores wins
      std::string key;  // the address without its trailing slashes
      std::string title, url;
    };
    // Each matching bookmark can hide at most one history entry.
    const std::size_t wanted = kMaxLocalItems + marked.size();
    std::vector<Best> best;
    std::string scratch;
    const auto beats = [](double score, std::size_t seq, const Best& x) {
      return score > x.score || (score == x.score && seq < x.seq);
    };
    const auto worst = [&] {
      return std::min_element(best.begin(), best.end(),
                              [&](const Best& x, const Best& y) { return beats(y.score, y.seq, x); });
    };
    // Keeps the entry when it is among the `wanted` best addresses so far.
    const auto offer = [&](double score, std::size_t seq, const Visit& v) {
      if (best.size() >= wanted && (best.empty() || !beats(score, seq, *worst()))) return;
      std::string_view key = v.url;
      while (key.ends_with('/')) key.remove_suffix(1);
      for (Best& x : best) {
        if (x.key != key) continue;
        if (beats(score, seq, x)) x = Best{score, seq, std::string(key), v.title, v.url};
        return;
      }
      Best entry{score, seq, std::string(key), v.title, v.url};
      if (best.size() < wanted)
        best.push_back(std::move(entry));
      else
        *worst() = std::move(entry);
    };
    for (int attempt = 0;; ++attempt) {
      const bool whole = attempt >= 2;
      best.clear();
      inline_site.reset();
      history_matches = 0;
      std::uint64_t generation = 0;
      bool moved = false, ended = false;
      for (std::size_t i = 0; !moved && !ended;) {
        if (i > 0) let_waiters_in(b.history);
        with_lock(b.history, [&](History& h) {
          if (i == 0)
            generation = h.generation;
          else if (h.generation != generation)
            return void(moved = true);
          const std::size_t stop = whole ? h.visits.size() : std::min(h.visits.size(), i + kHistoryScanSlice);
          for (; i < stop; ++i) {
            const Visit& v = h.visits[i];
            const std::string_view host = host_without_www(v.url, scratch);
            const bool prefix = host.starts_with(q);
            if (!prefix && !suggest_contains(v.url, q) && !suggest_contains(v.title, q)) continue;
            const double age_days = std::max(0.0, now - static_cast<double>(v.last)) / 86'400'000.0;
            double score = 10.0 * std::log(1.0 + v.visits) / (age_days / 7.0 + 1.0) + 20.0;
            if (prefix) {
              score += 40.0;
              suggest_take_inline(inline_site, host);
            }
            offer(score, history_matches++, v);
          }
          ended = i >= h.visits.size();
        });
      }
      if (!moved) break;
    }
    std::sort(best.begin(), best.end(), [&](const Best& x, const Best& y) { return beats(x.score, x.seq, y); });
    for (Best& x : best) candidates.push_back({x.score, "history", std::move(x.title), std::move(x.url)});
  }
  for (auto& c : marked) candidates.push_back(std::move(c));

  // The scan of the site list counts every history match, shown or not.
  const std::size_t history_kept = candidates.size() - marked.size();
  if (auto list = sources.site_list ? sources.site_list() : nullptr) {
    const double n = static_cast<double>(std::max<std::size_t>(list->size(), 1));
    const std::string q1 = q.substr(0, q.find('.'));
    for (std::size_t i = 0; i < list->size(); ++i) {
      const SiteListEntry& e = (*list)[i];
      double match;
      if (e.domain.starts_with(q)) {
        match = 60;
        if (i < kInlineSiteRank && !inline_site) inline_site = e.domain;
      } else if (q.size() < 3) {
        continue;
      } else if (e.label.find(q1) != std::string::npos) {
        match = 45;
      } else if (e.title_lower.find(q) != std::string::npos) {
        match = 35;
      } else if (q1.size() >= 4 && e.label.size() >= q1.size() && near_miss(q1, e.label)) {
        match = 25;
      } else {
        continue;
      }
      candidates.push_back({30.0 * (1.0 - static_cast<double>(i) / n) + match, "site", e.title, e.url});
      if (candidates.size() + history_matches - history_kept >= kSiteScanStop) break;
    }
  }

  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SuggestCandidate& x, const SuggestCandidate& y) { return x.score > y.score; });
  json items = json::array();
  std::set<std::string> seen;
  for (const SuggestCandidate& c : candidates) {
    if (items.size() >= kMaxLocalItems) break;
    std::string key =
        std::string_view(c.kind) == "site" ? host_without_www(c.url) : suggest_strip_slashes(c.url);
    if (!seen.insert(std::move(key)).second) continue;
    items.push_back(json{{"kind", c.kind}, {"title", c.title}, {"url", c.url}});
  }

  const std::string trimmed(trim_space(text));
  if (!is_private && sources.fetch && suggest_char_count(q) >= 2 && !expand_local_path(text) &&
      !typed_scheme(trimmed) && current_settings(b).suggest) {
    if (auto answer = sources.fetch(suggest_request_address(text, b.env.service_origin)))
      for (auto& item : service_items(*answer, b.env.service_origin)) items.push_back(std::move(item));
  }
  return json{{"inline", inline_site ? json(*inline_site) : json(nullptr)}, {"items", std::move(items)}};
}

}  // namespace vb::browser
