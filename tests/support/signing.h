#pragma once
// Packages and signatures made at test time with the minisign tool and the
// test keys.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_files.h"

namespace vb::test {

inline const std::string kUpdateKey = VB_SOURCE_DIR "/tests/fixtures/keys/test-update.key";
inline const std::string kOtherKey = VB_SOURCE_DIR "/tests/fixtures/keys/test-lists.key";

// The signature file text of `file` made by the minisign tool with a secret
// key of tests/fixtures/keys (empty when minisign failed). `legacy` makes the
// older signature kind; an empty trusted comment leaves minisign's own.
inline std::string sign_file(const std::filesystem::path& file, const std::string& key, bool legacy = false,
                             const std::string& trusted_comment = {}) {
  std::filesystem::path sig = file;
  sig += ".minisig";
  std::string cmd = "minisign -S -s '" + key + "' -m '" + file.string() + "' -x '" + sig.string() + "'" +
                    (trusted_comment.empty() ? "" : " -t '" + trusted_comment + "'") + (legacy ? " -l" : "") +
                    " </dev/null >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::string text = read_text(sig);
  std::filesystem::remove(sig);
  return text;
}

// The signature file text of `data`, as a release is signed.
inline std::string sign(const std::string& data, const std::string& key = kUpdateKey, bool legacy = false) {
  TempDir dir("vb-sign");
  write_text(dir.path() / "pkg", data);
  return sign_file(dir.path() / "pkg", key, legacy, "velbora test release");
}

inline std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace vb::test
