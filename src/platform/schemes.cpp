// Custom URI schemes: the program's own pages under the asset origin, and
// schemes the product answers asynchronously.
#include <cstdio>

#include "platform/app_impl.h"
#include "platform/own_pages.h"
#include "platform/threads.h"

namespace vb::platform {

// What one request needs until it is answered. The strings are copies, so a handler can read them
// on any thread without touching the engine's object.
struct SchemeRequest::State {
  WebKitURISchemeRequest* request = nullptr;  // one reference, released on the main thread
  std::string uri;
  std::string path;
  std::string method;
  std::string view_label;
  // Set by whichever of respond and fail comes first.
  std::atomic<bool> answered{false};
  // The last owner may be on another thread. The pointer is copied out because the lambda may run
  // after this State is gone.
  ~State() {
    auto* r = request;
    run_on_main([r] { g_object_unref(r); });
  }
};

namespace {

// Sends the answer to the engine; respond runs it on the main thread. The body is copied into
// bytes, and each wrapper holds its own reference to what it wraps, hence the early unrefs.
void finish(WebKitURISchemeRequest* request, const SchemeResponse& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  // Setting headers replaces all of them, Content-Type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
  for (const auto& [name, value] : r.headers) {
    // content_type decides; a second Content-Type from the handler would otherwise be sent beside
    // it.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) continue;
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes ownership of headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Called by the engine for each request on a registered scheme, with data holding the scheme's
// name. The asset scheme is answered here at once from impl->assets; another scheme goes to its
// handler, which may keep the request and answer later.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<std::string*>(data);
  auto* impl = current_impl();
  if (!impl) return;
  auto state = std::make_shared<SchemeRequest::State>();
  state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  state->uri = uri ? uri : "";
  state->path = path && *path ? path : "/";
  state->method = method ? method : "GET";
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    if (ViewRec* rec = impl->find_view(view)) state->view_label = rec->label;
  }
  SchemeRequest req(state);
  if (*scheme == kAssetScheme) {
    GUri* parsed = g_uri_parse(state->uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    const bool local = parsed && g_uri_get_host(parsed) && g_ascii_strcasecmp(g_uri_get_host(parsed), "localhost") == 0;
    if (parsed) g_uri_unref(parsed);
    std::optional<Asset> asset;
    if (local && impl->assets) asset = impl->assets(state->path);
    if (!asset) {
      req.respond({404, "text/plain; charset=utf-8", "not found", {}});
      return;
    }
    req.respond({200, asset->content_type, std::move(asset->body), std::move(asset->headers)});
    return;
  }
  auto it = impl->schemes.find(*scheme);
  if (it == impl->schemes.end()) {
    req.fail("no handler");
    return;
  }
  // A copy, so the function stays alive while it runs even if the call changes impl->schemes.
  auto handler = it->second;
  handler(req);
}

void free_scheme(gpointer data) { delete static_cast<std::string*>(data); }

}  // namespace

SchemeRequest::SchemeRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}
const std::string& SchemeRequest::uri() const { return state_->uri; }
const std::string& SchemeRequest::path() const { return state_->path; }
const std::string& SchemeRequest::method() const { return state_->method; }
const std::string& SchemeRequest::view_label() const { return state_->view_label; }

void SchemeRequest::respond(SchemeResponse response) const {
  // The exchange lets exactly one answer through, even from two threads at once; later ones are
  // dropped, because a request can be finished only once.
  if (state_->answered.exchange(true)) return;
  // The lambda holds the state rather than this, since the SchemeRequest may be gone when it runs;
  // that also keeps the engine's request referenced until then.
  auto state = state_;
  run_on_main([state, response = std::move(response)] { finish(state->request, response); });
}

void SchemeRequest::fail(const std::string& text) const {
  // Shares the flag with respond, so a failure reported after an answer has no effect.
  if (state_->answered.exchange(true)) return;
  auto state = state_;
  run_on_main([state, text] {
    GError* error = g_error_new_literal(g_quark_from_static_string("vb-scheme"), 1, text.c_str());
    webkit_uri_scheme_request_finish_error(state->request, error);
    // The engine does not take over the error, so it is freed here.
    g_error_free(error);
  });
}

// The engine keeps the new string as the callback's data and calls free_scheme on it when the
// registration ends.
void App::Impl::register_scheme_with_engine(WebKitWebContext* ctx, const std::string& scheme) {
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), on_scheme_request, new std::string(scheme),
                                         free_scheme);
}

}  // namespace vb::platform
