/*
 * Decodes chunked bodies in two ways that share one size-line parser. ChunkDecoder works over a
 * buffer that keeps its earlier bytes, since its positions count from the buffer's start. The
 * ChunkStream parts gather a line byte by byte and then choose the next phase.
 */
#include "local_host/dechunk.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "local_host/http_request.h"

namespace vb::local_host {
namespace {

// Drops any extension, then reads hexadecimal: "1A;x=1" gives 26. An empty line is no size.
std::optional<std::uint64_t> parse_size(std::string_view line) {
  line = trim(line.substr(0, line.find(';')));
  if (!line.empty() && line.front() == '+') line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : line) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // Another digit would push bits out at the top: sixteen F digits still fit, a seventeenth is
    // refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
    n = (n << 4) | static_cast<std::uint64_t>(d);
  }
  return n;
}

}  // namespace

Dechunked dechunk(std::string_view buffer) {
  ChunkDecoder decoder;
  Dechunked out;
  out.state = decoder.feed(buffer);
  // Until the last chunk has been seen, the result's body stays empty.
  if (out.state == Dechunked::State::complete) out.body = std::move(decoder.body());
  return out;
}

Dechunked::State ChunkDecoder::feed(std::string_view buffer) {
  if (out_.state != Dechunked::State::need_more) return out_.state;
  Dechunked& out = out_;
  std::size_t& pos = pos_;
  for (;;) {
    // A size line still without its end is not scanned again from its start.
    const std::size_t eol = buffer.find("\r\n", scan_ > pos ? scan_ - 1 : pos);
    if (eol == std::string_view::npos) {
      // The next search starts one byte earlier, as a CR may end this read and its LF begin the
      // next.
      scan_ = buffer.size();
      return out.state;
    }
    const auto size = parse_size(buffer.substr(pos, eol - pos));
    if (!size) {
      out.state = Dechunked::State::bad_chunk;
      out.body.clear();
      return out.state;
    }
    if (*size == 0) {
      out.state = Dechunked::State::complete;
      return out.state;
    }
    // Never beyond the buffer's end, so the subtraction below cannot wrap; testing the size alone
    // first keeps size + 2 from overflowing.
    const std::size_t start = eol + 2;
    // The chunk and the two bytes after it must be there; a size beyond the
    // buffer simply waits for more (the caller's buffer limit ends that).
    if (*size > buffer.size() || buffer.size() - start < *size + 2) {
      scan_ = pos;
      return out.state;
    }
    out.body.append(buffer.substr(start, *size));
    // For "5\r\nhello\r\n" from 0, start is 3 and the next size line begins at 10.
    pos = start + *size + 2;
    scan_ = pos;
  }
}

bool ChunkStream::take_line_byte(char c) {
  line_ += c;
  const std::size_t n = line_.size();
  if (n < 2 || line_[n - 2] != '\r' || line_[n - 1] != '\n') return false;
  line_.resize(n - 2);
  return true;
}

void ChunkStream::end_size_line() {
  const auto size = parse_size(line_);
  if (!size) {
    state_ = Dechunked::State::bad_chunk;
  } else if (*size == 0) {
    phase_ = through_trailers_ ? Phase::trailer : Phase::done;
    if (!through_trailers_) state_ = Dechunked::State::complete;
  } else {
    phase_ = Phase::data;
    left_ = *size;
  }
}

}  // namespace vb::local_host
