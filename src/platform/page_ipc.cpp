// Page commands: `window.__VELBORA_IPC__.invoke(name, args, {headers})`.
//
// A message handler in the page's own script world would answer every frame
// alike, a cross-origin iframe included, and the native side could not tell
// them apart. So the handler lives in an isolated world where only a
// top-frame script exists; the page's shim reaches that script through DOM
// events on the top document, which a frame of another origin cannot touch.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/app_impl.h"
#include "platform/page_message.h"
#include "platform/threads.h"

namespace vb::embedded {
std::string_view page_ipc_shim_js();
std::string_view page_ipc_relay_js();
}  // namespace vb::embedded

namespace vb::platform {
namespace {

constexpr const char* kHandler = "vbipc";
constexpr const char* kWorld = "vbipc-relay";

std::string command_text(const char* pattern, const std::string& command) {
  std::string s = pattern;
  s.replace(s.find("{}"), 2, ipc::cut_text(command));
  return s;
}

std::string origin_of(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return url;
  std::string origin = url;
  if (const char* host = g_uri_get_host(uri)) {
    GStr scheme(g_ascii_strdown(g_uri_get_scheme(uri), -1));
    GStr lower(g_ascii_strdown(host, -1));
    origin = std::string(scheme.get()) + "://" + lower.get() + ":" + std::to_string(g_uri_get_port(uri));
  }
  g_uri_unref(uri);
  return origin;
}

bool same_origin(const std::string& a, const std::string& b) {
  return !a.empty() && !b.empty() && origin_of(a) == origin_of(b);
}

// Holds the engine's reply object until the command answers, on any thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  GPtr<JSCContext> context;
  std::uint64_t view_serial;
  std::string id = "null";  // the call's id, as JSON text
  ~PendingReply() {
    // The last owner may be a worker thread; engine objects go on the main one.
    auto* r = reply;
    JSCContext* c = context.release();
    run_on_main([r, c] {
      webkit_script_message_reply_unref(r);
      if (c) g_object_unref(c);
    });
  }
};

// `value` is the answer already written as JSON: the command's value, or
// the error text as a JSON string.
void send_answer(const std::shared_ptr<PendingReply>& pending, bool ok, const std::string& value) {
  auto* impl = current_impl();
  // A view that closed meanwhile takes no answer.
  if (!impl || !impl->find_view_by_serial(pending->view_serial)) return;
  std::string text;
  text.reserve(pending->id.size() + value.size() + 32);
  text += "{\"id\":";
  text += pending->id;
  text += ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":";
  text += value;
  text += '}';
  GPtr<JSCValue> js(jsc_value_new_string(pending->context.get(), text.c_str()));
  webkit_script_message_reply_return_value(pending->reply, js.get());
}

void send_error(const std::shared_ptr<PendingReply>& pending, const std::string& text) {
  send_answer(pending, false, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

GPtr<JSCValue> element(JSCValue* array, guint index) {
  return GPtr<JSCValue>(jsc_value_object_get_property_at_index(array, index));
}

// The body arrives as a list of base64 pieces; they are decoded one by one
// into the single buffer the call then owns.
std::optional<ipc::Bytes> body_bytes(JSCValue* pieces) {
  if (!jsc_value_is_array(pieces)) return std::nullopt;
  GPtr<JSCValue> length(jsc_value_object_get_property(pieces, "length"));
  const double count = jsc_value_to_double(length.get());
  if (!(count >= 0 && count <= G_MAXUINT)) return std::nullopt;
  std::unique_ptr<std::uint8_t, GFree> data;
  std::size_t size = 0;
  for (guint i = 0; i < static_cast<guint>(count); ++i) {
    auto piece = element(pieces, i);
    if (!jsc_value_is_string(piece.get())) return std::nullopt;
    GBytesPtr text(jsc_value_to_string_as_bytes(piece.get()));
    gsize text_size = 0;
    const auto* chars = static_cast<const char*>(g_bytes_get_data(text.get(), &text_size));
    // Growing the buffer by what each piece can hold moves no bytes once it
    // is large (the allocator remaps its pages).
    auto* grown = static_cast<std::uint8_t*>(g_try_realloc(data.get(), size + text_size / 4 * 3 + 1));
    if (!grown) return std::nullopt;
    (void)data.release();
    data.reset(grown);
    auto decoded = ipc::base64_decode_to(std::string_view(chars, text_size), grown + size);
    if (!decoded) return std::nullopt;
    size += *decoded;
  }
  const std::uint8_t* bytes = data.get();
  return ipc::Bytes(bytes, size, std::shared_ptr<std::uint8_t>(std::move(data)));
}

gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  auto* impl = current_impl();
  const auto serial = static_cast<std::uint64_t>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(ucm), "vb-view-serial")));
  ViewRec* rec = impl ? impl->find_view_by_serial(serial) : nullptr;
  if (!rec) return FALSE;
  auto pending = std::shared_ptr<PendingReply>(new PendingReply{
      webkit_script_message_reply_ref(reply), gref(jsc_value_get_context(value)), serial});

  // [the sending document's address, the call as JSON, optionally its raw body]
  std::string href;
  GStr raw;
  GPtr<JSCValue> body;  // a list of base64 pieces, or whatever a page put there
  if (jsc_value_is_array(value)) {
    auto where = element(value, 0);
    auto call = element(value, 1);
    if (jsc_value_is_string(where.get()) && jsc_value_is_string(call.get())) {
      GStr h(jsc_value_to_string(where.get()));
      href = h.get();
      raw.reset(jsc_value_to_string(call.get()));
    }
    if (auto length = GPtr<JSCValue>(jsc_value_object_get_property(value, "length"));
        jsc_value_to_double(length.get()) > 2)
      body = element(value, 2);
  }
  if (!raw) {
    send_error(pending, "invalid message");
    return TRUE;
  }
  ipc::CallMessage msg = ipc::read_call_message(raw.get());
  raw.reset();
  if (!msg.id) {  // nothing to answer it by; the page script always sends one
    send_error(pending, msg.error.empty() ? "invalid message: no id" : msg.error);
    return TRUE;
  }
  pending->id = msg.id->dump();
  if (msg.fault == ipc::CallMessage::Fault::Message) {
    send_error(pending, msg.error);
    return TRUE;
  }
  const std::string command = *msg.command;
  // The caller is the page committed in the top frame. Within it the address
  // may have moved without a load (history.pushState): the sending document's
  // own address counts then, as long as it stays on the committed origin. A
  // document that is no longer the committed one has no rights.
  if (!same_origin(href, rec->committed_url)) {
    send_error(pending, command_text("Command {} not allowed by ACL", command));
    return TRUE;
  }
  rec->committed_url = href;

  ipc::Payload payload = nlohmann::json::object();
  if (body) {
    auto bytes = body_bytes(body.get());
    body.reset();
    if (!bytes) {
      send_error(pending, "invalid message: the body is not bytes");
      return TRUE;
    }
    payload = std::move(*bytes);
  } else if (msg.args) {
    payload = std::move(*msg.args);
  }
  ipc::Invocation inv{.command = command,
                      .payload = std::move(payload),
                      .headers = std::move(msg.headers),
                      .webview_label = rec->label,
                      .window_label = rec->window,
                      .url = rec->committed_url,
                      .reply = ipc::Reply([pending](bool ok, std::string text) {
                        run_on_main([pending, ok, text = std::move(text)] { send_answer(pending, ok, text); });
                      })};

  if (!impl->command_check || !impl->command_check(inv)) {
    inv.reply.reject(command_text("Command {} not allowed by ACL", command));
    return TRUE;
  }
  if (msg.fault == ipc::CallMessage::Fault::Args) {
    inv.reply.reject(msg.error);
    return TRUE;
  }
  bool handled = false;
  try {
    handled = impl->dispatcher && impl->dispatcher(inv);
  } catch (const std::exception& e) {
    inv.reply.reject(e.what());
    return TRUE;
  }
  if (!handled && !inv.reply.answered()) inv.reply.reject(command_text("Command {} not found", command));
  return TRUE;
}

}  // namespace

void App::Impl::install_ipc(WebKitUserContentManager* ucm) {
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, kWorld);
  g_signal_connect(ucm, "script-message-with-reply-received::vbipc", G_CALLBACK(on_message), nullptr);
  WebKitUserScript* shim = webkit_user_script_new(std::string(embedded::page_ipc_shim_js()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, shim);
  webkit_user_script_unref(shim);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      std::string(embedded::page_ipc_relay_js()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(ucm, relay);
  webkit_user_script_unref(relay);
}

}  // namespace vb::platform
