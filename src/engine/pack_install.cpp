#include "engine/pack_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/http_client.h"

namespace vb::engine {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kVerifyPiece = 1048576;
constexpr std::size_t kMaxSmallAnswer = 8u << 20;  // manifest and signature

std::string os_error(int code) { return std::strerror(code); }

std::string integrity_text(const std::string& name) {
  return name + " failed its integrity check and was removed. Try again.";
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// Owns one descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The staging folder, opened without following a link: whatever stands in
// its place that is not a real folder (a link to somewhere else, a file) is
// removed and a folder made, so no download lands outside the engine folder.
Result<Fd> open_staging(const std::string& staging) {
  std::error_code ec;
  fs::create_directories(fs::path(staging).parent_path(), ec);
  if (ec) return err(ec.message());
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return Fd(fd);
    if (errno == ENOENT) {
      if (::mkdir(staging.c_str(), 0777) != 0 && errno != EEXIST) return err(os_error(errno));
    } else if (errno == ELOOP || errno == ENOTDIR) {
      if (::unlink(staging.c_str()) != 0 && errno != ENOENT) return err(os_error(errno));
    } else {
      return err(os_error(errno));
    }
  }
  return err(os_error(ELOOP));
}

// The type of an entry of `dir` as it is, a link read as a link.
std::optional<mode_t> entry_type(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st.st_mode & S_IFMT;
}

void remove_entry(int dir, const std::string& staging, const std::string& name) {
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno != EISDIR) return;
  // A folder: removed with what it holds, links in it taken as links.
  std::error_code ec;
  fs::remove_all(fs::path(staging) / name, ec);
}

// Removes from the staging folder every entry that is not a regular file,
// and, with `keep`, every regular file whose name is not in it: only what
// the manifest lists (and the manifest) may move into place.
void sweep_staging(int dir, const std::string& staging, const std::set<std::string>* keep = nullptr) {
  const int listing = ::dup(dir);
  if (listing < 0) return;
  DIR* d = ::fdopendir(listing);
  if (!d) {
    ::close(listing);
    return;
  }
  ::rewinddir(d);
  std::vector<std::string> doomed;
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const auto type = entry_type(dir, name);
    if (type && *type == S_IFREG && (!keep || keep->count(name))) continue;
    doomed.push_back(name);
  }
  ::closedir(d);
  for (const auto& name : doomed) remove_entry(dir, staging, name);
}

bool cancel_requested(Engine& e) {
  auto lock = e.lock();
  return lock && e.f.cancel;
}

// The manifest and its signature: small, held whole.
Result<std::string> fetch_pack_file(Engine& e, const std::string& url) {
  auto client = http_client();
  if (!client) return err(client.error());
  CURL* c = client->get();
  struct Body {
    std::string bytes;
    bool too_large = false;
  } body;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, e.env.stall_bytes_per_second);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, e.env.stall_seconds);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* ud) -> size_t {
        auto* b = static_cast<Body*>(ud);
        if (b->bytes.size() + size * n > kMaxSmallAnswer) {
          b->too_large = true;
          return 0;
        }
        b->bytes.append(p, size * n);
        return size * n;
      });
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) return err("Could not reach Velbora. Check your connection and try again.");
  if (!is_2xx(status))
    return err("The pack is not available right now (HTTP " + std::to_string(status) + ").");
  if (body.too_large) return err("the answer is too large");
  if (rc != CURLE_OK) return err(curl_easy_strerror(rc));
  return std::move(body.bytes);
}

// One file of the pack into the staging folder, from `have` bytes on.
struct Transfer {
  Engine* e = nullptr;
  CURL* curl = nullptr;
  int dir = -1;  // the staging folder
  std::string name;
  int fd = -1;
  std::uint64_t have = 0;
  std::uint64_t done = 0;  // of the files before this one
  std::uint64_t total = 0;
  std::uint64_t size = 0;  // what the manifest promises
  bool oversized = false;
  Clock::time_point last_report;
  long bad_status = 0;
  bool cancelled = false;
  std::string file_error;

