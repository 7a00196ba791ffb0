// The pack install against a pack server on the stand-in service: signed
// manifests (prehashed and legacy), resume with Range, a server that ignores
// the range, the refusals with their texts, cancel and stall, pruning, a
// staging folder with links and strangers in it, removal during a download.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "common/build_config.h"
#include "engine/pack_install.h"
#include "engine_env.h"
#include "support/stand_in.h"

namespace vb::engine {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::EngineFixture;
using test::read_file;
using test::write_file;
using vb::test::StandIn;
namespace fs = std::filesystem;

// The version in this path also stands in manifest_json's default and in Installer::staging(), so
// the three have to change together.
constexpr const char* kBase = "/desktop/files/engine/26.04.4.2.1-1";

// GLib returns the digest as newly allocated hex text, which is copied and then freed here. The
// length is passed along, so data with zero bytes in it is hashed to its end.
std::string sha256(const std::string& data) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()),
                                           data.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

// The standard fixes mt19937's output for a given seed, so the same arguments give the same bytes
// in each run and a failure can be repeated.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// The files list is the one source for the manifest, the served bodies and the expected contents,
// so a change to it before serving reaches all three. Tests pick files by position: 0 is vmlinux,
// 1 is initrd.gz, 2 is rootfs.img.
struct PackServer {
  StandIn standin;
  std::vector<std::pair<std::string, std::string>> files{{"vmlinux", random_bytes(300000, 1)},
                                                         {"initrd.gz", random_bytes(10, 2)},
                                                         {"rootfs.img", random_bytes(200000, 3)}};

  // Clears the service before a test adds its routes. EXPECT is used because ASSERT contains a
  // return statement that a constructor cannot have.
  PackServer() { EXPECT_TRUE(standin.clear()); }

  json manifest_json(const std::string& version = "26.04.4.2.1-1") const {
    json list = json::array();
    for (const auto& [name, data] : files)
      list.push_back({{"name", name}, {"size", data.size()}, {"sha256", sha256(data)}});
    // nlohmann turns a braced list into an object when each element is a pair starting with a
    // string, so these nested braces become objects; the file list is made an array explicitly.
    return {{"version", version},
            {"platforms", {{"linux-x86_64", {{"files", list}}}, {"other", {{"files", json::array()}}}}}};
  }
  // The signature is made over exactly the text that is served, so a caller changes the manifest
  // first and passes it in afterwards. Another key gives a manifest that is well formed but signed
  // by someone else.
  void serve_manifest(const std::string& manifest, bool legacy = false,
                      const std::string& key = test::kUpdateKey) {
    route({{"path", std::string(kBase) + "/manifest.json"},
           {"body", manifest},
           {"headers", {{"content-type", "application/json"}}}});
    route({{"path", std::string(kBase) + "/manifest.json.sig"},
           {"body", test::signature_for(manifest, legacy, key)},
           {"headers", {{"content-type", "text/plain"}}}});
  }
  // The bodies go out as base64 because random bytes are not valid UTF-8 and could not stand in a
  // JSON string. A test that wants a different answer for one file calls route for the same path
  // after this.
  void serve_files() {
    for (const auto& [name, data] : files)
      route({{"path", file_path(name)}, {"body_b64", test::base64(data)}});
  }
  static std::string file_path(const std::string& name) {
    return std::string(kBase) + "/linux-x86_64/" + name;
  }
  // ASSERT works here because the function returns void. A failure leaves only this function; the
  // calling test is marked as failed but runs on.
  void route(const json& r) { ASSERT_TRUE(standin.set_route(r)); }
  // Passing a number taken from last_seq() as since limits the search to requests made after that
  // moment. If the log cannot be read, the list is empty.
  std::vector<json> requests_for(const std::string& path, long since = 0) {
    std::vector<json> out;
    auto log = standin.log(since);
    if (!log) return out;
    for (const auto& e : *log)
      if (e.value("path", "") == path) out.push_back(e);
    return out;
  }
  // rfind with start position 0 can match only at the beginning, so this counts paths with that
  // prefix.
  long pack_requests(long since = 0) {
    long n = 0;
    auto log = standin.log(since);
    if (log)
      for (const auto& e : *log)
        if (e.value("path", "").rfind("/desktop/files/engine", 0) == 0) ++n;
    return n;
  }
};

