#pragma once
// What the framework hands to the command dispatcher for each page call
// (`window.__VELBORA_IPC__.invoke(name, args, {headers})` in a page), and how
// the call is answered. Free of GTK so the dispatcher logic can be tested
// without a display.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vb::ipc {

// A raw request body. Document-sized bodies pass through several hands (the
// framework, the dispatcher, an async task, the body), so every copy of a
// Bytes shares one immutable buffer: copying it never copies the body.
class Bytes {
 public:
  Bytes() = default;
  Bytes(std::initializer_list<std::uint8_t> bytes) : Bytes(std::vector<std::uint8_t>(bytes)) {}
  explicit Bytes(std::vector<std::uint8_t> owned);
  // Borrows `size` bytes at `data`, kept alive (and unchanged) by `owner`.
  Bytes(const std::uint8_t* data, std::size_t size, std::shared_ptr<const void> owner)
      : owner_(std::move(owner)), data_(data), size_(size) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }

  friend bool operator==(const Bytes& a, const Bytes& b);

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// A JSON value (normally an object of named arguments) or raw bytes.
using Payload = std::variant<nlohmann::json, Bytes>;

// Answers a call exactly once, from any thread: a JSON value, or an error
// text with which the page's Promise is rejected. Later calls are ignored.
// The sink receives the answer already written as JSON text, so the members
// of an object reach the page in the order the value holds them: ascending
// for a `json`, as built for an `ordered_json`.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string json_text)>;
  explicit Reply(Sink sink);
  // A value that cannot be written as JSON (text that is not UTF-8) rejects
  // the call with the writer's message instead.
  void resolve(const nlohmann::json& value) const;
  void resolve(const nlohmann::ordered_json& value) const;
  // Anything else a `json` can be made of (text, numbers, null).
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, nlohmann::json> &&
             !std::is_same_v<std::decay_t<T>, nlohmann::ordered_json>)
  void resolve(T&& value) const {
    resolve(nlohmann::json(std::forward<T>(value)));
  }
  void reject(std::string_view text) const;
  bool answered() const;

 private:
  void deliver(bool ok, std::string text) const;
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

// A raw body reaches the program as pieces of standard base64, each padded
// on its own: one string per slice of the body, since the engine carries
// many middle-sized strings far faster than one large one, and base64 is
// the one text form the page can make natively at speed. Decodes one piece
// into `out`, which has room for text.size() / 4 * 3 bytes; the number of
// bytes written, or nothing when the piece is not canonical base64.
std::optional<std::size_t> base64_decode_to(std::string_view text, std::uint8_t* out);

// Page-supplied text inside an error message, cut to `max_chars` characters
// (whole UTF-8 sequences) with "…" appended when it was longer, so an error
// never repeats a document-sized value back to the page.
std::string cut_text(std::string_view text, std::size_t max_chars = 200);

}  // namespace vb::ipc
