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

// A document that may go: a page linked to a service file first lets go of
// it (the window goes when the page says so, or after a short wait).
void close_doc_window(platform::App& app, const std::string& label);

// Drops the record and its window, or its tab; during a quit, the quit goes
// on with the next document.
void remove_doc_window(platform::App& app, const std::string& label);

// After a "docprint-" window was destroyed.
void forget_print_job(platform::App& app, const std::string& label);

// Quits the program once every open document may go.
void close_all_doc_windows(platform::App& app);

}  // namespace vb::docs