// The engine is made from env at the first call of engine(), install() or run(), and then kept.
// Changes to env therefore have to come before that first call.
struct Installer {
  EngineFixture fx;
  EngineEnv env = fx.env();
  std::shared_ptr<Engine> e;
  explicit Installer(bool inline_task = true) {
    env.service_origin = StandIn::origin();
    env.update_public_key = std::string(build::kUpdatePublicKey);
    // An empty optional means the free space is unknown, and that does not block an install, as
    // the successful tests with this setting show.
    env.free_space = [](const std::string&) { return std::optional<std::uint64_t>(); };
    // Runs the task in the calling thread, so start_pack_install returns only when the attempt is
    // over. With inline_task false the fixture's own spawn is kept.
    if (inline_task) env.spawn = [](std::function<void()> f) { f(); };
  }
  Engine& engine() {
    if (!e) e = make_engine(env);
    return *e;
  }
  InstallState install() { return snapshot(engine()).install; }
  // Runs one install attempt to its end.
  InstallState run() {
    // The state read next is final only with the inline spawn; otherwise the task could still be
    // running. Calling run() again uses the same engine and folders, which is how the resume tests
    // continue a download.
    start_pack_install(engine());
    return install();
  }
  fs::path staging() const { return fx.engine_folder() / "26.04.4.2.1-1.partial"; }
};

TEST(PackInstall, InstallsPrunesAndSwitchesToLocal) {
  // Both forms of signature must lead to the same installed pack; each pass gets a new server and
  // new folders.
  for (bool legacy : {false, true}) {
    PackServer server;
    const std::string manifest = server.manifest_json().dump();
    server.serve_manifest(manifest, legacy);
    server.serve_files();
    Installer in;
    write_file(in.fx.engine_folder() / "25.12.0.0.0-1" / "vmlinux", "old pack");
    // Pruning leaves this folder alone although it is not the current pack, because its name
    // begins with the current version.
    write_file(in.fx.engine_folder() / "26.04.4.2.1-1.old" / "x", "kept");
    EXPECT_EQ(in.run(), InstallState::installed()) << install_state_json(in.install()).dump();
    for (const auto& [name, data] : server.files) EXPECT_EQ(read_file(in.fx.pack() / name), data) << name;
    // The manifest is kept byte for byte, since the signature covers its exact text; the check
    // below verifies the installed copy again with the installed signature.
    EXPECT_EQ(read_file(in.fx.pack() / "manifest.json"), manifest);
    EXPECT_TRUE(verify_pack_signature(in.env.update_public_key, manifest,
                                      read_file(in.fx.pack() / "manifest.json.sig")));
    EXPECT_FALSE(fs::exists(in.staging()));
    EXPECT_FALSE(fs::exists(in.fx.engine_folder() / "25.12.0.0.0-1"));
    EXPECT_TRUE(fs::exists(in.fx.engine_folder() / "26.04.4.2.1-1.old"));
    // A finished install also changes the mode, both in memory and in the settings file.
    EXPECT_EQ(snapshot(in.engine()).mode, EngineMode::Local);
    EXPECT_EQ(read_file(in.fx.config() / "docs-engine.json"), R"({"mode":"local"})");
    EXPECT_EQ(document_route(in.engine()), DocumentRoute::Local);
    // Installed: a later request starts nothing.
    const long seq = server.standin.last_seq();
    start_pack_install(in.engine());
    EXPECT_EQ(server.pack_requests(seq), 0);
  }
}

