/*
 * Serves a window's requests on its files: upload, metadata, download, conversion, opening in the
 * editor and removal. An upload stores an entry under a new id and ties it to the caller's handle;
 * later requests name that id. handle_files_api picks the operation from the method and path
 * segments, copies the entry out of the shared file table and works on the copy, so slow engine
 * calls and socket writes do not hold the table. Conversion and opening first get the engine's
 * port through the ensure_engine hook.
 */
#include <vector>

#include "common/encoding.h"
#include "common/random_hex.h"
#include "local_host/caller_rules.h"
#include "local_host/conn_io.h"
#include "local_host/engine_client.h"
#include "local_host/file_rules.h"
#include "local_host/host_routes.h"

namespace vb::local_host {
namespace {

using nlohmann::json;

// The result has at least one element, so seg[0] is valid even for an empty path. "abc/" gives
// "abc" and an empty second segment, which matches no operation. The views share the memory of
// `rest`.
std::vector<std::string_view> split_segments(std::string_view rest) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t slash = rest.find('/');
    out.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    rest.remove_prefix(slash + 1);
  }
}

// A key that is present with an empty value wins over the fallback.
std::string query_or(const Request& r, const std::string& key, std::string fallback) {
  auto it = r.query.find(key);
  return it == r.query.end() ? std::move(fallback) : it->second;
}

Status upload(LocalHost& host, int fd, const Request& request, const std::string& handle) {
  auto body = read_body(fd, request);
  if (!body || body->size() > kUploadLimit) return json_error(fd, 413, "too_large");
  if (!is_office_file(*body)) return json_error(fd, 400, "not_an_office_file");
  // The checksum is optional. Its length is compared first, so the loop never indexes past the
  // client's string, and its upper-case digits are lowered to match the lower-case digest.
  if (auto want = request.query.find("sha256"); want != request.query.end()) {
    const std::string have = sha256_hex(*body);
    bool same = want->second.size() == have.size();
    for (std::size_t i = 0; same && i < have.size(); ++i) {
      char c = want->second[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == have[i];
    }
    if (!same) return json_error(fd, 400, "checksum_mismatch");
  }
  FileEntry entry;
  entry.handle = handle;
  entry.name = query_or(request, "name", "Document.docx");
  entry.ext = extension_of(entry.name);
  entry.token = random_hex(32);
  // The bytes are shared and const: copying an entry copies a pointer, not the document, and a
  // request that holds a copy keeps the bytes alive after the entry is erased.
  entry.bytes = std::make_shared<const std::string>(std::move(*body));
  entry.version = 1;
  entry.modified_ms = now_millis();
  const std::string id = random_hex(16);
  if (!host.files.try_with([&](auto& files) { files.insert_or_assign(id, std::move(entry)); })) return err(kLockError);
  return send_json(fd, 200, json{{"id", id}, {"version", 1}});
}

Status convert(LocalHost& host, int fd, const Request& request, const FileEntry& entry) {
  const auto to = request.query.find("to");
  if (to == request.query.end() || !is_conversion_target(to->second)) return json_error(fd, 400, "bad_format");
  const std::string_view bytes = *entry.bytes;
  // An Office file encrypted with a password is an OLE2 container even when its name says docx,
  // while doc, xls and ppt files are OLE2 by nature. So OLE2 bytes named "a.docx" get 409 here,
  // and the same bytes named "a.doc" go on to the engine.
  if (bytes.size() > 7 && is_ole2(bytes) && entry.ext != "doc" && entry.ext != "xls" && entry.ext != "ppt")
    return json_error(fd, 409, "password_protected");
  if (!host.hooks().ensure_engine) return json_error(fd, 503, "office_unavailable");
  auto port = host.hooks().ensure_engine();
  if (!port) return json_error(fd, 503, "office_unavailable");
  auto converted = engine_convert(*port, bytes, entry.name, to->second);
  if (!converted) return json_error(fd, 502, "convert_failed");
  return write_response(fd, 200, "application/octet-stream",
                        {{"x-wopi-itemversion", std::to_string(entry.version)}}, *converted);
}

Status open_in_editor(LocalHost& host, int fd, const std::string& id, const FileEntry& entry) {
  if (!host.hooks().ensure_engine) return json_error(fd, 503, "office_unavailable");
  auto port = host.hooks().ensure_engine();
  if (!port) return send_json(fd, 503, json{{"error", "office_unavailable"}, {"message", port.error()}});
  auto editor = engine_discovery(host, *port);
  if (!editor) return json_error(fd, 503, "office_unavailable");
  // This is the address at which the engine itself fetches the file, so it carries the id. It is
  // percent-encoded below because it travels as a single query value inside another address.
  std::string source(kEngineWopiOrigin);
  source.append("/wopi/files/").append(id);
  const std::string action = *editor + "?WOPISrc=" + percent_encode(source) + "&lang=en";
  return send_json(fd, 200,
                   json{{"action_url", action},
                        {"access_token", entry.token},
                        {"access_token_ttl", 0},
                        {"can_write", true},
                        {"file", {{"id", id}, {"name", entry.name}, {"ext", entry.ext}, {"version", entry.version}}}});
}

}  // namespace

