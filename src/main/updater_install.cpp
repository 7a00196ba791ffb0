// Installing a verified package. A self-contained program (a plain
// executable, or an AppImage file) is replaced atomically next to itself, so
// a crash leaves either the old or the new program and the restart starts
// the new one. A copy installed by the system's package manager is left to
// that manager: replacing its files would leave its database wrong.

#include <sys/stat.h>

#include "common/write_file_atomic.h"
#include "main/updater_release.h"

namespace vb::update {

Status install(const UpdaterConfig& config, const Release& release, const std::vector<std::uint8_t>& package) {
  // Never install anything whose signature does not hold, whoever calls.
  if (auto ok = verify_package(config, release, package); !ok) return err(ok.error());
  if (config.bundle == BundleType::Deb || config.bundle == BundleType::Rpm)
    return err("this copy of Velbora is managed by the system's package manager; install version " +
               release.version + " with it");
  if (config.install_path.empty()) return err("the installed program could not be found");
  struct stat st {};
  if (::stat(config.install_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return err("the installed program could not be found");
  // The new program keeps the old file's permission bits, the executable
  // bits included.
  if (auto written = write_file_atomic(config.install_path, std::span<const std::uint8_t>(package)); !written)
    return err(written.error());
  return {};
}

}  // namespace vb::update
