#include "browser_import/folder_path.h"

#include <cstring>
#include <utility>

namespace vb::browser_import {

FolderPath::Node::~Node() {
  // A path may be thousands of folders long: release the chain one link
  // at a time instead of by one nested destructor call per folder.
  std::shared_ptr<Node> next = std::move(parent);
  while (next && next.use_count() == 1) next = std::move(next->parent);
}

FolderPath::FolderPath(std::string_view text) {
  if (text.empty()) return;
  node_ = std::make_shared<Node>();
  node_->piece = std::string(text);
  node_->size = text.size();
}

FolderPath FolderPath::append(std::string_view piece) const {
  FolderPath out;
  out.node_ = std::make_shared<Node>();
  out.node_->piece = std::string(piece);
  out.node_->size = size() + piece.size();
  out.node_->parent = node_;
  return out;
}

std::string FolderPath::str() const {
  std::string out(size(), '\0');
  std::size_t end = out.size();
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    end -= n->piece.size();
    std::memcpy(out.data() + end, n->piece.data(), n->piece.size());
  }
  return out;
}

bool operator==(const FolderPath& a, const FolderPath& b) {
  if (a.node_ == b.node_) return true;
  return a.size() == b.size() && a.str() == b.str();
}

}  // namespace vb::browser_import
