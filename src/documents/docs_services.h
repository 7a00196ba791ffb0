#pragma once
// What the documents need from other parts of the program, reached through
// hooks that the application fills at start-up: the offline store, the
// Offline Editing Pack, the document pages, and the on-disk watch. An empty
// hook answers as if that part had nothing to offer.

#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/doc_wait_rules.h"
#include "platform/app.h"
#include "platform/result.h"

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

  // --- The document window ---------------------------------------------------
  // How a local, offline-copy or new document is edited: "local", "wait",
  // "ask" or "server" (empty hook: "server").
  std::function<std::string(platform::App&)> document_route;
  // The engine and pack state for the wait page (empty hook: null).
  std::function<nlohmann::json(platform::App&)> engine_status_json;
  std::function<void(platform::App&)> engine_acquire;
  std::function<void(platform::App&)> engine_release;
  // The local document host forgets the files it serves for a handle.
  std::function<void(platform::App&, const std::string& handle)> forget_handle_files;
  std::function<void(platform::App&)> start_pack_install;
  // The local document host's port, starting it; 0 when it cannot run.
  std::function<std::uint16_t(platform::App&)> local_port;
  std::function<bool(platform::App&, const std::string& url)> is_local_host_url;
  std::function<bool(std::string_view path)> is_offline_copy_path;
  // The program's navigation policy (empty hook: everything blocked).
  std::function<NavKind(const std::string& url)> classify_navigation;
  std::function<bool(const std::string& url)> is_app_origin;
  // The web view of an application window on `url`: the desktop bridge of
  // the label's kind as its first script, the user agent, developer tools
  // off, the download and permission hooks.
  std::function<platform::ViewOptions(platform::App&, const std::string& label, const std::string& url)> app_view;
  std::function<void(platform::App&, const std::string& label)> enable_spell_checking;
  std::function<void(const std::string& url)> open_external_url;
  std::function<void(platform::App&, const std::string& route)> navigate_main_window;
  // The document menu bar of a top-level document window.
  std::function<void(platform::App&, const std::string& window)> attach_doc_menu;
  // The tab bar makes the tab the visible one of its window.
  std::function<void(platform::App&, const std::string& tab_window, const std::string& label)> show_doc_tab;
  // The assistant panel's script, put into the document-window script.
  std::function<std::string()> assistant_script;

  // --- What the document page asks for ---------------------------------------
  // The menu's actions on a document (save, print, close, ...).
  std::function<void(platform::App&, const std::string& label, const std::string& action)> doc_menu_action;
  std::function<void(platform::App&, const std::string& label)> close_doc_window;
  std::function<void(platform::App&, const std::string& label)> remove_doc_window;
  std::function<void(platform::App&, const std::string& label, const std::string& text)> reload_from_disk;
  // The main window's session cookie copied into the view; whether the view
  // holds one afterwards. Not on the main thread.
  std::function<bool(platform::App&, const std::string& label)> share_session_cookies;
  std::function<void(platform::App&)> request_session_check;
  // The session description (null until there is one) and the sync text.
  std::function<nlohmann::json(platform::App&)> session_info;
  std::function<std::string(platform::App&)> sync_status_text;
  // The plain bytes of a sealed offline copy.
  std::function<Result<std::string>(platform::App&, const std::string& path)> read_offline_copy;
  std::function<Status(platform::App&, const std::string& id, const std::string& name, const std::string& version,
                       std::span<const std::uint8_t> bytes)>
      store_offline_copy;
  // The sealed form of an offline copy's bytes; "not ready" before the
  // offline state exists. Not on the main thread.
  std::function<Result<std::string>(platform::App&, std::string_view plain)> seal_offline_copy;
  // Edited bytes were written into the offline copy of the cloud id.
  std::function<void(platform::App&, const std::string& id, const std::string& name)> queue_offline_upload;
  // An assistant request kept in the outbox under the document's name: its
  // id, or "not ready" / "Too many queued requests.".
  std::function<Result<std::string>(platform::App&, const std::string& doc, const nlohmann::json& body)>
      queue_ai_request;
  // The document's queued assistant requests, `take` removed first.
  std::function<std::vector<nlohmann::json>(platform::App&, const std::string& doc,
                                            const std::optional<std::string>& take)>
      queued_ai_requests;
};

DocsServices& docs_services();

}  // namespace vb::docs
