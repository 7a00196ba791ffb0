#pragma once
// The local document host: an HTTP/1.1 server on 127.0.0.1 that serves the
// blank document page, the document-file API of the document windows, the
// WOPI endpoints of the editor and a proxy to the editing engine. A thread
// that accepts a connection serves it (another takes over the accepting
// when it was the only one), and then goes back to accepting or waits for
// other work of the host: one thread per connection, threads kept for later
// connections, one request per connection.
//
// Display-free: what it needs of the rest of the program (the engine, the
// open document windows) comes in as hooks.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "local_host/reused_threads.h"
#include "platform/guarded.h"
#include "platform/result.h"

namespace vb::local_host {

class Socket;

struct FileEntry {
  std::string handle;  // the document window that registered the file
  std::string name;
  std::string ext;
  std::string token;   // what the editor presents on the WOPI endpoints
  // Replaced whole on every save, so a reader holding the old buffer keeps
  // seeing it unchanged.
  std::shared_ptr<const std::string> bytes;
  std::uint64_t version = 1;
  std::uint64_t modified_ms = 0;
};

struct HostHooks {
  // The port of an engine that is running and ready, if one is.
  std::function<std::optional<std::uint16_t>()> ready_engine_port;
  // Starts the engine when needed and waits for it (up to 120 s).
  std::function<Result<std::uint16_t>()> ensure_engine;
  // A handle of an open document window on the local route.
  std::function<bool(const std::string& handle)> is_doc_handle;
  // The only page origin besides the host's own that may call it.
  std::string service_origin;
};

struct HostLimits {
  // Open connections beyond this are answered 503 at once.
  std::size_t max_connections = 64;
  // A head not complete this long after the connection came closes it.
  std::chrono::milliseconds head_timeout{30000};
  // Once a request is being served, the longest wait for its next bytes.
  std::chrono::seconds read_timeout{300};
};

class LocalHost : public std::enable_shared_from_this<LocalHost> {
 public:
  // Binds "127.0.0.1:0" and starts accepting. The host then serves
  // until the process ends.
  static Result<std::shared_ptr<LocalHost>> start(HostHooks hooks, HostLimits limits = {});

  std::uint16_t port() const { return port_; }
  const HostHooks& hooks() const { return hooks_; }
  const HostLimits& limits() const { return limits_; }
  std::size_t open_connections() const { return open_.load(); }
  // The connections' threads, and the proxy's second thread of each.
  ReusedThreads& threads() { return threads_; }

  Guarded<std::optional<std::string>> discovery;
  Guarded<std::map<std::string, FileEntry>> files;

  // Serves one accepted connection to its end (the connection threads' body).
  void handle_connection(int fd);

  LocalHost(HostHooks hooks, HostLimits limits)
      : hooks_(std::move(hooks)), limits_(limits), threads_(kIdleThreads, std::chrono::seconds(30)) {}

 private:
  // Enough for a document being edited (its page, the editor's requests and
  // its WebSocket) to find a thread waiting.
  static constexpr std::size_t kIdleThreads = 8;
  // Threads waiting in accept at once, at most.
  static constexpr int kAccepting = 2;

  void accept_loop(const std::shared_ptr<const Socket>& listener);
  void refuse_busy(int fd);

  HostHooks hooks_;
  HostLimits limits_;
  ReusedThreads threads_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> open_{0};
  std::atomic<int> accepting_{0};
};

// "lock": a poisoned lock of the host's state ends the request unanswered.
inline constexpr const char* kLockError = "lock";

}  // namespace vb::local_host
