#include "local_host/body_buffer.h"

#include <sys/mman.h>

#include <algorithm>

namespace vb::local_host {

BodyBuffer::~BodyBuffer() {
  for (auto& b : blocks_) release(b);
}

void BodyBuffer::release(Block& b) {
  // Unmapped, not freed to the allocator: the pages go back to the system
  // at once, whatever the allocator would keep.
  if (b.data) ::munmap(b.data, kBlockBytes);
  b.data = nullptr;
}

bool BodyBuffer::append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (blocks_.empty() || blocks_.back().used == kBlockBytes) {
      void* p = ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return false;
      try {
        blocks_.push_back({static_cast<char*>(p), 0});
      } catch (...) {
        ::munmap(p, kBlockBytes);
        return false;
      }
    }
    Block& b = blocks_.back();
    const std::size_t n = std::min(bytes.size(), kBlockBytes - b.used);
    std::copy_n(bytes.data(), n, b.data + b.used);
    b.used += n;
    size_ += n;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string BodyBuffer::take() {
  std::string out;
  // Reserved, not filled: its pages are taken only as the blocks are copied
  // in, while each copied block is given back.
  out.reserve(size_);
  for (auto& b : blocks_) {
    out.append(b.data, b.used);
    release(b);
  }
  blocks_.clear();
  size_ = 0;
  return out;
}

}  // namespace vb::local_host
