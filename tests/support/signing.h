#pragma once
// Packages and signatures made at test time with the minisign tool and the
// test keys.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_files.h"

namespace vb::test {

inline const std::string kUpdateKey = VB_SOURCE_DIR "/tests/fixtures/keys/test-update.key";
inline const std::string kOtherKey = VB_SOURCE_DIR "/tests/fixtures/keys/test-lists.key";

// The signature file text of `data` (empty when minisign failed).
inline std::string sign(const std::string& data, const std::string& key = kUpdateKey, bool legacy = false) {
  TempDir dir("vb-sign");
  write_text(dir.path() / "pkg", data);
  std::string cmd = "minisign -S -s '" + key + "' -m '" + (dir.path() / "pkg").string() + "' -x '" +
                    (dir.path() / "pkg.sig").string() + "' -t 'velbora test release'" + (legacy ? " -l" : "") +
                    " </dev/null >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  return read_text(dir.path() / "pkg.sig");
}

inline std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace vb::test
