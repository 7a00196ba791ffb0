#pragma once
// Helpers of the document window tests inside the test desktop: scripts run
// in a view's page, what a page shows, records and dialogs. Each test program
// defines `app()`, its one application.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/doc_record.h"
#include "documents/docs_state.h"
#include "platform/app.h"
#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "platform/result.h"
#include "support/main_loop_wait.h"

namespace vb::docs {

platform::App& app();
inline Docs& docs() { return app().state<Docs>(); }

namespace view_support {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs `body` as an async function in the view's page and waits for its
// value, written as JSON text (so member order shows).
inline Result<std::string> run_js(const std::string& view, const std::string& body) {
  WebKitWebView* web = app().web_view(view);
  if (!web) return err("no view");
  struct Out {
    bool done = false;
    std::optional<Result<std::string>> value;
  };
  auto out = std::make_shared<Out>();
  webkit_web_view_call_async_javascript_function(
      web, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Out>> o(static_cast<std::shared_ptr<Out>*>(data));
        GErr error;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                            vb::out(error));
        if (!v) {
          (*o)->value = err(error ? error->message : "failed");
        } else {
          GPtr<JSCValue> owner(v);
          GStr text(jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0));
          (*o)->value = std::string(text ? text.get() : "null");
        }
        (*o)->done = true;
      },
      new std::shared_ptr<Out>(out));
  if (!test::wait_until([&] { return out->done; }, 30s)) return err("timeout");
  return *out->value;
}

// A command called by the page as the document script would call it: the
// answer's JSON text, or "error: " and the rejection.
inline std::string invoke(const std::string& view, const std::string& command, const std::string& args_js,
                          const std::string& headers_js = "{}") {
  auto r = run_js(view, "try { return JSON.stringify(await window.__VELBORA_IPC__.invoke(" +
                            json(command).dump() + ", " + args_js + ", {headers: " + headers_js +
                            "})); } catch (e) { return 'error: ' + e; }");
  if (!r) return "js failed: " + r.error();
  auto text = parse_json_strict(*r);
  return text && text->is_string() ? text->get<std::string>() : *r;
}

inline std::string page_text(const std::string& view, const std::string& selector) {
  auto r = run_js(view, "var e = document.querySelector(" + json(selector).dump() +
                            "); return e ? (e.hidden ? '(hidden) ' : '') + e.textContent : '(none)';");
  if (!r) return "js failed: " + r.error();
  auto v = parse_json_strict(*r);
  return v && v->is_string() ? v->get<std::string>() : *r;
}

inline std::string view_url(const std::string& view) { return app().view_url(view).value_or(""); }

// The wait page has run its script.
inline bool wait_page_ready(const std::string& view) {
  return test::wait_until(
      [&] {
        auto r = run_js(view, "return typeof window.__vbEngine === 'function';");
        return r && *r == "true";
      },
      30s);
}

inline bool wait_for_page(const std::string& view, const std::string& url,
                          std::chrono::milliseconds t = 40s) {
  return test::wait_until([&] { return view_url(view) == url; }, t);
}

inline std::optional<DocWindow> record_of(const std::string& label) {
  return docs().windows.with([&](auto& w) -> std::optional<DocWindow> {
    auto it = w.find(label);
    if (it == w.end()) return std::nullopt;
    return it->second;
  });
}

inline std::string handle_of(const std::string& label) {
  auto r = record_of(label);
  return r ? r->handle : "";
}

inline std::vector<std::string> take_dialogs() {
  std::vector<std::string> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    gchar* text = nullptr;
    g_object_get(w->data, "text", &text, nullptr);
    out.push_back(std::string(gtk_window_get_title(GTK_WINDOW(w->data))) + " | " + (text ? text : ""));
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(w->data), 0);
  }
  g_list_free(all);
  return out;
}

}  // namespace view_support

using namespace view_support;

}  // namespace vb::docs
