/*
 * Moves the records of the download list through their states and keeps their byte counts in step
 * with the files on disk. A record starts as running in add_download, ends through finish_download
 * or set_download_state, and is set running again by begin_retry. Apart from file_size_at, each
 * function does its search and its change in one with_lock call, so a record cannot disappear
 * between the two.
 */
#include "browser/download_records.h"

#include <sys/stat.h>

#include "browser/download_rules.h"
#include "platform/download_files.h"

namespace vb::browser {
namespace {

// The pointer leads into the vector, so it holds only under the lock and until the list grows or
// shrinks.
Download* download_with_id(std::vector<Download>& list, const std::string& id) {
  for (auto& d : list)
    if (d.id == id) return &d;
  return nullptr;
}

}  // namespace

std::optional<std::uint64_t> file_size_at(const std::string& path) {
  struct stat st;
  // A failure gives nothing rather than 0, so callers can tell an unreadable file from an empty
  // one.
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::string add_download(Browser& b, std::string url, std::string path, std::string name, bool is_private,
                         std::uint64_t now) {
  return with_lock(b.downloads, [&](std::vector<Download>& list) {
    Download d;
    d.id = next_download_id(list, now);
    d.url = std::move(url);
    d.path = std::move(path);
    d.name = std::move(name);
    d.started = static_cast<std::int64_t>(now);
    d.state = kDownloadProgress;
    d.is_private = is_private;
    // Inserted as a copy, since the id is still read from d for the return value.
    list.insert(list.begin(), d);
    return d.id;
  });
}

bool finish_download(Browser& b, const std::optional<std::string>& path, const std::string& url, bool ok) {
  return with_lock(b.downloads, [&](std::vector<Download>& list) {
    // The file names the download exactly; the address only when no file
    // matches, since two downloads of one address may run side by side.
    Download* found = nullptr;
    // The first match wins. add_download puts new records at the front, so a newer one is met
    // before an older one.
    for (auto& d : list)
      if (!found && d.state == kDownloadProgress && path && d.path == *path) found = &d;
    for (auto& d : list)
      if (!found && d.state == kDownloadProgress && d.url == url) found = &d;
    if (!found) return false;
    found->state = ok ? kDownloadDone : kDownloadFailed;
    // When the size cannot be read, the last count noted stays.
    if (auto size = file_size_at(found->path)) found->bytes = *size;
    return true;
  });
}

bool note_download_progress(Browser& b, const std::string& id) {
  return with_lock(b.downloads, [&](std::vector<Download>& list) {
    Download* d = download_with_id(list, id);
    if (!d || d->state != kDownloadProgress) return false;
    // The engine fills its part file and leaves the destination empty
    // until the end; a retry writes the destination itself.
    auto size = file_size_at(d->path);
    // The larger of the two sizes counts: an empty destination beside a part file of 5000 bytes
    // gives 5000, and without a part file the destination's own size stands.
    if (auto part = file_size_at(d->path + std::string(platform::kDownloadPartSuffix));
        part && (!size || *part > *size))
      size = part;
    if (size) d->bytes = *size;
    return true;
  });
}

void update_download_state(Browser& b, const std::string& id, std::uint64_t bytes, bool set_total,
                           std::uint64_t total) {
  with_lock(b.downloads, [&](std::vector<Download>& list) {
    Download* d = download_with_id(list, id);
    if (!d) return;
    d->state = kDownloadProgress;
    d->bytes = bytes;
    // Progress reports pass set_total as false, which keeps the total noted at the start.
    if (set_total) d->total = total;
  });
}

void set_download_state(Browser& b, const std::string& id, std::string_view state, std::uint64_t bytes) {
  with_lock(b.downloads, [&](std::vector<Download>& list) {
    Download* d = download_with_id(list, id);
    if (!d) return;
    d->state = state;
    // After a failure this count decides the next retry: retry_target resumes the record's own
    // file only when its size equals it.
    d->bytes = bytes;
  });
}

std::optional<RetrySource> begin_retry(Browser& b, const std::string& id) {
  return with_lock(b.downloads, [&](std::vector<Download>& list) -> std::optional<RetrySource> {
    Download* d = download_with_id(list, id);
    // Two retries of one download would write the same file at once.
    if (!d || d->state == kDownloadProgress) return std::nullopt;
    // Checked and set under one lock, so of two calls at the same time only one gets a source.
    d->state = kDownloadProgress;
    // Copies, which the caller can use after the lock is released.
    return RetrySource{d->url, d->path, d->bytes, d->is_private};
  });
}

void move_download(Browser& b, const std::string& id, const std::string& path) {
  with_lock(b.downloads, [&](std::vector<Download>& list) {
    Download* d = download_with_id(list, id);
    if (!d) return;
    d->path = path;
    // A path without a file name leaves the old name in place.
    if (auto name = path_file_name(path)) d->name = *name;
  });
}

}  // namespace vb::browser
