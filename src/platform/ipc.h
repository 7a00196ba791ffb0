#pragma once
// What the framework hands to the command dispatcher for each page call
// (`window.__VELBORA_IPC__.invoke(name, args, {headers})` in a page), and how
// the call is answered. Free of GTK so the dispatcher logic can be tested
// without a display.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vb::ipc {

using Bytes = std::vector<std::uint8_t>;

// A JSON value (normally an object of named arguments) or raw bytes.
using Payload = std::variant<nlohmann::json, Bytes>;

// Answers a call exactly once, from any thread: a JSON value, or an error
// text with which the page's Promise is rejected. Later calls are ignored.
class Reply {
 public:
  using Sink = std::function<void(bool ok, nlohmann::json value)>;
  explicit Reply(Sink sink);
  void resolve(nlohmann::json value) const;
  void reject(const std::string& text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  Payload payload;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string webview_label;                   // the calling web view
  std::string window_label;                    // the window that holds it
  std::string url;  // URL of the page committed in the calling top frame
  Reply reply;
};

}  // namespace vb::ipc
