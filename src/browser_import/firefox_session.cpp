/*
 * Turns the raw bytes of a session file into a flat list of tab URLs. The magic is checked first,
 * then decode_block unpacks the rest into JSON text, which is parsed without exceptions and walked
 * from windows to tabs to the entry each tab shows. Damage to the file as a whole gives an empty
 * list, while a window or tab of the wrong shape is skipped and its neighbours are kept.
 */
#include "browser_import/firefox_session.h"

#include <lz4.h>

#include <climits>
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "browser_import/import_files.h"

namespace vb::browser_import {
namespace {

using nlohmann::json;

// The length is given because the literal holds a NUL, at which a view made from the pointer alone
// would stop.
constexpr std::string_view kMagic{"mozLz40\0", 8};
constexpr std::size_t kHeaderSize = 12;
// LZ4 cannot expand a block by more than this: a header that claims more is
// lying, and its claim must not size an allocation.
constexpr std::uint64_t kMaxExpansion = 255;

// Needs at least kHeaderSize bytes, which the caller checks. Bytes 8 to 11 hold the unpacked size,
// lowest byte first: 00 10 00 00 declares 4096. Every failure returns an empty string.
std::string decode_block(std::string_view bytes) {
  const auto* h = reinterpret_cast<const unsigned char*>(bytes.data()) + 8;
  std::uint64_t declared = std::uint64_t(h[0]) | std::uint64_t(h[1]) << 8 |
                           std::uint64_t(h[2]) << 16 | std::uint64_t(h[3]) << 24;
  std::string_view block = bytes.substr(kHeaderSize);
  if (declared > kMaxExpansion * block.size()) return {};
  // LZ4 takes both sizes as int, so larger values must not reach the casts below.
  if (declared > INT_MAX || block.size() > INT_MAX) return {};
  std::string out(static_cast<std::size_t>(declared), '\0');
  int produced = LZ4_decompress_safe(block.data(), out.data(), static_cast<int>(block.size()),
                                     static_cast<int>(declared));
  if (produced < 0) return {};
  out.resize(static_cast<std::size_t>(produced));
  return out;
}

}  // namespace

std::vector<std::string> read_firefox_session(std::string_view bytes) {
  std::vector<std::string> out;
  if (bytes.size() < kHeaderSize || bytes.substr(0, 8) != kMagic) return out;
  // A failed unpack needs no test of its own: empty text does not parse, so the discarded check
  // catches it.
  std::string text = decode_block(bytes);
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return out;
  auto windows = doc.find("windows");
  if (windows == doc.end() || !windows->is_array()) return out;
  for (const auto& window : *windows) {
    if (!window.is_object()) continue;
    auto tabs = window.find("tabs");
    if (tabs == window.end() || !tabs->is_array()) continue;
    for (const auto& tab : *tabs) {
      if (!tab.is_object()) continue;
      auto entries = tab.find("entries");
      if (entries == tab.end() || !entries->is_array() || entries->empty()) continue;
      // "index" counts from 1; anything else means the first entry.
      std::size_t n = 0;
      auto index = tab.find("index");
      if (index != tab.end()) {
        // The library calls unsigned numbers integers too, so the unsigned case has to be tested
        // first.
        if (index->is_number_unsigned()) {
          auto v = index->get<std::uint64_t>();
          if (v > 0) n = static_cast<std::size_t>(v - 1);
        } else if (index->is_number_integer()) {
          auto v = index->get<std::int64_t>();
          if (v > 0) n = static_cast<std::size_t>(v - 1);
        }
      }
      // An index past the end means the last entry: with 3 entries, index 7 gives n = 6, cut to 2.
      // The list is not empty here, so the subtraction cannot wrap.
      if (n >= entries->size()) n = entries->size() - 1;
      const json& entry = (*entries)[n];
      if (!entry.is_object()) continue;
      auto url = entry.find("url");
      if (url == entry.end() || !url->is_string()) continue;
      const auto& u = url->get_ref<const std::string&>();
      if (u.size() >= 4 && starts_with_http(u)) out.push_back(u);
    }
  }
  return out;
}

}  // namespace vb::browser_import
