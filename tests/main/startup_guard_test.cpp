// The self-test guard and the window-state filter of start-up.
#include <gtest/gtest.h>

#include "main/startup.h"

namespace {

using vb::startup::GuardProbe;

TEST(SelftestGuard, CountsLinesNamingOtherProcesses) {
  struct Case {
    const char* output;
    int others;
  };
  const Case cases[] = {
      {"", 0},
      {"4242\n", 0},
      {"4242", 0},
      {"  4242 \t\r\n", 0},
      {"4242\r\n", 0},
      {"4242\n17\n", 1},
      {"17\n4242\n", 1},
      {"17\n18\n", 2},
      {"42420\n", 1},
      {"4242\n\n", 1},  // a blank line is a line that is not the own id
  };
  for (const auto& c : cases) EXPECT_EQ(vb::startup::other_instances(c.output, "4242"), c.others) << c.output;
}

TEST(SelftestGuard, DecidesFromTheVariableAndPgrep) {
  struct Case {
    std::optional<std::string> var;
    std::optional<std::string> pgrep;  // nothing: pgrep cannot start
    bool pgrep_expected;
    std::optional<int> status;
  };
  const Case cases[] = {
      {std::nullopt, "1\n", false, std::nullopt},   // unset: pgrep is not run
      {"", "4242\n", true, std::nullopt},           // empty value still runs the guard
      {"selftest.json", " 4242 \n", true, std::nullopt},  // only the own id
      {"selftest.json", "", true, std::nullopt},        // no match
      {"selftest.json", "4242\n99\n", true, 3},          // another instance
      {"selftest.json", std::nullopt, true, std::nullopt},  // pgrep missing: start goes on
  };
  for (const auto& c : cases) {
    bool ran = false;
    GuardProbe probe;
    probe.selftest_var = [&] { return c.var; };
    probe.pgrep = [&] {
      ran = true;
      return c.pgrep;
    };
    probe.own_pid = "4242";
    std::string message;
    EXPECT_EQ(vb::startup::selftest_guard(probe, &message), c.status);
    EXPECT_EQ(ran, c.pgrep_expected);
    EXPECT_EQ(message, c.status ? "[selftest] Velbora is already running; not starting (would hand off to it).\n"
                                : "");
  }
}

TEST(WindowStateFilter, DocumentWindowsAreNeverSaved) {
  struct Case {
    const char* label;
    bool kept;
  };
  const Case cases[] = {{"main", true},       {"viewer-3", true}, {"browser-1", true}, {"enginepack", true},
                        {"doc-1", false},     {"doctabs-2", false}, {"doctabbar-2", false}, {"do", true},
                        {"", true},           {"doc", false}};
  for (const auto& c : cases) EXPECT_EQ(vb::startup::keep_window_state(c.label), c.kept) << c.label;
  EXPECT_EQ(vb::startup::window_state_deny_list(), std::vector<std::string>{"quick"});
}

TEST(BigStack, RunsOnAThreadWithEightMebibytes) {
  std::size_t depth = 0;
  // About 6 MiB of frames: fits in the 8 MiB stack, would overflow a small one.
  std::function<void(std::size_t)> recurse = [&](std::size_t n) {
    volatile char frame[64 * 1024];
    frame[0] = static_cast<char>(n);
    depth = n;
    if (n < 90) recurse(n + 1);
    (void)frame[0];
  };
  auto status = vb::startup::run_with_big_stack([&] { recurse(0); });
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(depth, 90u);
}

}  // namespace
