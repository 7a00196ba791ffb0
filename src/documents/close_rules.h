#pragma once
// What closing a document asks, and what each answer does: the display-free
// half of closing and quitting.

#include <optional>
#include <string>
#include <vector>

#include "documents/doc_record.h"

namespace vb {

enum class CloseQuestionKind { unsaved, offline, write_trouble };

struct CloseQuestion {
  CloseQuestionKind kind = CloseQuestionKind::unsaved;
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
};

// Whether closing the document must ask first: only an editor that loaded
// the document can have work worth asking about.
bool close_needs_question(const DocWindow& doc);

// The question for a document that needs one.
CloseQuestion close_question(const DocWindow& doc);

enum class CloseAnswer { save, save_as, close, keep };

// What the pressed button (its index; nothing when the dialog was dismissed)
// means. A dismissed dialog always keeps the window: only an explicit button
// throws edits away.
CloseAnswer close_answer(CloseQuestionKind kind, std::optional<int> button);

// A question about the document is on screen: the document is not asked
// about again meanwhile. A "save, then close" under way does not count: its
// page may never answer, and a later close or quit must still be able to
// ask (and so to close the window without that save).
bool close_pending(const DocWindow& doc);

// The quit's next document to ask about: the first, in `order`, that needs
// a question and is not closing. Answers nothing when none is left.
struct QuitCandidate {
  std::string label;
  bool pending = false;  // its question is on screen: wait for that answer
};
std::optional<QuitCandidate> next_quit_question(
    const std::vector<std::pair<std::string, const DocWindow*>>& order);

}  // namespace vb
