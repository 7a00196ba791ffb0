// A Chromium-family profile read by the whole profile import: its
// "Bookmarks" file (the input up to the first "\n====\n"), then entries of
// its "Sessions" folder, each a file name, a newline and the file's bytes,
// separated alike. Any bytes give bookmarks or a clear error (folders
// nested too deep), never a crash or a walk without bound; the open tabs
// come from the newest "Session_" file and are web addresses.

#include <cstddef>
#include <cstdint>
#include <string>

#include "browser_import/chromium_import.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  const auto profile = vb::fuzz::fresh_dir("profile");
  const auto parts = vb::fuzz::split(vb::fuzz::as_text(data, size), "\n====\n", 6);
  vb::fuzz::write_file(profile / "Bookmarks", parts[0]);
  if (parts.size() > 1) vb::fuzz::fs::create_directories(profile / "Sessions");
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto line = parts[i].find('\n');
    std::string name(parts[i].substr(0, line));
    for (char& c : name)
      if (c == '/' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == ".." || name.size() > 200) continue;
    vb::fuzz::write_file(profile / "Sessions" / name,
                         line == std::string_view::npos ? std::string_view() : parts[i].substr(line + 1));
  }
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
  for (const auto& tab : imported->tabs)
    if (tab.rfind("http", 0) != 0) fail("a tab that is no web address", tab);
  return 0;
}
