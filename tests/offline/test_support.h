#pragma once
// Shared by the offline store tests: a temporary folder, file helpers and
// the independent Python check of the sealed formats.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/sealed_container.h"

namespace vbtest {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vb-offline-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  std::string at(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string hex(const vb::OfflineKey& key) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (auto b : key) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Runs the Python check; its standard output and exit status.
struct PyRun {
  int status = -1;
  std::string out;
};
inline PyRun python_check(const std::string& args) {
  const std::string cmd =
      "/usr/bin/python3 " VB_SOURCE_DIR "/tests/offline/sealed_check.py " + args + " 2>&1";
  PyRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  while (!r.out.empty() && (r.out.back() == '\n')) r.out.pop_back();
  return r;
}

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace vbtest