TEST(PackInstall, ResumesWithRangeAndStartsOverWhenTheRangeIsIgnored) {
  PackServer server;
  server.serve_manifest(server.manifest_json().dump());
  server.serve_files();
  // The reference stays valid because this test does not change the server's file list.
  const std::string& big = server.files[0].second;
  // The first answer breaks off mid-body; the next one carries the rest.
  server.route({{"path", PackServer::file_path("vmlinux")},
                {"responses",
                 json::array({{{"status", 200}, {"body_b64", test::base64(big)}, {"truncate_after", 100000}},
                              {{"status", 206}, {"body_b64", test::base64(big.substr(100000))}}})}});
  Installer in;
  EXPECT_EQ(in.run(), InstallState::error(std::string(kInterrupted)));
  // The 100000 bytes that arrived are kept; their number is the offset at which the next attempt
  // asks for the rest.
  EXPECT_EQ(fs::file_size(in.staging() / "vmlinux"), 100000u);
  EXPECT_EQ(document_route(in.engine()), DocumentRoute::Ask);

  const long seq = server.standin.last_seq();
  EXPECT_EQ(in.run(), InstallState::installed());
  auto again = server.requests_for(PackServer::file_path("vmlinux"), seq);
  ASSERT_EQ(again.size(), 1u);
  // The range is open-ended: from byte 100000 on. The second answer carries the remaining 200000
  // bytes, which together make up the 300000 of the file.
  EXPECT_EQ(again[0]["headers"].value("range", ""), "bytes=100000-");
  EXPECT_EQ(read_file(in.fx.pack() / "vmlinux"), big);

  // A partial file and a server that answers 200: the file starts over.
  PackServer plain;
  plain.serve_manifest(plain.manifest_json().dump());
  plain.serve_files();
  Installer second;
  // Shorter than the listed 200000 bytes, so it looks like an unfinished download and a range is
  // asked for. The server sends the whole file instead, and appending that would leave these bytes
  // in front.
  write_file(second.staging() / "rootfs.img", "stale bytes that must not stay in front");
  // A file of exactly its size is complete and not asked for again; one
  // larger than its size is thrown away.
  write_file(second.staging() / "vmlinux", plain.files[0].second);
  // 15 bytes where the manifest lists 10, so there is nothing to resume and the request must go
  // out without a range.
  write_file(second.staging() / "initrd.gz", plain.files[1].second + "extra");
  const long seq2 = plain.standin.last_seq();
  EXPECT_EQ(second.run(), InstallState::installed()) << install_state_json(second.install()).dump();
  EXPECT_EQ(read_file(second.fx.pack() / "rootfs.img"), plain.files[2].second);
  auto rootfs = plain.requests_for(PackServer::file_path("rootfs.img"), seq2);
  ASSERT_EQ(rootfs.size(), 1u);
  EXPECT_NE(rootfs[0]["headers"].value("range", ""), "");
  EXPECT_TRUE(plain.requests_for(PackServer::file_path("vmlinux"), seq2).empty());
  auto initrd = plain.requests_for(PackServer::file_path("initrd.gz"), seq2);
  ASSERT_EQ(initrd.size(), 1u);
  EXPECT_EQ(initrd[0]["headers"].value("range", ""), "");
}

