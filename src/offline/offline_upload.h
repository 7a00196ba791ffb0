#pragma once
// Sending an edited offline copy to the service over its WOPI file
// interface, fetching the service's version into the copy, and uploading the
// offline edits as a new cloud file.

#include <functional>
#include <span>
#include <string>
#include <utility>

#include "offline/offline_state.h"
#include "offline/sync_http.h"
#include "platform/result.h"

namespace vb::offline {

struct UploadOutcome {
  enum class Kind { NewVersion, Conflict, Error } kind = Kind::Error;
  std::string text;  // the new version ("" when the service named none), or the error

  static UploadOutcome version(std::string v) { return {Kind::NewVersion, std::move(v)}; }
  static UploadOutcome conflict() { return {Kind::Conflict, {}}; }
  static UploadOutcome error(std::string e) { return {Kind::Error, std::move(e)}; }
};

// Where transfers go and how long they may take.
struct TransferTarget {
  std::string origin;     // the service's https origin
  RequestLimits limits = transfer_limits();
};

// Open for upload, file information, version check (unless forced), put.
UploadOutcome upload_offline_edit(const TransferTarget& target, std::span<const std::uint8_t> bytes,
                                  const std::string& file_id, const std::string& cookie_header, bool force,
                                  const std::string& base_version);
// Reads and opens the copy of `file_id`, then upload_offline_edit.
UploadOutcome upload_offline_copy(const Offline& state, const TransferTarget& target,
                                  const std::string& cookie_header, const std::string& file_id,
                                  const std::string& base_version, bool force);

struct ServerCopy {
  Bytes bytes;
  std::string version;
};
Result<ServerCopy> download_server_copy(const TransferTarget& target, const std::string& cookie_header,
                                        const std::string& file_id);
Status upload_copy(const TransferTarget& target, const std::string& cookie_header, const std::string& name,
                   std::span<const std::uint8_t> bytes);

// Downloads the service's version over the copy, records it (dropping the
// document's queued uploads) and hands the copy's path to `shown` (the
// notice in a window that has the copy open).
Status fetch_server_copy(const OfflinePtr& state, const TransferTarget& target, const std::string& file_id,
                         const std::string& cookie_header, const std::function<void(std::string)>& shown);

}  // namespace vb::offline
