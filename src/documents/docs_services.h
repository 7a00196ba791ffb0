#pragma once
// What the documents need from other parts of the program, reached through
// hooks that the application fills at start-up: the offline store, the
// Offline Editing Pack, the document pages, and the on-disk watch. An empty
// hook answers as if that part had nothing to offer.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/app.h"

namespace vb::docs {

struct DocsServices {
  // The offline copy's file of a cloud id; nothing without the offline store.
  std::function<std::optional<std::string>(platform::App&, const std::string& id)> cache_path;
  // (cloud id, display name) of every offline copy, in the store's order.
  std::function<std::vector<std::pair<std::string, std::string>>(platform::App&)> list_offline_copies;
  // The last check of the service could not reach it.
  std::function<bool(platform::App&)> service_unreachable;
  std::function<bool(platform::App&)> pack_installed;
  // A URL on the service's origin with the path "/desktop/doc".
  std::function<bool(const std::string& url)> is_service_doc_page;
  // The local document host's document page.
  std::function<bool(platform::App&, const std::string& url)> is_local_doc_page;
  // Starts the watch of open local files; once, when the recent list loads.
  std::function<void(platform::App&)> start_disk_watch;
  // The answer to the Offline Editing Pack question, on a thread of its own:
  // true for "Download Pack".
  std::function<void(platform::App&, bool download)> pack_offer_answer;
  // The path itself when free, else the first free "{stem} (n){ext}".
  std::function<std::optional<std::string>(const std::string& path)> unique_download_path;
  // Runs an action after the session check (open_file, new_document).
  std::function<void(platform::App&, std::function<void(platform::App&)>)> run_after_session_check;
};

DocsServices& docs_services();

}  // namespace vb::docs
