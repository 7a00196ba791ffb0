#pragma once
// The scripted self-test: when VELBRA_BROWSER_SELFTEST names a JSON file of
// instructions, a thread of its own drives the program's windows and tabs
// through them, writes "soak.json" and "report.json" into an output
// directory, reports progress on standard error and, unless told not to,
// ends the program.

#include <nlohmann/json.hpp>

#include "platform/app.h"

namespace vb {

// From the setup step: nothing when the variable is unset or not valid
// UTF-8; "[selftest] bad spec" when the file cannot be read or is not JSON.
void start_selftest_from_env(platform::App& app);

// The whole run, on the calling thread (never the main thread).
void run_selftest(platform::App& app, const nlohmann::json& spec);

}  // namespace vb
