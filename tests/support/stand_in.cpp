/*
 * Turns each control operation into one HTTP request and its JSON answer into a result. Everything
 * goes through call(), which builds, sends and checks the request; status_of then drops the value
 * where success is all that matters. The object keeps just the base URL, so routes, log and
 * plug-ins live in the service. Sequence numbers tie the log methods together: take last_seq()
 * before an action and pass it as `since` to wait for what the action caused.
 */
#include "support/stand_in.h"

#include <curl/curl.h>
#include <glib.h>

#include <cstdlib>
#include <memory>

#include "support/main_loop_wait.h"

namespace vb::test {

namespace {

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  // curl may deliver an answer in several pieces, and returning any other count makes it abort the
  // transfer.
  return size * n;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

StandIn::StandIn() {
  const char* url = std::getenv("VB_STANDIN_CONTROL");
  // An unset variable leaves base_ empty, which call() reports as an error, so construction itself
  // does not fail.
  base_ = url ? url : "";
}

StandIn::StandIn(std::string control_url) : base_(std::move(control_url)) {}

std::string StandIn::origin() {
  const char* host = std::getenv("VB_SERVICE_HOST");
  // A variable that is set but empty counts as unset.
  return std::string("https://") + (host && *host ? host : "velbora.com");
}

vb::Result<nlohmann::json> StandIn::call(const std::string& method, const std::string& path,
                                         const nlohmann::json& body) {
  if (base_.empty()) return vb::err("VB_STANDIN_CONTROL is not set (not inside the test desktop?)");
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return vb::err("curl_easy_init failed");
  std::string url = base_ + path, answer, payload = body.is_null() ? "" : body.dump();
  std::unique_ptr<curl_slist, SlistFree> headers(
      curl_slist_append(nullptr, "content-type: application/json"));
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  // Bypasses every proxy, including one set in the environment.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  if (!body.is_null()) {
    // curl keeps this pointer and makes no copy, so payload must live until the transfer is over.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(curl.get());
  // Covers transport failures only; an HTTP error status still arrives as CURLE_OK and is handled
  // below.
  if (rc != CURLE_OK) return vb::err("stand-in control " + path + ": " + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Parsed before the status is checked, so that the service's own "error" text can go into the
  // message: a 404 with {"error": "no route"} for DELETE /routes/7 ends in "DELETE /routes/7: 404
  // no route".
  auto value = nlohmann::json::parse(answer, nullptr, false);
  if (value.is_discarded()) return vb::err("stand-in control " + path + ": not JSON: " + answer);
  if (status != 200) {
    return vb::err("stand-in control " + method + " " + path + ": " + std::to_string(status) +
                   " " + value.value("error", answer));
  }
  return value;
}

namespace {
vb::Status status_of(const vb::Result<nlohmann::json>& r) {
  if (!r) return vb::err(r.error());
  return {};
}
}  // namespace

vb::Result<int> StandIn::set_route(const nlohmann::json& route) {
  auto r = call("POST", "/routes", route);
  if (!r) return vb::err(r.error());
  return r->at("id").get<int>();
}

vb::Status StandIn::remove_route(int id) { return status_of(call("DELETE", "/routes/" + std::to_string(id))); }
vb::Status StandIn::clear() { return status_of(call("DELETE", "/routes")); }
vb::Status StandIn::clear_log() { return status_of(call("DELETE", "/log")); }
vb::Status StandIn::down() { return status_of(call("POST", "/down")); }
vb::Status StandIn::up() { return status_of(call("POST", "/up")); }

vb::Result<nlohmann::json> StandIn::log(long since) {
  return call("GET", "/log?since=" + std::to_string(since));
}

long StandIn::last_seq() {
  auto entries = log();
  // Relies on the log listing entries in rising order. An empty log or a failed call gives 0,
  // which as `since` means from the start.
  return entries && !entries->empty() ? entries->back().at("seq").get<long>() : 0;
}

vb::Status StandIn::serve_static(const std::string& prefix, const std::string& dir) {
  return status_of(call("POST", "/static", {{"prefix", prefix}, {"dir", dir}}));
}

vb::Status StandIn::load_plugin(const std::string& path, const std::string& name,
                                const nlohmann::json& config) {
  return status_of(call("POST", "/plugin", {{"path", path}, {"name", name}, {"config", config}}));
}

vb::Result<nlohmann::json> StandIn::plugin_control(const std::string& name, const std::string& method,
                                                   const std::string& path, const nlohmann::json& body) {
  // `path` follows the name directly, so it needs its own leading slash: "mail" and "/state" make
  // /plugin/mail/state.
  return call(method, "/plugin/" + name + path, body);
}

std::optional<nlohmann::json> StandIn::wait_for_request(
    const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds timeout,
    long since) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The deadline is tested after the poll, so even a zero timeout looks at the log once, with
    // wait_ms=0.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    // Long-poll for newer entries off the main thread, so the code under
    // test keeps running while we wait.
    auto entries = beside_main_loop([&] {
      // Each poll is capped at 500 ms; with 1200 ms left, quiet polls ask for 500, 500 and then
      // about 200.
      return call("GET", "/log?since=" + std::to_string(since) +
                             "&wait_ms=" + std::to_string(std::min<long>(left.count(), 500)));
    });
    // A failed call ends the wait at once, so an empty result does not always mean the time ran
    // out.
    if (!entries) return std::nullopt;
    for (const auto& e : *entries) {
      // Moves on past rejected entries too, so the next poll asks just for newer ones.
      since = e.at("seq").get<long>();
      if (match(e)) return e;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
}

std::string StandIn::body_of(const nlohmann::json& entry) {
  std::string encoded = entry.value("body_b64", "");
  if (encoded.empty()) return {};
  gsize n = 0;
  guchar* raw = g_base64_decode(encoded.c_str(), &n);
  // Built with the decoded length, so a body with zero bytes in it stays whole.
  std::string out(reinterpret_cast<char*>(raw), n);
  g_free(raw);
  return out;
}

}  // namespace vb::test
