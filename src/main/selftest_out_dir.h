#pragma once
// The self-test's output directory. Its default lies in the shared "/tmp",
// where another user could have put a directory or a link of their own in
// its place: such a directory is refused rather than written into. It is
// opened once and every file goes through that descriptor, so the directory
// that was checked is the one written to even if its name is swapped for a
// link afterwards. Display-free.

#include <optional>
#include <string>
#include <string_view>

namespace vb::selftest {

class OutputDir {
 public:
  // Creates `path` with its missing parents (new ones private to this user;
  // a failure to create is left to the writes that follow) and opens it. Its
  // last component must be the directory itself, not a link; the parts
  // before it are followed as given. An empty path is the working directory.
  explicit OutputDir(std::string path);
  ~OutputDir();
  OutputDir(const OutputDir&) = delete;
  OutputDir& operator=(const OutputDir&) = delete;

  // The path as given, for messages.
  const std::string& path() const { return path_; }
  // Why the directory must not be used (it is a symbolic link, or belongs
  // to another user); nothing when it may be, or when it could not be
  // opened at all (then every write fails quietly).
  const std::optional<std::string>& refused() const { return refused_; }

  // Replaces the file `name` in the directory; false when it could not.
  bool write(const std::string& name, std::string_view bytes) const;
  // Whether the directory holds a file `name`.
  bool has(const std::string& name) const;
  // The path text of the file `name` in the directory.
  std::string path_of(const std::string& name) const;

 private:
  std::string path_;
  std::optional<std::string> refused_;
  int fd_ = -1;
};

}  // namespace vb::selftest
