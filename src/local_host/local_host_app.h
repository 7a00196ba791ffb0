#pragma once
// The program's one local document host, and what the rest of the program
// asks of it: its port and the addresses of its pages. Display-free; the
// engine and the document windows reach in only through the hooks below,
// which the program fills at start-up before the host starts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vb::platform {
class App;
}

namespace vb::local_host {

class LocalHost;

struct LocalHostAppHooks {
  // The port of the engine when it runs and is ready.
  std::function<std::optional<std::uint16_t>(platform::App&)> ready_engine_port;
  // Starts the engine when needed and waits for it to be ready.
  std::function<Result<std::uint16_t>(platform::App&)> ensure_engine;
  // The handle of an open document window that takes the local route.
  std::function<bool(platform::App&, const std::string& handle)> is_doc_handle;
};

LocalHostAppHooks& local_host_hooks();

// Once per process; a host that cannot listen is reported on standard error
// and stays absent.
void start_local_host(platform::App& app);
// The host's port, starting it first; 0 when it cannot run.
std::uint16_t local_port(platform::App& app);
std::shared_ptr<LocalHost> running_local_host();

// "http://127.0.0.1:{port}/desktop/doc".
std::string doc_page_url(platform::App& app);
// http on 127.0.0.1 at the host's own port, without credentials.
bool is_local_host_url(platform::App& app, std::string_view url);
bool is_doc_page_url(platform::App& app, std::string_view url);
// Drops every file a document window registered, when the window goes.
void forget_handle_files(platform::App& app, const std::string& handle);

// The rules behind the above, for a host at `port`.
bool is_host_url_at(std::uint16_t port, std::string_view url);
void forget_files_of(LocalHost& host, const std::string& handle);

}  // namespace vb::local_host
