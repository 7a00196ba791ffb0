#pragma once
// Reading and changing the document records one field at a time, finding a
// record by path, cloud id or handle, and the caller check of the document
// commands. Each call takes the `windows` lock once; a poisoned lock reads as
// "no record". Display-free.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "documents/docs_state.h"
#include "platform/result.h"

namespace vb {

// Where an answer must tell "no such window" from "the window has none":
// the outer optional is empty for no window.
template <class T>
using PerWindow = std::optional<std::optional<T>>;

// Inserts the record under its label; false when the lock is unusable.
bool insert_doc(Docs& docs, const std::string& label, DocWindow record);
bool remove_doc(Docs& docs, const std::string& label);
bool has_doc(Docs& docs, const std::string& label);

std::optional<std::string> local_window_of_path(Docs& docs, std::string_view path);
// The record showing the same cloud kind and id.
std::optional<std::string> cloud_window_of(Docs& docs, const DocTarget& target);
// The record that shows an offline copy: a local record of the copy's path,
// or the office record of its id.
std::optional<std::string> offline_copy_window(Docs& docs, std::string_view copy_path, std::string_view id);
// Records of new documents (0 when the lock is unusable).
std::size_t count_new_documents(Docs& docs);

PerWindow<bool> take_pending_save(Docs& docs, const std::string& label, std::uint32_t id);
PerWindow<ExportRequest> take_pending_export(Docs& docs, const std::string& label, std::uint32_t id);
PerWindow<std::string> doc_write_error(Docs& docs, const std::string& label);
PerWindow<std::string> doc_tab_window(Docs& docs, const std::string& label);
PerWindow<std::string> docs_local_file(Docs& docs, const std::string& label);
PerWindow<std::pair<std::string, std::string>> docs_cache_entry(Docs& docs, const std::string& label);
std::optional<std::string> doc_name(Docs& docs, const std::string& label);
std::optional<std::uint64_t> doc_disk_version(Docs& docs, const std::string& label);
bool retarget_to_file(Docs& docs, const std::string& label, const std::string& path, const std::string& name,
                      const std::string& ext);
bool set_write_error(Docs& docs, const std::string& label, const std::string& text);
bool set_pending_write(Docs& docs, const std::string& label, std::uint64_t version, std::string bytes);
bool set_file_stamp(Docs& docs, const std::string& label, const FileStamp& stamp);
// The title and tab window of a record, read together.
std::optional<std::pair<std::string, std::optional<std::string>>> doc_title_of(Docs& docs,
                                                                                const std::string& label);

// Equal length, then every byte compared: the time taken does not tell how
// much of a guess matched.
bool handles_equal(std::string_view a, std::string_view b);

// Which document pages a caller may be on; the application fills these in
// from the service origin and the local document host.
struct DocPages {
  std::function<bool(const std::string& url)> is_service_doc_page;
  std::function<bool(const std::string& url)> is_local_doc_page;
};

// The caller check of every document command: the caller's label when it is
// a "doc-" view on a document page and `handle` is its record's handle (for
// the local host's page only while the record takes the local route). Every
// failure is "forbidden".
Result<std::string> check_doc_caller(Docs& docs, const DocPages& pages, const std::string& label,
                                     const std::optional<std::string>& page_url, std::string_view handle);

// Whether a record on the local route has this handle.
bool is_doc_handle(Docs& docs, std::string_view handle);

}  // namespace vb
