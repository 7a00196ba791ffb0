#pragma once
// The browser's files on disk: where they live, loading them when the state
// is made, and writing each one. Every write is atomic and its failure is
// dropped: the previous file stays and the next change writes again.

#include <string>

#include "browser/browser_state.h"

namespace vb::browser {

// "browser" in the application data folder, else in $TMPDIR (or /tmp).
std::string default_browser_dir();
std::string browser_file(const Browser& b, std::string_view name);

// Makes the state and reads settings, sites, bookmarks and downloads into
// it, once. A file that is there but fails strict reading is set aside
// before its defaults are used, so no later save destroys it: as
// "{name}.bad" when none is kept yet, else as "{name}.bad-{ms}", never over
// an earlier one; the 5 newest are kept.
BrowserPtr create_browser(BrowserEnv env);
void load_browser_files(Browser& b);

// Any thread may save; a file always ends at the newest state (FileTurn).
void save_browser_settings(Browser& b);
void save_sites(Browser& b);
void save_bookmarks(Browser& b);
void save_downloads(Browser& b);
// Nothing without the history key. Before the first write the stored file
// is settled (see settle_stored_history).
void save_history(Browser& b);
// Nothing when no window qualifies; the previous file stays. Nothing
// either while a restore runs: the save waits for its end.
void save_session(Browser& b);
// Around a session restore: until the end, "session.json" is not written
// (a crash or a quit meanwhile leaves the whole previous session for the
// next start); the end marks the session changed, so the next pass saves
// the restored windows.
void begin_session_restore(Browser& b);
void end_session_restore(Browser& b);

// With the key: reads "history.bin" once and puts its entries (less search
// pages and what the user erased meanwhile) before this run's. A file that
// does not open or hold a list of visits is set aside as above.
// Answers true once the stored file no longer stands in the way of a save.
bool settle_stored_history(Browser& b, const OfflineKey& key);
// The key that seals the history, when the program can give it now.
std::optional<OfflineKey> history_key_of(const Browser& b);

}  // namespace vb::browser
