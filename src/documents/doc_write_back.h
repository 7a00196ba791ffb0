#pragma once
// The application side of the local write-back: the page's `doc_write_back`
// command, retries, reloads from disk, the conflict question and the watch
// of open local files.

#include <functional>
#include <string>

#include "platform/app.h"

namespace vb::docs {

void install_write_back_commands(platform::App& app);

// Retries the window's pending write off the main thread. Any thread.
void retry_pending_write(platform::App& app, const std::string& label);
// The window forgets its file and the page loads it again. Main thread.
void reload_from_disk(platform::App& app, const std::string& label, const std::string& text);
// Main thread.
void show_conflict_dialog(platform::App& app, const std::string& label, bool on_disk);
void resolve_conflict(platform::App& app, const std::string& label, const std::string& answer);
// One pass of the watch: the open local files are looked at off the main
// thread; the retries, reloads and questions they call for, then `done`,
// run on the main thread. Any thread.
void watch_pass(platform::App& app, std::function<void()> done);
// A watch pass every 3 s, passes never overlapping; once per process.
void start_disk_watch(platform::App& app);

}  // namespace vb::docs
