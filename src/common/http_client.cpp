#include "common/http_client.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "common/build_config.h"

namespace vb {
namespace {

// Workers may outlive main(): what they touch here is never destroyed.
struct LiveClients {
  std::atomic<bool> quitting{false};
  std::mutex mutex;
  std::condition_variable gone;
  long count = 0;
};
LiveClients& live_clients() {
  static auto* l = new LiveClients;
  return *l;
}

int stop_when_quitting(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return http_quitting() ? 1 : 0;
}

void quit_at_exit() { (void)http_quit(); }

}  // namespace

void CurlEasyCleanup::operator()(CURL* c) const {
  if (c) curl_easy_cleanup(c);
  LiveClients& l = live_clients();
  std::lock_guard lock(l.mutex);
  if (--l.count == 0) l.gone.notify_all();
}

std::string program_user_agent() {
  return "Velbora-Desktop/" + std::string(build::kVersion) + " engine-pack";
}

bool http_quitting() { return live_clients().quitting.load(std::memory_order_relaxed); }

bool http_quit(std::chrono::milliseconds limit) {
  LiveClients& l = live_clients();
  std::unique_lock lock(l.mutex);
  l.quitting.store(true);
  return l.gone.wait_for(lock, limit, [&] { return l.count == 0; });
}

Result<HttpClient> http_client() {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  // curl's global set-up is not thread-safe; do it once for everyone. The
  // exit handler registered here runs before the libraries' own teardown.
  std::call_once(once, [] {
    global = curl_global_init(CURL_GLOBAL_DEFAULT);
    std::atexit(quit_at_exit);
  });
  if (global != CURLE_OK) return err(curl_easy_strerror(global));
  {
    // Counted under the lock a quit waits with, so none slips past it.
    LiveClients& l = live_clients();
    std::lock_guard lock(l.mutex);
    if (http_quitting()) return err("the program is quitting");
    ++l.count;
  }
  HttpClient c(curl_easy_init());
  if (!c) {
    CurlEasyCleanup{}(nullptr);
    return err("curl could not create a client");
  }
  const std::string agent = program_user_agent();
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c.get(), opt, value);
  };
  set(CURLOPT_USERAGENT, agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Worker threads: no signals for name-resolution time-outs.
  set(CURLOPT_NOSIGNAL, 1L);
  // Addresses come from pages and answers too: nothing but the web.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_XFERINFOFUNCTION, stop_when_quitting);
  set(CURLOPT_NOPROGRESS, 0L);
  if (rc != CURLE_OK) return err(curl_easy_strerror(rc));
  return c;
}

}  // namespace vb
