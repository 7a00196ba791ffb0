#pragma once
// Decoding of a chunked transfer body that may still be arriving.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vb::local_host {

struct Dechunked {
  enum class State { complete, need_more, bad_chunk } state = State::need_more;
  std::string body;  // the chunks decoded so far; the whole body when complete
};

// Chunk extensions are ignored; trailers and the final line end are not
// waited for once the last chunk (size 0) has been seen.
Dechunked dechunk(std::string_view buffer);

// The same over a buffer that only grows: each call goes on where the last
// one stopped, so a large body arriving in many reads is decoded once.
class ChunkDecoder {
 public:
  Dechunked::State feed(std::string_view buffer);
  std::string& body() { return out_.body; }

 private:
  std::size_t pos_ = 0;   // start of the next size line
  std::size_t scan_ = 0;  // how far that line was searched for its end
  Dechunked out_;
};

// The same again over pieces that are not kept: each piece is read once and
// may be dropped after the call, so a body arriving in many reads is never
// held encoded. The chunk data goes to a sink as it is found.
class ChunkStream {
 public:
  // A size or trailer line longer than this is "bad chunk": no valid one
  // comes near it.
  static constexpr std::size_t kLineLimit = 65536;

  // With `through_trailers`, the stream ends only after the trailer lines
  // and the empty line that closes the message: where a relay must stop
  // so that the next party sees the whole message and nothing after it.
  explicit ChunkStream(bool through_trailers = false) : through_trailers_(through_trailers) {}

  struct Step {
    Dechunked::State state = Dechunked::State::need_more;
    std::size_t used = 0;  // bytes of this piece that belong to the body
  };
  // `sink(data)` is called with each run of chunk data; may be empty.
  template <class Sink>
  Step feed(std::string_view piece, Sink&& sink);
  Dechunked::State state() const { return state_; }

 private:
  enum class Phase { size_line, data, data_end, trailer, done };
  // One byte of a line: true at its end (line_ then holds it, without CR LF).
  bool take_line_byte(char c);
  void end_size_line();

  bool through_trailers_;
  Phase phase_ = Phase::size_line;
  Dechunked::State state_ = Dechunked::State::need_more;
  std::string line_;
  std::uint64_t left_ = 0;  // of the current chunk, or of its two ending bytes
};

template <class Sink>
ChunkStream::Step ChunkStream::feed(std::string_view piece, Sink&& sink) {
  Step step;
  std::size_t at = 0;
  while (at < piece.size() && state_ == Dechunked::State::need_more) {
    switch (phase_) {
      case Phase::data: {
        const std::size_t n = left_ < piece.size() - at ? static_cast<std::size_t>(left_) : piece.size() - at;
        sink(piece.substr(at, n));
        at += n;
        left_ -= n;
        if (left_ == 0) {
          phase_ = Phase::data_end;
          left_ = 2;
        }
        break;
      }
      case Phase::data_end:
        // The two bytes after a chunk are skipped without a test.
        ++at;
        if (--left_ == 0) phase_ = Phase::size_line;
        break;
      case Phase::size_line:
      case Phase::trailer:
        if (take_line_byte(piece[at++])) {
          if (phase_ == Phase::size_line) {
            end_size_line();
          } else if (line_.empty()) {
            phase_ = Phase::done;
            state_ = Dechunked::State::complete;
          }
          line_.clear();
        } else if (line_.size() > kLineLimit) {
          state_ = Dechunked::State::bad_chunk;
        }
        break;
      case Phase::done:
        break;
    }
  }
  step.state = state_;
  step.used = at;
  return step;
}

}  // namespace vb::local_host
