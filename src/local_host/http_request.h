#pragma once
// One HTTP/1.1 request head as the local document host reads it: the method,
// the raw path, the decoded query, the headers in order. Display-free and
// fed with bytes from any local process, so nothing here may trust its input.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vb::local_host {

// A head without its end grows past this many bytes: "head too large".
inline constexpr std::size_t kHeadLimit = 65536;
inline constexpr std::size_t kHeadReadChunk = 8192;
inline constexpr std::size_t kBodyReadChunk = 65536;
// Content-Length above this: "body too large".
inline constexpr std::uint64_t kBodyLimit = 62914560;
// A chunked body still incomplete in a buffer this large: "body too large".
inline constexpr std::size_t kChunkedBufferLimit = 62980096;

struct Request {
  std::string method;
  std::string path;  // the target up to its first "?", as received
  std::map<std::string, std::string> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string head;         // raw bytes, with the closing empty line
  std::string body_prefix;  // what arrived after the head in the same reads
};

// Where the head ends (the offset just past the first CR LF CR LF), if it does.
std::optional<std::size_t> head_end(std::string_view buffer);

// The request of a complete head; nothing for a head without a first line
// ("empty").
std::optional<Request> parse_request(std::string head, std::string body_prefix);

// "+" as a blank, "%XX" as its byte, any other "%" kept; invalid UTF-8 of the
// result becomes U+FFFD.
std::string url_decode(std::string_view text);

// The first header named `name`, ignoring ASCII case.
std::optional<std::string> header_value(const Request& request, std::string_view name);

// How the body is framed: a chunked transfer, else a Content-Length (0 when
// the header is missing or not a number).
bool is_chunked(const Request& request);
std::uint64_t content_length(const Request& request);

bool iequals(std::string_view a, std::string_view b);
std::string_view trim(std::string_view s);

}  // namespace vb::local_host
