#pragma once
// Retrying a failed download: the file is fetched again with the program's
// HTTP client, resuming from the bytes already on disk when they are still
// this download's.

#include <string>

#include "platform/app.h"

namespace vb::browser {

// Starts the retry on a thread of its own and returns at once; a download
// that is not listed, or is running already, is left alone.
void retry_download(platform::App& app, std::string id);
// The retry itself, on the calling thread (never the main thread).
void download_retry_worker(platform::App& app, const std::string& id);

}  // namespace vb::browser
