// The policy that goes with a page must let WebKit run exactly the page's
// own inline scripts and script files: the fixture pages are served through
// a custom scheme by the resolver, and what ran is read back from the page.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

#include "main/app_config.h"
#include "main/app_config_pages.h"
#include "platform/gobj.h"

namespace vb::app_config {
const PageSet& fixture_page_set();
}

namespace {

using namespace vb::app_config;

constexpr char kScheme[] = "vbcfgtest";

struct Served {
  vb::platform::AssetResolver resolve;
};

// "/browser/blocked.html" is the history page sent with the start page's policy,
// which does not name the history page's inline script.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* served = static_cast<Served*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::optional<vb::platform::Asset> asset;
  if (path == "/browser/blocked.html") {
    asset = served->resolve("/browser/history.html");
    auto start = served->resolve("/index.html");
    if (asset && start) asset->headers = start->headers;
  } else {
    asset = served->resolve(path);
  }
  if (!asset) {
    vb::GErr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const gsize size = asset->body.size();
  GBytes* bytes = g_bytes_new(asset->body.data(), size);
  vb::GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  vb::GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  for (const auto& [name, value] : asset->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

struct Wait {
  GMainLoop* loop = nullptr;
  bool done = false;
  bool failed = false;
  std::string result;
};

gboolean give_up(gpointer data) {
  auto* wait = static_cast<Wait*>(data);
  wait->failed = true;
  g_main_loop_quit(wait->loop);
  return G_SOURCE_REMOVE;
}

// Runs the loop until `wait.done` or a 20-second deadline.
void run_until_done(Wait& wait) {
  wait.loop = g_main_loop_new(nullptr, FALSE);
  guint timer = g_timeout_add_seconds(20, give_up, &wait);
  if (!wait.done) g_main_loop_run(wait.loop);
  if (!wait.failed) g_source_remove(timer);
  g_main_loop_unref(wait.loop);
  wait.loop = nullptr;
}

void finish(Wait* wait) {
  wait->done = true;
  if (wait->loop) g_main_loop_quit(wait->loop);
}

// What the page's scripts did: its title, and whether page.js ran.
std::string load_and_probe(WebKitWebView* view, const std::string& path) {
  Wait loaded;
  gulong on_load = g_signal_connect(view, "load-changed",
                                    G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                      if (event == WEBKIT_LOAD_FINISHED) finish(static_cast<Wait*>(data));
                                    }),
                                    &loaded);
  const std::string uri = std::string(kScheme) + "://localhost" + path;
  webkit_web_view_load_uri(view, uri.c_str());
  run_until_done(loaded);
  g_signal_handler_disconnect(view, on_load);
  if (loaded.failed) return "load timed out";

  Wait probe;
  webkit_web_view_evaluate_javascript(
      view, "document.title + '|' + typeof window.__PAGE__", -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* wait = static_cast<Wait*>(data);
        vb::GErr error;
        vb::GPtr<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, vb::out(error)));
        if (value) {
          vb::GStr text(jsc_value_to_string(value.get()));
          wait->result = text.get();
        } else {
          wait->result = std::string("script failed: ") + (error ? error->message : "");
        }
        finish(wait);
      },
      &probe);
  run_until_done(probe);
  return probe.failed ? "probe timed out" : probe.result;
}

TEST(PagePolicyInWebKit, OnlyThePagesOwnScriptsRun) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  Served served{make_asset_resolver(fixture_page_set(), content_security_policy())};
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), kScheme, serve, &served, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);

  struct Case {
    const char* path;
    const char* expected;
  } const cases[] = {
      {"/browser/history.html", "history-ok|function"},
      // CRLF line ends and an upper-case tag: the hash must be of the text
      // as the parser hands it to the script engine.
      {"/browser/corners.html", "corners-ok|function"},
      // The policy is enforced: an inline script it does not name is refused.
      {"/browser/blocked.html", "History|function"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_and_probe(WEBKIT_WEB_VIEW(view), c.path), c.expected) << c.path;
  // The build writes its service origin into the script before hashing it.
  EXPECT_EQ(load_and_probe(WEBKIT_WEB_VIEW(view), "/browser/service.html"),
            "origin:" + std::string(VB_SERVICE_ORIGIN) + "|function");
  gtk_widget_destroy(window);
}

}  // namespace
