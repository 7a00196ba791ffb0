// A web view of the test desktop reaches the stand-in service over TLS with
// the desktop's own certificate authority, and so does libcurl.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "support/main_loop_wait.h"
#include "support/stand_in.h"

namespace {

using vb::test::StandIn;

// Written by the three signal handlers and read by the test. `finished` ends the wait for good and
// bad loads alike, and an empty `failure` is what marks success.
struct Load {
  bool finished = false;
  std::string failure;
};

TEST(WebViewTls, LoadsServicePageWithValidCertificate) {
  gtk_init(nullptr, nullptr);
  StandIn standin;
  // Noted before the load, so that an earlier GET of the same path cannot satisfy the request
  // check at the end.
  const long since = standin.last_seq();
  // An offscreen window lets the view be realised and load without being shown on the display.
  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);

  Load load;
  g_signal_connect(view, "load-failed-with-tls-errors",
                   G_CALLBACK(+[](WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                                  Load* l) -> gboolean {
                     l->failure = "TLS error " + std::to_string(flags) + " for " + uri;
                     l->finished = true;
                     // TRUE marks the error as handled, which keeps the general load-failed
                     // handler from running for it.
                     return TRUE;
                   }),
                   &load);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* e, Load* l) -> gboolean {
                     // The first failure is kept, as it is closest to the cause.
                     if (l->failure.empty()) l->failure = std::string(e->message) + " for " + uri;
                     return FALSE;
                   }),
                   &load);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, Load* l) {
                     // WebKit reports FINISHED after a failed load as well, so this alone says
                     // nothing about success.
                     if (e == WEBKIT_LOAD_FINISHED) l->finished = true;
                   }),
                   &load);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), StandIn::url("/").c_str());
  ASSERT_TRUE(vb::test::wait_until([&] { return load.finished; }, std::chrono::seconds(30)));
  EXPECT_EQ(load.failure, "");
  // The title comes a little after load-finished.
  EXPECT_TRUE(vb::test::wait_until(
      [&] { return g_strcmp0(webkit_web_view_get_title(WEBKIT_WEB_VIEW(view)), "Velbora") == 0; }));

  // The title shows that a page arrived; the log shows that the request for it really reached the
  // service, over https and under the expected host name.
  auto seen = standin.wait_for_request(
      [](const nlohmann::json& e) { return e["method"] == "GET" && e["path"] == "/"; },
      std::chrono::seconds(30), since);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ((*seen)["scheme"], "https");
  EXPECT_EQ((*seen)["host"], std::getenv("VB_SERVICE_HOST"));
  gtk_widget_destroy(window);
}

// Without a write callback libcurl would print the body to standard output. The full count must be
// returned or the transfer fails.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// libcurl with verification on, against every name the desktop serves; an
// address outside the desktop must not be reachable.
TEST(CurlTls, VerifiesTheStandInAndNothingOutsideAnswers) {
  StandIn standin;
  ASSERT_TRUE(standin.set_route({{"path", "/probe"}, {"status", 204}}).ok());
  const std::string host = std::getenv("VB_SERVICE_HOST");
  struct Case {
    std::string url;
    long status;
  } cases[] = {
      {"https://" + host + "/probe", 204},
      {"https://www." + host + "/", 200},
      {"https://mail." + host + "/", 200},
      {"https://office." + host + "/", 200},
  };
  // A new handle per case gives each name its own handshake and certificate check. If verification
  // fails, `rc` carries the error and the status stays 0.
  for (const auto& c : cases) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, c.url.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    EXPECT_EQ(rc, CURLE_OK) << c.url << ": " << curl_easy_strerror(rc);
    EXPECT_EQ(status, c.status) << c.url;
  }

  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, "https://192.0.2.1/");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 3L);
  // The address is from a block reserved for documentation. The connection must fail outright:
  // silence for the full three seconds would be reported as a timeout and fail the check.
  EXPECT_EQ(curl_easy_perform(curl), CURLE_COULDNT_CONNECT);
  curl_easy_cleanup(curl);
  EXPECT_TRUE(standin.clear().ok());
}

}  // namespace
