#include "documents/recent_file.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <mutex>

#include "documents/recent_documents.h"
#include "common/write_file_atomic.h"
#include "platform/gobj.h"

namespace vb {

void sync_recent_file(Docs& docs, const std::string& path) {
  static std::mutex file_mutex;
  std::lock_guard file_lock(file_mutex);
  const auto list = docs.recent_documents.try_with([](RecentList& l) { return l; });
  if (!list) return;
  if (list->empty()) {
    (void)g_unlink(path.c_str());
    return;
  }
  GStr dir(g_path_get_dirname(path.c_str()));
  (void)g_mkdir_with_parents(dir.get(), 0777);
  // Written from several threads and read at every start: a whole new file
  // or the old one, never a torn one.
  (void)write_file_atomic(path, serialize_recent_documents(*list));
}

RecentList load_recent_file(const std::string& path) {
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &length, nullptr)) return {};
  GStr owner(bytes);
  return filter_absolute_paths(parse_recent_documents(std::string_view(bytes, length)));
}

}  // namespace vb