Status handle_files_api(LocalHost& host, int fd, const Request& request, std::string_view rest,
                        const std::string& handle) {
  const auto seg = split_segments(rest);
  const std::string& m = request.method;
  // Handled before the lookup below, since an upload has no id yet.
  if (m == "PUT" && seg.size() == 1 && seg[0] == "local-link") return upload(host, fd, request, handle);

  // Chosen before the table is touched, so an unknown method or path gets its 404 without a
  // lookup. "GET abc/download" has two segments and becomes Op::download on id "abc".
  enum class Op { none, metadata, download, convert, open, remove } op = Op::none;
  if (seg.size() == 1 && m == "GET") op = Op::metadata;
  else if (seg.size() == 1 && m == "DELETE") op = Op::remove;
  else if (seg.size() == 2 && m == "GET" && seg[1] == "download") op = Op::download;
  else if (seg.size() == 2 && m == "POST" && seg[1] == "convert") op = Op::convert;
  else if (seg.size() == 2 && m == "POST" && seg[1] == "open") op = Op::open;
  if (op == Op::none) return json_error(fd, 404, "not_found");

  const std::string id(seg[0]);
  // A window sees only the files it registered itself.
  auto found = host.files.try_with([&](auto& files) -> std::optional<FileEntry> {
    auto it = files.find(id);
    // Another window's file gives the same answer as a missing one, so a caller cannot tell that
    // the id exists.
    if (it == files.end() || it->second.handle != handle) return std::nullopt;
    return it->second;
  });
  // Two layers: an empty outer result means the table could not be used, an empty inner one that
  // there is no such file for this handle.
  if (!found) return err(kLockError);
  if (!*found) return json_error(fd, 404, "not_found");
  const FileEntry& entry = **found;

  switch (op) {
    case Op::metadata:
      return send_json(fd, 200,
                       json{{"id", id}, {"name", entry.name}, {"ext", entry.ext}, {"version", entry.version},
                            {"size", entry.bytes->size()}});
    case Op::download:
      return write_response(fd, 200, "application/octet-stream",
                            {{"x-wopi-itemversion", std::to_string(entry.version)}}, *entry.bytes);
    case Op::convert: return convert(host, fd, request, entry);
    case Op::open: return open_in_editor(host, fd, id, entry);
    case Op::remove:
      // The table was released after the lookup, so another request may have removed the id
      // already; erasing a missing key does nothing and the answer is still 204.
      if (!host.files.try_with([&](auto& files) { files.erase(id); })) return err(kLockError);
      return send_empty(fd, 204);
    case Op::none: break;
  }
  return json_error(fd, 404, "not_found");
}

}  // namespace vb::local_host
