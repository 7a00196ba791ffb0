// The hand-off of an import to the browser's merge: a bookmark file's
// folders arrive as the levels the merge files, shared by the bookmarks of
// one folder instead of written out once per bookmark.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "browser_import/import.h"
#include "main/import_handoff.h"
#include "support/temp_files.h"

namespace vb {
namespace {

// The folder text as the merge reads it: names split at "/", empty ones
// left out, the first kMaxImportLevels kept.
std::string kept_levels(const std::string& text) {
  std::string out;
  int levels = 0;
  std::size_t start = 0;
  while (start <= text.size() && levels < browser::kMaxImportLevels) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    if (slash > start) {
      out += (levels ? "/" : "") + text.substr(start, slash - start);
      ++levels;
    }
    start = slash + 1;
  }
  return out;
}

TEST(ImportHandoff, FoldersArriveAsTheKeptLevelsAndAreShared) {
  vb::test::TempDir dir;
  const std::string big(100000, 'n');
  std::string html = "<DL><p><DT><H3>A/B</H3><DL><p><DT><H3></H3><DL><p>";
  for (int i = 0; i < 150; ++i)
    html += "<DT><H3>x" + std::to_string(i) + "</H3><DL><p><DT><A HREF=\"https://d.test/" +
            std::to_string(i) + "\">d</A>";
  for (int i = 0; i < 153; ++i) html += "</DL>";
  html += "<DT><H3>" + big + "</H3><DL><p>";
  for (int i = 0; i < 3000; ++i) html += "<DT><A HREF=\"https://s.test/" + std::to_string(i) + "\">s</A>";
  html += "</DL><DT><A HREF=\"https://top.test/\">top</A></DL>";
  const std::string path = dir.str() + "/bookmarks.html";
  vb::test::write_text(path, html);

  auto read = browser_import::import_bookmarks_html(path);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->bookmarks.size(), 3151u);
  std::vector<std::string> expected;
  for (const auto& b : read->bookmarks) expected.push_back(kept_levels(b.folder.str()));
  EXPECT_EQ(expected[0], "A/B/x0");
  EXPECT_EQ(expected[149].substr(0, 10), "A/B/x0/x1/");
  EXPECT_EQ(std::count(expected[149].begin(), expected[149].end(), '/'), browser::kMaxImportLevels - 1);

  auto batch = to_import_batch(std::move(read));
  ASSERT_TRUE(batch.ok()) << batch.error();
  ASSERT_EQ(batch->bookmarks.size(), expected.size());
  std::set<const browser::ImportFolder*> folders;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& link = batch->bookmarks[i];
    ASSERT_EQ(browser::import_folder_text(link.folder.get()), expected[i]) << i;
    folders.insert(link.folder.get());
  }
  EXPECT_EQ(batch->bookmarks[150].url, "https://s.test/0");
  EXPECT_EQ(batch->bookmarks[150].folder->name, big);
  // The deep folders below "A/B" up to the kept levels, the big one, the top.
  EXPECT_EQ(folders.size(), static_cast<std::size_t>(browser::kMaxImportLevels - 2) + 2u);
  for (std::size_t i = 150; i < 3150; ++i)
    ASSERT_EQ(batch->bookmarks[i].folder, batch->bookmarks[150].folder);
  EXPECT_EQ(batch->bookmarks.back().folder, nullptr);
}

TEST(ImportHandoff, AnErrorPassesThrough) {
  auto batch = to_import_batch(err("No such file or directory"));
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error(), "No such file or directory");
}

}  // namespace
}  // namespace vb
