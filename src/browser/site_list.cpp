/*
 * Turns tab-separated text into suggestion entries and keeps one parsed list for the whole
 * process. The first call to the cache finds, reads and parses the file under a lock. Later calls
 * share that same immutable list, so readers need no lock once they hold the pointer.
 */
#include "browser/site_list.h"

#include <glib.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "common/encoding.h"

namespace vb::browser {

std::string lower_text(std::string_view s) {
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // GLib's case mapping needs valid UTF-8, so the text is made valid first.
  const std::string valid = utf8_lossy(s);
  gchar* down = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out(down ? down : "");
  g_free(down);
  return out;
}

SiteList parse_site_list(std::string_view text) {
  SiteList out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    const std::size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    // Without a third tab, t3 is npos and the address runs to the end of the line.
    const std::size_t t3 = line.find('\t', t2 + 1);
    SiteListEntry e;
    e.domain = std::string(line.substr(0, t1));
    // "a.b.c" gives "a"; without a dot the whole domain is the label.
    e.label = e.domain.substr(0, e.domain.find('.'));
    e.title = std::string(line.substr(t1 + 1, t2 - t1 - 1));
    e.url =
        std::string(line.substr(t2 + 1, t3 == std::string_view::npos ? std::string_view::npos : t3 - t2 - 1));
    e.title_lower = lower_text(e.title);
    out.push_back(std::move(e));
  }
  return out;
}

std::shared_ptr<const SiteList> cached_site_list(const std::function<std::optional<std::string>()>& locate) {
  // Detached suggestion requests may outlive main(): the slot is never destroyed.
  static auto* mutex = new std::mutex;
  static auto* slot = new std::shared_ptr<const SiteList>;
  // Held through the read, so callers racing on first use wait for one parse; `locate` must not
  // call back into this function, or it deadlocks.
  std::lock_guard lock(*mutex);
  if (*slot) return *slot;
  SiteList list;
  if (auto path = locate ? locate() : std::nullopt)
    if (std::ifstream in(*path, std::ios::binary); in) {
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A read error part way leaves the list empty, not cut short.
      if (!in.bad()) list = parse_site_list(bytes);
    }
  *slot = std::make_shared<const SiteList>(std::move(list));
  return *slot;
}

}  // namespace vb::browser
