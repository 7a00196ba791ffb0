// The import's folders as the merge files them: names split at "/", empty
// ones left out, at most the kept levels deep, and one folder shared by the
// bookmarks that name it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "browser/bookmark_tree.h"
#include "browser/import_merge.h"

namespace vb::browser {
namespace {

int chain_length(const ImportFolder* f) {
  int n = 0;
  for (; f; f = f->parent.get()) ++n;
  return n;
}

TEST(ImportMerge, FolderNamesSplitAtSlashesAndStopAtTheKeptLevels) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"/", ""}, {"Bar", "Bar"}, {"Bar//Work/", "Bar/Work"}, {"/a/b//c", "a/b/c"}};
  for (const auto& [names, text] : cases) {
    const auto folder = import_subfolder(nullptr, names);
    EXPECT_EQ(import_folder_text(folder.get()), text) << names;
    EXPECT_EQ(chain_length(folder.get()),
              text.empty() ? 0 : static_cast<int>(std::count(text.begin(), text.end(), '/')) + 1);
  }
  // Built a name at a time or given whole, the same levels are kept.
  std::string whole, kept;
  ImportFolderPtr step;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "f" + std::to_string(i);
    whole += (i ? "/" : "") + name;
    if (i < kMaxImportLevels) kept += (i ? "/" : "") + name;
    step = import_subfolder(step, name);
  }
  const auto given = import_subfolder(nullptr, whole);
  EXPECT_EQ(chain_length(given.get()), kMaxImportLevels);
  EXPECT_EQ(import_folder_text(given.get()), kept);
  EXPECT_EQ(import_folder_text(step.get()), kept);
  // Past the kept levels the deepest kept folder answers, itself.
  EXPECT_EQ(import_subfolder(step, "deeper/still").get(), step.get());
  EXPECT_EQ(import_subfolder(step, "").get(), step.get());
}

TEST(ImportMerge, DeepAndSharedFoldersFileOnce) {
  BookmarkTree tree = {Bookmark{"bar", "Bookmarks bar", std::nullopt, std::vector<Bookmark>{}},
                       Bookmark{"other", "Other bookmarks", std::nullopt, std::vector<Bookmark>{}}};
  ImportFolderPtr deep;
  for (int i = 0; i < 200; ++i) deep = import_subfolder(deep, "d");
  const auto shared = import_subfolder(nullptr, std::string(100000, 'n'));
  ImportBatch data;
  data.kind = "chrome";
  for (int i = 0; i < 1000; ++i)
    data.bookmarks.push_back({shared, "s", "https://s.test/" + std::to_string(i)});
  data.bookmarks.push_back({deep, "deep", "https://deep.test/"});
  data.bookmarks.push_back({import_subfolder(nullptr, "d/d"), "two", "https://two.test/"});
  data.bookmarks.push_back({shared, "again", "https://again.test/"});
  file_import_bookmarks(tree, data);

  const auto* other = folder_children(tree, "other");
  ASSERT_EQ(other->size(), 1u);
  const Bookmark& root = other->front();
  EXPECT_EQ(root.title, "Imported from Chrome");
  ASSERT_EQ(root.children->size(), 2u);
  const Bookmark& big = (*root.children)[0];
  EXPECT_EQ(big.title.size(), 100000u);
  ASSERT_EQ(big.children->size(), 1001u);
  EXPECT_EQ(big.children->back().title, "again");
  // The deep bookmark sits at the deepest kept level, and the shallower one
  // found the folders the deep one made.
  const Bookmark* at = &(*root.children)[1];
  for (int level = 1; level < kMaxImportLevels; ++level) {
    ASSERT_EQ(at->title, "d");
    const auto& kids = *at->children;
    ASSERT_EQ(kids.size(), level == 2 ? 2u : 1u) << level;
    if (level == 2) {
      EXPECT_EQ(kids.back().title, "two");
    }
    at = &kids.front();
  }
  ASSERT_EQ(at->children->size(), 1u);
  EXPECT_EQ(at->children->front().url, "https://deep.test/");
  // Within what a bookmark file may hold.
  std::function<int(const Bookmark&)> depth = [&](const Bookmark& b) {
    int d = 0;
    if (b.children) {
      for (const auto& c : *b.children) d = std::max(d, depth(c));
    }
    return d + 1;
  };
  EXPECT_LE(depth(root) + 1, kMaxBookmarkDepth);
}

}  // namespace
}  // namespace vb::browser
