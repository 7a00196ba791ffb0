#pragma once
// A request body of unknown length, gathered without ever being held twice.
// Growing one string by doubling copies the old buffer into a new one twice
// its size, so a body near the end of a growth step briefly takes twice its
// own memory. Here the pieces go into blocks mapped straight from the
// kernel; the whole body is assembled once its size is known, and each block
// is given back as soon as it has been copied, so the peak is the body and
// one block.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vb::local_host {

class BodyBuffer {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

  BodyBuffer() = default;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  ~BodyBuffer();

  // False when no memory could be had for it (nothing of it is kept then).
  bool append(std::string_view bytes);
  std::size_t size() const { return size_; }
  // The whole body; the buffer is empty afterwards.
  std::string take();

 private:
  struct Block {
    char* data;
    std::size_t used;
  };
  void release(Block& b);

  std::vector<Block> blocks_;
  std::size_t size_ = 0;
};

}  // namespace vb::local_host