  bool open_for(long status) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (status == 206) {
      flags |= O_APPEND;
    } else {
      // The server ignored the range (or none was asked): start over.
      flags |= O_TRUNC;
      have = 0;
    }
    // Never through a link: one placed here would send the bytes elsewhere.
    fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW, 0666);
    if (fd < 0) file_error = os_error(errno);
    last_report = Clock::now();
    return fd >= 0;
  }

  void report(bool forced) {
    const auto now = Clock::now();
    if (!forced && now - last_report <= e->env.progress_interval) return;
    last_report = now;
    set_install_state(*e, InstallState::downloading(done + have, total));
  }
};

size_t on_file_body(char* data, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  const size_t len = size * n;
  if (t->fd < 0) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!is_2xx(status)) {
      t->bad_status = status;
      return 0;
    }
    if (!t->open_for(status)) return 0;
  }
  if (cancel_requested(*t->e)) {
    t->cancelled = true;
    return 0;
  }
  // A body longer than the manifest says can never pass its check; it is not
  // allowed to fill the disk first.
  if (len > t->size - std::min(t->size, t->have)) {
    t->oversized = true;
    return 0;
  }
  size_t written = 0;
  while (written < len) {
    const ssize_t w = ::write(t->fd, data + written, len - written);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      t->file_error = os_error(errno);
      return 0;
    }
    written += static_cast<size_t>(w);
  }
  t->have += len;
  t->report(false);
  return len;
}

// Also called while no bytes arrive, so Cancel ends a stalled transfer.
int on_file_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(ud);
  if (cancel_requested(*t->e)) {
    t->cancelled = true;
    return 1;
  }
  return http_quitting() ? 1 : 0;
}

Status download_pack_file(Engine& e, const PackFile& file, int staging, std::uint64_t& done,
                          std::uint64_t total) {
  std::uint64_t have = 0;
  struct stat st {};
  if (::fstatat(staging, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(st.st_mode)) have = static_cast<std::uint64_t>(st.st_size);
    // Larger than promised can never pass; anything but a plain file is
    // not ours to write through.
    if (!S_ISREG(st.st_mode) || have > file.size) {
      ::unlinkat(staging, file.name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
      have = 0;
    }
  }
  if (have == file.size) {
    done += file.size;
    set_install_state(e, InstallState::downloading(done, total));
    return {};
  }
  auto client = http_client();
  if (!client) return err(client.error());
  Transfer t;
  t.e = &e;
  t.curl = client->get();
  t.dir = staging;
  t.name = file.name;
  t.have = have;
  t.done = done;
  t.total = total;
  t.size = file.size;
  const std::string url = pack_file_url(e, file.name);
  const std::string range = std::to_string(have) + "-";
  curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
  if (have > 0) curl_easy_setopt(t.curl, CURLOPT_RANGE, range.c_str());  // "Range: bytes={have}-"
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, e.env.stall_bytes_per_second);
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, e.env.stall_seconds);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, on_file_body);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(t.curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(t.curl, CURLOPT_XFERINFOFUNCTION, on_file_progress);
  curl_easy_setopt(t.curl, CURLOPT_XFERINFODATA, &t);
  const CURLcode rc = curl_easy_perform(t.curl);
  auto close_file = [&] {
    if (t.fd >= 0) ::close(t.fd);
    t.fd = -1;
  };
  if (t.cancelled) {
    close_file();
    return err("Download cancelled.");
  }
  if (!t.file_error.empty()) {
    close_file();
    return err(t.file_error);
  }
  if (t.bad_status) return err("Download failed (HTTP " + std::to_string(t.bad_status) + ").");
  if (t.oversized) {
    close_file();
    ::unlinkat(staging, file.name.c_str(), 0);
    return err(integrity_text(file.name));
  }
  if (rc != CURLE_OK) {
    close_file();
    return err(std::string(kInterrupted));
  }
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (!is_2xx(status)) return err("Download failed (HTTP " + std::to_string(status) + ").");
  if (t.fd < 0 && !t.open_for(status)) return err(t.file_error);  // an empty body
  if (::fsync(t.fd) != 0) {
    const int saved = errno;
    close_file();
    return err(os_error(saved));
  }
  if (::close(t.fd) != 0) {
    t.fd = -1;
    return err(os_error(errno));
  }
  t.fd = -1;
  done += file.size;
  set_install_state(e, InstallState::downloading(done, total));
  return {};
}

