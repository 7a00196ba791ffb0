#pragma once
// The host's own requests to the editing engine: its WOPI discovery (where
// the editor page lives) and conversions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vb::local_host {

class LocalHost;

struct EngineAnswer {
  int status = 0;
  std::string head;
  std::string body;  // de-chunked when the engine sent it chunked
};

// One request on a new connection to the engine, read to the engine's end
// of stream.
Result<EngineAnswer> engine_request(std::uint16_t engine_port, std::string_view head, std::string_view body,
                                    int read_timeout_s);

// The editor's address: the path of the discovery document's first "urlsrc"
// from "/docs/browser/" up to its query. Learned once, kept for the process.
std::optional<std::string> engine_discovery(LocalHost& host, std::uint16_t engine_port);

// The document converted by the engine to `target`.
Result<std::string> engine_convert(std::uint16_t engine_port, std::string_view bytes, std::string_view name,
                                   std::string_view target);

// The parts of the above that read the engine's bytes, for tests and fuzzing.
std::optional<std::string> editor_address_from_discovery(std::string_view document);
Result<EngineAnswer> parse_engine_answer(std::string_view response);

}  // namespace vb::local_host
