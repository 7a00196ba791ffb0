#include "main/app_config_pages.h"

#include <brotli/decode.h>

#include <utility>
#include <vector>

namespace vb::app_config {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Path tried for a request, in order; the first one in the set is served.
std::vector<std::string> candidates(std::string_view path) {
  std::string p(path);
  return {p, p + ".html", p + "/index.html", "/index.html"};
}

}  // namespace

const PageFile* find_page(const PageSet& set, std::string_view path) {
  if (set.slots.empty()) return nullptr;
  const std::size_t mask = set.slots.size() - 1;
  const std::uint16_t slot = set.slots[page_path_hash(set.seed, path) & mask];
  if (slot == 0 || slot > set.files.size()) return nullptr;
  const PageFile& file = set.files[slot - 1];
  return file.path == path ? &file : nullptr;
}

std::optional<std::string> decompress_page(const PageFile& file) {
  std::string out(file.size, '\0');
  std::size_t decoded = file.size;
  // An empty file still has a (tiny) stream; the decoder wants a non-null
  // output pointer even for zero bytes.
  std::uint8_t dummy = 0;
  std::uint8_t* dest = out.empty() ? &dummy : reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &decoded, dest) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != file.size) {
    return std::nullopt;
  }
  return out;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(path, ext)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string page_policy(std::string_view policy, const PageSet& set, const PageFile& page) {
  std::string hashes;
  std::vector<std::string_view> seen;
  auto add = [&](std::string_view h) {
    for (auto s : seen) {
      if (s == h) return;
    }
    seen.push_back(h);
    hashes += ' ';
    hashes += h;
  };
  for (auto h : set.script_hashes) add(h);
  for (auto h : page.inline_hashes) add(h);
  if (hashes.empty()) return std::string(policy);

  // Find the script-src directive and append the hashes to its sources.
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::size_t name_begin = start;
    while (name_begin < end && is_space(policy[name_begin])) ++name_begin;
    std::size_t name_end = name_begin;
    while (name_end < end && !is_space(policy[name_end])) ++name_end;
    if (iequals(policy.substr(name_begin, name_end - name_begin), "script-src")) {
      std::size_t value_end = end;
      while (value_end > name_end && is_space(policy[value_end - 1])) --value_end;
      std::string out(policy.substr(0, value_end));
      out += hashes;
      out += policy.substr(value_end);
      return out;
    }
    start = end + 1;
  }
  // Without a script-src directive, default-src governs scripts; adding one
  // here would change what the policy allows, so it stays as it is.
  return std::string(policy);
}

vb::platform::AssetResolver make_asset_resolver(const PageSet& set, std::string policy) {
  return [&set, policy = std::move(policy)](std::string_view path)
             -> std::optional<vb::platform::Asset> {
    const PageFile* file = nullptr;
    for (const auto& candidate : candidates(path)) {
      file = find_page(set, candidate);
      if (file) break;
    }
    if (!file) return std::nullopt;
    auto body = decompress_page(*file);
    if (!body) return std::nullopt;
    vb::platform::Asset asset;
    asset.content_type = content_type_for(file->path);
    asset.body = std::move(*body);
    if (ends_with(file->path, ".html")) {
      std::string page = page_policy(policy, set, *file);
      // The browser's own pages are never shown inside another page: a page
      // that frames one gets nothing to read or to click.
      if (file->path.starts_with("/browser/")) page += "; frame-ancestors 'none'";
      asset.headers.emplace_back("Content-Security-Policy", std::move(page));
    }
    return asset;
  };
}

}  // namespace vb::app_config
