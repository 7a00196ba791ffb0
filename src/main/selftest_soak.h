#pragma once
// The self-test's random soak: a fixed-seed xorshift generator picks close
// tests and window and tab actions until the time is up or the program stops
// answering. The decisions and the result live here; the program's side
// comes in as `SoakSteps`. Display-free.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vb::selftest {

inline constexpr std::uint64_t kSoakSeed = 0x9e3779b97f4a7c15ULL;

// xorshift64 (13, 7, 17).
class Xorshift64 {
 public:
  explicit Xorshift64(std::uint64_t state = kSoakSeed) : x_(state) {}
  std::uint64_t next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return x_;
  }

 private:
  std::uint64_t x_;
};

inline constexpr std::size_t kSoakActionCount = 12;
// "open_window", "open_private", … "open_file", by action number.
std::string_view soak_action_name(std::size_t action);

inline constexpr std::array<std::string_view, 3> kCloseWays = {"x", "middle", "cmd_w"};

// The pages the soak opens, by number (0 to 10).
const std::vector<std::string>& soak_samples();

struct SoakRequest {
  std::size_t action = 0;
  std::uint64_t r = 0;
  std::string sample;
  std::optional<std::string> doc;
  std::optional<std::string> file;
};

using Clock = std::chrono::steady_clock;

// What the soak asks of the program. Nothing back means no answer.
struct SoakSteps {
  std::function<Clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // The tab it acted on, or none when it closed nothing.
  std::function<std::optional<std::optional<std::string>>(std::string_view way, std::uint64_t r)> close_test;
  std::function<std::optional<bool>(const std::string& tab)> tab_gone;
  std::function<bool(const SoakRequest&)> action;
  std::function<bool()> ping;
};

// `start + minutes`, or the clock's last moment when that cannot be held.
Clock::time_point soak_end(Clock::time_point start, std::uint64_t minutes);

// Runs the soak and answers the result written to "soak.json".
nlohmann::json run_soak(std::uint64_t minutes, const std::vector<std::string>& docs,
                        const std::vector<std::string>& files, const SoakSteps& steps);

}  // namespace vb::selftest
