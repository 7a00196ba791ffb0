/*
 * Checks lookup, flattening, removal and editing of bookmark trees on one small fixture. Its
 * repeated ids and addresses make the walk order visible, because a different order would pick a
 * different node. Removal and editing change the tree in place, so their cases start from a fresh
 * fixture, and results are mostly compared as the list of addresses left in walk order.
 */
#include <gtest/gtest.h>

#include "browser/bookmark_tree.h"

namespace vb::browser {
namespace {

// A link has a url and no children, a folder children and no url. Titles come from the id, so a
// changed title stands out.
Bookmark link(const char* id, const char* url) { return Bookmark{id, std::string("T-") + id, url, std::nullopt}; }
Bookmark folder(const char* id, std::vector<Bookmark> kids) {
  return Bookmark{id, std::string("T-") + id, std::nullopt, std::move(kids)};
}

// Two nodes share "x" (nested one first in walk order, top-level one first
// level by level) and two share "dupe" (a link first, then a folder).
BookmarkTree fixture() {
  return {folder("bar", {link("d1", "https://a/"), folder("sub", {link("dupe", "https://b/"), link("x", "https://c/")})}),
          link("x", "https://d/"), folder("dupe", {link("y", "https://e/")}),
          folder("other", {link("n2", "https://b/")})};
}

// Folders do not appear in this list, so it shows a lost folder only through the links that were
// in it.
std::vector<std::string> urls(const BookmarkTree& tree) {
  std::vector<std::string> out;
  for (const auto& [title, url] : flatten_bookmarks(tree)) out.push_back(url);
  return out;
}

TEST(BookmarkTree, FolderChildrenStopsAtTheFirstIdMatch) {
  struct Case {
    const char* id;
    int size;  // -1: none
  } cases[] = {{"bar", 2}, {"sub", 2}, {"other", 1}, {"dupe", -1}, {"d1", -1}, {"nope", -1}};
  for (const auto& c : cases) {
    auto tree = fixture();
    auto* kids = folder_children(tree, c.id);
    EXPECT_EQ(kids ? static_cast<int>(kids->size()) : -1, c.size) << c.id;
  }
  auto tree = fixture();
  // Adding through the returned pointer must change the tree itself, not a copy. "other" is the
  // last folder, so the new link comes last in the walk.
  folder_children(tree, "other")->push_back(link("n3", "https://f/"));
  EXPECT_EQ(urls(tree).back(), "https://f/");
}

TEST(BookmarkTree, FindAndFlattenWalkDepthFirst) {
  const auto tree = fixture();
  const auto* hit = find_bookmark_by_url(tree, "https://b/");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->id, "dupe");
  // Addresses are compared exactly: without the final slash nothing is found.
  EXPECT_EQ(find_bookmark_by_url(tree, "https://b"), nullptr);
  EXPECT_EQ(find_bookmark_by_url(tree, "https://z/"), nullptr);
  EXPECT_EQ(urls(tree), (std::vector<std::string>{"https://a/", "https://b/", "https://c/", "https://d/",
                                                  "https://e/", "https://b/"}));
  EXPECT_EQ(flatten_bookmarks(tree).front().first, "T-d1");
}

TEST(BookmarkTree, RemoveSearchesLevelByLevel) {
  struct Case {
    const char* id;
    bool removed;
    std::vector<std::string> left;
  } cases[] = {
      // The top-level "x" goes, though the nested one comes first depth first.
      {"x", true, {"https://a/", "https://b/", "https://c/", "https://e/", "https://b/"}},
      {"d1", true, {"https://b/", "https://c/", "https://d/", "https://e/", "https://b/"}},
      {"y", true, {"https://a/", "https://b/", "https://c/", "https://d/", "https://b/"}},
      {"other", true, {"https://a/", "https://b/", "https://c/", "https://d/", "https://e/"}},
      {"sub", true, {"https://a/", "https://d/", "https://e/", "https://b/"}},
      {"nope", false, {"https://a/", "https://b/", "https://c/", "https://d/", "https://e/", "https://b/"}},
  };
  for (const auto& c : cases) {
    auto tree = fixture();
    auto removed = remove_bookmark_by_id(tree, c.id);
    EXPECT_EQ(removed.has_value(), c.removed) << c.id;
    if (removed) {
      EXPECT_EQ(removed->id, c.id);
    }
    EXPECT_EQ(urls(tree), c.left) << c.id;
  }
  auto tree = fixture();
  // The removed node is handed back with its child still in it, and the top level shrinks from
  // four nodes to three.
  EXPECT_EQ(remove_bookmark_by_id(tree, "other")->children->size(), 1u);
  EXPECT_EQ(tree.size(), 3u);
}

TEST(BookmarkTree, EditTouchesEveryNodeWithTheId) {
  auto tree = fixture();
  edit_bookmark(tree, "x", "New", "https://n/");
  EXPECT_EQ(urls(tree), (std::vector<std::string>{"https://a/", "https://b/", "https://n/", "https://n/",
                                                  "https://e/", "https://b/"}));
  // The path leads through "bar" and its second child "sub" to the nested "x"; the next line
  // checks the top-level one.
  EXPECT_EQ((*(*tree[0].children)[1].children)[1].title, "New");
  EXPECT_EQ(tree[1].title, "New");

  // Empty title and a url not starting with "http": nothing changes.
  auto same = fixture();
  edit_bookmark(same, "dupe", "", "ftp://z/");
  // Compares whole trees, so a changed title or a change in a folder would show as well.
  EXPECT_EQ(same, fixture());

  // Folders never get a url; the link of the same id does.
  auto mixed = fixture();
  edit_bookmark(mixed, "dupe", "", "https://z/");
  // The empty title leaves "T-dupe" in place while the address is replaced, so the two arguments
  // take effect independently.
  EXPECT_EQ(*find_bookmark_by_url(mixed, "https://z/"), (Bookmark{"dupe", "T-dupe", "https://z/", std::nullopt}));
  EXPECT_FALSE(mixed[2].url);
  EXPECT_EQ(mixed[2].title, "T-dupe");
}

}  // namespace
}  // namespace vb::browser