// A whole small file in the staging folder, replacing what was there (a
// link included: it is replaced, never followed).
Status write_whole(int dir, const char* name, const std::string& bytes) {
  ::unlinkat(dir, name, 0);
  Fd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return err(os_error(errno));
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t w = ::write(fd.get(), rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return err(os_error(errno));
    rest.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

Status run_install(Engine& e) {
  const auto root = engine_dir(e);
  if (!root) return err("no application data folder");
  const std::string staging = *staging_dir(e);
  const std::string pack = *pack_dir(e);
  auto dir = open_staging(staging);
  if (!dir) return err(dir.error());
  sweep_staging(dir->get(), staging);

  auto manifest = fetch_pack_file(e, manifest_url(e));
  if (!manifest) return err(manifest.error());
  auto signature = fetch_pack_file(e, signature_url(e));
  if (!signature) return err(signature.error());
  if (auto st = verify_pack_signature(e.env.update_public_key, *manifest, *signature); !st) return st;

  auto parsed = parse_pack_manifest(*manifest);
  if (!parsed) return err(parsed.error());
  if (parsed->version != kPackVersion) return err("The pack on the server does not match this app version.");
  const std::vector<PackFile>* files = parsed->files_for(kPlatformKey);
  if (!files)
    return err(
        "Offline editing is not available for this computer yet. Documents open with the Velbora server.");

  // Saturating: sizes that add up past the counter can only mean "too big".
  std::uint64_t total = 0;
  for (const auto& f : *files) total = f.size > UINT64_MAX - total ? UINT64_MAX : total + f.size;
  if (auto free = e.env.free_space ? e.env.free_space(*root) : std::nullopt) {
    if (total > UINT64_MAX - kSpareBytes || *free < total + kSpareBytes)
      return err("Not enough disk space: the offline editing pack needs " + std::to_string(total / 1048576) +
                 " MB plus 1 GB free.");
  }

  std::uint64_t done = 0;
  for (const auto& f : *files) {
    if (!is_plain_pack_file_name(f.name)) return err(std::string(kManifestInvalid));
    if (auto st = download_pack_file(e, f, dir->get(), done, total); !st) return st;
  }

  set_install_state(e, InstallState::verifying());
  sweep_staging(dir->get(), staging);
  if (auto st = verify_pack_files(staging, *files); !st) return st;

  // Whatever else lies in the folder was never checked: it stays behind.
  std::set<std::string> listed{"manifest.json", "manifest.json.sig"};
  for (const auto& f : *files) listed.insert(f.name);
  sweep_staging(dir->get(), staging, &listed);
  if (auto st = write_whole(dir->get(), "manifest.json", *manifest); !st) return st;
  if (auto st = write_whole(dir->get(), "manifest.json.sig", *signature); !st) return st;
  std::error_code ec;
  if (fs::symlink_status(pack, ec).type() != fs::file_type::not_found) fs::remove_all(pack, ec);
  fs::rename(staging, pack, ec);
  if (ec) return err(ec.message());
  return {};
}

}  // namespace

std::string pack_base(const Engine& e) {
  return e.env.service_origin + "/desktop/files/engine/" + std::string(kPackVersion);
}
std::string manifest_url(const Engine& e) { return pack_base(e) + "/manifest.json"; }
std::string signature_url(const Engine& e) { return pack_base(e) + "/manifest.json.sig"; }
std::string pack_file_url(const Engine& e, const std::string& name) {
  return pack_base(e) + "/" + std::string(kPlatformKey) + "/" + name;
}

std::optional<std::string> staging_dir(const Engine& e) {
  auto dir = engine_dir(e);
  if (!dir) return std::nullopt;
  return (fs::path(*dir) / (std::string(kPackVersion) + ".partial")).string();
}

void start_pack_install(Engine& e) {
  if (e.env.unsupported_reason) {
    set_install_state(e, InstallState::unsupported(*e.env.unsupported_reason));
    return;
  }
  {
    auto lock = e.lock();
    if (!lock) return;
    using K = InstallState::Kind;
    const K kind = e.f.install.kind;
    // A task still ending (a removal cancelled it) would share its files
    // with a new one.
    if (e.f.pack_task) return;
    if (kind == K::Downloading || kind == K::Verifying || kind == K::Installed) return;
    e.f.cancel = false;
    e.f.install = InstallState::downloading(0, 0);
    e.f.pack_task = true;
  }
  auto self = e.shared_from_this();
  e.env.spawn([self] {
    install_engine_pack(*self);
    if (auto lock = self->lock()) self->f.pack_task = false;
    self->changed.notify_all();
  });
}

void install_engine_pack(Engine& e) {
  if (auto st = run_install(e); !st) {
    set_install_state(e, InstallState::error(st.error()));
    return;
  }
  set_install_state(e, InstallState::installed());
  set_engine_mode(e, EngineMode::Local);
  prune_old_packs(e);
}

std::optional<std::uint64_t> free_disk_space(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (dir.find('\0') != std::string::npos) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

Status verify_pack_files(const std::string& dir, const std::vector<PackFile>& files) {
  // Neither the folder nor a file in it is read through a link: what is
  // checked is what moves into place.
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return err(os_error(errno));
  std::vector<char> buffer(kVerifyPiece);
  for (const auto& f : files) {
    const int fd = ::openat(folder.get(), f.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return err(os_error(errno));
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    std::uint64_t count = 0;
    int read_error = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        read_error = errno;
        break;
      }
      if (n == 0) break;
      g_checksum_update(sum, reinterpret_cast<const guchar*>(buffer.data()), n);
      count += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    const std::string digest = g_checksum_get_string(sum);
    g_checksum_free(sum);
    if (read_error) return err(os_error(read_error));
    if (count != f.size || digest != f.sha256) {
      ::unlinkat(folder.get(), f.name.c_str(), 0);
      return err(integrity_text(f.name));
    }
  }
  return {};
}

void remove_pack(Engine& e) {
  // A running install is told to stop and its end awaited: otherwise it
  // would go on writing into what is removed here, and a new install could
  // start beside it on the same files.
  if (auto lock = e.lock()) {
    if (e.f.pack_task) {
      e.f.cancel = true;
      e.changed.wait(*lock, [&] { return !e.f.pack_task; });
    }
  }
  stop_engine(e);
  if (auto pack = pack_dir(e)) {
    std::error_code ec;
    fs::remove_all(*pack, ec);
    fs::remove_all(*staging_dir(e), ec);
  }
  set_install_state(e, InstallState::missing());
  set_engine_mode(e, EngineMode::Server);
}

void prune_old_packs(const Engine& e) {
  auto root = engine_dir(e);
  if (!root) return;
  std::error_code ec;
  fs::directory_iterator it(*root, ec);
  if (ec) return;
  const std::string version(kPackVersion);
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (!entry.is_directory(type_ec)) continue;  // follows links: a link to a folder counts
    const std::string name = entry.path().filename().string();
    if (name == version || name.starts_with(version + ".")) continue;
    doomed.push_back(entry.path());
  }
  // remove_all takes a link itself away, never what it points at.
  for (const auto& path : doomed) {
    std::error_code rm_ec;
    fs::remove_all(path, rm_ec);
  }
}

}  // namespace vb::engine
