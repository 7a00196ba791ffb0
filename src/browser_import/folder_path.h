#pragma once
// The folder path of an imported bookmark: the enclosing folder names joined
// with "/". A path is built from its parent's by adding one folder, and the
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

  // The folder `name` inside this one: "{path}/{name}", with the "/" also
  // when this path's text is empty.
  FolderPath child(std::string_view name) const;

  std::size_t size() const { return node_ ? node_->size : 0; }
  bool empty() const { return size() == 0; }
  // The whole text: costs its length, so a reader walking many bookmarks
  // of one folder should keep the path rather than its text.
  std::string str() const;

  // For a walk from the deepest folder up, without the whole text: the
  // last name given (a path given whole is one name), the path above it,
  // and an identity that bookmarks sharing this path share (null at the
  // top level).
  std::string_view name() const { return node_ ? std::string_view(node_->name) : std::string_view(); }
  FolderPath parent() const;
  const void* id() const { return node_.get(); }

  friend bool operator==(const FolderPath& a, const FolderPath& b);
  friend std::ostream& operator<<(std::ostream& os, const FolderPath& p) { return os << p.str(); }

 private:
  struct Node {
    std::string name;
    bool below = false;    // written after a "/"
    std::size_t size = 0;  // of the whole path up to and with this name
    std::shared_ptr<Node> parent;
    ~Node();
  };
  std::shared_ptr<Node> node_;
};

}  // namespace vb::browser_import
