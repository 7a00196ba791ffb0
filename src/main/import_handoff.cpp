#include "main/import_handoff.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace vb {

namespace {

using browser::ImportFolderPtr;
using browser_import::FolderPath;

// Each folder path of the readers converted once: a path shared by many
// bookmarks, or the parent of many folders, is looked up, not walked again.
class FolderChains {
 public:
  ImportFolderPtr chain_of(const FolderPath& path) {
    if (!path.id()) return nullptr;
    if (auto it = done_.find(path.id()); it != done_.end()) return it->second;
    // Up to the nearest converted folder, then down again: a path may be
    // thousands of folders long.
    std::vector<FolderPath> missing;
    ImportFolderPtr above;
    for (FolderPath p = path; p.id(); p = p.parent()) {
      if (auto it = done_.find(p.id()); it != done_.end()) {
        above = it->second;
        break;
      }
      missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      above = browser::import_subfolder(std::move(above), it->name());
      done_.emplace(it->id(), above);
    }
    return above;
  }

 private:
  // Keyed by the readers' own folders, which live as long as the import.
  std::unordered_map<const void*, ImportFolderPtr> done_;
};

}  // namespace

Result<browser::ImportBatch> to_import_batch(Result<browser_import::ImportData> data) {
  if (!data) return err(data.error());
  browser::ImportBatch out;
  out.kind = std::move(data->kind);
  out.bookmarks.reserve(data->bookmarks.size());
  {
    FolderChains chains;
    for (auto& b : data->bookmarks)
      out.bookmarks.push_back({chains.chain_of(b.folder), std::move(b.title), std::move(b.url)});
  }
  data->bookmarks = {};
  out.history.reserve(data->history.size());
  for (auto& v : data->history)
    out.history.push_back({std::move(v.url), std::move(v.title), v.visits, v.last});
  data->history = {};
  out.tabs = std::move(data->tabs);
  out.note = std::move(data->note);
  return out;
}

}  // namespace vb
