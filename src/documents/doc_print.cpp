// Printing: the page's PDF goes into the user's own print folder and is
// opened in the desktop's PDF application, where the user prints it.
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/write_file_atomic.h"
#include "documents/doc_commands.h"
#include "documents/doc_saving.h"
#include "documents/docs_state.h"
#include "documents/save_rules.h"
#include "platform/desktop_services.h"
#include "platform/dirs.h"
#include "platform/gobj.h"
#include "platform/threads.h"

namespace vb::docs {
namespace {

using platform::App;

// The print folder lives in the user's own cache, never in the shared
// temporary folder, and is made private whatever the umask: another user
// must not read a print file or put one in its place.
Result<std::string> print_folder() {
  const auto cache = dirs::app_cache();
  if (!cache) return err("no cache folder for print files");
  const std::string dir = *cache + "/print";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return err(std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return err(std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return err("the print folder is not the user's own");
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return err(std::strerror(errno));
  return dir;
}

Status write_and_open(const std::string& doc_name, const std::string& pdf) {
  auto dir = print_folder();
  if (!dir) return err(dir.error());
  const std::string path = *dir + "/" + print_clean_name(doc_name) + ".pdf";
  if (auto st = write_file_atomic(path, pdf); !st) return st;
  GStr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return err("the print file has no address");
  return platform::open_uri(uri.get());
}

}  // namespace

void print_document(App& app, const std::string& label, const std::string& doc_name, std::string pdf) {
  App* a = &app;
  platform::spawn_blocking([a, label, doc_name, pdf = std::move(pdf)] {
    // The page's notice was cleared when the bytes came; a print that
    // fails here says so rather than end in silence.
    if (auto st = write_and_open(doc_name, pdf); !st)
      send_notice(*a, label, "error", "Couldn\u2019t print: " + st.error());
  });
}

platform::SchemeResponse print_pdf_response(App& app, const std::string& path) {
  std::string_view id = path;
  while (!id.empty() && id.front() == '/') id.remove_prefix(1);
  while (id.ends_with(".pdf")) id.remove_suffix(4);
  platform::SchemeResponse out;
  out.status = 404;
  out.content_type = "text/plain";
  auto body = app.state<Docs>().print_jobs.try_with([&](auto& jobs) -> std::optional<std::string> {
    auto it = jobs.find(std::string(id));
    if (it == jobs.end()) return std::nullopt;
    return it->second;
  });
  if (body && *body) {
    out.status = 200;
    out.content_type = "application/pdf";
    out.body = std::move(**body);
    out.headers = {{"content-type", "application/pdf"}, {"cache-control", "no-store"}};
  }
  return out;
}

void serve_print_protocol(App& app, platform::SchemeRequest request) {
  const std::string path = request.path().empty() ? "/" : request.path();
  request.respond(print_pdf_response(app, path));
}

}  // namespace vb::docs
