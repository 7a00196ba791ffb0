#include "common/http_client.h"

#include <mutex>

#include "common/build_config.h"

namespace vb {

std::string program_user_agent() {
  return "Velbora-Desktop/" + std::string(build::kVersion) + " engine-pack";
}

Result<HttpClient> http_client() {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  // curl's global set-up is not thread-safe; do it once for everyone.
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return err(curl_easy_strerror(global));
  HttpClient c(curl_easy_init());
  if (!c) return err("curl could not create a client");
  const std::string agent = program_user_agent();
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c.get(), opt, value);
  };
  set(CURLOPT_USERAGENT, agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Worker threads: no signals for name-resolution time-outs.
  set(CURLOPT_NOSIGNAL, 1L);
  // Addresses come from pages and answers too: nothing but the web.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (rc != CURLE_OK) return err(curl_easy_strerror(rc));
  return c;
}

}  // namespace vb
