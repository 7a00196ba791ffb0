#pragma once
// Decoding of a chunked transfer body that may still be arriving.

#include <cstddef>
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

}  // namespace vb::local_host
