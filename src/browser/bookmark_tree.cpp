/*
 * Finds, flattens, removes and edits nodes of a bookmark tree held by value in nested vectors,
 * recursing from a list into each node's optional children. The pointers handed out point into the
 * tree itself, so adding to or erasing from the list that holds a node can invalidate them.
 * Lookups and removal stop at the first match, while an edit walks the whole tree.
 */
#include "browser/bookmark_tree.h"

namespace vb::browser {
namespace {

// Pre-order search; `found` stops the walk at the first id match, link or not.
std::vector<Bookmark>* children_of(BookmarkTree& list, std::string_view id, bool& found) {
  for (auto& node : list) {
    if (node.id == id) {
      found = true;
      // An empty folder gives a pointer to an empty vector; only a node without children gives
      // nullptr.
      return node.children ? &*node.children : nullptr;
    }
    if (node.children) {
      auto* inner = children_of(*node.children, id, found);
      // A null `inner` can mean a matched link or no match at all, so `found` decides whether to
      // go on.
      if (found) return inner;
    }
  }
  return nullptr;
}

void flatten_into(const BookmarkTree& list, std::vector<std::pair<std::string, std::string>>& out) {
  for (const auto& node : list) {
    if (node.url) out.emplace_back(node.title, *node.url);
    if (node.children) flatten_into(*node.children, out);
  }
}

}  // namespace

std::vector<Bookmark>* folder_children(BookmarkTree& tree, std::string_view id) {
  bool found = false;
  return children_of(tree, id, found);
}

const Bookmark* find_bookmark_by_url(const BookmarkTree& tree, std::string_view address) {
  for (const auto& node : tree) {
    if (node.url && *node.url == address) return &node;
    if (node.children) {
      if (const auto* inner = find_bookmark_by_url(*node.children, address)) return inner;
    }
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> flatten_bookmarks(const BookmarkTree& tree) {
  std::vector<std::pair<std::string, std::string>> out;
  flatten_into(tree, out);
  return out;
}

std::optional<Bookmark> remove_bookmark_by_id(BookmarkTree& tree, std::string_view id) {
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    if (it->id == id) {
      // The node is moved out, its whole subtree with it, before erase destroys its slot. The
      // return must follow at once, as erase invalidates the loop's iterator.
      Bookmark removed = std::move(*it);
      tree.erase(it);
      return removed;
    }
  }
  // With a folder holding id "x" followed by a link "x" beside it, the outer link goes first,
  // though folder_children would match the inner node.
  for (auto& node : tree) {
    if (!node.children) continue;
    if (auto removed = remove_bookmark_by_id(*node.children, id)) return removed;
  }
  return std::nullopt;
}

void edit_bookmark(BookmarkTree& tree, std::string_view id, std::string_view title, std::string_view address) {
  for (auto& node : tree) {
    if (node.id == id) {
      if (!title.empty()) node.title = title;
      // A node without a url never gains one here, so an edit cannot turn a folder into a link.
      if (node.url && address.starts_with("http")) node.url = std::string(address);
    }
    // The descent also follows a match, so nodes below it with the same id are edited too.
    if (node.children) edit_bookmark(*node.children, id, title, address);
  }
}

}  // namespace vb::browser
