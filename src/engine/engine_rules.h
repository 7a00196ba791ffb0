#pragma once
// The engine's values and the decisions made from them alone: the pack's
// install state and its JSON, the run state, the route preference and its
// file, where a new document opens, the engine's command line, and the
// status the pack window shows. Display-free.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vb::engine {

using json = nlohmann::json;

// The pack this program expects, and the platform it asks for.
inline constexpr std::string_view kPackVersion = "26.04.4.2.1-1";
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
inline constexpr std::string_view kEngineExecutable = "velbora-engine";
inline constexpr std::string_view kSettingsFile = "docs-engine.json";
inline constexpr std::string_view kEngineLog = "engine.log";
// The platform check's answer where offline editing is not offered.
inline constexpr std::string_view kUnsupportedHere =
    "Offline editing is coming to Windows and Linux. Until then, documents open with the Velbora server.";
// Present only when all four are in the pack folder (tested in this order).
inline constexpr std::string_view kPackFiles[] = {"vmlinux", "initrd.gz", "rootfs.img", "manifest.json"};

struct InstallState {
  enum class Kind { Missing, Downloading, Verifying, Installed, Error, Unsupported };
  Kind kind = Kind::Missing;
  std::uint64_t done = 0;   // Downloading
  std::uint64_t total = 0;  // Downloading
  std::string message;      // Error, Unsupported

  static InstallState missing() { return {}; }
  static InstallState downloading(std::uint64_t done, std::uint64_t total) {
    return {Kind::Downloading, done, total, {}};
  }
  static InstallState verifying() { return {Kind::Verifying, 0, 0, {}}; }
  static InstallState installed() { return {Kind::Installed, 0, 0, {}}; }
  static InstallState error(std::string m) { return {Kind::Error, 0, 0, std::move(m)}; }
  static InstallState unsupported(std::string m) { return {Kind::Unsupported, 0, 0, std::move(m)}; }
  bool operator==(const InstallState&) const = default;
};
json install_state_json(const InstallState& s);

struct RunState {
  enum class Kind { Stopped, Starting, Ready, Failed };
  Kind kind = Kind::Stopped;
  std::uint16_t port = 0;  // Ready
  std::string message;     // Failed

  static RunState stopped() { return {}; }
  static RunState starting() { return {Kind::Starting, 0, {}}; }
  static RunState ready(std::uint16_t p) { return {Kind::Ready, p, {}}; }
  static RunState failed(std::string m) { return {Kind::Failed, 0, std::move(m)}; }
  bool operator==(const RunState&) const = default;
};
std::string_view run_state_text(const RunState& s);

enum class EngineMode { Ask, Local, Server };
std::string_view mode_text(EngineMode m);
std::optional<EngineMode> mode_from_text(std::string_view text);

// The preference file's bytes: anything but an object with exactly one
// "mode" of a mode text (a repeated key included) reads as Ask.
EngineMode parse_engine_settings(std::string_view bytes);
// {"mode":"local"}: compact, one key.
std::string engine_settings_text(EngineMode m);

// Where a new document window opens. The numbers are the answers' codes.
enum class DocumentRoute { Local = 0, Server = 1, Wait = 2, Ask = 3 };
std::string_view route_text(DocumentRoute r);
DocumentRoute route_for(EngineMode mode, const InstallState& install);

// "--cpus": 2 when unknown or at most 5 processors, else half, at most 4.
unsigned engine_cpus(std::optional<unsigned> processors);
// The engine's arguments after its path.
std::vector<std::string> engine_arguments(const std::string& pack_dir, std::uint16_t port, unsigned cpus,
                                          const std::optional<std::string>& log_file);

// The sum of the sizes the pack folder's manifest lists for this platform,
// under "platforms", the platform key, "files" (0 when that list cannot be
// read; elements without a whole non-negative size add 0).
std::uint64_t installed_bytes_from_manifest(std::string_view manifest_bytes,
                                            std::string_view platform = kPlatformKey);

struct EngineSnapshot {
  EngineMode mode = EngineMode::Ask;
  InstallState install;
  RunState run;
};
json engine_status_json(const EngineSnapshot& s, std::uint64_t installed_bytes);

// Pack windows answer only on the program's own pages, in the window
// "enginepack": the asset scheme at "localhost", or any scheme at the
// asset scheme's name followed by ".localhost".
bool is_local_pack_page(std::string_view window_label, std::string_view url);

}  // namespace vb::engine
