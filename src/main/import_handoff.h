#pragma once
// The hand-off of an import from the readers to the browser's merge: the
// records move over, and each folder path becomes the browser's folder chain
// once, shared by the bookmarks of that folder.

#include "browser/import_merge.h"
#include "browser_import/import_data.h"
#include "platform/result.h"

namespace vb {

Result<browser::ImportBatch> to_import_batch(Result<browser_import::ImportData> data);

}  // namespace vb