// Each case serves one fault and compares the complete error text. files_requested separates
// refusals made from the manifest alone from those that come up while the files are being fetched.
TEST(PackInstall, RefusalsCarryTheirTexts) {
  struct Case {
    const char* what;
    std::function<void(PackServer&)> serve;
    // Called before the engine is made, so that a changed env still reaches it. An empty function
    // means there is nothing to change.
    std::function<void(Installer&)> adjust;
    std::string want;
    bool files_requested;
  };
  const std::uint64_t total = 300000 + 10 + 200000;
  const Case cases[] = {
      {"wrong version",
       [](PackServer& s) { s.serve_manifest(s.manifest_json("26.04.4.2.1-2").dump()); },
       {},
       "The pack on the server does not match this app version.",
       false},
      {"other key",
       [](PackServer& s) { s.serve_manifest(s.manifest_json().dump(), false, test::kOtherKey); },
       {},
       "The pack signature does not match.",
       false},
      {"no platform",
       [](PackServer& s) {
         json m = s.manifest_json();
         // Removed before signing, so the signature is valid and the refusal is about the platform
         // alone.
         m["platforms"].erase("linux-x86_64");
         s.serve_manifest(m.dump());
       },
       {},
       "Offline editing is not available for this computer yet. Documents open with the Velbora server.",
       false},
      {"not json",
       [](PackServer& s) { s.serve_manifest("{\"version\":"); },
       {},
       "The pack manifest is invalid.",
       false},
      {"manifest missing",
       [](PackServer& s) {
         s.route({{"path", std::string(kBase) + "/manifest.json"}, {"status", 404}, {"body", "no"}});
       },
       {},
       "The pack is not available right now (HTTP 404).",
       false},
      {"disk space one byte short", [](PackServer& s) { s.serve_manifest(s.manifest_json().dump()); },
       [total](Installer& in) {
         in.env.free_space = [total](const std::string&) {
           // One byte below the need: 500010 bytes of files plus the spare, less 1. The expected
           // text says 0 MB because 500010 bytes are less than one megabyte and the figure is
           // rounded down.
           return std::optional<std::uint64_t>(total + kSpareBytes - 1);
         };
       },
       "Not enough disk space: the offline editing pack needs 0 MB plus 1 GB free.", false},
      {"bad hash",
       [](PackServer& s) {
         json m = s.manifest_json();
         // Still 64 hex digits and covered by a valid signature, so only the comparison with the
         // downloaded bytes can fail.
         m["platforms"]["linux-x86_64"]["files"][1]["sha256"] = std::string(64, 'a');
         s.serve_manifest(m.dump());
         s.serve_files();
       },
       {},
       "initrd.gz failed its integrity check and was removed. Try again.",
       true},
      {"body longer than promised",
       [](PackServer& s) {
         s.serve_manifest(s.manifest_json().dump());
         s.serve_files();
         // Sends 5000 bytes for a file listed with 10. The route comes after serve_files so that
         // it takes the place of the normal answer.
         s.route({{"path", PackServer::file_path("initrd.gz")}, {"body_b64", test::base64(std::string(5000, 'x'))}});
       },
       {}, "initrd.gz failed its integrity check and was removed. Try again.", true},
      {"server error",
       [](PackServer& s) {
         s.serve_manifest(s.manifest_json().dump());
         s.serve_files();
         // vmlinux is listed first and is fetched normally, which is why this case still expects
         // files to have been requested.
         s.route({{"path", PackServer::file_path("initrd.gz")}, {"status", 500}, {"body", "no"}});
       },
       {},
       "Download failed (HTTP 500).",
       true},
  };
  for (const auto& c : cases) {
    PackServer server;
    c.serve(server);
    Installer in;
    if (c.adjust) c.adjust(in);
    const long seq = server.standin.last_seq();
    EXPECT_EQ(in.run(), InstallState::error(c.want)) << c.what;
    // vmlinux is the first file in the list, so a request for it shows that the download had
    // begun.
    const bool requested = !server.requests_for(PackServer::file_path("vmlinux"), seq).empty();
    EXPECT_EQ(requested, c.files_requested) << c.what;
    // No refusal may leave a pack folder behind, because its presence could be taken for an
    // installed pack.
    EXPECT_FALSE(fs::exists(in.fx.pack())) << c.what;
    EXPECT_FALSE(fs::exists(in.staging() / "initrd.gz")) << c.what;
  }
  // The file that failed its check is gone, the others stay for next time.
  PackServer server;
  json m = server.manifest_json();
  m["platforms"]["linux-x86_64"]["files"][1]["sha256"] = std::string(64, 'a');
  server.serve_manifest(m.dump());
  server.serve_files();
  Installer in;
  in.run();
  EXPECT_FALSE(fs::exists(in.staging() / "initrd.gz"));
  EXPECT_TRUE(fs::exists(in.staging() / "vmlinux"));
}

