/*
 * Moves document bytes between the sealed offline copies and the service. An upload opens the file
 * for a token, asks for its current version, compares that with the version the edit was based on,
 * and only then puts the bytes; each step needs the answer of the one before. Version clashes come
 * back as a conflict, apart from errors, so that the caller can tell them from failed transfers.
 * In the other direction, a download is sealed over the local copy before the outbox is told about
 * it.
 */
#include "offline/offline_upload.h"

#include "common/encoding.h"
#include "common/file_bytes.h"
#include "common/write_file_atomic.h"
#include "offline/offline_copies.h"

namespace vb::offline {
namespace {

std::string as_text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A field that is missing or not a string reads as "", so a version sent as a JSON number counts
// as no version.
std::string string_field(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Shared by put and download. A header that is missing or fails the plain-value test gives "",
// which means the service named no version; the transfer itself still counts as done.
std::string item_version(const HttpResponse& response) {
  const auto v = response.header("x-wopi-itemversion");
  return v && is_plain_header_value(*v) ? *v : std::string();
}

// The parser's own message quotes what it read, which may be a token; the
// error text goes to the log, so it names only the place.
Result<nlohmann::json> parse_json(const std::string& body, const char* what) {
  // parse_error derives from json::exception, so it must be caught first, or the byte position
  // would be lost.
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    return err(std::string(what) + ": not JSON (byte " + std::to_string(e.byte) + ")");
  } catch (const nlohmann::json::exception&) {
    return err(std::string(what) + ": not JSON");
  }
}

// The id is checked before it becomes part of a file path. A read failure keeps its own text,
// while bytes that the key does not open answer "cache unreadable".
Result<Bytes> open_copy(const Offline& state, const std::string& file_id) {
  if (!is_valid_cloud_id(file_id)) return err("bad id");
  auto data = read_file_bytes(state.cloud_dir() + "/" + file_id + ".vbcache");
  if (!data) return err(data.error());
  auto plain = open_sealed(state.key, *data);
  if (!plain) return err("cache unreadable");
  return std::move(*plain);
}

}  // namespace

UploadOutcome upload_offline_edit(const TransferTarget& target, std::span<const std::uint8_t> bytes,
                                  const std::string& file_id, const std::string& cookie_header, bool force,
                                  const std::string& base_version) {
  // The id becomes part of the addresses below.
  if (!is_valid_cloud_id(file_id)) return UploadOutcome::error("bad id");

  HttpRequest open;
  open.method = "POST";
  open.url = target.origin + "/v1/office/files/" + file_id + "/open";
  open.headers = {{"cookie", cookie_header}, {"content-type", "application/json"}};
  open.body = "{}";
  auto opened = http_exchange(open, target.limits);
  if (!opened) return UploadOutcome::error(opened.error());
  if (opened->status < 200 || opened->status > 299)
    return UploadOutcome::error("open: HTTP " + std::to_string(opened->status));
  auto grant = parse_json(opened->body, "open");
  if (!grant) return UploadOutcome::error(grant.error());
  // The shape is tested before operator[] is used, because operator[] with a key throws on an
  // array or a string. The tests stop at the first that fails.
  if (!grant->is_object() || !(*grant).contains("access_token") || !(*grant)["access_token"].is_string())
    return UploadOutcome::error("no token");
  // The token authorises the WOPI requests on its own: they carry no cookie.
  // Encoded so that an odd token cannot change which address is asked.
  const std::string token = percent_encode((*grant)["access_token"].get<std::string>());
  const std::string file_url = target.origin + "/wopi/files/" + file_id;

  HttpRequest info;
  info.url = file_url + "?access_token=" + token;
  auto described = http_exchange(info, target.limits);
  if (!described) return UploadOutcome::error(described.error());
  auto details = parse_json(described->body, "file information");
  if (!details) return UploadOutcome::error(details.error());
  std::string version, modified;
  if (details->is_object()) {
    version = string_field(*details, "Version");
    modified = string_field(*details, "LastModifiedTime");
  }
  // An edit based on version "7" while the service reports "8" stops here, before anything is
  // sent. An empty base version cannot be compared and goes on. A known base also conflicts when
  // the service's answer holds no version, since "7" differs from "".
  if (!force && !base_version.empty() && base_version != version) return UploadOutcome::conflict();

  HttpRequest put;
  put.method = "POST";
  put.url = file_url + "/contents?access_token=" + token;
  put.headers = {{"X-WOPI-Override", "PUT"}};
  // The version check and the put are separate requests, so the document can change between them.
  // Sending back the modification time just read lets the service notice that and answer 409. A
  // forced put leaves the header out, as it is meant to overwrite.
  if (!force && !modified.empty() && is_plain_header_value(modified))
    put.headers.emplace_back("X-COOL-WOPI-Timestamp", modified);
  put.body = as_text(bytes);
  auto stored = http_exchange(put, target.limits);
  if (!stored) return UploadOutcome::error(stored.error());
  // Tested ahead of the general status check, which would turn it into a plain error. A forced put
  // can end here too.
  if (stored->status == 409) return UploadOutcome::conflict();
  if (stored->status >= 200 && stored->status <= 299) return UploadOutcome::version(item_version(*stored));
  return UploadOutcome::error("put: HTTP " + std::to_string(stored->status));
}

UploadOutcome upload_offline_copy(const Offline& state, const TransferTarget& target,
                                  const std::string& cookie_header, const std::string& file_id,
                                  const std::string& base_version, bool force) {
  // The copy is read and opened before the first request, so an unreadable copy costs no network
  // traffic.
  auto bytes = open_copy(state, file_id);
  if (!bytes) return UploadOutcome::error(bytes.error());
  return upload_offline_edit(target, *bytes, file_id, cookie_header, force, base_version);
}

Result<ServerCopy> download_server_copy(const TransferTarget& target, const std::string& cookie_header,
                                        const std::string& file_id) {
  if (!is_valid_cloud_id(file_id)) return err("bad id");
  HttpRequest request;
  request.url = target.origin + "/v1/office/files/" + file_id + "/download";
  request.headers = {{"cookie", cookie_header}};
  auto response = http_exchange(request, target.limits);
  if (!response) return err(response.error());
  if (response->status < 200 || response->status > 299)
    return err("download: HTTP " + std::to_string(response->status));
  ServerCopy copy;
  copy.version = item_version(*response);
  copy.bytes.assign(response->body.begin(), response->body.end());
  return copy;
}

Status upload_copy(const TransferTarget& target, const std::string& cookie_header, const std::string& name,
                   std::span<const std::uint8_t> bytes) {
  HttpRequest request;
  request.method = "PUT";
  // The name goes into the query, where an unencoded "&" or "#" would cut it short.
  request.url = target.origin + "/v1/office/files?name=" + percent_encode(name);
  request.headers = {{"cookie", cookie_header}, {"content-type", "application/octet-stream"}};
  request.body = as_text(bytes);
  auto response = http_exchange(request, target.limits);
  if (!response) return err(response.error());
  if (response->status < 200 || response->status > 299) return err("copy: HTTP " + std::to_string(response->status));
  return {};
}

Status fetch_server_copy(const OfflinePtr& state, const TransferTarget& target, const std::string& file_id,
                         const std::string& cookie_header, const std::function<void(std::string)>& shown) {
  if (!state) return err("not ready");
  const auto path = cache_path(state, file_id);
  if (!path) return err("bad id");
  auto copy = download_server_copy(target, cookie_header, file_id);
  if (!copy) return err(copy.error());
  // The write comes before note_cloud_copy, which drops the queued uploads. If the download or the
  // write fails, the function returns early and those uploads stay queued.
  if (Status w = write_file_atomic(*path, seal(state->key, copy->bytes)); !w) return w;
  note_cloud_copy(*state, file_id, copy->version);
  if (shown) shown(*path);
  return {};
}

}  // namespace vb::offline
