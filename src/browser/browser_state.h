#pragma once
// `Browser`: everything the browser keeps while the program runs. One lock
// per collection, each held for one short read or change and never with
// another one held; flags and the number counter are atomics. A poisoned
// lock ends the process: the browser never goes on with half-changed data.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/browser_records.h"
#include "browser/browser_window.h"
#include "common/sealed_container.h"
#include "platform/guarded.h"

namespace vb::browser {

// The history keeper's pace: the program uses the defaults, tests shorten them.
struct KeeperTiming {
  int key_attempts = 50;
  std::chrono::milliseconds key_wait{200};
  std::chrono::milliseconds save_period{3000};
};

enum class KeeperEvent {
  history_loaded,     // the stored history was read (or there was none)
  history_set_aside,  // it could not be read and was set aside ("history.bin.bad…")
  key_never_came,     // the load phase gave up waiting for the key
  history_saved,
  session_saved,
  pass_done,          // one save pass ended
};

// Where the state's files live and what it asks of the rest of the program.
struct BrowserEnv {
  std::string dir;
  std::string service_origin = VB_SERVICE_ORIGIN;
  // The key that seals "history.bin"; nothing while there is none yet.
  std::function<std::optional<OfflineKey>()> history_key;
  // Pages left over from searches for typed paths, dropped from the loaded
  // history; empty: nothing is dropped.
  std::function<bool(std::string_view)> is_search_page;
  KeeperTiming timing;
  std::function<void(KeeperEvent)> on_keeper_event;  // may be empty
  std::function<std::uint64_t()> clock;              // empty: now_ms
};

// What the user erased from the history before the stored entries were
// read; the same erasures apply to them when they are.
struct HistoryErase {
  std::optional<std::string> url;  // one address, else everything since `cutoff`
  std::int64_t cutoff = 0;
};

struct History {
  std::vector<Visit> visits;  // oldest first
  // Moves when visits are erased or the whole list is replaced (not when one
  // is recorded), so a reader that scans them in several holds of the lock
  // can tell that nothing it read was erased meanwhile.
  std::uint64_t generation = 0;
  bool stored_settled = false;  // "history.bin" read, absent, or moved aside
  std::vector<HistoryErase> erased_before_load;
};

// One writer per file. Saves come from the keeper, pool tasks and download
// threads in no common order; each copies its collection and writes it
// while holding its file's turn, so the file always ends at the newest
// copy. A save that finds a later one already waiting leaves the writing
// to it: that one copies after every change this one was asked for.
struct FileTurn {
  std::mutex writing;
  std::atomic<std::uint64_t> asked{0};
};

// Restored background tabs whose pages wait until the focused window's
// active tab has loaded (see restore_hold.h).
struct HeldLoads {
  std::vector<std::pair<std::string, std::string>> tabs;  // (tab, address), in the order held
  std::optional<std::string> awaited;                     // the tab whose load lets them go
  bool let_go = false;                                    // released: later tabs load at once
  bool releasing = false;                                 // the held tabs are being started, a few at a time
  // Released tabs whose load has not ended yet, and when each started.
  std::map<std::string, std::chrono::steady_clock::time_point> loading;
  std::uint64_t restore = 0;  // moves as a restore begins: an older release stops
};

class Browser {
 public:
  explicit Browser(BrowserEnv env);
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  const BrowserEnv env;

  Guarded<std::vector<ClosedTab>> closed_tabs;  // oldest first
  Guarded<BookmarkTree> bookmarks;
  Guarded<History> history;
  Guarded<std::vector<Download>> downloads;  // newest first
  Guarded<std::map<std::string, BrowserWindow>> windows;
  Guarded<Settings> settings;
  Guarded<SiteMap> sites;
  // Tab label -> the one internal-page address the browser itself sent the
  // tab to; the tab may load exactly that address once.
  Guarded<std::map<std::string, std::string>> page_grants;
  Guarded<std::map<std::string, std::string>> file_tabs;
  Guarded<HeldLoads> held_loads;

  std::atomic<bool> history_dirty{false};
  std::atomic<bool> loaded{false};
  std::atomic<bool> session_dirty{false};
  std::atomic<bool> restored{false};
  // While the saved session is being reopened the window map holds only
  // part of it: "session.json" keeps the previous session until the
  // restore ends (see begin_session_restore).
  std::atomic<bool> restoring{false};

  // Window, tab and pop-up numbers share one sequence starting at 1.
  std::uint32_t next_id() { return counter_.fetch_add(1) + 1; }

  std::uint64_t clock_ms() const;
  void keeper_event(KeeperEvent e) const;

  // Reading, moving aside and writing "history.bin" take turns on this,
  // which also guards the buffer the history text is built in: kept from
  // one save to the next, so a save does not fault in megabytes afresh.
  std::mutex history_file;
  std::string history_text;

  FileTurn settings_file, sites_file, bookmarks_file, downloads_file, session_file;

  // The program's keeper runs for the life of the process; embedders and
  // tests end it here. Answers false when asked to stop.
  bool keeper_sleep(std::chrono::milliseconds d);
  void stop_keeper();

 private:
  std::atomic<std::uint32_t> counter_{0};
  std::mutex keeper_mutex_;
  std::condition_variable keeper_cv_;
  bool keeper_stop_ = false;
};

using BrowserPtr = std::shared_ptr<Browser>;

// Runs f on the collection under its lock; a poisoned lock ends the process.
template <class T, class F>
decltype(auto) with_lock(Guarded<T>& g, F&& f) {
  try {
    return g.with(std::forward<F>(f));
  } catch (const PoisonedLock&) {
    [[maybe_unused]] static const bool said = (std::fputs("[browser] poisoned lock\n", stderr), true);
    std::abort();
  }
}

Settings current_settings(Browser& b);
Site site_record(Browser& b, const std::string& key);
std::string site_shields_level(Browser& b, const std::string& key);
bool site_fingerprinting(Browser& b, const std::string& key);

// History changes that the keeper must save.
void record_history_visit(Browser& b, std::string_view address, std::string_view title);
void erase_history_url(Browser& b, std::string_view address);
void erase_history_since(Browser& b, std::int64_t cutoff);

}  // namespace vb::browser
