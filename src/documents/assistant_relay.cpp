/*
 * Serves `doc_ai` by path once the caller's handle has led to a document. "run" and "status" are
 * handed to a relay thread, where ask_service makes one blocking curl request and turns the
 * outcome into JSON for the caller's answer slot. "queue" and "queued" go straight to the outbox
 * hooks in docs_services(). A request that reaches no complete answer is still a normal reply,
 * with status 0; an Error is kept for bad arguments and failed setup.
 */
#include "documents/assistant_relay.h"

#include <curl/curl.h>

#include <algorithm>

#include "common/build_config.h"
#include "common/cookies.h"
#include "common/http_client.h"
#include "common/service_origin.h"
#include "documents/assistant_relay_rules.h"
#include "documents/doc_registry.h"
#include "documents/doc_windows.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "platform/threads.h"
#include "shell/dispatcher_bodies.h"

namespace vb::docs {
namespace {

using platform::App;

// Owns the header list. Copying is deleted because two owners would free the same list twice. curl
// stores only the pointer, so the object must outlive the transfer.
struct CurlHeaders {
  curl_slist* list = nullptr;
  CurlHeaders() = default;
  CurlHeaders(const CurlHeaders&) = delete;
  CurlHeaders& operator=(const CurlHeaders&) = delete;
  ~CurlHeaders() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list intact; assigning that
    // null to `list` would leak the headers added so far.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

struct Body {
  std::string text;
  bool too_large = false;
};

// curl's write callback, called once per chunk. Returning fewer bytes than were offered makes curl
// abort the transfer, and `too_large` lets ask_service tell that abort from a lost connection. The
// limit is inclusive: exactly 16777216 bytes are kept, one more is refused.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->text.size() + n > kMaxAssistantReplyBytes) {
    body->too_large = true;
    return 0;
  }
  body->text.append(data, n);
  return n;
}

// Passes tab and printable ASCII only, so CR, LF, NUL and bytes above 0x7e fail, whether char is
// signed or not. An empty value passes.
bool plain_header_value(const std::string& value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// The main window's session for the service; none when it has no cookies.
std::string service_cookie(App& app) {
  auto header = cookie_header(app, std::string(service_host()));
  // A value that could end the header line is never sent.
  if (!header || !plain_header_value(*header)) return {};
  return *header;
}

// One request to the service, bounded as a whole. The answer, or the
// offline reply when the request did not complete.
Result<json> ask_service(App& app, bool run, const std::optional<json>& body) {
  const std::string cookie = service_cookie(app);
  auto client = http_client();
  if (!client) return err(client.error());
  CURL* c = client->get();
  const std::string url =
      std::string(build::kServiceOrigin) + (run ? "/v1/docs-ai/run" : "/v1/docs-ai/status");
  // curl does not copy CURLOPT_POSTFIELDS data, so this string has to live until curl_easy_perform
  // returns.
  const std::string payload = assistant_run_body(body);
  CurlHeaders headers;
  bool added = headers.add("accept: application/json");
  if (!cookie.empty()) added = added && headers.add("cookie: " + cookie);
  // "Expect:" with no value removes the "Expect: 100-continue" header that curl may add to larger
  // posts, and with it the wait for an interim answer.
  if (run) added = added && headers.add("content-type: application/json") && headers.add("Expect:");
  if (!added) return err("out of memory");
  Body answer;
  CURLcode rc = CURLE_OK;
  // Keeps the first failure: once an option is refused the later ones are skipped, so one check
  // before the transfer covers them all.
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, opt, value);
  };
  set(CURLOPT_URL, url.c_str());
  if (run) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    set(CURLOPT_POSTFIELDS, payload.data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  set(CURLOPT_HTTPHEADER, headers.list);
  set(CURLOPT_WRITEFUNCTION, collect);
  set(CURLOPT_WRITEDATA, &answer);
  set(CURLOPT_TIMEOUT, static_cast<long>(kAssistantRelayLimit.count()));
  if (rc != CURLE_OK) return err(curl_easy_strerror(rc));
  rc = curl_easy_perform(c);
  long status = 0;
  // Read before `rc` is examined, because a transfer that collect aborted also ends in an error.
  // Stays 0 when no response arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // An answer too large to read still has its status.
  if (answer.too_large && status > 0) return assistant_reply(status, std::string_view());
  // A timeout halfway through the body lands here even if a status had arrived, so a partial body
  // is never parsed.
  if (rc != CURLE_OK) return assistant_offline_reply();
  return assistant_reply(status, answer.text);
}

// The relay's requests wait up to its time limit for a service that may not
// answer at all; they wait on threads of their own, never on the workers
// every other window's commands need.
constexpr int kRelayThreads = 16;

void spawn_relay_request(std::function<void()> f) {
  // Created on the first call and shared by all later ones.
  static platform::OwnThreads threads(kRelayThreads);
  threads.spawn(std::move(f));
}

Result<json> doc_ai(App& app, const Caller& caller, const DocAiArgs& a) {
  // Resolved before the path is looked at, so an unknown handle fails for every path.
  auto label = doc_by_handle(app, caller.webview_label, a.handle);
  if (!label) return err(label.error());
  const std::string name = doc_name(app.state<Docs>(), *label).value_or("");
  const auto& s = docs_services();
  switch (assistant_path(a.path)) {
    case AssistantPath::Run:
    case AssistantPath::Status: {
      const bool run = assistant_path(a.path) == AssistantPath::Run;
      std::optional<json> body = run ? a.body : std::nullopt;
      App* handle = &app;
      // The lambda holds copies of `run` and `body`, since it runs on another thread when `a` may
      // be gone. Only the App pointer is shared, so the App must outlive the request.
      return answer_from<json>(caller.answer_slot, spawn_relay_request,
                               [handle, run, body] { return ask_service(*handle, run, body); });
    }
    case AssistantPath::Queue: {
      if (!a.body) return err("missing body");
      if (!s.queue_ai_request) return err("not ready");
      auto id = s.queue_ai_request(app, name, *a.body);
      if (!id) return err(id.error());
      return queue_reply(*id);
    }
    case AssistantPath::Queued: {
      const auto take = queued_take_id(a.body);
      std::vector<json> items;
      // Without this hook the page gets an empty list, whereas "queue" fails with "not ready": a
      // request that nobody stored must not look accepted.
      if (s.queued_ai_requests) items = s.queued_ai_requests(app, name, take);
      return queued_reply(items, name);
    }
    case AssistantPath::Other:
      break;
  }
  return err("forbidden");
}

}  // namespace

void install_assistant_relay(App& app) {
  App* a = &app;
  command_bodies().doc_ai = [a](const Caller& c, const DocAiArgs& args) { return doc_ai(*a, c, args); };
}

}  // namespace vb::docs
