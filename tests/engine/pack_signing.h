#pragma once
// Pack manifests signed at test time with the test update key, the base64
// text the server sends for the signature, and file helpers that make the
// folders they write into.

#include <glib.h>

#include <filesystem>
#include <string>

#include "support/signing.h"
#include "support/temp_files.h"

namespace vb::engine::test {

namespace fs = std::filesystem;
using vb::test::kOtherKey;
using vb::test::kUpdateKey;
using vb::test::TempDir;

inline std::string read_file(const fs::path& p) { return vb::test::read_text(p); }

inline void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  vb::test::write_text(p, data);
}

// The signature file's text (empty when minisign failed).
inline std::string sign_text(const std::string& data, bool legacy = false,
                             const std::string& key = kUpdateKey) {
  TempDir dir("vb-pack-sign");
  write_file(dir.path() / "manifest.json", data);
  return vb::test::sign_file(dir.path() / "manifest.json", key, legacy, "velbora test pack");
}

inline std::string base64(const std::string& text) {
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(b);
  g_free(b);
  return out;
}

// What the server sends as "manifest.json.sig".
inline std::string signature_for(const std::string& manifest, bool legacy = false,
                                 const std::string& key = kUpdateKey) {
  return base64(sign_text(manifest, legacy, key));
}

}  // namespace vb::engine::test
