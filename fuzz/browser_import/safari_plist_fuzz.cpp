// Safari's "Bookmarks.plist" (binary or XML property list), read by the
// Safari import: bookmarks, the note that explains why there are none, or
// a clear error in the note, never a crash or a walk without bound.

#include <cstddef>
#include <cstdint>

#include "browser_import/safari_import.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  const auto home = vb::fuzz::fresh_dir("home");
  vb::fuzz::write_file(home / "Library/Safari/Bookmarks.plist", vb::fuzz::as_text(data, size));
  const auto imported = vb::browser_import::import_safari(home);
  if (imported.note && !imported.bookmarks.empty()) fail("bookmarks and a note at once", *imported.note);
  for (const auto& b : imported.bookmarks)
    if (b.url.rfind("http", 0) != 0) fail("a bookmark that is no web address", b.url);
  return 0;
}
