#include "offline/sync_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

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

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return std::nullopt;
}

std::chrono::milliseconds total_limit(const RequestLimits& limits, std::uint64_t body_bytes) {
  if (limits.total.count() > 0) return limits.total;
  const std::uint64_t rate = std::max<std::uint64_t>(limits.bytes_per_second, 1);
  return std::chrono::duration_cast<std::chrono::milliseconds>(limits.base) +
         std::chrono::milliseconds(body_bytes * 1000 / rate);
}

bool is_plain_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

Result<HttpResponse> http_exchange(const HttpRequest& request, const RequestLimits& limits,
                                   std::uint64_t expected_body_bytes) {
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
  const std::uint64_t size = std::max<std::uint64_t>(request.body ? request.body->size() : 0, expected_body_bytes);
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
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(total_limit(limits, size).count()));
  set(CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  if (rc != CURLE_OK) return err(curl_easy_strerror(rc));
  rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return err(curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace vb::offline
