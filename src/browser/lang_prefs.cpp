/*
 * Reads the language from the cookie list and from the service, and sends a local choice back.
 * What fetch_remote_lang returns is in the form read_remote_lang takes, and decide_lang_sync
 * weighs that result against the local time. A failed fetch ends as a null JSON value, which reads
 * as no object and so leads to no step at all. Both requests set up the client's curl handle and
 * block until the transfer ends.
 */
#include "browser/lang_prefs.h"

#include <memory>

namespace vb::browser {
namespace {

// The preferences are a handful of members; a larger body is not an answer.
constexpr std::size_t kMaxPrefsBody = 1 << 20;

// libcurl treats any count other than the one it handed over as a failure, so returning 0 ends the
// transfer and the fetch gives null rather than a cut-off body.
size_t append_prefs_body(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > kMaxPrefsBody) return 0;
  body->append(data, size * n);
  return size * n;
}

size_t drop_prefs_body(char*, size_t size, size_t n, void*) { return size * n; }

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Headers = std::unique_ptr<curl_slist, SlistFree>;

// A header text with a line break would smuggle in headers of its own.
bool header_safe(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

Headers prefs_headers(const std::string& cookie, bool with_body) {
  curl_slist* list = curl_slist_append(nullptr, ("cookie: " + cookie).c_str());
  if (list && with_body) {
    // A failed append returns null and leaves the old list alone, so that list is still ours to
    // free.
    curl_slist* more = curl_slist_append(list, "content-type: application/json");
    if (!more) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = more;
  }
  return Headers(list);
}

}  // namespace

bool is_supported_lang(std::string_view code) { return code == "en" || code == "ne" || code == "hi"; }

// The first match decides even when its value is empty or unknown; the code is not checked against
// is_supported_lang here.
std::optional<std::string> lang_cookie_value(const std::vector<CookiePair>& cookies) {
  for (const auto& c : cookies) {
    if (c.name != kLangCookieName) continue;
    std::string_view v = c.value;
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return std::string(v);
  }
  return std::nullopt;
}

RemoteLang read_remote_lang(const nlohmann::json& answer) {
  RemoteLang r;
  if (!answer.is_object()) return r;
  r.is_object = true;
  if (auto it = answer.find("lang"); it != answer.end() && it->is_string()) r.code = it->get<std::string>();
  if (auto it = answer.find("lang_set_ms"); it != answer.end()) {
    // Negative and fractional times leave 0, which loses to any later local time.
    if (it->is_number_unsigned())
      r.set_ms = it->get<std::uint64_t>();
    else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
      r.set_ms = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return r;
}

nlohmann::json parse_remote_prefs(std::string_view body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return nullptr;
  return parsed;
}

// Equal times lead to nothing, so two sides in step stay quiet. With a local time of 100, "hi" at
// 200 is applied, "fr" at 200 changes nothing, and an empty object, which counts as time 0, makes
// us push.
LangSyncStep decide_lang_sync(const RemoteLang& remote, std::uint64_t local_set_ms) {
  if (is_supported_lang(remote.code) && local_set_ms < remote.set_ms) return LangSyncStep::apply_remote;
  if (remote.is_object && remote.set_ms < local_set_ms) return LangSyncStep::push_local;
  return LangSyncStep::nothing;
}

nlohmann::json fetch_remote_lang(HttpClient& client, const std::string& origin, const std::string& cookie,
                                 std::chrono::milliseconds limit) {
  if (!header_safe(cookie)) return nullptr;
  Headers headers = prefs_headers(cookie, false);
  if (!headers) return nullptr;
  CURL* c = client.get();
  const std::string address = origin + std::string(kPrefsPath);
  std::string body;
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // libcurl reads 0 as no time limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_prefs_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(c) != CURLE_OK) return nullptr;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return nullptr;
  return parse_remote_prefs(body);
}

void push_remote_lang(HttpClient& client, const std::string& origin, const std::string& cookie,
                      const std::string& code, std::chrono::milliseconds limit) {
  if (!header_safe(cookie)) return;
  Headers headers = prefs_headers(cookie, true);
  if (!headers) return;
  CURL* c = client.get();
  const std::string address = origin + std::string(kPrefsPath);
  const std::string body = nlohmann::json{{"lang", code}}.dump();
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
  // libcurl keeps this pointer without copying the bytes, so body has to live until the request
  // has run; the same holds for the header list.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  // Without a write function libcurl would print the answer to standard output.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, drop_prefs_body);
  (void)curl_easy_perform(c);
}

}  // namespace vb::browser
