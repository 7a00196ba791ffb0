// Chunked bodies: the whole-buffer decoder against the incremental and the
// streaming ones fed the same bytes in pieces, and against a re-encoding of
// its own answer.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"
#include "local_host/dechunk.h"

namespace lh = vb::local_host;
using vb::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the piece length of the incremental feed.
  const std::size_t step = 1 + data[0] % 17;
  const std::string input(vb::fuzz::as_text(data + 1, size - 1));
  const lh::Dechunked whole = lh::dechunk(input);

  lh::ChunkDecoder decoder;
  std::string buffer;
  lh::Dechunked::State state = lh::Dechunked::State::need_more;
  for (std::size_t at = 0; at < input.size() && state == lh::Dechunked::State::need_more; at += step) {
    buffer.append(input, at, step);
    state = decoder.feed(buffer);
  }
  if (state != whole.state) fail("fed in pieces, the decoder agrees with the whole");

  // The streaming decoder keeps no piece, and agrees all the same.
  lh::ChunkStream stream;
  std::string streamed;
  for (std::size_t at = 0; at < input.size(); at += step)
    stream.feed(std::string_view(input).substr(at, step), [&](std::string_view d) { streamed.append(d); });
  if (stream.state() != whole.state) fail("the streaming decoder agrees with the whole");
  if (whole.state == lh::Dechunked::State::complete && streamed != whole.body)
    fail("the streaming decoder gives the same body");
  if (state == lh::Dechunked::State::complete) {
    if (decoder.body() != whole.body) fail("both decoders give the same body");
    if (whole.body.size() > input.size()) fail("a body is never longer than its encoding");
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", whole.body.size());
    const std::string again = whole.body.empty() ? "0\r\n" : std::string(line) + whole.body + "\r\n0\r\n";
    const lh::Dechunked round = lh::dechunk(again);
    if (round.state != lh::Dechunked::State::complete || round.body != whole.body) fail("re-encoded body reads back");
  }
  return 0;
}
