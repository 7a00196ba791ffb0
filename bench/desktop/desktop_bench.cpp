// How long the test desktop takes to start and end, against bare namespaces
// (the floor), and how fast the stand-in answers over one kept-alive HTTPS
// connection. Prints times and ratios; the goal is start-up under a second.
#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double run_seconds(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                    &status, &error) ||
      !g_spawn_check_wait_status(status, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), error->message);
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  std::printf("stand-in: %d requests in %.3f s, %.0f per second (last transfer opened %ld connections)\n", n, s,
              n / s, connects);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--inside") == 0) return answer_rate();
  const int rounds = 7;
  std::vector<double> bare, desktop;
  for (int i = 0; i < rounds; ++i) {
    bare.push_back(run_seconds({"unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc", "true"}));
    desktop.push_back(run_seconds({VB_RUN_IN_DESKTOP, "true"}));
  }
  const double b = median(bare), d = median(desktop);
  std::printf("bare namespaces: %.3f s median of %d\n", b, rounds);
  std::printf("test desktop:    %.3f s median of %d (%.1fx bare; goal under 1 s: %s)\n", d, rounds, d / b,
              d < 1.0 ? "met" : "missed");
  run_seconds({VB_RUN_IN_DESKTOP, argv[0], "--inside"});
  return 0;
}
