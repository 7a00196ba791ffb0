#pragma once
// `doc_ai`: the assistant panel's way to the service from the local document
// host's page, which holds no session of its own. "status" and "run" go to
// the service with the main window's cookie; "queue" and "queued" keep
// requests in the outbox while there is no connection.

#include "platform/app.h"

namespace vb::docs {

// Plugs the body of `doc_ai` into the dispatcher. Before the loop runs.
void install_assistant_relay(platform::App& app);

}  // namespace vb::docs
