#pragma once
// The client configuration of every HTTP request the program sends itself.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/result.h"

namespace vb {

inline constexpr long kConnectTimeoutSeconds = 20;
// How long quitting waits for transfers to let go of their clients.
inline constexpr std::chrono::seconds kQuitTransferWait{3};

std::string program_user_agent();  // "Velbora-Desktop/{version} engine-pack"

// Ends the client and tells a quit waiting on it that it is gone.
struct CurlEasyCleanup {
  void operator()(CURL* c) const;
};
using HttpClient = std::unique_ptr<CURL, CurlEasyCleanup>;

// A new client for one use: the program's user agent, a 20-second limit on
// establishing the connection and no overall limit (callers add their own).
// Only http and https, also across redirects. Safe to call from any thread.
// Once the program quits it makes no more clients, and a transfer under way
// ends at curl's next progress call (about once a second, even while nothing
// moves) with CURLE_ABORTED_BY_CALLBACK. A caller that sets a progress
// function of its own returns non-zero from it when http_quitting().
Result<HttpClient> http_client();

bool http_quitting();

// Stops every transfer and waits, up to `limit`, until no client is left;
// false when some are still held. Workers are detached and run while the
// process ends: libcurl and the TLS library must not be torn down under a
// transfer. Called when the event loop ends and, as a last resort, from the
// exit handlers (registered with the first client).
bool http_quit(std::chrono::milliseconds limit = kQuitTransferWait);

}  // namespace vb
