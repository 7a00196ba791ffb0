/*
 * Derives from a document's flags whether closing must ask, which question fits, and what the
 * pressed button means. close_question and close_answer are tied by button position: reordering
 * the labels of a kind without changing its case in close_answer would make a button do something
 * else.
 */
#include "documents/close_rules.h"

namespace vb {
namespace {

std::string quoted(const std::string& name) { return "\u201c" + name + "\u201d"; }

}  // namespace

bool close_needs_question(const DocWindow& doc) { return doc.loaded && has_unsaved_changes(doc); }

CloseQuestion close_question(const DocWindow& doc) {
  CloseQuestion q;
  // Tested before `online`, so a document with a failed write gets this question with or without a
  // connection.
  if (doc.pending_write || doc.held_write) {
    q.kind = CloseQuestionKind::write_trouble;
    q.title = quoted(doc.name) + " could not be saved to disk";
    q.text =
        doc.write_error.value_or("") +
        "\n\nSave your latest version somewhere else, or close and lose the changes that are not on disk.";
    q.buttons = {"Save As\u2026", "Don't Save", "Cancel"};
    return q;
  }
  if (doc.online) {
    q.kind = CloseQuestionKind::unsaved;
    q.title = "Do you want to save the changes you made to " + quoted(doc.name) + "?";
    q.text = "Your changes will be lost if you don't save them.";
    q.buttons = {"Save", "Don't Save", "Cancel"};
    return q;
  }
  q.kind = CloseQuestionKind::offline;
  q.title = quoted(doc.name) + " has edits that are not saved yet";
  // A NewTarget document gets its own wording, without the promise about a file on disk.
  q.text = std::holds_alternative<NewTarget>(doc.target)
               ? "Saving needs an internet connection. Close anyway and lose this document?"
               : "Saving needs an internet connection. Your file on disk is safe at its last saved version. "
                 "Close anyway and lose the newer edits?";
  // The discarding button is at index 1 here as in the other two kinds, but index 0 keeps the
  // window instead of saving.
  q.buttons = {"Keep Open", "Close Anyway"};
  return q;
}

CloseAnswer close_answer(CloseQuestionKind kind, std::optional<int> button) {
  if (!button) return CloseAnswer::keep;
  switch (kind) {
    case CloseQuestionKind::unsaved:
      if (*button == 0) return CloseAnswer::save;
      if (*button == 1) return CloseAnswer::close;
      return CloseAnswer::keep;
    case CloseQuestionKind::offline:
      return *button == 1 ? CloseAnswer::close : CloseAnswer::keep;
    case CloseQuestionKind::write_trouble:
      if (*button == 0) return CloseAnswer::save_as;
      if (*button == 1) return CloseAnswer::close;
      return CloseAnswer::keep;
  }
  // Reached only by a value outside the enumerators; the window stays.
  return CloseAnswer::keep;
}

bool close_pending(const DocWindow& doc) { return doc.asking; }

std::optional<QuitCandidate> next_quit_question(
    const std::vector<std::pair<std::string, const DocWindow*>>& order) {
  for (const auto& [label, doc] : order) {
    if (!doc || doc->closing || !close_needs_question(*doc)) continue;
    // A document whose question is already showing is returned, not skipped, so the quit waits for
    // it. With A unchanged, B asking and C unsaved, the answer is B with `pending` true; C gets
    // its turn when the search runs again after B has gone.
    return QuitCandidate{label, close_pending(*doc)};
  }
  return std::nullopt;
}

}  // namespace vb