TEST(PackInstall, DiskSpaceOfExactlyTheNeedGoesOnAndTheTextRoundsDown) {
  PackServer server;
  server.serve_manifest(server.manifest_json().dump());
  server.serve_files();
  Installer in;
  const std::uint64_t total = 500010;
  // Exactly the need is enough. Together with the case that is one byte short, this fixes the
  // comparison to the byte.
  in.env.free_space = [total](const std::string&) {
    return std::optional<std::uint64_t>(total + kSpareBytes);
  };
  EXPECT_EQ(in.run(), InstallState::installed());

  PackServer big;
  json m = big.manifest_json();
  // 1572864000 is 1500 times 1048576, so the expected text counts a megabyte as 1048576 bytes. No
  // file routes are needed, since the refusal comes before any download.
  m["platforms"]["linux-x86_64"]["files"] =
      json::array({{{"name", "rootfs.img"}, {"size", 1572864000ull}, {"sha256", ""}}});
  big.serve_manifest(m.dump());
  Installer small;
  small.env.free_space = [](const std::string&) { return std::optional<std::uint64_t>(1000); };
  EXPECT_EQ(
      small.run(),
      InstallState::error("Not enough disk space: the offline editing pack needs 1500 MB plus 1 GB free."));
}

TEST(PackInstall, AnUnsafeNameStopsTheLoopWhereItStands) {
  PackServer server;
  json m = server.manifest_json();
  // Inserted as the second entry: vmlinux before it is fetched and kept, and the install ends on
  // reaching this name. Joined to the staging folder, it would point to "escape" in the engine
  // folder, which is checked below.
  m["platforms"]["linux-x86_64"]["files"].insert(
      m["platforms"]["linux-x86_64"]["files"].begin() + 1,
      json::object({{"name", "../escape"}, {"size", 1}, {"sha256", ""}}));
  server.serve_manifest(m.dump());
  server.serve_files();
  Installer in;
  EXPECT_EQ(in.run(), InstallState::error("The pack manifest is invalid."));
  EXPECT_TRUE(fs::exists(in.staging() / "vmlinux"));
  EXPECT_FALSE(fs::exists(in.fx.engine_folder() / "escape"));
  const long seq = server.standin.last_seq();
  in.run();
  // The complete vmlinux from the first run is found again and not fetched a second time, even
  // though that run ended in an error.
  EXPECT_TRUE(server.requests_for(PackServer::file_path("vmlinux"), seq).empty());
}

TEST(PackInstall, CancelEndsAStalledTransferAndAStallEndsByItself) {
  PackServer server;
  server.serve_manifest(server.manifest_json().dump());
  server.serve_files();
  const std::string& big = server.files[0].second;
  // The head of the body, then nothing more for a long while.
  server.route({{"path", PackServer::file_path("vmlinux")},
                {"body_b64", test::base64(big)},
                {"chunk_size", 1000},
                {"chunk_delay_ms", 600000}});
  // The download has to run beside the test; with the inline spawn the test would be stuck in
  // start_pack_install and could not cancel.
  Installer in(false);
  const long seq = server.standin.last_seq();
  start_pack_install(in.engine());
  // Makes sure that the cancel meets a transfer already in progress and not one still waiting to
  // begin.
  ASSERT_TRUE(server.standin.wait_for_request(
      [](const json& e) { return e.value("path", "") == PackServer::file_path("vmlinux"); }, 30s, seq));
  EXPECT_EQ(in.install().kind, InstallState::Kind::Downloading);
  request_cancel(in.engine());
  // The server pauses 600 s between chunks, so leaving the Downloading state within these 60 s can
  // only come from the cancel, not from the end of the body.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (in.install().kind == InstallState::Kind::Downloading && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(in.install(), InstallState::error("Download cancelled."));
  EXPECT_EQ(document_route(in.engine()), DocumentRoute::Ask);

  // Too slow for too long: interrupted, and a new install may start.
  Installer slow;
  // Far below the server's pause of 600 s, so the stall limit ends this transfer without a cancel.
  // It is set before run() makes the engine.
  slow.env.stall_seconds = 2;
  EXPECT_EQ(slow.run(), InstallState::error(std::string(kInterrupted)));
}

