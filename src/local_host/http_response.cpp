/*
 * Builds the text of HTTP heads: fresh ones for the host's own answers, and edited copies for
 * messages passed through the proxy. Both kinds ask for the connection to close after one
 * exchange. Nothing is sent here; the returned string is for the caller to write.
 */
#include "local_host/http_response.h"

#include "local_host/http_request.h"

namespace vb::local_host {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "OK";
  }
}

std::string response_head(int status, std::string_view content_type, std::size_t body_length,
                          const Headers& extra) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
                     "\r\nContent-Type: " + std::string(content_type) +
                     "\r\nContent-Length: " + std::to_string(body_length) +
                     "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  // Names and values go in verbatim, so they must not contain line breaks of their own, which
  // would start another header.
  for (const auto& [name, value] : extra) head += name + ": " + value + "\r\n";
  head += "\r\n";
  return head;
}

std::string rewrite_proxy_head(std::string_view head) {
  std::string out;
  out.reserve(head.size() + 20);
  bool first = true;
  while (!head.empty()) {
    const std::size_t at = head.find("\r\n");
    const std::string_view line = head.substr(0, at);
    head = at == std::string_view::npos ? std::string_view{} : head.substr(at + 2);
    // The closing empty line is dropped here and written again at the end, after the added
    // Connection header.
    if (line.empty()) continue;
    // The first line is a request or status line, not a header, so it passes without the name
    // test.
    if (!first) {
      const std::size_t colon = line.find(':');
      const std::string_view name = trim(line.substr(0, colon));
      if (iequals(name, "proxy-connection") || iequals(name, "connection") || iequals(name, "keep-alive")) continue;
    }
    first = false;
    out.append(line);
    out += "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  return out;
}

}  // namespace vb::local_host
