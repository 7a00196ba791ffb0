/*
 * Asks whether to download the pack and passes the answer on. offer_open is set before the dialog
 * is shown and cleared on the answering thread, so calls in between return at once.
 */
#include "documents/pack_offer.h"

#include <atomic>
#include <thread>

#include "documents/docs_services.h"
#include "platform/desktop_services.h"

namespace vb::docs {
namespace {

std::atomic<bool> offer_open{false};

}  // namespace

std::string pack_offer_text() {
  return "Velbora Docs can edit Word, Excel and PowerPoint files right here on this computer, with or without an "
         "internet connection. Local files then never leave this computer.\n\n"
         "This needs the Offline Editing Pack (about 440 MB, downloaded once from Velbora).";
}

void offer_offline_pack(platform::App& app) {
  if (offer_open.exchange(true)) return;
  platform::MessageDialog dialog;
  dialog.title = kPackOfferTitle;
  dialog.text = pack_offer_text();
  dialog.kind = platform::MessageKind::Info;
  dialog.buttons = {kPackOfferDownload, kPackOfferServer};
  platform::App* handle = &app;
  platform::show_message_dialog(dialog, [handle](std::optional<int> button) {
    // A dialog that reports no button compares unequal to 0, which counts as declining.
    const bool download = button == 0;
    std::thread([handle, download] {
      // Cleared before the hook runs, so a slow answer does not block the next question.
      offer_open.store(false);
      if (auto& answer = docs_services().pack_offer_answer) answer(*handle, download);
    }).detach();
  });
}

}  // namespace vb::docs
