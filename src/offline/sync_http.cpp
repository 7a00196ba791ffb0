#include "offline/sync_http.h"

#include <curl/curl.h>
#include <glib.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/http_client.h"

namespace vb::offline {
namespace {

struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string trim(std::string s) {
  auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && space(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or a 100 Continue) starts afresh.
    response->headers.clear();
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon == std::string::npos) return size * count;
  std::string name = line.substr(0, colon);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  response->headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
  return size * count;
}

// Watches a transfer's progress for stalls. curl's own low-speed check
// counts a body as sent once the socket took it; on a slow uplink the
// socket's buffer holds a large part of a document, which then drains for a
// long time while curl sees no progress at all. What counts here is what
// really left: bytes handed to the socket minus those the peer has not yet
// acknowledged, plus bytes received.
struct StallWatch {
  const RequestLimits* limits = nullptr;
  std::vector<curl_socket_t> sockets;
  std::chrono::steady_clock::time_point mark_time = std::chrono::steady_clock::now();
  curl_off_t mark_bytes = 0;
  bool stalled = false;
};

// The exchange's own sockets, so that their send queues can be read; a
// socket is forgotten before it is closed, so a reused number is never read.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) static_cast<StallWatch*>(user)->sockets.push_back(fd);
  return fd;
}

int close_socket(void* user, curl_socket_t fd) {
  auto& sockets = static_cast<StallWatch*>(user)->sockets;
  sockets.erase(std::remove(sockets.begin(), sockets.end(), fd), sockets.end());
  return ::close(fd);
}

curl_off_t bytes_moved(const StallWatch& watch, curl_off_t received, curl_off_t sent) {
  for (const curl_socket_t fd : watch.sockets) {
    int unacknowledged = 0;
    if (::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) sent -= unacknowledged;
  }
  return received + std::max<curl_off_t>(sent, 0);
}

// Each window of `stall_window` must move `stall_bytes_per_second` on
// average; curl calls in at least once a second, also while nothing moves.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  if (http_quitting()) return 1;
  auto* watch = static_cast<StallWatch*>(user);
  const auto now = std::chrono::steady_clock::now();
  const auto elapsed = now - watch->mark_time;
  if (elapsed < watch->limits->stall_window) return 0;
  const curl_off_t moved = bytes_moved(*watch, received, sent);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (static_cast<double>(moved - watch->mark_bytes) < static_cast<double>(watch->limits->stall_bytes_per_second) * seconds) {
    watch->stalled = true;
    return 1;
  }
  watch->mark_time = now;
  watch->mark_bytes = moved;
  return 0;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return std::nullopt;
}

RequestLimits fixed_limit(std::chrono::milliseconds total) {
  RequestLimits limits;
  limits.total = total;
  return limits;
}

RequestLimits transfer_limits(std::chrono::seconds window) {
  RequestLimits limits;
  limits.stall_bytes_per_second = kTransferStallBytesPerSecond;
  limits.stall_window = window;
  return limits;
}

bool is_plain_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

Result<HttpResponse> http_exchange(const HttpRequest& request, const RequestLimits& limits) {
  // Before the client: curl closes the connection, through the watch, only
  // when the client goes.
  StallWatch watch;
  watch.limits = &limits;
  auto client = http_client();
  if (!client) return err(client.error());
  CURL* c = client->get();
  HttpResponse response;
  CurlList headers;
  for (const auto& [name, value] : request.headers) {
    if (!headers.add(name + ": " + value)) return err("out of memory");
  }
  // Without this curl waits for a 100 Continue on large bodies first.
  if (request.body && !headers.add("Expect:")) return err("out of memory");
  // curl labels every posted body as a form unless told otherwise; a
  // document is not one, and a proxy that parses forms could alter it.
  const bool typed = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& h) {
    return g_ascii_strcasecmp(h.first.c_str(), "content-type") == 0;
  });
  if (request.body && !typed && !headers.add("Content-Type:")) return err("out of memory");
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, opt, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") set(CURLOPT_HTTPGET, 1L);
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
  }
  set(CURLOPT_HTTPHEADER, headers.list);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &response.body);
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &response);
  if (limits.total.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  if (limits.stall_bytes_per_second > 0 && limits.stall_window.count() > 0) {
    set(CURLOPT_OPENSOCKETFUNCTION, open_socket);
    set(CURLOPT_OPENSOCKETDATA, &watch);
    set(CURLOPT_CLOSESOCKETFUNCTION, close_socket);
    set(CURLOPT_CLOSESOCKETDATA, &watch);
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_XFERINFODATA, &watch);
    set(CURLOPT_NOPROGRESS, 0L);
  }
  if (rc != CURLE_OK) return err(curl_easy_strerror(rc));
  watch.mark_time = std::chrono::steady_clock::now();
  rc = curl_easy_perform(c);
  if (watch.stalled)
    return err("transfer stalled: under " + std::to_string(limits.stall_bytes_per_second) + " bytes/s for " +
               std::to_string(limits.stall_window.count()) + " s");
  if (rc != CURLE_OK) return err(curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace vb::offline
