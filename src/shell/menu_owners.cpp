/*
 * Holds the program's single MenuOwners, created empty on first use.
 */
#include "shell/menu_owners.h"

namespace vb {

MenuOwners& menu_owners() {
  static MenuOwners owners;
  return owners;
}

}  // namespace vb
