/*
 * Moves document windows off their wait page by two routes. A detached thread for a waiting window
 * repeats probe, message and pause until the service answers or the window's record is gone, and
 * on an answer has the main thread load the document page. on_engine_status instead takes the
 * windows flagged as waiting for the engine, picks one route for them all, and sends each to the
 * local page, to such a thread, or back to waiting with fresh status. Records are touched under
 * the windows lock, while service callbacks and page calls run outside it. The threads keep a
 * pointer to the App, which must outlive them.
 */
#include "documents/service_wait.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "common/build_config.h"
#include "common/http_client.h"
#include "documents/doc_wait_rules.h"
#include "documents/doc_window_build.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "platform/threads.h"

namespace vb::docs {
namespace {

using platform::App;
using Windows = std::unordered_map<std::string, DocWindow>;
using namespace std::chrono_literals;

constexpr long kProbeLimitSeconds = 10;
constexpr auto kFirstPause = 300ms;
constexpr auto kViewCheckWait = 5s;

// Waiting threads are never joined and may outlive the end of main(): what
// they read is never destroyed.
struct SleepSlot {
  std::mutex mutex;
  WaitSleep sleep;
};
SleepSlot& sleep_slot() {
  static auto* slot = new SleepSlot;
  return *slot;
}

std::atomic<int>& running() {
  static auto* count = new std::atomic<int>(0);
  return *count;
}

// The function is copied under the lock and called after it is released. A long pause therefore
// does not block set_wait_sleep, and replacing the function does not destroy the one still
// running.
void pause_for(std::chrono::milliseconds span) {
  WaitSleep sleep;
  {
    std::lock_guard lock(sleep_slot().mutex);
    sleep = sleep_slot().sleep;
  }
  if (sleep)
    sleep(span);
  else
    std::this_thread::sleep_for(span);
}

// Reporting every byte as taken keeps curl from failing the transfer; with no callback set, curl
// would write the body to standard output.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Whether the record is still there; a poisoned lock reads as gone.
bool has_record(App& app, const std::string& label) {
  return app.state<Docs>().windows.try_with([&](Windows& w) { return w.count(label) > 0; }).value_or(false);
}

// Blocks the calling thread until the main thread answers. No answer within the limit counts as no
// view, so the caller skips that window.
bool view_exists(App& app, const std::string& label) {
  App* a = &app;
  return platform::call_on_main<bool>([a, label] { return a->has_view(label); }, kViewCheckWait)
      .value_or(false);
}

// The view may close between queuing and running, so its presence is checked on the main thread
// right before the call.
void evaluate_on_main(App& app, const std::string& label, std::string script) {
  App* a = &app;
  platform::run_on_main([a, label, script = std::move(script)] {
    if (a->has_view(label)) a->evaluate(label, script);
  });
}

void doc_wait_worker(App& app, const std::string& label) {
  pause_for(kFirstPause);
  unsigned backoff = kFirstBackoffSeconds;
  while (has_record(app, label)) {
    // Tests that there is a status, not which one: a 500 also ends the wait, since the service was
    // reached.
    if (office_health_probe()) {
      // Comes before the load is queued, so the cookies are handed over ahead of the page request.
      // Its result does not hold up the load.
      if (const auto& share = docs_services().share_session_cookies) (void)share(app, label);
      App* a = &app;
      const std::string page = std::string(build::kServiceOrigin) + "/desktop/doc";
      platform::run_on_main([a, label, page] {
        if (a->has_view(label)) a->load_url(label, page);
      });
      return;
    }
    const auto& installed = docs_services().pack_installed;
    // Asked again in each round, so the message follows a pack installed or removed during the
    // wait.
    const bool pack = installed && installed(app);
    evaluate_on_main(app, label, engine_page_call(offline_message(pack, backoff)));
    // Sleeps for the same number of seconds the page was just told. A window closed meanwhile is
    // noticed only after this pause, when the loop tests the record again.
    pause_for(std::chrono::seconds(backoff));
    backoff = next_backoff(backoff);
  }
}

}  // namespace

void set_wait_sleep(WaitSleep sleep) {
  std::lock_guard lock(sleep_slot().mutex);
  sleep_slot().sleep = std::move(sleep);
}

std::optional<long> office_health_probe() {
  auto client = http_client();
  if (!client) return std::nullopt;
  CURL* c = client->get();
  const std::string url = std::string(build::kServiceOrigin) + "/v1/office/health";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kProbeLimitSeconds);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);
  if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // curl reports 0 when no response code was received, which counts as no answer.
  if (status <= 0) return std::nullopt;
  return status;
}

int service_waits_running() { return running().load(); }

void start_service_wait(App& app, const std::string& label) {
  App* a = &app;
  // Counted before the thread exists, so a caller that reads the count right after this function
  // returns does not miss it.
  running().fetch_add(1);
  std::thread([a, label] {
    doc_wait_worker(*a, label);
    running().fetch_sub(1);
  }).detach();
}

void on_engine_status(App& app) {
  Docs& docs = app.state<Docs>();
  // Copies the labels out so that the lock is free for the callbacks below. A window may close in
  // between, which is why each later step looks its label up again.
  auto waiting = docs.windows.try_with([](Windows& w) {
    std::vector<std::string> out;
    for (const auto& [label, doc] : w)
      if (doc.waiting_engine) out.push_back(label);
    return out;
  });
  if (!waiting || waiting->empty()) return;
  const auto& s = docs_services();
  const std::string answer = s.document_route ? s.document_route(app) : "server";
  const nlohmann::json status = s.engine_status_json ? s.engine_status_json(app) : nlohmann::json(nullptr);
  const DocRoute route = choose_route(NewTarget{}, answer);
  for (const auto& label : *waiting) {
    if (!view_exists(app, label)) continue;
    switch (route) {
      case DocRoute::Local: {
        // Both fields change under one lock, so no reader sees a window that has the local route
        // and still waits for the engine.
        docs.windows.try_with([&](Windows& w) {
          if (auto it = w.find(label); it != w.end()) {
            it->second.local_route = true;
            it->second.waiting_engine = false;
          }
        });
        hold_engine_for(app, label);
        const std::uint16_t port = s.local_port ? s.local_port(app) : 0;
        evaluate_on_main(app, label,
                         engine_page_call({{"route", "local"}, {"url", local_doc_page_url(port)}}));
        break;
      }
      case DocRoute::Server:
        // With the flag cleared, the next status change passes this window over and does not start
        // a second waiting thread for it.
        docs.windows.try_with([&](Windows& w) {
          if (auto it = w.find(label); it != w.end()) it->second.waiting_engine = false;
        });
        evaluate_on_main(app, label, std::string(kServerRouteCall));
        start_service_wait(app, label);
        break;
      // The flag stays set here, so the next status change considers the window again.
      case DocRoute::Wait:
      case DocRoute::Ask:
        evaluate_on_main(app, label, engine_page_call({{"route", "wait"}, {"status", status}}));
        break;
    }
  }
}

}  // namespace vb::docs
