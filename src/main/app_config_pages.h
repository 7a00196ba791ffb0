#pragma once
// The program's own pages, built into the executable. The build compresses
// every file of the page folder, hashes its scripts and writes the set as
// constant data with a collision-free hash index, so starting the program
// reads no file and builds no table; a page is decompressed only when served.
//
// This header is shared with the build tool that writes the set, so the
// index hash below is one definition for both sides.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/assets.h"

namespace vb::app_config {

struct PageFile {
  std::string_view path;                          // "/browser/chrome.html"
  std::span<const unsigned char> compressed;      // Brotli stream
  std::size_t size = 0;                           // bytes once decompressed
  std::span<const std::string_view> inline_hashes;  // "'sha256-…'" per inline script
};

struct PageSet {
  std::span<const PageFile> files;                // ordered by path
  std::span<const std::string_view> script_hashes;  // of every ".js" file, by path
  // Index: slot = page_path_hash(seed, path) & (slots.size() - 1); a slot
  // holds the file's position + 1, or 0 when empty. slots.size() is a power
  // of two (or 0 for an empty set).
  std::span<const std::uint16_t> slots;
  std::uint32_t seed = 0;
};

// FNV-1a over the path, started from the seed, then mixed so that the low
// bits used as the slot depend on every bit of every character (FNV-1a's
// low bits alone depend only on the characters' low bits).
constexpr std::uint32_t page_path_hash(std::uint32_t seed, std::string_view path) {
  std::uint32_t h = 2166136261u ^ seed;
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// The file stored under exactly this path, or null.
const PageFile* find_page(const PageSet& set, std::string_view path);

// The file's bytes, or nothing if the stored stream does not decode to the
// recorded size (a broken build).
std::optional<std::string> decompress_page(const PageFile& file);

// "text/html; charset=utf-8" and the like, from the path's extension.
std::string content_type_for(std::string_view path);

// The policy with the set's script-file hashes and the page's own inline
// hashes appended to its script-src directive.
std::string page_policy(std::string_view policy, const PageSet& set, const PageFile& page);

// Answers page requests from the set: the exact path, else path + ".html",
// else path + "/index.html", else "/index.html". HTML answers carry the
// policy (with the page's script hashes) as "Content-Security-Policy".
vb::platform::AssetResolver make_asset_resolver(const PageSet& set, std::string policy);

// The pages of the shipped program.
const PageSet& dist_page_set();

}  // namespace vb::app_config
