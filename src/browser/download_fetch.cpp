/*
 * Streams one download into a file with libcurl. download_task sets up the client's handle anew
 * for each hop, with a fresh DlTransfer that curl passes to dl_write_body. The first body bytes
 * make dl_decide judge the response head, and only an accepted answer opens the file, so a refused
 * one leaves the disk untouched. A redirect's body is dropped and the loop goes on with the new
 * address.
 */
#include "browser/download_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "browser/download_rules.h"

namespace vb::browser {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlSlistFree>;

// One request of the download (one hop when the server redirects).
struct DlTransfer {
  CURL* curl = nullptr;
  std::uint64_t offset = 0;
  const std::string* path = nullptr;
  const DownloadTaskHooks* hooks = nullptr;
  // Set once the head has been judged, so later chunks go straight to the file.
  bool decided = false;
  bool redirected = false;
  // Stays -1 until the answer is accepted; the destructor closes it on every way out of a hop.
  int fd = -1;
  // Bytes the file holds, including those from before a resume, not just those of this body.
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  std::string error;  // our own reason to stop; curl's otherwise
  Clock::time_point last_report;

  ~DlTransfer() {
    if (fd >= 0) ::close(fd);
  }
};

std::string dl_errno_text() { return std::strerror(errno); }

// The file must still be the one the retry chose: a link, another kind of
// file or other contents mean someone else's file now stands there.
bool dl_open_file(DlTransfer& t, RetryWrite write) {
  // There is no O_TRUNC, so an existing file keeps its contents until its size has been checked
  // below. O_NOFOLLOW makes the open fail on a link.
  const int fd = ::open(t.path->c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    t.error = dl_errno_text();
    return false;
  }
  t.fd = fd;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    t.error = dl_errno_text();
    return false;
  }
  // The size is checked for a rewrite too. With offset 0, a file just created has size 0 and
  // passes, while one that meanwhile holds 4096 bytes is refused before it is cut.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != t.offset) {
    t.error = "the file on disk changed";
    return false;
  }
  // A rewrite needs no seek: the descriptor was just opened and stands at 0.
  const bool ok = write == RetryWrite::append ? lseek(fd, 0, SEEK_END) >= 0 : ftruncate(fd, 0) == 0;
  if (!ok) t.error = dl_errno_text();
  return ok;
}

// Decides on the answer once its head is in: follow a redirect, or accept
// the status and open the file.
bool dl_decide(DlTransfer& t) {
  t.decided = true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  // With following switched off, curl gives here the absolute address it would have gone to. A 3xx
  // without one falls through to retry_start, which refuses it by its status.
  curl_easy_getinfo(t.curl, CURLINFO_REDIRECT_URL, &location);
  if (status >= 300 && status < 400 && location && *location) {
    t.redirected = true;
    return true;
  }
  std::optional<std::string_view> content_range;
  curl_header* range = nullptr;
  if (curl_easy_header(t.curl, "content-range", 0, CURLH_HEADER, -1, &range) == CURLHE_OK && range &&
      range->value)
    content_range = range->value;
  // content_range points into memory of the curl handle, so it is used here, before another
  // transfer runs on it.
  const RetryStart start = retry_start(status, t.offset, content_range);
  if (start.write == RetryWrite::refuse) {
    t.error = start.error;
    return false;
  }
  // Stays negative when the server states no length, which becomes "unknown" for retry_total.
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.count = start.count;
  t.total = retry_total(start, length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  if (!dl_open_file(t, start.write)) return false;
  if (t.hooks->started) t.hooks->started(t.count, t.total);
  t.last_report = Clock::now();
  return true;
}

// Returning fewer bytes than were offered makes curl end the transfer with an error; download_task
// then prefers the text left in t.error.
size_t dl_write_body(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<DlTransfer*>(user);
  const size_t length = size * n;
  if (!t.decided && !dl_decide(t)) return 0;
  // Claims the bytes as taken, so that curl finishes the redirect normally.
  if (t.redirected) return length;
  size_t done = 0;
  while (done < length) {
    // write may take only part of the buffer or be interrupted by a signal, hence the loop and the
    // EINTR case.
    const ssize_t w = ::write(t.fd, data + done, length - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t.error = dl_errno_text();
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  t.count += length;
  const auto now = Clock::now();
  if (now - t.last_report > t.hooks->progress_period) {
    t.last_report = now;
    if (t.hooks->progress) t.hooks->progress(t.count);
  }
  return length;
}

}  // namespace

Result<std::uint64_t> download_task(HttpClient& client, const std::string& url, std::uint64_t offset,
                                    const std::string& user_agent, const std::string& path,
                                    const DownloadTaskHooks& hooks) {
  CURL* c = client.get();
  // One deadline for all hops together; each hop gets only the time that is left.
  const auto deadline = Clock::now() + kRetryTimeLimit;
  std::string address = url;
  for (int hop = 0;; ++hop) {
    HeaderList headers;
    auto add = [&](const std::string& h) {
      // On success the returned pointer is the head of the whole list, usually the one already
      // owned. It is released first because resetting to the same pointer would free the list
      // still in use.
      curl_slist* next = curl_slist_append(headers.get(), h.c_str());
      if (next) {
        (void)headers.release();
        headers.reset(next);
      }
    };
    if (offset > 0) add("range: bytes=" + std::to_string(offset) + "-");
    if (hooks.cookies)
      if (auto cookie = hooks.cookies(address)) add("cookie: " + *cookie);

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Must come before the option is set: curl takes a timeout of 0 as no limit at all.
    if (left.count() <= 0) return err("timed out");
    DlTransfer t;
    t.curl = c;
    t.offset = offset;
    t.path = &path;
    t.hooks = &hooks;
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Redirects are followed by this loop, so that the cookies are chosen again for each address.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, dl_write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(c);
    // The handle outlives this hop's list, so it must let go of it before the list is freed.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    if (rc != CURLE_OK) return err(t.error.empty() ? curl_easy_strerror(rc) : t.error);
    // An answer without a body reaches no write: decide on it now.
    if (!t.decided && !dl_decide(t)) return err(t.error);
    if (t.redirected) {
      char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      // Hops count from 0: with a limit of 10, the redirects of hops 0 to 9 are followed and the
      // eleventh fails.
      if (!location || hop >= kRetryMaxRedirects) return err("too many redirects");
      // Copied, because the string belongs to the handle and the next request replaces it.
      address = location;
      continue;
    }
    if (auto e = retry_end_error(t.count, t.total)) return err(*e);
    return t.count;
  }
}

}  // namespace vb::browser
