// Small helpers the browser benchmarks share: medians of runs, the machine's
// load beside the figures, and where the peer browser is installed.
#pragma once

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace vb::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class S>
double median_of(const std::vector<S>& runs, double S::*field) {
  std::vector<double> v;
  for (const auto& r : runs) v.push_back(r.*field);
  return median(v);
}

// The one-minute load average, printed with the figures so a reader can tell
// a busy machine's run from a quiet one's.
inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// GNOME Web as setup-peer.sh installs it; empty when it is not installed.
inline std::string find_peer() {
  for (const char* p : {"/usr/bin/epiphany-browser", "/usr/bin/epiphany"})
    if (g_file_test(p, G_FILE_TEST_IS_EXECUTABLE)) return p;
  return "";
}

}  // namespace vb::bench
