#pragma once
// Keeping "recent-documents.json" in step with the list. Display-free.

#include <string>

#include "documents/docs_state.h"
#include "documents/recent_documents.h"

namespace vb {

// Writes the list as it stands now to `path` (creating its folder), or
// deletes the file when the list is empty (it was cleared). Calls are
// serialized, and each writes the newest list, so an older copy never
// lands after a newer one. Failures are ignored: the list in memory stays.
void sync_recent_file(Docs& docs, const std::string& path);

// The list read leniently from `path`; empty when it cannot be read.
RecentList load_recent_file(const std::string& path);

}  // namespace vb
