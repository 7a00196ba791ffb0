#pragma once
// Pack manifests signed at test time with the minisign tool and the test
// update key, and the base64 text the server sends for the signature.

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vb::engine::test {

namespace fs = std::filesystem;

inline const std::string kUpdateKey = VB_SOURCE_DIR "/tests/fixtures/keys/test-update.key";
inline const std::string kOtherKey = VB_SOURCE_DIR "/tests/fixtures/keys/test-lists.key";

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::path(g_get_tmp_dir()) / "vb-engine-XXXXXX").string();
    path = g_mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The signature file's text (empty when minisign failed).
inline std::string sign_text(const std::string& data, bool legacy = false, const std::string& key = kUpdateKey,
                             const std::string& trusted = "velbora test pack") {
  TempDir dir;
  write_file(dir.path / "m", data);
  std::string cmd = "minisign -S -s '" + key + "' -m '" + (dir.path / "m").string() + "' -x '" +
                    (dir.path / "m.sig").string() + "' -t '" + trusted + "'" + (legacy ? " -l" : "") +
                    " </dev/null >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  return read_file(dir.path / "m.sig");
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
