#pragma once
// Opening documents: local files, new documents, cloud documents, offline
// copies and edited copies of downloaded PDFs. Each checks its input, brings
// forward the window that already shows the same document, and otherwise
// makes a document window for it. Main thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/result.h"

namespace vb::docs {

// Each path in turn; a path that cannot be opened gets its own error dialog
// and the others go on.
void open_file(platform::App& app, const std::vector<std::string>& paths);
// An untitled document of the kind ("docx", "xlsx" or "pptx").
void new_document(platform::App& app, std::string_view kind);
// The session check first, then open_file or new_document.
void open_file_when_ready(platform::App& app, const std::vector<std::string>& paths);
void new_document_when_ready(platform::App& app, const std::string& kind);
void new_document_of_kind(platform::App& app, std::string_view kind);

// "invalid id" for a bad kind or id; nothing opens then.
Status open_cloud_document(platform::App& app, std::string_view kind, std::string_view id, std::string_view name);
// False when there is no offline copy of the id.
bool open_offline_copy(platform::App& app, const std::string& id);
// Opens an editable copy "{stem} (edited).pdf" beside the download; the
// download itself is never edited. The copy is made off the main thread.
void open_download_for_editing(platform::App& app, const std::string& path);

}  // namespace vb::docs