// With the error code a folder that cannot be opened gives an empty set instead of an exception. A
// set is used because directories are listed in no fixed order.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) out.insert(entry.path().filename().string());
  return out;
}

// The install must succeed in each case: what was planted is cleared away and replaced, and does
// not make the install fail. Whatever a link points to must stay as it was.
TEST(PackInstall, StagingLinksAreRemovedNeverFollowed) {
  struct Case {
    const char* what;
    // Plants something in the staging folder; `outside` is a folder beside
    // the engine's, holding "victim" and "dir/vmlinux".
    std::function<void(const fs::path& staging, const fs::path& outside)> plant;
  };
  const Case cases[] = {
      {"a link at a file's place",
       [](const fs::path& staging, const fs::path& outside) {
         fs::create_directories(staging);
         fs::create_symlink(outside / "victim", staging / "vmlinux");
       }},
      {"the staging folder a link",
       [](const fs::path& staging, const fs::path& outside) {
         // Creates only the parent, because the staging path itself has to be free for the link.
         fs::create_directories(staging.parent_path());
         fs::create_directory_symlink(outside / "dir", staging);
       }},
      {"a folder at a file's place",
       [](const fs::path& staging, const fs::path&) { write_file(staging / "initrd.gz" / "inner", "x"); }},
      {"a link to a folder at a file's place",
       [](const fs::path& staging, const fs::path& outside) {
         fs::create_directories(staging);
         fs::create_directory_symlink(outside / "dir", staging / "rootfs.img");
       }},
  };
  for (const auto& c : cases) {
    PackServer server;
    server.serve_manifest(server.manifest_json().dump());
    server.serve_files();
    Installer in;
    const fs::path outside = in.fx.dir.path() / "outside";
    write_file(outside / "victim", "victim bytes");
    write_file(outside / "dir" / "vmlinux", "abc");
    c.plant(in.staging(), outside);
    EXPECT_EQ(in.run(), InstallState::installed())
        << c.what << ": " << install_state_json(in.install()).dump();
    for (const auto& [name, data] : server.files)
      EXPECT_EQ(read_file(in.fx.pack() / name), data) << c.what << " " << name;
    // If the staging link had been moved into place as it was, the pack would now be a link to the
    // outside folder.
    EXPECT_FALSE(fs::is_symlink(in.fx.pack())) << c.what;
    EXPECT_EQ(read_file(outside / "victim"), "victim bytes") << c.what;
    // Comparing the full set of names catches files written through the link as well as files
    // deleted through it.
    EXPECT_EQ(names_in(outside / "dir"), std::set<std::string>{"vmlinux"}) << c.what;
    EXPECT_EQ(read_file(outside / "dir" / "vmlinux"), "abc") << c.what;
  }

  // The checksum pass reads no file through a link, however right the
  // bytes at its end.
  PackServer server;
  Installer in;
  const fs::path outside = in.fx.dir.path() / "outside";
  std::vector<PackFile> list;
  fs::create_directories(in.staging());
  for (const auto& [name, data] : server.files) {
    write_file(outside / name, data);
    // The linked files have the right size and checksum, so the check below can only fail because
    // it refuses to read through links.
    fs::create_symlink(outside / name, in.staging() / name);
    list.push_back({name, data.size(), sha256(data)});
  }
  EXPECT_FALSE(verify_pack_files(in.staging().string(), list));
  for (const auto& [name, data] : server.files) EXPECT_EQ(read_file(outside / name), data) << name;
}

