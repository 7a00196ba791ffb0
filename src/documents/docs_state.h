#pragma once
// The document state of the program: document records, tab windows, recent
// documents and their menus, the last focused window and the quit flag.
// Lives for the whole process, created empty at start-up. Each collection
// has its own lock, held for one short read or change and never across a
// call into another part of the program or the toolkit.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "documents/doc_record.h"
#include "platform/guarded.h"

// The toolkit's menu widgets, held here only as handles.
struct _GtkWidget;

namespace vb {

struct TabWindow {
  std::vector<std::string> tabs;  // document labels in tab order
  std::optional<std::string> active;
};

inline constexpr std::size_t kMaxRecentDocuments = 12;

struct Docs {
  Guarded<std::vector<std::string>> recent_documents;  // newest first
  Guarded<std::vector<_GtkWidget*>> recent_menus;       // every "Open Recent" submenu
  Guarded<std::vector<_GtkWidget*>> prefer_tabs_items;  // every "Open Documents in Tabs" item
  Guarded<std::optional<std::string>> last_focused;
  Guarded<std::unordered_map<std::string, DocWindow>> windows;  // by "doc-" label
  Guarded<std::unordered_map<std::string, std::string>> print_jobs;  // job id to PDF bytes
  Guarded<std::unordered_map<std::string, TabWindow>> tab_windows;
  // Shared by "doc-" and "doctabs-" labels; the value before the increment.
  std::atomic<std::uint32_t> next_window{0};
  // Save and export request ids; the value after the increment, so 1 first.
  std::atomic<std::uint32_t> next_request{0};
  std::atomic<bool> quitting{false};
  // The quit asked its last question and waits for the pages to let go.
  std::atomic<bool> exiting{false};
  std::atomic<bool> prefer_tabs{false};

  std::uint32_t take_window_number() { return next_window.fetch_add(1); }
  std::uint32_t take_request_id() { return next_request.fetch_add(1) + 1; }
};

}  // namespace vb
