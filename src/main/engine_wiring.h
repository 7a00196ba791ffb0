#pragma once
// Connects the offline editing engine to the program: its page commands and
// the stop at exit (before the loop), its state with this build's platform
// check (at setup), and what the documents and the local document host ask
// of it.

#include "platform/app.h"

namespace vb {

// Before the event loop: the pack window's commands, the engine's stop at exit.
void install_engine(platform::App& app);
// The setup step: the engine state, created once.
void start_engine(platform::App& app);
// The local document host's way to the engine: its port and its start.
void connect_engine_to_local_host();
// The documents' questions to the engine and the answer to the pack offer.
void connect_engine_to_documents();

}  // namespace vb
