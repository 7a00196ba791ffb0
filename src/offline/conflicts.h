#pragma once
// The question asked when a document changed on the service while it was
// edited offline (Keep Mine, Keep Theirs, Save Mine as a Copy), and carrying
// the answer out. The question is shown on the main thread; the answer is
// carried out on a thread of its own.

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "offline/offline_state.h"
#include "offline/offline_upload.h"

namespace vb::offline {

struct ConflictQuestion {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
};
ConflictQuestion conflict_question(std::string_view name);

// "mine", "theirs", or "copy" for the third button and for closing the dialog.
std::string conflict_choice(std::optional<int> button);

// "{stem} (offline copy).{ext}"; a name without a full stop takes "docx".
std::string offline_copy_name(std::string_view name);

// The documents whose question is on screen (or being carried out), so that
// a marked upload is asked about once at a time, and again on a later pass
// when its question was never shown, was answered without removing the
// mark, or was left open when the program quit.
class ConflictQuestions {
 public:
  // True when the question for the id was not open and now is.
  bool begin(const std::string& file_id);
  void end(const std::string& file_id);
  bool is_open(const std::string& file_id) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> open_;
};

struct ConflictEnv {
  TransferTarget target;
  std::function<std::optional<std::string>()> cookie_header;
  // Posts the "showing the service's version" notice for a copy's path.
  std::function<void(std::string)> keep_server_version;
};

// Sets `conflict` on every upload of the id; false when the lock is poisoned.
bool mark_conflict(Offline& state, const std::string& file_id);
// Carries the choice out. Without a session cookie nothing changes.
void resolve_offline_conflict(const OfflinePtr& state, const ConflictEnv& env, const std::string& file_id,
                              const std::string& name, const std::string& choice);

}  // namespace vb::offline
