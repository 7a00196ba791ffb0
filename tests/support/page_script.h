#pragma once
// Running a script in a real page from a test: `body` is the body of an
// async function, its value comes back as JSON once the page has answered,
// while the main loop keeps running. For desktop tests only (WebKit).

#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "platform/result.h"
#include "support/main_loop_wait.h"

namespace vb::test {

// The function's value (`undefined` reads as null); an error when the view
// is missing, the script threw, its value is not JSON, or no answer came
// within `timeout`.
inline Result<nlohmann::json> call_page_function(WebKitWebView* web, const std::string& body,
                                                 std::chrono::milliseconds timeout = 30s) {
  if (!web) return err("no view");
  struct Out {
    bool done = false;
    std::optional<Result<nlohmann::json>> value;
  };
  // Shared with the callback, which may come after a test gave up waiting.
  auto out = std::make_shared<Out>();
  webkit_web_view_call_async_javascript_function(
      web, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Out>> o(static_cast<std::shared_ptr<Out>*>(data));
        GErr error;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, vb::out(error));
        if (!v) {
          (*o)->value = err(error ? error->message : "failed");
        } else {
          GPtr<JSCValue> owner(v);
          if (jsc_value_is_undefined(v)) {
            (*o)->value = nlohmann::json(nullptr);
          } else {
            GStr text(jsc_value_to_json(v, 0));
            auto parsed = parse_json_strict(text ? text.get() : "null");
            (*o)->value = parsed ? Result<nlohmann::json>(*parsed) : Result<nlohmann::json>(err(parsed.error()));
          }
        }
        (*o)->done = true;
      },
      new std::shared_ptr<Out>(out));
  if (!wait_until([&] { return out->done; }, timeout)) return err("timeout");
  return std::move(*out->value);
}

}  // namespace vb::test
