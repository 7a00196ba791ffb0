#pragma once
// Connects the documents to the parts they use and that use them: the
// session gate, the offline copies, the service's document page, and the
// core's roads by which files and new documents arrive. Before the loop.

#include "platform/app.h"

namespace vb {

void install_documents(platform::App& app);

}  // namespace vb
