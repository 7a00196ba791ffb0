/*
 * Turns the engine's values into texts, JSON and decisions, keeping no state and touching no
 * files. The preference's bytes become a mode, which route_for combines with the install state to
 * choose where a document opens. engine_cpus supplies a number for engine_arguments, and
 * engine_status_json gathers the text functions' results for the pack page. Input that cannot be
 * read gives a default such as Ask or 0 instead of an error.
 */
#include "engine/engine_rules.h"

#include "platform/asset_origin.h"
#include "platform/json_strict.h"
#include "platform/url.h"

namespace vb::engine {

json install_state_json(const InstallState& s) {
  using K = InstallState::Kind;
  // There is no default case, so compilers can warn when a new kind is left out; the return after
  // the switch covers values outside the enum.
  switch (s.kind) {
    case K::Missing:
      return {{"state", "missing"}};
    case K::Downloading:
      return {{"state", "downloading"}, {"done", s.done}, {"total", s.total}};
    case K::Verifying:
      return {{"state", "verifying"}};
    case K::Installed:
      return {{"state", "installed"}};
    case K::Error:
      return {{"state", "error"}, {"message", s.message}};
    case K::Unsupported:
      return {{"state", "unsupported"}, {"message", s.message}};
  }
  return {{"state", "missing"}};
}

std::string_view run_state_text(const RunState& s) {
  switch (s.kind) {
    case RunState::Kind::Stopped:
      return "stopped";
    case RunState::Kind::Starting:
      return "starting";
    case RunState::Kind::Ready:
      return "ready";
    case RunState::Kind::Failed:
      return "failed";
  }
  return "stopped";
}

// The same words go into the settings file and the status, and mode_from_text must accept each of
// them, or a saved choice would read back as Ask.
std::string_view mode_text(EngineMode m) {
  switch (m) {
    case EngineMode::Ask:
      return "ask";
    case EngineMode::Local:
      return "local";
    case EngineMode::Server:
      return "server";
  }
  return "ask";
}

// The match is exact: "Local" or " local" gives nullopt.
std::optional<EngineMode> mode_from_text(std::string_view text) {
  if (text == "ask") return EngineMode::Ask;
  if (text == "local") return EngineMode::Local;
  if (text == "server") return EngineMode::Server;
  return std::nullopt;
}

EngineMode parse_engine_settings(std::string_view bytes) {
  // The strict reader refuses a repeated key, so {"mode":"server","mode":"local"}
  // cannot quietly pick one of the two.
  auto parsed = parse_json_strict(bytes);
  if (!parsed || !parsed->is_object()) return EngineMode::Ask;
  auto it = parsed->find("mode");
  if (it == parsed->end() || !it->is_string()) return EngineMode::Ask;
  return mode_from_text(it->get<std::string>()).value_or(EngineMode::Ask);
}

// Joined without escaping, which holds because mode_text returns only fixed, plain words.
std::string engine_settings_text(EngineMode m) { return "{\"mode\":\"" + std::string(mode_text(m)) + "\"}"; }

std::string_view route_text(DocumentRoute r) {
  switch (r) {
    case DocumentRoute::Local:
      return "local";
    case DocumentRoute::Server:
      return "server";
    case DocumentRoute::Wait:
      return "wait";
    case DocumentRoute::Ask:
      return "ask";
  }
  return "server";
}

DocumentRoute route_for(EngineMode mode, const InstallState& install) {
  using K = InstallState::Kind;
  // These two win over everything else. Past this line the mode is Ask or Local, and an installed
  // pack opens locally in both, without a question.
  if (mode == EngineMode::Server || install.kind == K::Unsupported) return DocumentRoute::Server;
  switch (install.kind) {
    case K::Installed:
      return DocumentRoute::Local;
    case K::Downloading:
    case K::Verifying:
      return DocumentRoute::Wait;
    case K::Missing:
    case K::Error:
      // With no usable pack, a user who chose Local waits for one, and a user who has not chosen
      // is asked.
      return mode == EngineMode::Local ? DocumentRoute::Wait : DocumentRoute::Ask;
    // Already answered above; listed only to keep the switch complete.
    case K::Unsupported:
      break;
  }
  return DocumentRoute::Server;
}

unsigned engine_cpus(std::optional<unsigned> processors) {
  if (!processors || *processors <= 5) return 2;
  // 6 processors give 3, 8 give 4, and 16 give 8, cut to 4.
  return std::min(*processors / 2, 4u);
}

// `port` is where the local document host listens, not the engine's own port, which the engine
// reports in its output. Without a log file the "--log" pair is left out.
std::vector<std::string> engine_arguments(const std::string& pack_dir, std::uint16_t port, unsigned cpus,
                                          const std::optional<std::string>& log_file) {
  std::vector<std::string> args{"--pack",      pack_dir, "--wopi-port", std::to_string(port),
                                "--memory-mb", "2048",   "--cpus",      std::to_string(cpus)};
  if (log_file) {
    args.push_back("--log");
    args.push_back(*log_file);
  }
  return args;
}

std::uint64_t installed_bytes_from_manifest(std::string_view manifest_bytes, std::string_view platform) {
  // Read leniently: this only sizes what is on disk for the pack window.
  json doc = json::parse(manifest_bytes, nullptr, false);
  // With exceptions turned off, a parse failure comes back as a discarded value, so it is tested
  // first.
  if (doc.is_discarded() || !doc.is_object()) return 0;
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return 0;
  auto pack = platforms->find(std::string(platform));
  if (pack == platforms->end() || !pack->is_object()) return 0;
  auto files = pack->find("files");
  if (files == pack->end() || !files->is_array()) return 0;
  std::uint64_t sum = 0;
  for (const auto& f : *files) {
    if (!f.is_object()) continue;
    auto size = f.find("size");
    // Negative and fractional sizes fail this test: 10, -5, 2.5 and 7 add up to 17.
    if (size == f.end() || !size->is_number_unsigned()) continue;
    const std::uint64_t n = size->get<std::uint64_t>();
    // Compares with the room left, which cannot wrap, so a sum that is too large stays at the
    // maximum.
    sum = n > UINT64_MAX - sum ? UINT64_MAX : sum + n;
  }
  return sum;
}

// "error" is present in every answer and null unless the run failed. The byte count is passed in
// because nothing here reads the disk.
json engine_status_json(const EngineSnapshot& s, std::uint64_t installed_bytes) {
  return {{"version", kPackVersion},
          {"platform", kPlatformKey},
          {"mode", mode_text(s.mode)},
          {"install", install_state_json(s.install)},
          {"installed_bytes", installed_bytes},
          {"running", run_state_text(s.run)},
          {"error", s.run.kind == RunState::Kind::Failed ? json(s.run.message) : json(nullptr)}};
}

bool is_local_pack_page(std::string_view window_label, std::string_view url) {
  // The label alone is not enough, since a window keeps its label when its page goes elsewhere;
  // the address is checked too.
  if (window_label != "enginepack") return false;
  auto u = url::parse(url);
  if (!u || !u->host) return false;
  if (u->scheme == kAssetScheme && *u->host == kAssetHost) return true;
  // The whole host is compared, so a longer name that merely contains this one does not match.
  return *u->host == kAssetAltHost;
}

}  // namespace vb::engine
