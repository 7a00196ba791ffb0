// The staged files of the Offline Editing Pack against what the manifest
// says of them. Input: files separated by "\n====\n", each a line
// "name size sha256" (the manifest's entry) and the bytes staged under that
// name. The check passes only when every file has its size and digest; a
// file that fails is deleted, so a retry downloads it again.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/pack_install.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  const auto dir = vb::fuzz::fresh_dir("pack");
  std::vector<vb::engine::PackFile> files;
  std::vector<bool> right;
  for (auto part : vb::fuzz::split(vb::fuzz::as_text(data, size), "\n====\n", 8)) {
    const auto line = part.find('\n');
    const auto fields = vb::fuzz::split(part.substr(0, line), " ", 3);
    if (fields.size() < 3) continue;
    vb::engine::PackFile f;
    f.name = std::string(fields[0]);
    // The manifest's reader takes plain file names only.
    if (f.name.empty() || f.name == "." || f.name == ".." || f.name.size() > 64 ||
        f.name.find_first_of(std::string("/\0", 2)) != std::string::npos)
      continue;
    bool again = false;
    for (const auto& earlier : files) again = again || earlier.name == f.name;
    if (again) continue;
    f.size = std::strtoull(std::string(fields[1]).c_str(), nullptr, 10);
    f.sha256 = std::string(fields[2]);
    const std::string_view bytes =
        line == std::string_view::npos ? std::string_view() : part.substr(line + 1);
    if (!bytes.empty() || part.size() % 2) vb::fuzz::write_file(dir / f.name, bytes);
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                                reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    right.push_back(vb::fuzz::fs::exists(dir / f.name) && f.size == bytes.size() && f.sha256 == digest);
    g_free(digest);
    files.push_back(std::move(f));
  }
  const auto st = vb::engine::verify_pack_files(dir.string(), files);
  bool all = true;
  for (bool r : right) all = all && r;
  if (st.ok() != all) fail("the check disagrees with the files", st.ok() ? "passed" : st.error());
  if (!st.ok()) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (right[i]) continue;
      if (vb::fuzz::fs::exists(dir / files[i].name)) fail("a failed file kept", files[i].name);
      break;  // the check stops at the first file that fails
    }
  }
  return 0;
}
