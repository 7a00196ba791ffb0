#pragma once
// System-wide key combinations on X11: parsed from accelerator texts
// ("CommandOrControl+Shift+E"), grabbed on the root window with every
// variant of the lock modifiers, and reported to one handler on the main
// thread. libX11 is loaded at run time; without it (or without an X display)
// registering fails with an error text.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vb::platform {

struct KeyCombo {
  // Modifier bits (kModShift...) and the key's lower-case keysym name
  // ("n", "e", "f5").
  std::uint32_t mods = 0;
  std::string key;
  // Derived from the modifiers and the key; equal combos have equal ids.
  std::uint64_t id() const;
  bool operator==(const KeyCombo& o) const { return mods == o.mods && key == o.key; }
};

inline constexpr std::uint32_t kModShift = 1, kModControl = 2, kModAlt = 4, kModSuper = 8;

Result<KeyCombo> parse_accelerator(std::string_view text);

class Hotkeys {
 public:
  using Handler = std::function<void(const KeyCombo&, bool pressed)>;
  static Hotkeys& instance();
  void set_handler(Handler handler);
  bool is_registered(const KeyCombo& combo) const;
  // The error names what the window system refused (e.g. taken by another
  // program).
  Status register_combo(const KeyCombo& combo);
  Status unregister_combo(const KeyCombo& combo);
};

}  // namespace vb::platform
