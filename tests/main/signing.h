/*
 * Signs test data by running the minisign tool on files in a throwaway directory, and returns the
 * signature as text. Each signing has a directory of its own, which is deleted with its contents
 * when the call ends, so the signature is read into memory before that.
 */
#pragma once
// Packages and signatures made at test time with the minisign tool and the
// test keys.

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vb::update::test {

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
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::path(g_get_tmp_dir()) / "vb-update-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer.
    path = g_mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// The signature file text of `data` (empty when minisign failed).
inline std::string sign(const std::string& data, const std::string& key = kUpdateKey, bool legacy = false) {
  TempDir dir;
  write_file(dir.path / "pkg", data);
  // Input comes from /dev/null so that a password prompt ends at once and does not hang the test.
  std::string cmd = "minisign -S -s '" + key + "' -m '" + (dir.path / "pkg").string() + "' -x '" +
                    (dir.path / "pkg.sig").string() + "' -t 'velbora test release'" + (legacy ? " -l" : "") +
                    " </dev/null >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  return read_file(dir.path / "pkg.sig");
}

inline std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace vb::update::test
