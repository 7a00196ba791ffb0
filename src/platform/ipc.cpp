#include "platform/ipc.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vb::ipc {

Bytes::Bytes(std::vector<std::uint8_t> owned) {
  auto holder = std::make_shared<const std::vector<std::uint8_t>>(std::move(owned));
  data_ = holder->data();
  size_ = holder->size();
  owner_ = std::move(holder);
}

bool operator==(const Bytes& a, const Bytes& b) {
  return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

std::optional<std::size_t> latin1_from_utf8_in_place(std::uint8_t* data, std::size_t size) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t c = data[i];
    if (c < 0x80) {
      data[out++] = c;
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < size && (data[i + 1] & 0xC0) == 0x80) {
      data[out++] = static_cast<std::uint8_t>(((c & 0x03) << 6) | (data[i + 1] & 0x3F));
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string cut_text(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Count lead bytes only, so a cut never splits a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) return std::string(text.substr(0, i)) + "\u2026";
    ++chars;
  }
  return std::string(text);
}

struct Reply::State {
  Sink sink;
  std::atomic<bool> done{false};
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Reply::deliver(bool ok, std::string text) const {
  if (!state_->done.exchange(true) && state_->sink) state_->sink(ok, std::move(text));
}

namespace {

template <class J>
void resolve_with(const Reply& reply, const J& value, const std::function<void(std::string)>& deliver) {
  if (reply.answered()) return;  // spares writing a value nobody takes
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    reply.reject(e.what());
    return;
  }
  deliver(std::move(text));
}

}  // namespace

void Reply::resolve(const nlohmann::json& value) const {
  resolve_with(*this, value, [this](std::string text) { deliver(true, std::move(text)); });
}

void Reply::resolve(const nlohmann::ordered_json& value) const {
  resolve_with(*this, value, [this](std::string text) { deliver(true, std::move(text)); });
}

void Reply::reject(std::string_view text) const {
  if (answered()) return;
  deliver(false, nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Reply::answered() const { return state_->done.load(); }

}  // namespace vb::ipc
