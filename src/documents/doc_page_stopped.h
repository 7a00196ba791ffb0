#pragma once
// A document view whose web process ended: the page that was to answer the
// window's saves and exports is gone, so they fail at once, and the user
// chooses between loading the page again and closing the window. Main thread.

#include <string>

#include "platform/app.h"

namespace vb::docs {

void on_doc_page_stopped(platform::App& app, const std::string& label);

}  // namespace vb::docs
