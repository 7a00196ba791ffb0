#pragma once
// The setup step: runs once on the main thread when the event loop is
// ready. Loads the desktop settings, picks the main window's first route
// from the launch, starts the background services, creates the main window
// and opens the launch's documents, then the tray, the deep-link handler,
// the shortcuts and the update loop. Also the road to the sign-in page that
// other parts take when an action needs a signed-in session.

#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/result.h"

namespace vb {

// `args`: the process arguments, program name first. An error ends the
// process.
Status setup_app(platform::App& app, const std::vector<std::string>& args);

// Fills the offline worker's hooks into the sign-in road below. The setup
// step does it before the worker starts.
void connect_offline_hooks();

// Gives the browser state what it takes from the offline store: the key that
// seals its history.
void connect_browser_hooks();

// Shows the main window on the sign-in page, returning to "/home".
void go_signin_home(platform::App& app);

// The offline worker's report of the sign-in state; a change from signed in
// to signed out sends the main window to the sign-in page. Any thread.
void note_session_state(platform::App& app, bool signed_in);

}  // namespace vb
