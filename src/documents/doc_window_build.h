#pragma once
// Building the window of a newly opened document: a separate window, or a
// view in a tabbed document window, on the program's wait page, with its
// scripts and hooks. Main thread.

#include <string>

#include "platform/app.h"

namespace vb::docs {

inline constexpr const char* kWaitPageUrl = "vbapp://localhost/docwait.html";
inline constexpr const char* kTabBarUrl = "vbapp://localhost/tabs.html";
inline constexpr int kDocWidth = 1180;
inline constexpr int kDocHeight = 840;
inline constexpr int kDocMinWidth = 640;
inline constexpr int kDocMinHeight = 460;
inline constexpr int kCascade = 28;
inline constexpr int kTabBarHeight = 36;
inline constexpr int kMinDocViewHeight = 100;

// The document-window script with the handle, the platform, the local
// host's origin and the assistant panel filled in.
std::string doc_host_script(platform::App& app, const std::string& handle);

// Marks the record as a user of the offline engine, acquiring it once.
void hold_engine_for(platform::App& app, const std::string& label);

// The hooks of every document view.
platform::Decision doc_nav_filter(platform::App& app, const std::string& url);
void doc_window_on_new_window(platform::App& app, const std::string& url);

}  // namespace vb::docs
