/*
 * Gives access to the shared map of document records, keyed by window label. Single-record calls
 * go through with_doc and searches through first_label, both of which work inside
 * docs.windows.try_with and return copies, so no reference to a record leaves the lock. Two calls
 * in a row are two separate lock periods, and the record may change or vanish between them.
 * check_doc_caller builds on the same helpers to tie a command to its page, label and handle.
 */
#include "documents/doc_registry.h"

#include "documents/path_names.h"

namespace vb {
namespace {

using Windows = std::unordered_map<std::string, DocWindow>;

// Runs f on the record of `label` under the lock; nothing when there is no
// record or the lock is unusable.
template <class F>
auto with_doc(Docs& docs, const std::string& label, F&& f) -> std::optional<decltype(f(std::declval<DocWindow&>()))> {
  using R = decltype(f(std::declval<DocWindow&>()));
  // Two kinds of absence meet here: the outer optional is empty when the lock is unusable, the
  // inner one when the label is unknown. Both become an empty result. f runs while the lock is
  // held, so calling another function of this registry from it would take the same lock a second
  // time.
  auto answer = docs.windows.try_with([&](Windows& w) -> std::optional<R> {
    auto it = w.find(label);
    if (it == w.end()) return std::nullopt;
    return f(it->second);
  });
  if (!answer) return std::nullopt;
  return *answer;
}

// The map is unordered, so if several records match, which label comes back is not defined.
template <class P>
std::optional<std::string> first_label(Docs& docs, P&& match) {
  auto found = docs.windows.try_with([&](Windows& w) -> std::optional<std::string> {
    for (const auto& [label, doc] : w)
      if (match(doc)) return label;
    return std::nullopt;
  });
  return found ? *found : std::nullopt;
}

// The pointer leads into the record and is good only while the lock is held; callers compare or
// copy the path before they let go.
const std::string* local_path(const DocWindow& doc) {
  const auto* local = std::get_if<LocalTarget>(&doc.target);
  return local ? &local->path : nullptr;
}

}  // namespace

bool insert_doc(Docs& docs, const std::string& label, DocWindow record) {
  // A record already under this label is replaced whole, along with its pending saves, exports and
  // writes.
  return docs.windows.try_with([&](Windows& w) { w.insert_or_assign(label, std::move(record)); });
}

bool remove_doc(Docs& docs, const std::string& label) {
  // False covers both an unknown label and an unusable lock.
  auto removed = docs.windows.try_with([&](Windows& w) { return w.erase(label) > 0; });
  return removed && *removed;
}

bool has_doc(Docs& docs, const std::string& label) {
  return with_doc(docs, label, [](DocWindow&) { return true; }).has_value();
}

std::optional<std::string> local_window_of_path(Docs& docs, std::string_view path) {
  return first_label(docs, [&](const DocWindow& doc) {
    const std::string* p = local_path(doc);
    return p && same_path(*p, path);
  });
}

std::optional<std::string> cloud_window_of(Docs& docs, const DocTarget& target) {
  // Needed because all NewTarget values compare equal: without this test, asking for a new
  // document would match any untitled window.
  if (!is_cloud_target(target)) return std::nullopt;
  return first_label(docs, [&](const DocWindow& doc) { return doc.target == target; });
}

std::optional<std::string> offline_copy_window(Docs& docs, std::string_view copy_path, std::string_view id) {
  return first_label(docs, [&](const DocWindow& doc) {
    // A local record is judged by its path alone, even when its offline_id equals the id. New and
    // vault records fall through and do not match.
    if (const std::string* p = local_path(doc)) return same_path(*p, copy_path);
    const auto* office = std::get_if<OfficeTarget>(&doc.target);
    return office && office->id == id;
  });
}

std::size_t count_new_documents(Docs& docs) {
  auto n = docs.windows.try_with([](Windows& w) {
    std::size_t count = 0;
    for (const auto& [label, doc] : w)
      if (std::holds_alternative<NewTarget>(doc.target)) ++count;
    return count;
  });
  return n.value_or(0);
}

// An empty outer optional means no window, an empty inner one means no such save, and otherwise
// the bool says whether to close afterwards. The entry is erased as it is read, so a second answer
// with the same id finds nothing.
PerWindow<bool> take_pending_save(Docs& docs, const std::string& label, std::uint32_t id) {
  return with_doc(docs, label, [&](DocWindow& d) -> std::optional<bool> {
    auto it = d.pending_saves.find(id);
    if (it == d.pending_saves.end()) return std::nullopt;
    const bool close_after = it->second;
    d.pending_saves.erase(it);
    return close_after;
  });
}

PerWindow<ExportRequest> take_pending_export(Docs& docs, const std::string& label, std::uint32_t id) {
  return with_doc(docs, label, [&](DocWindow& d) -> std::optional<ExportRequest> {
    auto it = d.pending_exports.find(id);
    if (it == d.pending_exports.end()) return std::nullopt;
    // Moved out before the erase, which destroys the entry.
    ExportRequest request = std::move(it->second);
    d.pending_exports.erase(it);
    return request;
  });
}

PerWindow<std::string> doc_write_error(Docs& docs, const std::string& label) {
  // The field is itself optional, so wrapping it once more gives the PerWindow form: a window
  // without an error differs from no window.
  return with_doc(docs, label, [](DocWindow& d) { return d.write_error; });
}

PerWindow<std::string> doc_tab_window(Docs& docs, const std::string& label) {
  return with_doc(docs, label, [](DocWindow& d) { return d.tab_window; });
}

PerWindow<std::string> docs_local_file(Docs& docs, const std::string& label) {
  return with_doc(docs, label, [](DocWindow& d) -> std::optional<std::string> {
    const std::string* p = local_path(d);
    return p ? std::optional<std::string>(*p) : std::nullopt;
  });
}

PerWindow<std::pair<std::string, std::string>> docs_cache_entry(Docs& docs, const std::string& label) {
  return with_doc(docs, label, [](DocWindow& d) -> std::optional<std::pair<std::string, std::string>> {
    const auto* office = std::get_if<OfficeTarget>(&d.target);
    // Local, new and vault windows exist but have no cache entry, so they give an empty inner
    // optional.
    if (!office) return std::nullopt;
    return std::make_pair(office->id, d.name);
  });
}

std::optional<std::string> doc_name(Docs& docs, const std::string& label) {
  return with_doc(docs, label, [](DocWindow& d) { return d.name; });
}

std::optional<std::uint64_t> doc_disk_version(Docs& docs, const std::string& label) {
  return with_doc(docs, label, [](DocWindow& d) { return d.disk_version; });
}

// Target, name and extension change under one lock, so a reader does not see the new path with the
// old name. The stamp and both version numbers are left as they were and have to be brought up to
// date separately.
bool retarget_to_file(Docs& docs, const std::string& label, const std::string& path, const std::string& name,
                      const std::string& ext) {
  return with_doc(docs, label, [&](DocWindow& d) {
           d.target = LocalTarget{path};
           d.name = name;
           d.ext = ext;
           return true;
         })
      .has_value();
}

bool set_write_error(Docs& docs, const std::string& label, const std::string& text) {
  return with_doc(docs, label, [&](DocWindow& d) {
           d.write_error = text;
           return true;
         })
      .has_value();
}

// Replaces a write that is still pending. For a local file the record counts as unsaved for as
// long as this field is set.
bool set_pending_write(Docs& docs, const std::string& label, std::uint64_t version, std::string bytes) {
  return with_doc(docs, label, [&](DocWindow& d) {
           d.pending_write = PendingWrite(version, std::move(bytes));
           return true;
         })
      .has_value();
}

bool set_file_stamp(Docs& docs, const std::string& label, const FileStamp& stamp) {
  return with_doc(docs, label, [&](DocWindow& d) {
           d.stamp = stamp;
           return true;
         })
      .has_value();
}

std::optional<std::pair<std::string, std::optional<std::string>>> doc_title_of(Docs& docs,
                                                                                const std::string& label) {
  // The title is worked out under the lock, so its "*" and its note belong to the same moment as
  // the tab window.
  return with_doc(docs, label, [](DocWindow& d) { return std::make_pair(doc_title(d), d.tab_window); });
}

bool handles_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences are gathered instead of returning at the first one: 'a' against 'c' is 0x61 ^ 0x63
  // = 0x02, and once a bit is set later equal bytes cannot clear it. Only a difference in length
  // returns early.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

Result<std::string> check_doc_caller(Docs& docs, const DocPages& pages, const std::string& label,
                                     const std::optional<std::string>& page_url, std::string_view handle) {
  // One error serves all the refusals below, so the caller cannot tell a wrong handle from an
  // unknown window or a wrong page.
  const Error forbidden = err("forbidden");
  if (!label.starts_with("doc-") || !page_url) return forbidden;
  bool local_page = false;
  // An unset predicate counts as no match. The service test comes first, so a URL that both would
  // accept is treated as a service page and needs no local route.
  if (pages.is_service_doc_page && pages.is_service_doc_page(*page_url)) {
    local_page = false;
  } else if (pages.is_local_doc_page && pages.is_local_doc_page(*page_url)) {
    local_page = true;
  } else {
    return forbidden;
  }
  // The handle and the route are read under one lock. A matching handle is still refused on a
  // local page once the record has left the local route.
  const auto ok = with_doc(docs, label, [&](DocWindow& d) {
    return handles_equal(handle, d.handle) && (!local_page || d.local_route);
  });
  if (!ok || !*ok) return forbidden;
  return label;
}

bool is_doc_handle(Docs& docs, std::string_view handle) {
  // Records off the local route do not count even if their handle matches, and an unusable lock
  // gives false.
  auto found = docs.windows.try_with([&](Windows& w) {
    bool any = false;
    // Every record is looked at, so the time does not tell which one matched.
    for (const auto& [label, doc] : w) any |= doc.local_route && handles_equal(handle, doc.handle);
    return any;
  });
  return found.value_or(false);
}

}  // namespace vb
