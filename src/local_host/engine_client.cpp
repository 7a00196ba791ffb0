/*
 * Sends single requests to the engine over loopback, each on a new connection, and takes the
 * answer apart once it is complete. The end of the stream marks the end of an answer, so a request
 * head has to ask for "Connection: close". Discovery and conversion build their own heads and
 * judge the status themselves, since a status other than 200 is no error to engine_request. Only
 * discovery keeps something between calls: the editor address, stored in the host.
 */
#include "local_host/engine_client.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/encoding.h"
#include "common/random_hex.h"
#include "local_host/conn_io.h"
#include "local_host/dechunk.h"
#include "local_host/local_host.h"

namespace vb::local_host {

Result<EngineAnswer> parse_engine_answer(std::string_view response) {
  const std::size_t end = response.find("\r\n\r\n");
  if (end == std::string_view::npos) return err("bad response");
  EngineAnswer out;
  out.head = std::string(response.substr(0, end + 4));
  std::string_view first = response.substr(0, response.find("\r\n"));
  const std::size_t blank = first.find(' ');
  // "HTTP/1.1 200 OK" leaves the word "200", which counts up as 2, 20, 200.
  if (blank != std::string_view::npos) {
    std::string_view word = first.substr(blank + 1);
    word = word.substr(0, word.find(' '));
    int status = 0;
    // Nine digits make at most 999999999, which fits a 32-bit int.
    bool ok = !word.empty() && word.size() <= 9;
    // Digits are added only while the word can still be a status: a longer
    // word would overflow the count.
    for (char c : word) {
      if (!ok || c < '0' || c > '9') {
        ok = false;
        break;
      }
      status = status * 10 + (c - '0');
    }
    // Zero marks a status word that is not a plain number; callers comparing with 200 then see a
    // failure.
    out.status = ok ? status : 0;
  }
  std::string_view body = response.substr(end + 4);
  // Lowered in a copy, because header names ignore case while the caller gets the head as it was
  // sent.
  std::string low = out.head;
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (low.find("transfer-encoding: chunked") != std::string::npos) {
    Dechunked d = dechunk(body);
    if (d.state == Dechunked::State::bad_chunk) return err("bad chunk");
    // The stream has already ended here, so missing chunks can no longer arrive and the answer was
    // cut short.
    if (d.state == Dechunked::State::need_more) return err("bad chunked body");
    out.body = std::move(d.body);
  } else {
    out.body = std::string(body);
  }
  return out;
}

Result<EngineAnswer> engine_request(std::uint16_t engine_port, std::string_view head, std::string_view body,
                                    int read_timeout_s) {
  auto conn = connect_loopback(engine_port);
  if (!conn) return err(conn.error());
  // The limit applies to each single read, so an answer that keeps trickling in may take longer
  // overall.
  set_read_timeout(conn->fd(), std::chrono::seconds(read_timeout_s));
  if (auto st = write_all(conn->fd(), head); !st) return err(st.error());
  if (auto st = write_all(conn->fd(), body); !st) return err(st.error());
  std::string response;
  for (;;) {
    // The engine's answers are bounded by the host's own limits: a
    // converted document larger than a body the host would take is refused.
    if (response.size() > kChunkedBufferLimit) return err("response too large");
    // Grown by a whole chunk so that recv writes straight into the string, then cut back to what
    // came. The limit can therefore be passed by at most one chunk before the next turn refuses
    // the answer.
    const std::size_t old = response.size();
    response.resize(old + kBodyReadChunk);
    ssize_t r;
    do {
      r = ::recv(conn->fd(), response.data() + old, kBodyReadChunk, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return err(errno == EAGAIN || errno == EWOULDBLOCK ? "timed out" : std::strerror(errno));
    response.resize(old + static_cast<std::size_t>(r));
    if (r == 0) break;
  }
  return parse_engine_answer(response);
}

// Uses the first urlsrc attribute only and drops scheme, host and query: a value ending in
// "/docs/browser/x/y.html?a=1" gives "/docs/browser/x/y.html".
std::optional<std::string> editor_address_from_discovery(std::string_view document) {
  constexpr std::string_view kAttr = "urlsrc=\"";
  const std::size_t at = document.find(kAttr);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = document.substr(at + kAttr.size());
  const std::size_t close = value.find('"');
  if (close == std::string_view::npos) return std::nullopt;
  value = value.substr(0, close);
  const std::size_t from = value.find("/docs/browser/");
  if (from == std::string_view::npos) return std::nullopt;
  value = value.substr(from);
  return std::string(value.substr(0, value.find('?')));
}

std::optional<std::string> engine_discovery(LocalHost& host, std::uint16_t engine_port) {
  // Two layers: the outer one is empty when the cache could not be used, the inner one when no
  // address is known yet. Only the second case goes on to ask the engine.
  auto cached = host.discovery.try_with([](std::optional<std::string>& d) { return d; });
  if (!cached) return std::nullopt;
  if (*cached) return *cached;
  // The Host names this host's own port so that the engine's absolute
  // addresses point at the host's proxy.
  const std::string head = "GET /docs/hosting/discovery HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) +
                           "\r\nConnection: close\r\n\r\n";
  auto answer = engine_request(engine_port, head, {}, 20);
  // Failures are not stored, so the next call asks again.
  if (!answer || answer->status != 200) return std::nullopt;
  auto address = editor_address_from_discovery(utf8_lossy(answer->body));
  if (!address) return std::nullopt;
  // The request ran outside try_with, so two early callers may both ask; the later store simply
  // replaces the earlier.
  host.discovery.try_with([&](std::optional<std::string>& d) { d = *address; });
  return address;
}

Result<std::string> engine_convert(std::uint16_t engine_port, std::string_view bytes, std::string_view name,
                                   std::string_view target) {
  // The boundary must not occur in the document. Nothing searches for it; the random part makes a
  // clash unlikely.
  const std::string boundary = "----vb" + random_hex(12);
  std::string file_name(name);
  // Keeps quotes and line ends out of the part's header. The work is per byte, so "my plan.odt"
  // becomes "my_plan.odt" and a two-byte UTF-8 letter becomes two underscores.
  for (char& c : file_name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (!keep) c = '_';
  }
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"data\"; filename=\"" + file_name +
                     "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  body.append(bytes);
  // The line end before the closing boundary belongs to the boundary, so it adds nothing to the
  // document.
  body += "\r\n--" + boundary + "--\r\n";
  // Built after the body is finished, because Content-Length counts the multipart framing as well
  // as the document. The target goes into the path unescaped, so it has to be a plain format name.
  const std::string head = "POST /docs/cool/convert-to/" + std::string(target) +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(engine_port) +
                           "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  auto answer = engine_request(engine_port, head, body, 180);
  if (!answer) return err(answer.error());
  if (answer->status == 200 && !answer->body.empty()) {
    // A 200 answer alone does not prove a PDF, so its first four bytes are checked too.
    if (target == "pdf" && (answer->body.size() < 4 || answer->body.compare(0, 4, "%PDF") != 0))
      return err("not a pdf");
    return std::move(answer->body);
  }
  // An empty answer with status 200 also ends here, as "convert status 200".
  return err("convert status " + std::to_string(answer->status));
}

}  // namespace vb::local_host
