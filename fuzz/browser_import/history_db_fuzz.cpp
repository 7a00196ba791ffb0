// A database file as the Chromium "History", Safari "History.db" and Firefox
// "places.sqlite" of a profile, read by each import through its own
// queries on a private copy: rows or an error, never a crash, and never
// anything left in the temporary folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "browser_import/chromium_import.h"
#include "browser_import/firefox_import.h"
#include "browser_import/safari_import.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  namespace bi = vb::browser_import;
  static const auto tmp = [] {
    auto dir = vb::fuzz::fresh_dir("tmp");
    ::setenv("TMPDIR", dir.c_str(), 1);
    return dir;
  }();
  const std::string_view bytes = vb::fuzz::as_text(data, size);
  const auto home = vb::fuzz::fresh_dir("home");
  const auto chrome = home / "chrome-profile";
  vb::fuzz::write_file(chrome / "History", bytes);
  vb::fuzz::write_file(home / "Library/Safari/History.db", bytes);
  vb::fuzz::write_file(home / ".mozilla/firefox/fuzz.default/places.sqlite", bytes);

  auto chromium = bi::import_chromium_profile("chrome", chrome);
  auto safari = bi::import_safari(home);
  auto firefox = bi::import_firefox(home);
  if (chromium)
    for (const auto& v : chromium->history)
      if (v.url.rfind("http", 0) != 0) fail("a visit that is no web address", v.url);
  (void)safari;
  (void)firefox;
  if (!std::filesystem::is_empty(tmp)) fail("an import left a copy behind");
  return 0;
}
