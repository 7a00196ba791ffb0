#pragma once
// Whole-file reads for the sealed files, with the system's error.

#include <string>

#include "common/sealed_container.h"
#include "platform/result.h"

namespace vb {

class ReadResult {
 public:
  ReadResult(Bytes bytes) : bytes_(std::move(bytes)) {}
  ReadResult(int code, std::string text) : code_(code), text_(std::move(text)) {}
  bool ok() const { return code_ == 0; }
  explicit operator bool() const { return ok(); }
  Bytes& operator*() { return bytes_; }
  Bytes* operator->() { return &bytes_; }
  int error_code() const { return code_; }
  const std::string& error() const { return text_; }

 private:
  Bytes bytes_;
  int code_ = 0;
  std::string text_;
};

// Text of a failure: "{system text} (os error {code})".
ReadResult read_file_bytes(const std::string& path);

}  // namespace vb
