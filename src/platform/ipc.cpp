/*
 * Carries a page call's data both ways: request bodies come in as shared buffers or base64 pieces,
 * and answers go out as JSON text through a Reply's sink. Both resolve overloads and reject end in
 * deliver, where a flag shared by all copies of a Reply lets the first answer through and drops
 * later ones.
 */
#include "platform/ipc.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace vb::ipc {

Bytes::Bytes(std::vector<std::uint8_t> owned) {
  auto holder = std::make_shared<const std::vector<std::uint8_t>>(std::move(owned));
  // Pointer and size are read before holder is moved from, which leaves it null.
  data_ = holder->data();
  size_ = holder->size();
  owner_ = std::move(holder);
}

bool operator==(const Bytes& a, const Bytes& b) {
  // Default-made bodies have a null data_, which memcmp must not be given even for zero bytes.
  return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

namespace {

constexpr std::array<std::int8_t, 256> kBase64Values = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

}  // namespace

// On failure `out` may already hold bytes of earlier groups; they count for nothing without a
// returned length.
std::optional<std::size_t> base64_decode_to(std::string_view text, std::uint8_t* out) {
  const std::size_t n = text.size();
  if (n % 4 != 0) return std::nullopt;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto value = [s](std::size_t i) { return static_cast<int>(kBase64Values[s[i]]); };
  std::size_t pad = 0;
  if (n > 0 && s[n - 1] == '=') pad = s[n - 2] == '=' ? 2 : 1;
  const std::size_t whole = pad ? n - 4 : n;
  std::size_t o = 0;
  for (std::size_t i = 0; i < whole; i += 4) {
    const int a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    // A single -1 makes the OR negative, so one test covers four characters. "TWFu" gives 19, 22,
    // 5, 46 and the bytes 77, 97, 110.
    if ((a | b | c | d) < 0) return std::nullopt;  // '=' is not in the alphabet either
    const auto v = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    out[o++] = static_cast<std::uint8_t>(v >> 16);
    out[o++] = static_cast<std::uint8_t>(v >> 8);
    out[o++] = static_cast<std::uint8_t>(v);
  }
  if (pad) {
    // Bits the padding leaves over must be zero, so each body has one text.
    const int a = value(whole), b = value(whole + 1);
    if ((a | b) < 0) return std::nullopt;
    // "TQ==" gives a = 19 and b = 16, hence 76 | 1 = 77; "TR==" has b = 17, whose low bit is left
    // over, and is refused below.
    out[o++] = static_cast<std::uint8_t>(a << 2 | b >> 4);
    if (pad == 2) {
      if (b & 0x0F) return std::nullopt;
    } else {
      const int c = value(whole + 2);
      if (c < 0 || (c & 0x03)) return std::nullopt;
      out[o++] = static_cast<std::uint8_t>((b & 0x0F) << 4 | c >> 2);
    }
  }
  return o;
}

std::string cut_text(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Count lead bytes only, so a cut never splits a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Tested at the lead byte after the limit, so text of exactly max_chars characters comes back
    // whole: with 2, "ab" is kept and "abc" becomes "ab…".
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
  // The exchange lets one of several racing threads through, and the sink runs on that thread.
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
  // Bad UTF-8 is replaced rather than thrown on, since reject is itself the way out when dump
  // fails.
  deliver(false, nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Reply::answered() const { return state_->done.load(); }

}  // namespace vb::ipc
