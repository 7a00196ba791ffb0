#pragma once
// Client of the stand-in service's control endpoint (VB_STANDIN_CONTROL),
// for tests inside the test desktop. Routes are JSON objects:
//   {"method": "GET", "path": "/x", "prefix": false, "host": "mail.velbora.com", "scheme": "http",
//    "status": 200, "headers": {...}, "body": "..." | "body_b64": "...",
//    "delay_ms": 0, "truncate_after": N, "chunk_size": N, "chunk_delay_ms": M,
//    "action": "respond" | "drop" | "reset" | "hang"}
// or with "responses": [answer, ...] for successive calls (the last repeats).
// Log entries: {"seq", "time", "scheme", "method", "path", "query", "host",
//               "headers" (lower-case names), "body_b64", "rule"}.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace vb::test {

class StandIn {
 public:
  // The stand-in of the desktop this process runs in.
  StandIn();
  explicit StandIn(std::string control_url);

  // "https://" + the service host; `url("/x")` is a full address on it.
  static std::string origin();
  static std::string url(const std::string& path) { return origin() + path; }

  vb::Result<int> set_route(const nlohmann::json& route);  // the route's id
  vb::Status remove_route(int id);
  vb::Status clear();  // every route, static directory and plug-in
  // Requests with a sequence number above `since`.
  vb::Result<nlohmann::json> log(long since = 0);
  vb::Status clear_log();
  // down(): listeners closed and open connections cut, so connecting is
  // refused; up() listens again.
  vb::Status down();
  vb::Status up();
  vb::Status serve_static(const std::string& prefix, const std::string& dir);
  // Loads a Python module by path (see stand_in.py); its control(req)
  // answers under /plugin/<name>/.
  vb::Status load_plugin(const std::string& path, const std::string& name,
                         const nlohmann::json& config = nlohmann::json::object());
  vb::Result<nlohmann::json> plugin_control(const std::string& name, const std::string& method,
                                            const std::string& path,
                                            const nlohmann::json& body = nullptr);

  // The first logged request after `since` that `match` accepts, waiting up
  // to `timeout` while the main context keeps running.
  std::optional<nlohmann::json> wait_for_request(
      const std::function<bool(const nlohmann::json&)>& match,
      std::chrono::milliseconds timeout = std::chrono::seconds(30), long since = 0);
  // The highest sequence number logged so far (for `since`).
  long last_seq();

  static std::string body_of(const nlohmann::json& entry);  // decoded body_b64

  // Any control call: method, path (with query), JSON body or null.
  vb::Result<nlohmann::json> call(const std::string& method, const std::string& path,
                                  const nlohmann::json& body = nullptr);

 private:
  std::string base_;
};

}  // namespace vb::test
