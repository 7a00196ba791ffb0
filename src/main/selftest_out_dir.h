#pragma once
// The self-test's output directory. Its default lies in the shared "/tmp",
// where another user could have put a directory or a link of their own in
// its place: such a directory is refused rather than written into.
// Display-free.

#include <optional>
#include <string>

namespace vb::selftest {

// Creates the directory with its missing parents (new ones private to this
// user); a failure to create is left to the writes that follow. Answers why
// the directory must not be used (it is a symbolic link, or belongs to
// another user), or nothing when it may be.
std::optional<std::string> prepare_output_dir(const std::string& path);

}  // namespace vb::selftest
