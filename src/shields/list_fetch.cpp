/*
 * Fetches a URL with a blocking libcurl request and collects the body in a string through a write
 * callback.
 */
#include "shields/list_fetch.h"

#include <curl/curl.h>

#include "common/http_client.h"

namespace vb::shields {
namespace {

size_t append_body(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  // libcurl treats a count other than the one it passed in as a write error and aborts the
  // transfer.
  return size * n;
}

}  // namespace

Result<std::string> http_get_whole_body(const std::string& url) {
  auto client = http_client();
  if (!client) return err(client.error());
  CURL* curl = client->get();
  std::string body;
  char message[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  CURLcode rc = curl_easy_perform(curl);
  // message starts out empty, so an empty text here means libcurl gave no details.
  if (rc != CURLE_OK) return err(message[0] ? message : curl_easy_strerror(rc));
  return body;
}

}  // namespace vb::shields