TEST(PackInstall, OnlyTheListedFilesMoveIntoPlace) {
  PackServer server;
  // Done before the manifest is made, so the file is missing from both the manifest and the
  // routes.
  server.files.pop_back();  // the pack lists "vmlinux" and "initrd.gz" only
  server.serve_manifest(server.manifest_json().dump());
  server.serve_files();
  Installer in;
  // Left in the staging folder, unchecked: one of the files that make a
  // pack count as present, and one the engine might load.
  write_file(in.staging() / "rootfs.img", "planted");
  write_file(in.staging() / "evil.so", "planted");
  // Stale content under a name that the install writes itself; it must be replaced and not carried
  // over.
  write_file(in.staging() / "manifest.json.sig", "stale");
  EXPECT_EQ(in.run(), InstallState::installed()) << install_state_json(in.install()).dump();
  // The exact set: the two listed files plus the manifest and its signature. The planted files
  // must not appear, even though they lay in the staging folder.
  EXPECT_EQ(names_in(in.fx.pack()),
            (std::set<std::string>{"initrd.gz", "manifest.json", "manifest.json.sig", "vmlinux"}));
  EXPECT_NE(read_file(in.fx.pack() / "manifest.json.sig"), "stale");
}

TEST(PackInstall, RemoveEndsARunningDownloadFirstAndNoSecondOneStarts) {
  PackServer server;
  server.serve_manifest(server.manifest_json().dump());
  server.serve_files();
  server.route({{"path", PackServer::file_path("vmlinux")},
                {"body_b64", test::base64(server.files[0].second)},
                {"chunk_size", 1000},
                {"chunk_delay_ms", 600000}});
  Installer in(false);
  // An hour, so the stall limit cannot end the stopped transfer during the test and only the
  // removal can.
  in.env.stall_seconds = 3600;
  // Shared ownership, because the detached thread uses the counter after the task returns and
  // could outlive the test body.
  auto started = std::make_shared<std::atomic<int>>(0);
  auto running = std::make_shared<std::atomic<int>>(0);
  in.env.spawn = [started, running](std::function<void()> f) {
    ++*started;
    // Counted before the thread is created, so the counter is never 0 while a task is about to
    // start.
    ++*running;
    std::thread([f = std::move(f), running] {
      f();
      --*running;
    }).detach();
  };
  const long seq = server.standin.last_seq();
  start_pack_install(in.engine());
  ASSERT_TRUE(server.standin.wait_for_request(
      [](const json& e) { return e.value("path", "") == PackServer::file_path("vmlinux"); }, 30s, seq));

  // While a task runs, no second one starts, whatever the state says.
  set_install_state(in.engine(), InstallState::missing());
  start_pack_install(in.engine());
  EXPECT_EQ(started->load(), 1);

  // Removal stops the task and returns only once it has ended.
  remove_pack(in.engine());
  // The counter goes down only after the task function has returned, which can be slightly later
  // than the return of remove_pack. The loop allows for that gap.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (running->load() > 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(running->load(), 0);
  // The removal has the last word: the state is missing, not the error text that an ended download
  // leaves.
  EXPECT_EQ(in.install(), InstallState::missing());
  EXPECT_FALSE(fs::exists(in.staging()));
  EXPECT_EQ(snapshot(in.engine()).mode, EngineMode::Server);
}

TEST(PackInstall, RemoveAndTheUnsupportedPlatform) {
  Installer in;
  in.fx.place_pack();
  // An unfinished download beside the installed pack, to show that removal clears both folders.
  write_file(in.staging() / "x", "partial");
  EXPECT_TRUE(pack_installed(in.engine()));
  remove_pack(in.engine());
  EXPECT_EQ(in.install(), InstallState::missing());
  EXPECT_FALSE(fs::exists(in.fx.pack()));
  EXPECT_FALSE(fs::exists(in.staging()));
  EXPECT_EQ(snapshot(in.engine()).mode, EngineMode::Server);

  PackServer server;
  // A valid manifest is on offer, so the absence of requests comes from the platform check and not
  // from a server with nothing to give.
  server.serve_manifest(server.manifest_json().dump());
  Installer refused;
  refused.env.unsupported_reason = std::string(kUnsupportedHere);
  const long seq = server.standin.last_seq();
  // The state stays unsupported with its text and does not turn into an error, although an install
  // was asked for.
  EXPECT_EQ(refused.run(), InstallState::unsupported(std::string(kUnsupportedHere)));
  EXPECT_EQ(server.pack_requests(seq), 0);
}

}  // namespace
}  // namespace vb::engine
