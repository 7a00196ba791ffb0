#pragma once
// Bringing a saved version of a local document back to its file, and the
// watch that compares open local files with what was last read or written.
// Display-free: what must reach the page or the screen comes back as an
// outcome for the caller to act on.
//
// Write-backs are serialised with each other and with watch passes by a
// lock of their own; the registry lock is held only for short reads and
// updates, never across a file read or write, so the main thread never waits
// for a disk. None of these runs on the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/docs_state.h"
#include "platform/result.h"

namespace vb {

inline constexpr std::uint64_t kMaxWriteBackBytes = 104'857'600;  // inclusive

struct WriteBackEnv {
  // Paths whose bytes are kept sealed (offline copies).
  std::function<bool(std::string_view path)> is_sealed_path;
  // The sealed form of the bytes; "not ready" before the key exists.
  std::function<Result<std::string>(std::string_view plain)> seal;
  // The offline copy of a cloud id was rewritten: upload it.
  std::function<void(const std::string& id, const std::string& name)> queue_upload;
};

struct WriteBackOutcome {
  std::string status;  // written, queued, conflict, skipped, no_target
  bool refresh = false;
  bool clear_notice = false;              // a former write error is gone
  std::optional<std::string> retry_text;  // error notice with "Retry"
  bool ask_conflict = false;              // open the question (not on-disk)
};

// The bytes are copied only when they must wait (a failed write or a held
// conflict version): a large body is written straight from the caller's buffer.
// `link` is the service file the page's version comes from: a version of any
// other link than the window's current one (a link the page released before
// it linked again) is "skipped", neither written nor counted. Retries and
// held versions, which were taken under the current link, pass none.
WriteBackOutcome write_back(Docs& docs, const WriteBackEnv& env, const std::string& label,
                            std::uint64_t version, std::string_view bytes, bool forced,
                            std::optional<std::string_view> link = std::nullopt);

struct WatchAction {
  enum Kind { retry, ask, reload } kind;
  std::string label;
};
// One pass over the open local files: pending writes to retry, changed files
// to reload (nothing unsaved) or to ask about (conflict_shown set here).
// Same content refreshes the stored stamp.
std::vector<WatchAction> watch_open_documents(Docs& docs);

// Whether a reload the watch decided on may still go ahead: nothing became
// unsaved, held or questioned since the pass looked.
bool reload_still_safe(Docs& docs, const std::string& label);

// The record forgets its file: link, versions, stamp and pending versions.
void forget_disk_state(DocWindow& doc);

// "Couldn't save “{name}” to disk: {error}. Velbora will keep retrying."
std::string write_failure_text(std::string_view path, std::string_view error);

}  // namespace vb
