#include "browser/page_fetch.h"

#include "browser/page_ops_rules.h"
#include "browser/tab_rules.h"
#include "platform/threads.h"

namespace vb::browser {

void spawn_browser_fetch(std::function<void()> f) {
  static platform::OwnThreads threads(8);
  threads.spawn(std::move(f));
}

namespace {

// A new-tab answer is a few short members; a larger body is not one.
constexpr std::size_t kMaxNewtabBody = 1 << 20;

struct BodySink {
  std::string body;
  std::size_t cap = 0;
  bool full = false;
};

size_t keep_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * n;
  const std::size_t room = sink->cap - sink->body.size();
  if (bytes > room) {
    sink->body.append(data, room);
    sink->full = true;
    return 0;  // ends the transfer: the rest is not wanted
  }
  sink->body.append(data, bytes);
  return bytes;
}

Result<nlohmann::json> fetch_json(HttpClient& client, const std::string& address) {
  CURL* c = client.get();
  BodySink sink{.cap = kMaxNewtabBody};
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kNewtabLimit).count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(c);
  if (sink.full) return err("too large");
  if (rc != CURLE_OK) return err(curl_easy_strerror(rc));
  auto parsed = nlohmann::json::parse(sink.body, nullptr, false);
  if (parsed.is_discarded()) return err("not json");
  return parsed;
}

}  // namespace

NewtabContent fetch_newtab_content(std::string_view service_origin) {
  NewtabContent out;
  // One client for both: the second request goes over the first one's
  // connection instead of setting up its own (a TLS handshake each, most of
  // the new-tab page's wait on a busy machine).
  auto client = http_client();
  if (!client) {
    out.hero = out.today = err(client.error());
    return out;
  }
  out.hero = fetch_json(*client, std::string(service_origin) + "/v1/hero");
  out.today = fetch_json(*client, std::string(service_origin) + "/v1/today");
  return out;
}

Result<std::string> fetch_page_source(HttpClient& client, const std::string& address,
                                      std::chrono::milliseconds limit) {
  CURL* c = client.get();
  BodySink sink{.cap = kMaxSourceBytes};
  const std::string agent(kTabUserAgent);
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK && !sink.full) return err(curl_easy_strerror(rc));
  return lossy_utf8(sink.body);
}

}  // namespace vb::browser
