#include "browser_import/chromium_bookmarks.h"

#include <array>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

namespace vb::browser_import {
namespace {

using nlohmann::json;
using ChromiumKind = ChromiumNode::Kind;

constexpr std::array<std::string_view, 3> kChromiumRoots = {"bookmark_bar", "other", "synced"};

// Builds the roots' nodes from the parser's events. Values nobody reads are
// skipped as they stream past; a node's members arrive in any order, and a
// later member of the same name replaces an earlier one.
class RootsReader final : public nlohmann::json_sax<json> {
 public:
  std::array<std::optional<ChromiumNode>, 3> roots;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& s) override {
    if (!skipping() && !frames_.empty() && frames_.back().what == What::node) {
      Frame& f = frames_.back();
      switch (f.key) {
        case Key::type:
          f.node->kind = s == "folder" ? ChromiumKind::folder
                         : s == "url"  ? ChromiumKind::url
                                       : ChromiumKind::other;
          return true;
        case Key::name:
          f.node->has_name = true;
          f.node->name = std::move(s);
          return true;
        case Key::url:
          f.node->has_url = true;
          f.node->url = std::move(s);
          return true;
        default:
          break;
      }
    }
    return scalar();
  }
  bool start_object(std::size_t) override {
    if (skipping()) return skip_more();
    if (frames_.empty()) return push({What::document});
    Frame& f = frames_.back();
    switch (f.what) {
      case What::document:
        if (f.key == Key::roots) {
          roots = {};
          return push({What::roots});
        }
        break;
      case What::roots:
        if (f.root >= 0) {
          auto& slot = roots[static_cast<std::size_t>(f.root)];
          slot = ChromiumNode{};
          return push({What::node, Key::none, -1, &*slot, 0});
        }
        break;
      case What::node:
        value_replaced(f);
        break;
      case What::children:
        f.node->children.emplace_back();
        return push({What::node, Key::none, -1, &f.node->children.back(), f.depth + 1});
      case What::skip:
        break;
    }
    return skip_more();
  }
  bool key(string_t& k) override {
    if (skipping()) return true;
    Frame& f = frames_.back();
    f.key = Key::other;
    f.root = -1;
    if (f.what == What::document) {
      if (k == "roots") f.key = Key::roots;
    } else if (f.what == What::roots) {
      for (std::size_t i = 0; i < kChromiumRoots.size(); ++i)
        if (k == kChromiumRoots[i]) f.root = static_cast<int>(i);
    } else if (f.what == What::node) {
      if (k == "type")
        f.key = Key::type;
      else if (k == "name")
        f.key = Key::name;
      else if (k == "url")
        f.key = Key::url;
      else if (k == "children")
        f.key = Key::children;
    }
    return true;
  }
  bool end_object() override { return end(); }
  bool start_array(std::size_t) override {
    if (skipping()) return skip_more();
    if (frames_.empty()) return skip_more();
    Frame& f = frames_.back();
    not_an_object(f);
    if (f.what == What::node) {
      value_replaced(f);
      if (f.key == Key::children) {
        f.node->has_children = true;
        // Below the deepest folder the walk opens, nothing is kept.
        if (f.depth < kMaxFolderDepth) return push({What::children, Key::none, -1, f.node, f.depth});
      }
    }
    return skip_more();
  }
  bool end_array() override { return end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class What : std::uint8_t { document, roots, node, children, skip };
  enum class Key : std::uint8_t { none, other, roots, type, name, url, children };
  struct Frame {
    What what;
    Key key = Key::none;
    int root = -1;                 // in "roots": which root the value is
    ChromiumNode* node = nullptr;  // a node, or the node whose children these are
    std::size_t depth = 0;         // of the node, the roots at 0
  };

  bool skipping() const { return skip_depth_ > 0; }
  bool skip_more() {
    ++skip_depth_;
    return true;
  }
  bool push(Frame f) {
    frames_.push_back(f);
    return true;
  }
  bool end() {
    if (skipping())
      --skip_depth_;
    else
      frames_.pop_back();
    return true;
  }
  // A value that is not the string or array its member needs.
  // An array or a plain value where the shape wants an object: "roots"
  // holds no roots then, and a root or a child is kept as not an object.
  void not_an_object(Frame& f) {
    if (f.what == What::document && f.key == Key::roots) roots = {};
    if (f.what == What::roots && f.root >= 0) {
      auto& slot = roots[static_cast<std::size_t>(f.root)];
      slot = ChromiumNode{};
      slot->kind = ChromiumKind::not_object;
    }
    if (f.what == What::children) {
      f.node->children.emplace_back();
      f.node->children.back().kind = ChromiumKind::not_object;
    }
  }
  void value_replaced(Frame& f) {
    switch (f.key) {
      case Key::type:
        f.node->kind = ChromiumKind::other;
        break;
      case Key::name:
        f.node->has_name = false;
        f.node->name.clear();
        break;
      case Key::url:
        f.node->has_url = false;
        f.node->url.clear();
        break;
      case Key::children:
        f.node->has_children = false;
        f.node->children.clear();
        break;
      default:
        break;
    }
  }
  bool scalar() {
    if (skipping() || frames_.empty()) return true;
    Frame& f = frames_.back();
    not_an_object(f);
    if (f.what == What::node) value_replaced(f);
    return true;
  }

  std::vector<Frame> frames_;
  std::size_t skip_depth_ = 0;
};

}  // namespace

Status walk_chromium_bookmarks(const ChromiumNode& root, std::vector<ImportedBookmark>& out) {
  // Depth first in file order, with the open folders on a stack of our own:
  // a file nests as deep as its writer liked. Nothing is added on refusal.
  struct Open {
    const ChromiumNode* folder;
    std::size_t next;
    FolderPath path;
  };
  const std::size_t before = out.size();
  std::vector<Open> open;
  auto visit = [&](const ChromiumNode& node, const FolderPath& parent) -> Status {
    if (node.kind == ChromiumKind::folder) {
      if (!node.has_children) return {};
      if (open.size() == kMaxFolderDepth) {
        out.resize(before);
        return err("the bookmarks are nested more than " + std::to_string(kMaxFolderDepth) + " folders deep");
      }
      const std::string own = node.has_name ? node.name : std::string();
      open.push_back({&node, 0, parent.empty() ? FolderPath(own) : parent.child(own)});
    } else if (node.kind == ChromiumKind::url && node.has_url) {
      out.push_back({parent, node.has_name ? node.name : node.url, node.url});
    }
    return {};
  };
  if (auto st = visit(root, FolderPath()); !st) return st;
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.folder->children.size()) {
      open.pop_back();
      continue;
    }
    const ChromiumNode& child = top.folder->children[top.next++];
    const FolderPath folder = top.path;  // `top` moves when the stack grows
    if (auto st = visit(child, folder); !st) return st;
  }
  return {};
}

Result<std::vector<ImportedBookmark>> read_chromium_bookmarks(std::string text) {
  std::vector<ImportedBookmark> out;
  RootsReader reader;
  if (!json::sax_parse(text, &reader)) return out;
  text = std::string();  // the nodes hold what the walk needs
  for (const auto& root : reader.roots)
    if (root)
      if (auto st = walk_chromium_bookmarks(*root, out); !st) return err(st.error());
  return out;
}

}  // namespace vb::browser_import
