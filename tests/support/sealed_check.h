#pragma once
// The independent check of the sealed formats: a Python program that opens,
// seals and verifies them without our code. Display-free.

#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "common/sealed_container.h"

namespace vb::test {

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
      "/usr/bin/python3 " VB_SOURCE_DIR "/tests/support/sealed_check.py " + args + " 2>&1";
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

}  // namespace vb::test
