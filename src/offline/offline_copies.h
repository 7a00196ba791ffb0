#pragma once
// Offline copies of cloud documents: the latest saved bytes of each, sealed
// in "cloud/{id}.vbcache", at most 20 of them, indexed in the outbox.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "offline/offline_state.h"
#include "platform/result.h"

namespace vb::offline {

inline constexpr std::size_t kMaxOfflineCopies = 20;

// The one rule for a cloud id that becomes a file name or part of a URL:
// 1 to 64 ASCII letters, numerals, "-" and "_".
bool is_valid_cloud_id(std::string_view id);

// "{dir}/cloud/{id}.vbcache"; nothing without a state or for an invalid id.
std::optional<std::string> cache_path(const OfflinePtr& state, std::string_view id);
bool is_offline_copy_path(std::string_view path);

// Keeps the bytes as the offline copy of the id, unless local edits of that
// copy wait for upload. Errors: "not ready", "bad id", "lock", or the write
// error's text.
Status store_offline_copy(const OfflinePtr& state, std::string_view id, std::string_view name,
                          std::string_view version, std::span<const std::uint8_t> bytes);
// Errors: "not ready", the read error's text, "The offline copy could not be read.".
Result<Bytes> read_offline_copy(const OfflinePtr& state, const std::string& path);
std::vector<std::pair<std::string, CloudEntry>> list_offline_copies(const OfflinePtr& state);

// The service now holds `version` of the document: its queued uploads are done.
void note_cloud_copy(Offline& state, std::string_view id, std::string_view version);
// After edited bytes were written into the copy: queue (or refresh) its upload
// and have the worker check the connection at its next pass.
void queue_offline_upload(const OfflinePtr& state, std::string_view file_id, std::string_view name);

}  // namespace vb::offline
