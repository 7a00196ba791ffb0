// What the editing engine answers the local document host: a whole HTTP
// answer (head, then a plain or chunked body) and its WOPI discovery
// document. The status is the digits of the first line or 0, the head ends
// with its blank line, a chunked body decodes to no more bytes than were
// sent, and the editor's address always starts at "/docs/browser/" and
// carries no query.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "local_host/engine_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  const std::string_view text = vb::fuzz::as_text(data, size);
  if (auto answer = vb::local_host::parse_engine_answer(text)) {
    if (answer->status < 0 || answer->status > 999999999) fail("status out of range");
    if (answer->head.size() < 4 || answer->head.compare(answer->head.size() - 4, 4, "\r\n\r\n") != 0)
      fail("a head without its blank line", answer->head);
    if (answer->head.size() + answer->body.size() > size) fail("an answer larger than what was sent");
  }
  if (auto address = vb::local_host::editor_address_from_discovery(text)) {
    if (address->rfind("/docs/browser/", 0) != 0) fail("an editor outside /docs/browser/", *address);
    if (address->find_first_of("?\"") != std::string::npos) fail("an editor address with a query", *address);
  }
  return 0;
}
