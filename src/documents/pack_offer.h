#pragma once
// The question whether to edit documents offline with the Offline Editing
// Pack: at most one open at a time. Main thread.

#include <optional>
#include <string>

#include "platform/app.h"

namespace vb::docs {

inline constexpr const char* kPackOfferTitle = "Edit documents offline?";
inline constexpr const char* kPackOfferDownload = "Download Pack";
inline constexpr const char* kPackOfferServer = "Use Velbora Server";
std::string pack_offer_text();

// Shows the question unless one is open already. The answer ("Download
// Pack", or nothing for any other) goes to the engine's answer hook on a
// thread of its own, after the question counts as closed.
void offer_offline_pack(platform::App& app);

}  // namespace vb::docs
