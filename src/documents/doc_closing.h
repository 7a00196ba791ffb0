#pragma once
// Closing a document, or a tabbed window of documents, and quitting while
// documents are open: nothing with unsaved work goes without the user's
// choice. Main thread.

#include <string>

#include "platform/app.h"

namespace vb::docs {

// The window manager asked to close `label`: true when the documents take
// the close over (the caller then keeps the window).
bool on_doc_close_requested(platform::App& app, const std::string& label);

// The close decision for one document, asking first when work would be lost.
void request_close(platform::App& app, const std::string& label);

// Quits the program once every open document may go.
void close_all_doc_windows(platform::App& app);

}  // namespace vb::docs
