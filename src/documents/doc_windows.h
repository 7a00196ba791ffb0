#pragma once
// The document windows as the rest of the documents see them: making the
// record of a newly opened document, the caller check of the document
// commands, bringing a document forward, its title, and the error dialog.
// Main thread unless said otherwise.

#include <optional>
#include <string>

#include "documents/doc_record.h"
#include "platform/app.h"
#include "platform/result.h"

namespace vb {
struct Docs;
}

namespace vb::docs {

// The documents' state kept by the application.
Docs& docs_of(platform::App& app);

// Registers the document under a new "doc-" label with a fresh handle,
// chooses its route and builds its window on the wait page (a tab of a
// tabbed document window when tabs are preferred); answers the label. When
// no window can be built the record is removed again and the user is told.
std::string open_document_window(platform::App& app, DocTarget target, std::string name, std::string ext,
                                 std::optional<std::string> offline_id);

// The caller check of every document command, from any thread: the calling
// view's label when it shows a document page and the handle is its own;
// else "forbidden".
Result<std::string> doc_by_handle(platform::App& app, const std::string& view_label, const std::string& handle);
// Any thread.
bool is_doc_handle(platform::App& app, const std::string& handle);

void focus_doc_window(platform::App& app, const std::string& label);
void refresh_doc_window(platform::App& app, const std::string& label);
// The top-level window holding the document: its tab window, else its own.
std::optional<std::string> doc_host_window(platform::App& app, const std::string& label);

// After a window was destroyed: the records it showed are dropped (a
// document window's own, or every tab's of a tabbed window).
void forget_doc_window(platform::App& app, const std::string& label);

// An error message with one OK button, no parent; not waited for.
void show_error_dialog(const std::string& title, const std::string& text);

}  // namespace vb::docs
