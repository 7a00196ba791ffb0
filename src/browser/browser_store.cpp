/*
 * Loads the browser's files into memory and writes them back, with one save function per file.
 * Plain saves go through in_turn, which lets the newest request write and drops the ones it
 * overtook; the state is copied under its own lock and written after that lock is released.
 * History takes a longer path: the stored file must first be opened with the key and merged with
 * this run's visits, and only then may it be overwritten. Session saves are also held back while a
 * restore is marked as running.
 */
#include "browser/browser_store.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "browser/browser_files.h"
#include "browser/browser_lists.h"
#include "common/file_bytes.h"
#include "common/keep_aside.h"
#include "common/log.h"
#include "common/write_file_atomic.h"
#include "platform/dirs.h"

namespace vb::browser {
namespace {

// Runs before each write and not once at start, so a folder removed while the program runs is made
// again.
void ensure_dir(const Browser& b) { (void)g_mkdir_with_parents(b.env.dir.c_str(), 0777); }

void write_file(const Browser& b, std::string_view name, std::string_view text) {
  ensure_dir(b);
  (void)write_file_atomic(browser_file(b, name), text);
}

// Copies and writes in the file's turn; see FileTurn.
template <class Save>
void in_turn(FileTurn& turn, Save&& save) {
  // Each caller takes a number before it waits for the lock, and leaves without writing if a newer
  // number exists once it gets in. With 3 writing and 4, 5 and 6 waiting, only 6 writes next. The
  // callback must copy the state itself, inside the turn: a copy made earlier could miss the
  // changes of the callers that were dropped.
  const std::uint64_t mine = turn.asked.fetch_add(1) + 1;
  std::lock_guard lock(turn.writing);
  if (turn.asked.load() != mine) return;
  save();
}

// Moves an unreadable file out of the way of the next save, never over a
// file set aside before: that one may still be opened (a history sealed
// with a key that may come back). False when the file stays where it is.
bool set_aside(const Browser& b, const std::string& path, std::string_view name) {
  const KeptAside kept = keep_aside(path, b.clock_ms());
  const std::string shown(name);
  if (kept.error != 0) {
    log_line("browser", shown + " could not be read nor kept aside: " + std::strerror(kept.error) +
                            " (os error " + std::to_string(kept.error) + ")");
    return false;
  }
  log_line("browser", shown + " could not be read; kept as " + kept.path.substr(kept.path.rfind('/') + 1));
  return true;
}

// The file's value; nothing when it is missing or unreadable (then kept
// aside as "{name}.bad").
template <class T, class Parse>
std::optional<T> read_json_file(const Browser& b, std::string_view name, Parse parse) {
  const std::string path = browser_file(b, name);
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    // A missing file is normal on a first run and is not logged; other read errors are treated
    // like a file that fails parsing.
    if (bytes.error_code() != ENOENT) (void)set_aside(b, path, name);
    return std::nullopt;
  }
  auto value = parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!value) {
    (void)set_aside(b, path, name);
    return std::nullopt;
  }
  return std::move(*value);
}

// The stored entries, or nothing when the file is there but holds none we
// can read. An absent file holds an empty history.
std::optional<std::vector<Visit>> read_stored_history(const std::string& path, const OfflineKey& key) {
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    if (bytes.error_code() == ENOENT) return std::vector<Visit>{};
    return std::nullopt;
  }
  auto plain = open_sealed(key, *bytes);
  if (!plain) return std::nullopt;
  auto visits = parse_history(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  if (!visits) return std::nullopt;
  return std::move(*visits);
}

// The caller holds `history_file`.
bool settle_locked(Browser& b, const OfflineKey& key) {
  // The merge must happen once: a second pass would put the stored visits into the list again.
  if (with_lock(b.history, [](History& h) { return h.stored_settled; })) return true;
  const std::string path = browser_file(b, kHistoryFile);
  auto stored = read_stored_history(path, key);
  if (!stored) {
    // Returning before the flag is set keeps save_history from writing over the file that could
    // not be moved.
    if (!set_aside(b, path, kHistoryFile)) return false;
    stored.emplace();
    b.keeper_event(KeeperEvent::history_set_aside);
  }
  bool changed = drop_search_pages(*stored, b.env.is_search_page) > 0;
  // Merging and setting the flag share one hold of the history lock, so a visit or erasure on
  // another thread falls wholly before or wholly after the merge.
  with_lock(b.history, [&](History& h) {
    // Earlier erasures are replayed on the stored entries alone, before this run's visits are
    // added. An address erased at 10:00 and visited again at 10:05 loses its stored entries but
    // keeps the 10:05 visit.
    for (const auto& e : h.erased_before_load) {
      changed |= (e.url ? remove_history_url(*stored, *e.url) : clear_history_since(*stored, e.cutoff)) > 0;
    }
    h.erased_before_load.clear();
    // This run's visits are not in the stored file yet.
    changed |= !h.visits.empty();
    // Stored visits come first and this run's follow; the trim comes after, since the two lists
    // together may be too long.
    stored->insert(stored->end(), std::make_move_iterator(h.visits.begin()), std::make_move_iterator(h.visits.end()));
    h.visits = std::move(*stored);
    trim_history(h.visits);
    ++h.generation;
    h.stored_settled = true;
  });
  if (changed) b.history_dirty.store(true);
  b.keeper_event(KeeperEvent::history_loaded);
  return true;
}

}  // namespace

