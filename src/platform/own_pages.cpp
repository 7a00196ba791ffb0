#include "platform/own_pages.h"

#include <glib.h>

#include <string>

#include "platform/gobj.h"

namespace vb::platform {

bool is_own_page_url(std::string_view url) {
  std::string text(url);
  GErr error;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, out(error));
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const int port = g_uri_get_port(uri);
  const bool plain = g_uri_get_userinfo(uri) == nullptr;
  bool own = false;
  if (plain && scheme && host) {
    if (g_ascii_strcasecmp(scheme, "vbapp") == 0)
      own = g_ascii_strcasecmp(host, "localhost") == 0 && port == -1;
    else if (g_ascii_strcasecmp(scheme, "http") == 0)
      own = g_ascii_strcasecmp(host, "vbapp.localhost") == 0 && (port == -1 || port == 80);
  }
  // scheme and host point into uri, so it is released only after the comparisons.
  g_uri_unref(uri);
  return own;
}

}  // namespace vb::platform
