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
  node_->name = std::string(text);
  node_->size = text.size();
}

FolderPath FolderPath::child(std::string_view name) const {
  FolderPath out;
  out.node_ = std::make_shared<Node>();
  out.node_->name = std::string(name);
  out.node_->below = true;
  out.node_->size = size() + 1 + name.size();
  out.node_->parent = node_;
  return out;
}

FolderPath FolderPath::parent() const {
  FolderPath out;
  if (node_) out.node_ = node_->parent;
  return out;
}

std::string FolderPath::str() const {
  std::string out(size(), '\0');
  std::size_t end = out.size();
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    end -= n->name.size();
    std::memcpy(out.data() + end, n->name.data(), n->name.size());
    if (n->below) out[--end] = '/';
  }
  return out;
}

bool operator==(const FolderPath& a, const FolderPath& b) {
  if (a.node_ == b.node_) return true;
  return a.size() == b.size() && a.str() == b.str();
}

}  // namespace vb::browser_import
