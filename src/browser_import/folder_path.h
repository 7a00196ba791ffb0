#pragma once
// The folder path of an imported bookmark: the enclosing folder names joined
// with "/". A path is built from its parent's by adding one piece, and the
// bookmarks of a folder share it, so an import's memory grows with the file
// and not with its nesting times its bookmarks.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace vb::browser_import {

class FolderPath {
 public:
  FolderPath() = default;  // the top level: the empty text
  FolderPath(std::string_view text);  // a path given whole
  FolderPath(const std::string& text) : FolderPath(std::string_view(text)) {}
  FolderPath(const char* text) : FolderPath(std::string_view(text)) {}

  // This path followed by `piece` (the caller adds the "/" it wants).
  FolderPath append(std::string_view piece) const;

  std::size_t size() const { return node_ ? node_->size : 0; }
  bool empty() const { return size() == 0; }
  // The whole text: costs its length, so a reader walking many bookmarks
  // of one folder should keep the path rather than its text.
  std::string str() const;

  friend bool operator==(const FolderPath& a, const FolderPath& b);
  friend std::ostream& operator<<(std::ostream& os, const FolderPath& p) { return os << p.str(); }

 private:
  struct Node {
    std::string piece;
    std::size_t size = 0;  // of the whole path up to and with this piece
    std::shared_ptr<Node> parent;
    ~Node();
  };
  std::shared_ptr<Node> node_;
};

}  // namespace vb::browser_import
