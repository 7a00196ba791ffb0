/*
 * Answers with a fixed, empty HTML page whose content policy forbids scripts, leaving the window
 * to fill it.
 */
#include "local_host/conn_io.h"
#include "local_host/host_routes.h"

namespace vb::local_host {
namespace {

// The document window injects its own script; the page runs none.
constexpr std::string_view kDocPagePolicy =
    "default-src 'none'; script-src 'none'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; frame-src 'self'; "
    "form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// The inline style element depends on 'unsafe-inline' in the policy's style-src; without that, the
// full height and the dark background are lost.
constexpr std::string_view kDocPage =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
    "<meta name=\"color-scheme\" content=\"light dark\">\n"
    "<title>Velbora Docs</title>\n"
    "<style>html,body{margin:0;height:100%;background:#fff}"
    "@media (prefers-color-scheme:dark){html,body{background:#1e1e1e}}</style>\n"
    "</head>\n"
    "<body></body>\n"
    "</html>\n";

}  // namespace

// The policy travels as a header because frame-ancestors has no effect in a meta element. The
// sending side is shut down after the page, so nothing may follow on fd.
Status serve_doc_page(int fd) {
  return write_response(fd, 200, "text/html; charset=utf-8",
                        {{"Content-Security-Policy", std::string(kDocPagePolicy)}}, kDocPage);
}

}  // namespace vb::local_host
