// A bookmark file as the user imports it: read from disk (refused when it is
// not UTF-8), handed to the browser and merged into its bookmarks and
// history. The merge files every bookmark, the bookmark file it saves reads
// back (never nested past what the browser reads), and the history keeps
// its limit.

#include <cstddef>
#include <cstdint>

#include "browser/browser_files.h"
#include "browser/browser_store.h"
#include "browser/import_merge.h"
#include "browser_import/import.h"
#include "browser_import/import_files.h"
#include "fuzz_support.h"
#include "main/import_handoff.h"

namespace {

std::size_t links_in(const vb::browser::Bookmark& b) {
  std::size_t n = b.url ? 1 : 0;
  if (b.children)
    for (const auto& c : *b.children) n += links_in(c);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  namespace browser = vb::browser;
  const std::string_view text = vb::fuzz::as_text(data, size);
  const auto dir = vb::fuzz::fresh_dir("import");
  vb::fuzz::write_file(dir / "bookmarks.html", text);
  auto read = vb::browser_import::import_bookmarks_html(dir / "bookmarks.html");
  if (read.ok() != vb::browser_import::is_valid_utf8(text)) fail("UTF-8 decides the file's reading");
  if (!read) return 0;
  auto batch = vb::to_import_batch(std::move(read));
  if (!batch) fail("the hand-off failed", batch.error());
  // Each bookmark is also a visit, so the history's side runs too.
  for (std::size_t i = 0; i < batch->bookmarks.size(); ++i)
    batch->history.push_back({batch->bookmarks[i].url, batch->bookmarks[i].title,
                              static_cast<std::int32_t>(i % 3), static_cast<std::int64_t>(i * 7919 % 1000)});

  browser::BrowserEnv env;
  env.dir = (dir / "browser").string();
  vb::fuzz::fs::create_directories(env.dir);
  auto b = browser::create_browser(std::move(env));
  const auto summary = browser::merge_import_records(*b, *batch);
  if (summary["bookmarks"] != batch->bookmarks.size() || summary["source"] != "HTML file")
    fail("the summary", summary.dump());
  if (!batch->bookmarks.empty()) {
    const auto saved = vb::fuzz::read_file(dir / "browser" / std::string(browser::kBookmarksFile));
    auto tree = browser::parse_bookmarks(saved);
    if (!tree) fail("the saved bookmarks do not read back", tree.error());
    std::size_t filed = 0;
    for (const auto& root : *tree)
      if (root.id == "other" && root.children)
        for (const auto& c : *root.children)
          if (c.title == "Imported from HTML file") filed += links_in(c);
    if (filed != batch->bookmarks.size()) fail("bookmarks lost in the merge");
  }
  browser::with_lock(b->history, [](browser::History& h) {
    if (h.visits.size() > 20000) fail("history past its limit");
  });
  return 0;
}
