// A Chromium-family "Bookmarks" file, read by the whole profile import:
// any bytes give bookmarks or a clear error (folders nested too deep),
// never a crash or a walk without bound.

#include <cstddef>
#include <cstdint>

#include "browser_import/chromium_import.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  const auto profile = vb::fuzz::fresh_dir("profile");
  vb::fuzz::write_file(profile / "Bookmarks", vb::fuzz::as_text(data, size));
  auto imported = vb::browser_import::import_chromium_profile("chrome", profile);
  if (!imported) {
    if (imported.error().rfind("Bookmarks: ", 0) != 0) fail("unexpected error", imported.error());
    return 0;
  }
  std::size_t total = 0;
  // A title missing from the file is the address again.
  for (const auto& b : imported->bookmarks) total += b.url.size() + (b.title == b.url ? 0 : b.title.size());
  // With shared folder paths, what the bookmarks hold besides their paths
  // comes from the file once, so it is never larger than the file.
  if (total > size) fail("bookmarks larger than their file");
  return 0;
}
