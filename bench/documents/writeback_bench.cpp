// A local document's write-back against the atomic writer alone, for 1, 20
// and 100 MiB: the decoded body, the record's checks, the write with its
// flushes and the new stamp, next to write_file_atomic of the same bytes.
// Then the longest stall of a main loop whose 1 ms timer reads the document
// registry (as a title refresh does) while a 100 MiB write-back runs.
// Both sides replace a file of the same size each round. Prints ratios, and
// stops with an error when a write-back does not answer "written" (a bench
// of an early return measures nothing).
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/write_file_atomic.h"
#include "documents/doc_command_rules.h"
#include "documents/docs_state.h"
#include "documents/file_stamp.h"
#include "documents/write_back.h"

using namespace vb;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// What the command body does after the caller check.
WriteBackOutcome command_path(Docs& docs, const ipc::Bytes& body, std::uint64_t version) {
  auto bytes = decode_data_arg(ipc::Payload(body));
  const auto span = bytes->span();
  return write_back(docs, WriteBackEnv{}, "doc-1", version,
                    std::string_view(reinterpret_cast<const char*>(span.data()), span.size()), false,
                    std::string_view("bench-file"));
}

}  // namespace

int main() {
  const std::string dir = std::filesystem::temp_directory_path() / "vb-bench-writeback";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/Bench.docx", plain = dir + "/Plain.docx";
  Docs docs;
  std::uint64_t version = 1;
  const auto reset_record = [&] {
    if (!write_file_atomic(path, std::string_view("start")) || !write_file_atomic(plain, std::string_view("start")))
      std::abort();
    DocWindow d;
    d.target = LocalTarget{path};
    d.name = "Bench.docx";
    d.loaded = true;
    // A linked window, as while the page edits it: an unlinked local window
    // skips every version.
    d.server_id = "bench-file";
    d.version = d.disk_version = version;
    d.stamp = file_stamp(path);
    docs.windows.with([&](auto& w) { w["doc-1"] = d; });
  };
  std::printf("size      write-back MB/s  atomic-write MB/s  ratio (goal >= 0.85)\n");
  for (std::size_t mib : {1, 20, 100}) {
    std::vector<std::uint8_t> raw(mib << 20);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const ipc::Bytes body(std::move(raw));
    const int rounds = mib == 1 ? 20 : 4;
    double wb = 1e9, aw = 1e9;
    for (int r = 0; r < rounds; ++r) {
      // Turn about, so neither side always follows the other's flush.
      reset_record();
      const auto measure_write_back = [&] {
        const auto t = Clock::now();
        auto out = command_path(docs, body, ++version);
        wb = std::min(wb, seconds_since(t));
        if (out.status != "written") {
          std::fprintf(stderr, "write-back answered %s, not written\n", out.status.c_str());
          std::exit(1);
        }
      };
      const auto measure_plain = [&] {
        const auto t = Clock::now();
        (void)write_file_atomic(plain, body.span());
        aw = std::min(aw, seconds_since(t));
      };
      if (r % 2) {
        measure_plain();
        measure_write_back();
      } else {
        measure_write_back();
        measure_plain();
      }
    }
    const double mb = static_cast<double>(mib);
    std::printf("%3zu MiB   %14.1f  %17.1f  %.2f\n", mib, mb / wb, mb / aw, aw / wb);
  }

  // The main loop's stall while a 100 MiB write-back runs off it.
  reset_record();
  std::vector<std::uint8_t> raw(100u << 20, 0x5a);
  const ipc::Bytes body(std::move(raw));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Tick {
    Docs* docs;
    Clock::time_point last;
    double worst = 0;
  } tick{&docs, Clock::now()};
  g_timeout_add(1, +[](gpointer p) -> gboolean {
    auto* t = static_cast<Tick*>(p);
    const auto now = Clock::now();
    t->worst = std::max(t->worst, std::chrono::duration<double, std::milli>(now - t->last).count());
    t->last = now;
    (void)t->docs->windows.try_with([](auto& w) { return doc_title(w.at("doc-1")); });
    return G_SOURCE_CONTINUE;
  }, &tick);
  std::string stall_status;
  std::thread writer([&] {
    stall_status = command_path(docs, body, ++version).status;
    g_idle_add(+[](gpointer l) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return G_SOURCE_REMOVE;
    }, loop);
  });
  tick.last = Clock::now();
  g_main_loop_run(loop);
  writer.join();
  g_main_loop_unref(loop);
  if (stall_status != "written") {
    std::fprintf(stderr, "write-back answered %s, not written\n", stall_status.c_str());
    return 1;
  }
  std::printf("longest main-loop stall during a 100 MiB write-back: %.1f ms (goal <= 20 ms)\n", tick.worst);
  std::filesystem::remove_all(dir);
  return 0;
}
