// How long the test desktop takes to start and end, against bare namespaces
// (the floor), and how fast the stand-in answers over one kept-alive HTTPS
// connection. The start is the time until the command inside runs, the end
// the time from there until the runner has returned. Prints the medians, the
// ratio to bare namespaces and the machine's 1-minute load beside them; the
// goal is start and end together under a second.
//   build/bench/desktop/desktop_bench [--rounds N]
#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

double run_seconds(const std::vector<std::string>& argv, std::string* out = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  gint status = 0;
  GError* error = nullptr;
  gchar* text = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                    out ? &text : nullptr, nullptr, &status, &error) ||
      !g_spawn_check_wait_status(status, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), error->message);
    std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (out) *out = text ? text : "";
  g_free(text);
  return seconds;
}

// One desktop: its start (exec of the runner until the command inside runs,
// which prints the monotonic clock) and its end (from there until the runner
// returned).
struct Round {
  double start = 0, end = 0;
};

Round desktop_round(const char* self) {
  const gint64 before = g_get_monotonic_time();
  std::string mark;
  const double total = run_seconds({VB_RUN_IN_DESKTOP, self, "--mark"}, &mark);
  const long long inside = std::atoll(mark.c_str());
  if (inside <= before) {
    std::fprintf(stderr, "the command inside the desktop did not report its start (%s)\n", mark.c_str());
    std::exit(1);
  }
  Round r;
  r.start = static_cast<double>(inside - before) / 1e6;
  r.end = total - r.start;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// Inside the desktop: sequential requests on one connection.
int answer_rate() {
  const char* host = std::getenv("VB_SERVICE_HOST");
  // The service's health route: a fixed small answer, no state.
  const std::string url = std::string("https://") + (host ? host : "velbora.com") + "/v1/office/health";
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  const int n = 300;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    long code = 0;
    if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK ||
        code != 200) {
      std::fprintf(stderr, "request %d failed (HTTP %ld)\n", i, code);
      return 1;
    }
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long connects = 0;
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_cleanup(curl);
  std::printf(
      "stand-in: %d requests in %.3f s, %.0f per second (last transfer opened %ld connections; no goal, a "
      "figure to compare; 1-minute load %.1f)\n",
      n, s, n / s, connects, load_average());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--inside") == 0) return answer_rate();
  if (argc > 1 && std::strcmp(argv[1], "--mark") == 0) {
    std::printf("%lld\n", static_cast<long long>(g_get_monotonic_time()));
    return 0;
  }
  int rounds = 7;
  if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0 && std::atoi(argv[2]) > 0) {
    rounds = std::atoi(argv[2]);
  } else if (argc > 1) {
    std::fprintf(stderr, "usage: desktop_bench [--rounds N]\n");
    return 2;
  }
  const double load_before = load_average();
  std::vector<double> bare, starts, ends, totals;
  for (int i = 0; i < rounds; ++i) {
    bare.push_back(run_seconds({"unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc", "true"}));
    const Round r = desktop_round(argv[0]);
    starts.push_back(r.start);
    ends.push_back(r.end);
    totals.push_back(r.start + r.end);
  }
  const double load_after = load_average();
  const double b = median(bare), d = median(totals);
  std::printf("medians of %d rounds; 1-minute load %.1f before, %.1f after\n", rounds, load_before,
              load_after);
  std::printf("bare namespaces: %.3f s\n", b);
  std::printf("test desktop:    %.3f s start + %.3f s end = %.3f s (%.1fx bare; goal under 1 s: %s)\n",
              median(starts), median(ends), d, d / b, d < 1.0 ? "met" : "missed");
  std::printf("  each round:");
  for (double t : totals) std::printf(" %.3f", t);
  std::printf("\n");
  std::fflush(stdout);
  run_seconds({VB_RUN_IN_DESKTOP, argv[0], "--inside"});
  return 0;
}
