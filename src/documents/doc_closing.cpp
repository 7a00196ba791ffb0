#include "documents/doc_closing.h"

namespace vb::docs {

// Closing and quitting with open documents are not decided here yet: a
// document window closes as any window does.
bool on_doc_close_requested(platform::App&, const std::string&) { return false; }
void request_close(platform::App&, const std::string&) {}
void close_all_doc_windows(platform::App&) {}

}  // namespace vb::docs
