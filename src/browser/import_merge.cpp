/*
 * Turns a batch of imported records into the browser's own bookmarks and history. Folder paths
 * become chains of shared nodes linked from child to parent; the merge walks each chain back to
 * the top and finds or creates the matching bookmark folders. Bookmarks are built in a separate
 * tree that is attached at the end, then saved at once. History is merged under its lock and only
 * marked dirty, which leaves the writing to the history keeper.
 */
#include "browser/import_merge.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "browser/bookmark_tree.h"
#include "browser/browser_lists.h"
#include "browser/browser_store.h"
#include "browser/page_ops_rules.h"

namespace vb::browser {

// Each call makes new nodes, so one path read twice gives different pointers; the merge joins such
// folders by name. With no parent, "a//b" gives "a" at level 1 and "b" at level 2.
ImportFolderPtr import_subfolder(ImportFolderPtr parent, std::string_view names) {
  while (!names.empty() && (!parent || parent->level < kMaxImportLevels)) {
    const auto slash = names.find('/');
    const std::string_view name = names.substr(0, slash);
    names = slash == std::string_view::npos ? std::string_view() : names.substr(slash + 1);
    if (name.empty()) continue;
    // Read before the next line moves the parent away.
    const int level = parent ? parent->level + 1 : 1;
    parent = std::make_shared<const ImportFolder>(ImportFolder{std::string(name), std::move(parent), level});
  }
  return parent;
}

std::string import_folder_text(const ImportFolder* folder) {
  std::vector<const ImportFolder*> chain;
  // The links run from the folder up to the top, so the names are collected that way and joined in
  // reverse. A null folder gives empty text.
  for (; folder; folder = folder->parent.get()) chain.push_back(folder);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out += '/';
    out += (*it)->name;
  }
  return out;
}

std::string import_source_name(std::string_view kind) {
  static const std::map<std::string_view, std::string_view> kNames = {{"chrome", "Chrome"},
                                                                      {"edge", "Edge"},
                                                                      {"brave", "Brave"},
                                                                      {"firefox", "Firefox"},
                                                                      {"safari", "Safari"}};
  auto it = kNames.find(kind);
  return std::string(it == kNames.end() ? "HTML file" : it->second);
}

namespace {

// How many children each folder of the import gets (its bookmarks and the
// folders directly inside it; null stands for the import's own folder), so
// that a folder's list is allocated at its size instead of growing to
// twice that.
std::unordered_map<const ImportFolder*, std::size_t> children_counts(const ImportBatch& data) {
  std::unordered_map<const ImportFolder*, std::size_t> counts;
  std::unordered_set<const ImportFolder*> counted;
  for (const auto& link : data.bookmarks) {
    ++counts[link.folder.get()];
    // The walk stops at a folder already counted, since its ancestors were counted with it. Two
    // bookmarks in "a/b" give 2 for "b", 1 for "a" and 1 for the import's own folder.
    for (const ImportFolder* f = link.folder.get(); f && counted.insert(f).second; f = f->parent.get())
      ++counts[f->parent.get()];
  }
  return counts;
}

void make_room(std::vector<Bookmark>& list, std::size_t more) {
  const std::size_t need = list.size() + more;
  // Growing by at least half keeps many small additions from reallocating each time: a full list
  // of 10 that needs 1 more gets room for 15, not 11.
  if (need > list.capacity()) list.reserve(std::max(need, list.capacity() + list.capacity() / 2));
}

}  // namespace

void file_import_bookmarks(BookmarkTree& tree, const ImportBatch& data) {
  Bookmark root{new_bookmark_id(), "Imported from " + import_source_name(data.kind), std::nullopt,
                std::vector<Bookmark>{}};
  auto counts = children_counts(data);
  // Two folders of one name in one folder are filed as one: the second
  // adds its count to the first's room.
  std::unordered_set<const ImportFolder*> roomy;
  make_room(*root.children, counts[nullptr]);
  std::vector<const ImportFolder*> chain;
  // Bookmarks of one folder come one after another: the folder reached for
  // the last one stays where it is while only bookmarks are added to it.
  const ImportFolder* last_folder = nullptr;
  // Points into the tree under construction. Adding a folder to a list can move its siblings and
  // their child lists, so the pointer is reused only while the folder stays the same, and is set
  // again after each bookmark.
  std::vector<Bookmark>* last_at = nullptr;
  for (const auto& link : data.bookmarks) {
    std::vector<Bookmark>* at = nullptr;
    if (last_at && link.folder.get() == last_folder) {
      at = last_at;
    } else {
      chain.clear();
      for (const ImportFolder* f = link.folder.get(); f; f = f->parent.get()) chain.push_back(f);
      at = &*root.children;
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::string& name = (*it)->name;
        // Only a folder matches; a bookmark with the same title has a URL and is passed over.
        auto found = std::find_if(at->begin(), at->end(),
                                  [&](const Bookmark& n) { return !n.url && n.children && n.title == name; });
        if (found == at->end()) {
          at->push_back(Bookmark{new_bookmark_id(), name, std::nullopt, std::vector<Bookmark>{}});
          // Adding to the list may have moved it, so the iterator is taken afresh.
          found = at->end() - 1;
        }
        at = &*found->children;
        // Before anything points into the list.
        if (roomy.insert(*it).second) make_room(*at, counts[*it]);
      }
    }
    at->push_back(Bookmark{new_bookmark_id(), link.title, link.url, std::nullopt});
    last_folder = link.folder.get();
    last_at = at;
  }
  if (auto* other = folder_children(tree, "other")) other->push_back(std::move(root));
}

nlohmann::json merge_import_records(Browser& b, const ImportBatch& data) {
  // An import without bookmarks leaves no empty folder behind and causes no save.
  if (!data.bookmarks.empty()) {
    with_lock(b.bookmarks, [&](BookmarkTree& tree) { file_import_bookmarks(tree, data); });
    save_in_order(b, save_bookmarks);
  }
  with_lock(b.history, [&](History& h) {
    std::unordered_set<std::string> present;
    present.reserve(h.visits.size());
    // Holds the URLs known before the import. An imported entry with one of them is left out, so
    // the browser's own title and time stay.
    for (const auto& v : h.visits) present.insert(v.url);
    for (const auto& e : data.history) {
      if (present.count(e.url)) continue;
      // A source that reports 0 visits still gets 1, as the page is in its history.
      h.visits.push_back(
          Visit{e.url, e.title, e.last, e.visits == 0 ? 1u : static_cast<std::uint32_t>(e.visits)});
    }
    // Oldest first. The sort is stable and imported visits were appended, so at equal times the
    // browser's own come first.
    std::stable_sort(h.visits.begin(), h.visits.end(),
                     [](const Visit& a, const Visit& c) { return a.last < c.last; });
    trim_history(h.visits);
    ++h.generation;
  });
  // Set after the records are in, so the keeper cannot clear the flag before there is something to
  // save.
  b.history_dirty.store(true);
  // These are the sizes of the batch: of 10 history entries with 4 already known, the summary
  // still says 10.
  return nlohmann::json{{"bookmarks", data.bookmarks.size()},
                        {"history", data.history.size()},
                        {"note", data.note ? nlohmann::json(*data.note) : nlohmann::json(nullptr)},
                        {"source", import_source_name(data.kind)},
                        {"tabs", data.tabs.size()}};
}

}  // namespace vb::browser
