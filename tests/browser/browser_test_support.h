#pragma once
// Shared by the browser tests: a temporary folder, file helpers, a test key
// and a recorder of the keeper's events that waits for them.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "browser/browser_state.h"
#include "common/sealed_container.h"
#include "support/temp_files.h"

namespace vbtest {

namespace fs = std::filesystem;

using vb::test::read_text;
using vb::test::TempDir;
using vb::test::write_text;

inline std::string golden(const std::string& name) {
  return read_text(std::string(VB_SOURCE_DIR) + "/tests/browser/golden/" + name);
}

inline vb::OfflineKey test_key(std::uint8_t fill) {
  vb::OfflineKey key;
  key.fill(fill);
  return key;
}

// Counts the keeper's events; the waits have generous deadlines and end as
// soon as the event came.
class KeeperEvents {
 public:
  void note(vb::browser::KeeperEvent e) {
    {
      std::lock_guard lock(mutex_);
      ++counts_[e];
    }
    cv_.notify_all();
  }
  int count(vb::browser::KeeperEvent e) {
    std::lock_guard lock(mutex_);
    return counts_[e];
  }
  bool wait_for(vb::browser::KeeperEvent e, int at_least = 1) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return counts_[e] >= at_least; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<vb::browser::KeeperEvent, int> counts_;
};

}  // namespace vbtest