std::optional<OfflineKey> history_key_of(const Browser& b) {
  return b.env.history_key ? b.env.history_key() : std::nullopt;
}

std::string default_browser_dir() {
  if (auto data = dirs::app_data()) return *data + "/browser";
  // An empty TMPDIR counts as unset, which gives "/tmp/browser" and not "/browser".
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/browser";
}

std::string browser_file(const Browser& b, std::string_view name) { return b.env.dir + "/" + std::string(name); }

BrowserPtr create_browser(BrowserEnv env) {
  auto b = std::make_shared<Browser>(std::move(env));
  if (!b->loaded.exchange(true)) load_browser_files(*b);
  return b;
}

void load_browser_files(Browser& b) {
  auto settings = read_json_file<Settings>(b, kSettingsFile, parse_settings);
  with_lock(b.settings, [&](Settings& s) { s = settings.value_or(Settings{}); });

  auto sites = read_json_file<SiteMap>(b, kSitesFile, parse_sites);
  with_lock(b.sites, [&](SiteMap& s) { s = sites ? std::move(*sites) : SiteMap{}; });

  auto tree = read_json_file<BookmarkTree>(b, kBookmarksFile, parse_bookmarks);
  // A tree without entries is treated like a missing file, so the default bookmarks come back at
  // the next start.
  if (!tree || tree->empty()) tree = default_bookmarks(b.env.service_origin);
  with_lock(b.bookmarks, [&](BookmarkTree& t) { t = std::move(*tree); });

  auto downloads = read_json_file<std::vector<Download>>(b, kDownloadsFile, parse_downloads);
  with_lock(b.downloads, [&](std::vector<Download>& d) { d = downloads ? std::move(*downloads) : std::vector<Download>{}; });
  // Nothing is still running after a restart.
  with_lock(b.downloads, [](std::vector<Download>& list) {
    for (auto& d : list) {
      if (d.state == "progress") d.state = "failed";
    }
  });
}

void save_browser_settings(Browser& b) {
  in_turn(b.settings_file, [&] {
    // Only the copy is made under the settings lock; readers do not wait for the disk.
    const auto s = with_lock(b.settings, [](Settings& v) { return v; });
    write_file(b, kSettingsFile, settings_file_text(s));
  });
}

void save_sites(Browser& b) {
  in_turn(b.sites_file, [&] {
    const auto sites = with_lock(b.sites, [](SiteMap& v) { return v; });
    write_file(b, kSitesFile, sites_file_text(sites));
  });
}

void save_bookmarks(Browser& b) {
  in_turn(b.bookmarks_file, [&] {
    const auto tree = with_lock(b.bookmarks, [](BookmarkTree& v) { return v; });
    write_file(b, kBookmarksFile, bookmarks_file_text(tree));
  });
}

void save_downloads(Browser& b) {
  in_turn(b.downloads_file, [&] {
    auto list = with_lock(b.downloads, [](std::vector<Download>& v) { return v; });
    // Flagged entries are removed from the copy alone, so they stay in the running list but never
    // reach the file.
    drop_flagged_entries(list);
    write_file(b, kDownloadsFile, downloads_file_text(list));
  });
}

void begin_session_restore(Browser& b) {
  // Taking the window lock waits out a save_session that is copying the windows at this moment;
  // the next one sees the flag.
  with_lock(b.windows, [&](std::map<std::string, BrowserWindow>&) { b.restoring.store(true); });
}

void end_session_restore(Browser& b) {
  with_lock(b.windows, [&](std::map<std::string, BrowserWindow>&) { b.restoring.store(false); });
  b.session_dirty.store(true);
}

bool settle_stored_history(Browser& b, const OfflineKey& key) {
  std::lock_guard file(b.history_file);
  return settle_locked(b, key);
}

void save_history(Browser& b) {
  const auto key = history_key_of(b);
  if (!key) return;
  // Held from settling to the end of the write. settle_locked expects this lock to be held
  // already, so it is called here directly and not through settle_stored_history.
  std::lock_guard file(b.history_file);
  if (!settle_locked(b, *key)) {
    // The unread file stays; try again on a later pass.
    b.history_dirty.store(true);
    return;
  }
  // The text is built in a buffer of the state and still read after the history lock is released;
  // the file lock keeps another save from refilling it meanwhile.
  with_lock(b.history, [&](History& h) { history_file_json(h.visits, b.history_text); });
  const auto sealed = seal(*key, as_bytes(b.history_text));
  ensure_dir(b);
  if (write_file_atomic(browser_file(b, kHistoryFile), std::span<const std::uint8_t>(sealed))) {
    b.keeper_event(KeeperEvent::history_saved);
  }
}

void save_session(Browser& b) {
  in_turn(b.session_file, [&] {
    const auto saved = b.clock_ms();
    bool restoring = false;
    // Read under the window lock: a restore marks itself before it adds
    // its first window, so no copy holds part of a restore.
    auto text =
        with_lock(b.windows, [&](std::map<std::string, BrowserWindow>& w) -> std::optional<std::string> {
          restoring = b.restoring.load();
          if (restoring) return std::nullopt;
          return session_file_text(w, saved);
        });
    if (restoring) {
      // Marks the session again so that the save given up here is tried on a later pass.
      b.session_dirty.store(true);
      return;
    }
    if (!text) return;
    ensure_dir(b);
    if (write_file_atomic(browser_file(b, kSessionFile), *text)) b.keeper_event(KeeperEvent::session_saved);
  });
}

}  // namespace vb::browser
