/*
 * Answers the editor's WOPI requests: file information, file contents and saves. serve_wopi splits
 * the path, checks the access token and copies the entry out of the shared map, then answers from
 * the copy; a save goes on to put_file, which changes the map itself. The files lock is held only
 * for the lookup and the update, not while bytes travel over the socket.
 */
#include <cstdlib>

#include "local_host/conn_io.h"
#include "local_host/file_rules.h"
#include "local_host/host_routes.h"

namespace vb::local_host {
namespace {

using nlohmann::json;

std::string friendly_user_name() {
  for (const char* var : {"USER", "USERNAME"})
    if (const char* v = std::getenv(var)) return v;
  return "Me";
}

// LastModifiedTime has to keep the iso8601_ms form that put_file compares with, or a stamp the
// editor sends back would match no file.
json check_file_info(const LocalHost& host, const FileEntry& e) {
  return json{{"BaseFileName", e.name},
              {"Size", e.bytes->size()},
              {"Version", std::to_string(e.version)},
              {"LastModifiedTime", iso8601_ms(e.modified_ms)},
              {"OwnerId", "local"},
              {"UserId", "local"},
              {"UserFriendlyName", friendly_user_name()},
              {"UserCanWrite", true},
              {"UserCanNotWriteRelative", true},
              {"UserCanRename", false},
              {"SupportsUpdate", true},
              {"SupportsLocks", false},
              {"SupportsRename", false},
              {"PostMessageOrigin", "http://127.0.0.1:" + std::to_string(host.port())},
              {"IsAdminUser", false},
              {"EnableShare", false},
              {"HideExportOption", false},
              {"DisablePrint", false},
              {"DownloadAsPostMessage", true},
              {"EnableInsertRemoteImage", false},
              {"EnableRemoteLinkPicker", false}};
}

Status put_file(LocalHost& host, int fd, const Request& request, const std::string& id) {
  const auto override_header = header_value(request, "x-wopi-override");
  if (!override_header || !iequals(*override_header, "PUT")) return send_empty(fd, 501);
  // The body is read before the map is locked, so a slow sender does not hold up other requests
  // for files.
  auto body = read_body(fd, request);
  if (!body) return send_empty(fd, 413);
  // A request with neither header saves unconditionally.
  auto stamp = header_value(request, "x-cool-wopi-timestamp");
  if (!stamp) stamp = header_value(request, "x-lool-wopi-timestamp");
  auto fresh = std::make_shared<const std::string>(std::move(*body));

  enum class Outcome { stored, missing, conflict };
  struct Saved {
    Outcome outcome = Outcome::missing;
    std::uint64_t version = 0;
    std::uint64_t modified_ms = 0;
  };
  auto saved = host.files.try_with([&](auto& files) {
    Saved s;
    // Looked up again by id: the window may have closed and its files been dropped while the body
    // arrived.
    auto it = files.find(id);
    if (it == files.end()) return s;
    FileEntry& e = it->second;
    // The editor saves over what it last read; a file changed since then is
    // not overwritten.
    if (stamp && *stamp != iso8601_ms(e.modified_ms)) {
      s.outcome = Outcome::conflict;
      return s;
    }
    e.bytes = fresh;
    e.version += 1;
    // Strictly rising, even for two saves in one millisecond or a clock set back: with 1000 stored
    // and 1000 on the clock the result is 1001, so an older stamp no longer matches.
    e.modified_ms = std::max(now_millis(), e.modified_ms + 1);
    return Saved{Outcome::stored, e.version, e.modified_ms};
  });
  if (!saved) return err(kLockError);
  switch (saved->outcome) {
    case Outcome::missing: return json_error(fd, 404, "not_found");
    case Outcome::conflict: return send_json(fd, 409, json{{"COOLStatusCode", 1010}, {"LOOLStatusCode", 1010}});
    case Outcome::stored: break;
  }
  const std::string body_text =
      json{{"LastModifiedTime", iso8601_ms(saved->modified_ms)}}.dump();
  return write_response(fd, 200, "application/json", {{"X-WOPI-ItemVersion", std::to_string(saved->version)}},
                        body_text);
}

}  // namespace

Status serve_wopi(LocalHost& host, int fd, const Request& request, std::string_view rest) {
  // "abc" asks about the file and "abc/contents" for its bytes; any other tail, even a bare slash,
  // is a 404.
  const std::size_t slash = rest.find('/');
  const std::string id(rest.substr(0, slash));
  bool contents = false;
  if (slash != std::string_view::npos) {
    if (rest.substr(slash + 1) != "contents") return json_error(fd, 404, "not_found");
    contents = true;
  }

  // Only the file's own token opens it; the document handle plays no part
  // here, the editor inside the engine never has one.
  const auto q = request.query.find("access_token");
  const std::string token = q == request.query.end() ? std::string() : q->second;
  auto entry = host.files.try_with([&](auto& files) -> std::optional<FileEntry> {
    auto it = files.find(id);
    // An unknown id and a wrong token get the same 401, so the answer does not tell which ids
    // exist.
    if (it == files.end() || !equal_constant_time(it->second.token, token)) return std::nullopt;
    // The copy shares the byte buffer, which a save replaces but does not alter, so it stays
    // consistent after the lock is released.
    return it->second;
  });
  if (!entry || !*entry) return send_empty(fd, 401);
  const FileEntry& e = **entry;

  if (request.method == "GET" && !contents) return send_json(fd, 200, check_file_info(host, e));
  if (request.method == "GET")
    return write_response(fd, 200, "application/octet-stream", {{"X-WOPI-ItemVersion", std::to_string(e.version)}},
                          *e.bytes);
  // Locks and the other overrides are accepted and not kept: one editor
  // works on a file at a time.
  if (request.method == "POST" && !contents) return send_empty(fd, 200);
  // Passes the id, not e: a change to the copy would not reach the map.
  if (request.method == "POST") return put_file(host, fd, request, id);
  return send_empty(fd, 404);
}

}  // namespace vb::local_host
