#pragma once
// Shared by the fuzz targets: a private scratch folder per process, whole
// file writes, input split into parts, and a loud failure for oracles.

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vb::fuzz {

namespace fs = std::filesystem;

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Removed when the process ends normally; a crash leaves it for a look.
inline const fs::path& scratch_dir() {
  static const fs::path dir = [] {
    char templ[] = "/tmp/vb-fuzz-XXXXXX";
    if (!::mkdtemp(templ)) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch_dir(), ec);
    });
    return fs::path(templ);
  }();
  return dir;
}

// An empty folder of that name inside the scratch folder.
inline fs::path fresh_dir(std::string_view name) {
  const fs::path dir = scratch_dir() / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

inline void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// At most `max` parts: the last one keeps the rest, separators and all.
inline std::vector<std::string_view> split(std::string_view in, std::string_view sep, std::size_t max) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < max) {
    const auto at = in.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(in.substr(0, at));
    in.remove_prefix(at + sep.size());
  }
  out.push_back(in);
  return out;
}

// The program never builds a JSON value nested deeper than this: its
// readers of pages and files refuse deeper ones (page calls at 256 levels,
// bookmark files at 100 folders). nlohmann's dump, comparison and copy
// recurse, so a harness keeps deeper values away from them.
inline constexpr std::size_t kMaxBuiltNesting = 512;

// How deep the brackets of a JSON text nest outside its strings, found
// without parsing: for valid JSON, the depth of the value it reads to.
inline std::size_t json_nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "oracle failed: %s: %.*s\n", what, static_cast<int>(std::min<std::size_t>(detail.size(), 400)),
               detail.data());
  std::abort();
}

}  // namespace vb::fuzz
