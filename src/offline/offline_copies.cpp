/*
 * Keeps sealed copies of documents on disk for work without a connection, with an entry for each
 * in outbox.cloud, and queues the edits to upload. Storing writes the file, then the entry, then
 * evicts and saves, all under the fields lock. While an upload for a document is queued, its copy
 * is neither overwritten nor evicted here; note_cloud_copy ends that by dropping the upload.
 */
#include "offline/offline_copies.h"

#include <unistd.h>

#include <algorithm>

#include "common/file_bytes.h"
#include "common/write_file_atomic.h"
#include "offline/sync_status.h"

namespace vb::offline {
namespace {

// Reads the outbox directly, so the caller has to hold the fields lock.
bool upload_queued(const Outbox& outbox, std::string_view id) {
  return std::any_of(outbox.items.begin(), outbox.items.end(), [&](const Item& item) {
    const auto* u = std::get_if<Upload>(&item);
    return u && u->file_id == id;
  });
}

// Drops the oldest copies beyond the limit. A copy whose edits still wait
// for upload is never dropped, nor the one just stored: either would lose
// the user's work or the bytes just handed over.
void evict_beyond_limit(const Offline& state, Outbox& outbox, std::string_view keep) {
  while (outbox.cloud.size() > kMaxOfflineCopies) {
    auto oldest = outbox.cloud.end();
    for (auto it = outbox.cloud.begin(); it != outbox.cloud.end(); ++it) {
      if (it->first == keep || upload_queued(outbox, it->first)) continue;
      if (oldest == outbox.cloud.end() || it->second.cached_ms < oldest->second.cached_ms) oldest = it;
    }
    // Nothing left may be dropped, so the count stays above the limit; without this return the
    // code below would use end().
    if (oldest == outbox.cloud.end()) return;
    if (is_valid_cloud_id(oldest->first)) {
      (void)::unlink((state.cloud_dir() + "/" + oldest->first + ".vbcache").c_str());
    }
    outbox.cloud.erase(oldest);
  }
}

}  // namespace

bool is_valid_cloud_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  // Neither a slash nor a full stop is allowed, so ../x fails and an id cannot lead out of the
  // copies' folder.
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<std::string> cache_path(const OfflinePtr& state, std::string_view id) {
  if (!state || !is_valid_cloud_id(id)) return std::nullopt;
  return state->cloud_dir() + "/" + std::string(id) + ".vbcache";
}

bool is_offline_copy_path(std::string_view path) {
  const auto slash = path.rfind('/');
  // Only the last path component counts: /a/x.vbcache passes, /a.vbcache/x does not.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A name that only starts with a full stop has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "vbcache";
}

Status store_offline_copy(const OfflinePtr& state, std::string_view id, std::string_view name,
                          std::string_view version, std::span<const std::uint8_t> bytes) {
  if (!state) return err("not ready");
  const auto path = cache_path(state, id);
  if (!path) return err("bad id");
  auto done = state->fields.try_with([&](OfflineFields& f) -> Status {
    // The stored file holds edits still to be sent, so the new bytes are left out and the call
    // reports success.
    if (upload_queued(f.outbox, id)) return {};
    // Written before the entry, so a failed write leaves the outbox unchanged.
    if (Status w = write_file_atomic(*path, seal(state->key, bytes)); !w) return w;
    f.outbox.cloud[std::string(id)] = CloudEntry{std::string(name), std::string(version), now_ms()};
    evict_beyond_limit(*state, f.outbox, id);
    save_outbox(*state, f.outbox);
    return {};
  });
  // The outer result tells whether the lock was had, the inner one whether storing worked.
  if (!done) return err("lock");
  return *done;
}

Result<Bytes> read_offline_copy(const OfflinePtr& state, const std::string& path) {
  if (!state) return err("not ready");
  auto data = read_file_bytes(path);
  if (!data) return err(data.error());
  auto plain = open_sealed(state->key, *data);
  if (!plain) return err("The offline copy could not be read.");
  return std::move(*plain);
}

std::vector<std::pair<std::string, CloudEntry>> list_offline_copies(const OfflinePtr& state) {
  if (!state) return {};
  auto list = state->fields.try_with([](OfflineFields& f) {
    // Copied under the lock, so the caller can go through the list without it.
    return std::vector<std::pair<std::string, CloudEntry>>(f.outbox.cloud.begin(), f.outbox.cloud.end());
  });
  return list ? std::move(*list) : std::vector<std::pair<std::string, CloudEntry>>{};
}

void note_cloud_copy(Offline& state, std::string_view id, std::string_view version) {
  (void)state.fields.try_with([&](OfflineFields& f) {
    drop_queued_uploads(f.outbox.items, id);
    if (auto it = f.outbox.cloud.find(std::string(id)); it != f.outbox.cloud.end()) {
      // This version becomes the base that queue_offline_upload reads for the next edits, and the
      // new time moves the copy to the back of the line for eviction. No entry is created for an
      // unknown id.
      it->second.version = std::string(version);
      it->second.cached_ms = now_ms();
    }
    save_outbox(state, f.outbox);
  });
}

void queue_offline_upload(const OfflinePtr& state, std::string_view file_id, std::string_view name) {
  if (!state) return;
  // The id goes into an upload address later: only ids that name a copy.
  if (!is_valid_cloud_id(file_id)) return;
  (void)state->fields.try_with([&](OfflineFields& f) {
    const auto entry = f.outbox.cloud.find(std::string(file_id));
    // The version the edits started from; empty when no copy is recorded.
    const std::string base = entry != f.outbox.cloud.end() ? entry->second.version : std::string();
    auto it = std::find_if(f.outbox.items.begin(), f.outbox.items.end(), [&](const Item& item) {
      const auto* u = std::get_if<Upload>(&item);
      return u && u->file_id == file_id;
    });
    if (it != f.outbox.items.end()) {
      // Several offline saves make one upload: only the time moves, while the name, the base
      // version and any conflict mark stay as they were.
      std::get<Upload>(*it).queued_ms = now_ms();
    } else {
      f.outbox.items.push_back(Upload{std::string(file_id), std::string(name), base, now_ms(), false});
    }
    // Makes the next check due at once, so a fresh edit does not wait out an earlier delay.
    f.next_check = std::chrono::steady_clock::now();
    save_outbox(*state, f.outbox);
  });
  notify_sync_change(state);
}

}  // namespace vb::offline
