/*
 * Fetches suggestions with a blocking GET, gathers the body in memory up to a fixed cap and hands
 * back parsed JSON, turning transport and parse failures into error results.
 */
#include "browser/suggest_fetch.h"

namespace vb::browser {
namespace {

// Suggestions are a few short lines; a larger body is not an answer.
constexpr std::size_t kMaxSuggestBody = 1 << 20;

// Returning less than libcurl offered makes it stop the transfer with a write error, so an
// oversized body fails as a whole instead of being cut.
size_t append_suggest_body(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > kMaxSuggestBody) return 0;
  body->append(data, size * n);
  return size * n;
}

}  // namespace

Result<nlohmann::json> fetch_suggestions(HttpClient& client, const std::string& address,
                                         std::chrono::milliseconds limit) {
  CURL* c = client.get();
  std::string body;
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_suggest_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return err(curl_easy_strerror(rc));
  // With exceptions off, malformed or empty text comes back as a discarded value.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return err("not json");
  return parsed;
}

std::function<Result<nlohmann::json>(const std::string&)> service_suggest_fetch() {
  return [](const std::string& address) -> Result<nlohmann::json> {
    auto client = http_client();
    if (!client) return err(client.error());
    return fetch_suggestions(*client, address);
  };
}

}  // namespace vb::browser
