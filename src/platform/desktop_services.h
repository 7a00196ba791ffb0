#pragma once
// Small desktop services: the clipboard, message and file dialogs, and the
// system opener. Main thread only; dialogs answer through a callback without
// blocking the main loop.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace vb::platform {

void clipboard_set_text(const std::string& text);
std::optional<std::string> clipboard_get_text();

enum class MessageKind { Info, Warning, Error, Question };

struct MessageDialog {
  std::string parent;  // window label; empty for none
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::Info;
  std::vector<std::string> buttons{"OK"};
};

// The index of the pressed button, or nothing when the dialog was dismissed.
void show_message_dialog(const MessageDialog& dialog, std::function<void(std::optional<int>)> answer);

struct FileChooser {
  enum class Mode { Open, OpenMany, Save, Folder };
  Mode mode = Mode::Open;
  std::string parent;
  std::string title;
  std::string folder;      // starting folder
  std::string file_name;   // Save: the proposed name
  // (name, patterns such as "*.docx")
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

// The chosen paths, or nothing when cancelled.
void choose_files(const FileChooser& chooser, std::function<void(std::optional<std::vector<std::string>>)> answer);

// Hands a URI to the desktop's default application.
Status open_uri(const std::string& uri);
// Shows a file in the file manager with the file selected.
Status reveal_path(const std::string& path);

}  // namespace vb::platform
