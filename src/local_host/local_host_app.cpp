/*
 * Holds the process's single LocalHost and connects it to the program's hooks. local_port starts
 * the host on first use, while running_local_host and the URL checks only look at one that already
 * runs. The host pointer is shared state under a mutex; the once flag keeps the start to one
 * attempt.
 */
#include "local_host/local_host_app.h"

#include <mutex>

#include "common/log.h"
#include "local_host/local_host.h"
#include "platform/url.h"

namespace vb::local_host {
namespace {

// The flag alone does not cover readers: running_local_host may be called on a thread that never
// went through the start, so the pointer has its own mutex.
struct Registered {
  std::once_flag once;
  std::mutex mutex;
  std::shared_ptr<LocalHost> host;
};

Registered& registered() {
  static Registered r;
  return r;
}

HostHooks hooks_for(platform::App& app) {
  platform::App* a = &app;
  HostHooks h;
  // Each call looks the hook up anew and uses the App by pointer, so the App has to outlive the
  // host.
  h.ready_engine_port = [a]() -> std::optional<std::uint16_t> {
    auto& f = local_host_hooks().ready_engine_port;
    return f ? f(*a) : std::nullopt;
  };
  h.ensure_engine = [a]() -> Result<std::uint16_t> {
    auto& f = local_host_hooks().ensure_engine;
    if (!f) return err("the editing engine is not available");
    return f(*a);
  };
  h.is_doc_handle = [a](const std::string& handle) {
    auto& f = local_host_hooks().is_doc_handle;
    return f && f(*a, handle);
  };
  h.service_origin = VB_SERVICE_ORIGIN;
  return h;
}

}  // namespace

LocalHostAppHooks& local_host_hooks() {
  static LocalHostAppHooks hooks;
  return hooks;
}

void start_local_host(platform::App& app) {
  Registered& r = registered();
  std::call_once(r.once, [&] {
    auto host = LocalHost::start(hooks_for(app));
    if (!host) {
      log_line("local", "cannot listen: " + host.error());
      // Returning normally uses up the flag: a failed start is not tried again, and local_port
      // gives 0 from then on.
      return;
    }
    std::lock_guard lock(r.mutex);
    r.host = std::move(*host);
  });
}

std::shared_ptr<LocalHost> running_local_host() {
  Registered& r = registered();
  std::lock_guard lock(r.mutex);
  return r.host;
}

std::uint16_t local_port(platform::App& app) {
  start_local_host(app);
  auto host = running_local_host();
  return host ? host->port() : 0;
}

std::string doc_page_url(platform::App& app) {
  return "http://127.0.0.1:" + std::to_string(local_port(app)) + "/desktop/doc";
}

bool is_host_url_at(std::uint16_t port, std::string_view text) {
  if (port == 0) return false;
  // Parsed parts are compared rather than a prefix, because the text before an "@" is user
  // information and may itself look like the host's address.
  auto u = url::parse(text);
  return u && u->scheme == "http" && u->host == "127.0.0.1" && u->port == port && u->username.empty() &&
         u->password.empty();
}

// Readers that already hold an entry's bytes keep them; only the map's reference goes.
void forget_files_of(LocalHost& host, const std::string& handle) {
  host.files.try_with(
      [&](auto& files) { std::erase_if(files, [&](const auto& kv) { return kv.second.handle == handle; }); });
}

bool is_local_host_url(platform::App& /*app*/, std::string_view text) {
  auto host = running_local_host();
  return host && is_host_url_at(host->port(), text);
}

bool is_doc_page_url(platform::App& app, std::string_view text) {
  if (!is_local_host_url(app, text)) return false;
  auto u = url::parse(text);
  return u && u->pathname() == "/desktop/doc";
}

void forget_handle_files(platform::App& /*app*/, const std::string& handle) {
  if (auto host = running_local_host()) forget_files_of(*host, handle);
}

}  // namespace vb::local_host
