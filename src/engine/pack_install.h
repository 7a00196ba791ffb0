#pragma once
// Installing and removing the Offline Editing Pack: the signed manifest, a
// download of every file that resumes where an earlier attempt stopped, the
// checksums, and the move into place. Progress and outcome are the engine
// state's install state. Display-free.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/pack_manifest.h"

namespace vb::engine {

inline constexpr std::string_view kInterrupted =
    "The download was interrupted. It will resume where it stopped.";
inline constexpr std::uint64_t kSpareBytes = 1073741824;  // kept free beyond the pack

// "{origin}/desktop/files/engine/{version}" and what hangs below it.
std::string pack_base(const Engine& e);
std::string manifest_url(const Engine& e);
std::string signature_url(const Engine& e);
std::string pack_file_url(const Engine& e, const std::string& name);
std::optional<std::string> staging_dir(const Engine& e);

// Starts the install task unless one runs (also one still ending after a
// removal cancelled it) or the pack is in place; on a platform that cannot
// run the engine, only sets the state unsupported.
void start_pack_install(Engine& e);
// The install task itself; ends in installed or error.
void install_engine_pack(Engine& e);

// Free bytes for unprivileged users on the directory's file system (the
// directory is created first); none when the system does not tell.
std::optional<std::uint64_t> free_disk_space(const std::string& dir);
// Sizes and SHA-256 of the staged files, never read through a link; a file
// that fails is deleted.
Status verify_pack_files(const std::string& dir, const std::vector<PackFile>& files);
// Cancels a running install and waits for its end (so never call it on the
// main thread), stops the engine, deletes the pack and its staging folder,
// state missing, route preference server.
void remove_pack(Engine& e);
// Deletes other packs' folders in the engine folder (never through a link).
void prune_old_packs(const Engine& e);

}  // namespace vb::engine
