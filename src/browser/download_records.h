#pragma once
// Changes to the download list of the browser state, each made under the
// downloads lock. Display-free: the hook, the progress thread and the retry
// call these and then tell the pages.

#include <cstdint>
#include <optional>
#include <string>

#include "browser/browser_state.h"

namespace vb::browser {

// The size of the file at `path` (following links), when it can be read.
std::optional<std::uint64_t> file_size_at(const std::string& path);

// A new running download at the front of the list; its id is chosen under
// the same lock, so it is unique. Answers the id.
std::string add_download(Browser& b, std::string url, std::string path, std::string name, bool is_private,
                         std::uint64_t now);

// The web engine's end of a download: the first running record with that
// final path (when known), else the first running one of that address,
// becomes "done" or "failed", with the file's size. False when none matched.
bool finish_download(Browser& b, const std::optional<std::string>& path, const std::string& url, bool ok);

// One round of the progress thread: the running record's bytes become its
// file's size. False when the record is gone or no longer running.
bool note_download_progress(Browser& b, const std::string& id);

void update_download_state(Browser& b, const std::string& id, std::uint64_t bytes, bool set_total,
                           std::uint64_t total);
void set_download_state(Browser& b, const std::string& id, std::string_view state, std::uint64_t bytes);

// What a retry starts from; the record is set running. Nothing for a
// download that is not listed or is running already.
struct RetrySource {
  std::string url;
  std::string path;
  std::uint64_t bytes = 0;
  bool is_private = false;
};
std::optional<RetrySource> begin_retry(Browser& b, const std::string& id);
// The retry moved the download to a new file.
void move_download(Browser& b, const std::string& id, const std::string& path);

}  // namespace vb::browser
