// What the internal pages and the service hand to the browser: op
// arguments of any shape against the bookmark tree, the settings and the
// site settings; the service's new-tab answers; page source bytes. Never a
// crash; the fixed folders stay, values stay in their lists, and the
// source text is valid UTF-8 that valid text passes through unchanged.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "browser/bookmark_tree.h"
#include "browser/page_ops_rules.h"
#include "platform/json_strict.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vb::browser;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = lossy_utf8(bytes);
  // Valid text passes unchanged (NUL included, which GLib's check refuses).
  if (lossy_utf8(text) != text) __builtin_trap();
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) && text != bytes) __builtin_trap();

  auto parsed = nlohmann::json::parse(bytes, nullptr, false);
  if (parsed.is_discarded()) return 0;
  const nlohmann::json& args = parsed;
  (void)newtab_answer(false, Settings{}, args, args, "https://velbora.com");
  if (history_limit(args) > kMaxHistoryLimit) __builtin_trap();

  BookmarkTree tree = {Bookmark{"bar", "Bar", std::nullopt, std::vector<Bookmark>{
                                    Bookmark{"a", "A", "https://a.test/", std::nullopt},
                                    Bookmark{"f", "F", std::nullopt, std::vector<Bookmark>{}}}},
                       Bookmark{"other", "Other", std::nullopt, std::vector<Bookmark>{}}};
  (void)bookmark_add(tree, args);
  (void)bookmark_edit(tree, args);
  (void)bookmark_move(tree, args);
  (void)bookmark_remove(tree, args);
  if (!folder_children(tree, "bar") || !folder_children(tree, "other")) __builtin_trap();

  Settings s;
  (void)apply_settings_changes(s, args, 1);
  if (s.language != "en" && s.language != "ne" && s.language != "hi") __builtin_trap();
  SiteMap sites;
  if (auto key = apply_site_changes(sites, args); key && (key->empty() || key->size() > kMaxSiteKey))
    __builtin_trap();
  for (const auto& [key, site] : sites)
    for (const auto& [perm, answer] : site.perms)
      if (answer != "allow" && answer != "deny") __builtin_trap();
  return 0;
}
