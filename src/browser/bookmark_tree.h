#pragma once
// Operations on the bookmark tree. Every walk is depth first, a node before
// its children, in list order, except where a function says otherwise.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/browser_records.h"

namespace vb::browser {

// The children of the first node with the id, to change in place; nullptr
// when that node is a link or no node has the id.
std::vector<Bookmark>* folder_children(BookmarkTree& tree, std::string_view id);

// The first link whose url is exactly the address.
const Bookmark* find_bookmark_by_url(const BookmarkTree& tree, std::string_view address);

// (title, url) of every link.
std::vector<std::pair<std::string, std::string>> flatten_bookmarks(const BookmarkTree& tree);

// Removes and answers the first node with the id, looking through a whole
// list before descending into its folders one by one.
std::optional<Bookmark> remove_bookmark_by_id(BookmarkTree& tree, std::string_view id);

// On every node with the id: a non-empty title replaces the title; an
// address beginning with "http" replaces a link's url.
void edit_bookmark(BookmarkTree& tree, std::string_view id, std::string_view title, std::string_view address);

}  // namespace vb::browser
