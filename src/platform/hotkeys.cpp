#include "platform/hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
// Xlib's macro would hide vb::Status.
#undef Status
#include <dlfcn.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vb::platform {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Accelerator key names and the X keysym names they stand for.
const std::map<std::string, std::string>& named_keys() {
  static const std::map<std::string, std::string> keys = {
      {"space", "space"},   {"tab", "Tab"},         {"enter", "Return"},   {"return", "Return"},
      {"esc", "Escape"},    {"escape", "Escape"},   {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"}, {"home", "Home"},       {"end", "End"},        {"pageup", "Prior"},
      {"pagedown", "Next"}, {"up", "Up"},           {"down", "Down"},      {"left", "Left"},
      {"right", "Right"},   {"plus", "plus"},       {"minus", "minus"},
  };
  return keys;
}

std::optional<std::string> keysym_name(const std::string& key) {
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return key;
  if (auto it = named_keys().find(key); it != named_keys().end()) return it->second;
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    const std::string digits = key.substr(1);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      const int n = std::stoi(digits);
      if (n >= 1 && n <= 24) return "F" + digits;
    }
  }
  return std::nullopt;
}

// libX11, loaded on first use so the program runs where it is missing.
struct X11 {
  decltype(&XOpenDisplay) open_display;
  decltype(&XDefaultRootWindow) default_root;
  decltype(&XStringToKeysym) string_to_keysym;
  decltype(&XKeysymToKeycode) keysym_to_keycode;
  decltype(&XGrabKey) grab_key;
  decltype(&XUngrabKey) ungrab_key;
  decltype(&XSync) sync;
  decltype(&XSetErrorHandler) set_error_handler;
  decltype(&XPending) pending;
  decltype(&XNextEvent) next_event;
  decltype(&XPeekEvent) peek_event;
  decltype(&XConnectionNumber) connection_number;
  decltype(&XSelectInput) select_input;
  // Optional: without it auto-repeat is told apart by its timestamps alone.
  decltype(&XkbSetDetectableAutoRepeat) set_detectable_auto_repeat = nullptr;

  static const X11* get() {
    static const X11* lib = load();
    return lib;
  }

 private:
  static const X11* load() {
    void* h = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    static X11 x;
    bool ok = true;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
      ok = ok && fn != nullptr;
    };
    sym(x.open_display, "XOpenDisplay");
    sym(x.default_root, "XDefaultRootWindow");
    sym(x.string_to_keysym, "XStringToKeysym");
    sym(x.keysym_to_keycode, "XKeysymToKeycode");
    sym(x.grab_key, "XGrabKey");
    sym(x.ungrab_key, "XUngrabKey");
    sym(x.sync, "XSync");
    sym(x.set_error_handler, "XSetErrorHandler");
    sym(x.pending, "XPending");
    sym(x.next_event, "XNextEvent");
    sym(x.peek_event, "XPeekEvent");
    sym(x.connection_number, "XConnectionNumber");
    sym(x.select_input, "XSelectInput");
    x.set_detectable_auto_repeat =
        reinterpret_cast<decltype(&XkbSetDetectableAutoRepeat)>(dlsym(h, "XkbSetDetectableAutoRepeat"));
    return ok ? &x : nullptr;
  }
};

// Caps Lock and Num Lock must not stop a combination from matching, so every
// grab is made for each of their states.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

unsigned x_mask(std::uint32_t mods) {
  unsigned m = 0;
  if (mods & kModShift) m |= ShiftMask;
  if (mods & kModControl) m |= ControlMask;
  if (mods & kModAlt) m |= Mod1Mask;
  if (mods & kModSuper) m |= Mod4Mask;
  return m;
}

struct Grab {
  KeyCombo combo;
  KeyCode code;
  unsigned mask;
};

struct State {
  Display* display = nullptr;
  guint watch = 0;
  std::map<std::uint64_t, Grab> grabs;
  Hotkeys::Handler handler;
  // Grabbed keys held down since their press acted. With detectable
  // auto-repeat a held key sends further presses and a single release.
  std::set<KeyCode> down;
  // Without it every repeat is a release and a press with the same time.
  std::optional<std::pair<KeyCode, Time>> last_release;
};

// A held key must act once: the window system repeats it while it is held,
// and each repeat would otherwise open the window again. `grabbed` tells
// whether the event is for one of our combinations; only those are tracked,
// since the releases of other keys need not come to us.
bool is_auto_repeat(State& s, const XKeyEvent& key, bool press, bool grabbed) {
  const auto code = static_cast<KeyCode>(key.keycode);
  const auto previous_release = s.last_release;
  s.last_release.reset();
  if (!press) {
    s.down.erase(code);
    s.last_release.emplace(code, key.time);
    return false;
  }
  if (previous_release && previous_release->first == code && previous_release->second == key.time) return true;
  return grabbed && !s.down.insert(code).second;
}

State& state() {
  static State s;
  return s;
}

// Errors of our own connection during a grab are collected here; others go
// to the handler that was installed before (the toolkit's).
Display* g_grab_display = nullptr;
int g_grab_error = 0;
XErrorHandler g_previous = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
  if (d == g_grab_display) {
    if (!g_grab_error) g_grab_error = e->error_code;
    return 0;
  }
  return g_previous ? g_previous(d, e) : 0;
}

gboolean on_x_readable(gint, GIOCondition, gpointer) {
  const X11* x = X11::get();
  State& s = state();
  while (x->pending(s.display) > 0) {
    XEvent ev;
    x->next_event(s.display, &ev);
    if (ev.type != KeyPress && ev.type != KeyRelease) continue;
    if (ev.type == KeyRelease && x->pending(s.display) > 0) {
      // A repeat without detectable auto-repeat: the release and its press
      // arrive together; the key was never let go.
      XEvent next;
      x->peek_event(s.display, &next);
      if (next.type == KeyPress && next.xkey.keycode == ev.xkey.keycode && next.xkey.time == ev.xkey.time) {
        x->next_event(s.display, &next);
        continue;
      }
    }
    const unsigned mods = ev.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    const Grab* match = nullptr;
    for (const auto& [id, g] : s.grabs) {
      if (g.code == ev.xkey.keycode && g.mask == mods) {
        match = &g;
        break;
      }
    }
    if (is_auto_repeat(s, ev.xkey, ev.type == KeyPress, match != nullptr) || !match) continue;
    // Copies: the handler may change the grabs.
    const KeyCombo combo = match->combo;
    const Hotkeys::Handler handler = s.handler;
    if (handler) handler(combo, ev.type == KeyPress);
  }
  return G_SOURCE_CONTINUE;
}

Result<Display*> display() {
  State& s = state();
  if (s.display) return s.display;
  const X11* x = X11::get();
  if (!x) return err("libX11 could not be loaded");
  Display* d = x->open_display(nullptr);
  if (!d) return err("no X display");
  s.display = d;
  if (x->set_detectable_auto_repeat) {
    Bool supported = False;
    x->set_detectable_auto_repeat(d, True, &supported);
  }
  s.watch = g_unix_fd_add(x->connection_number(d), G_IO_IN, on_x_readable, nullptr);
  return d;
}

// Grabs (or ungrabs) every lock variant and reports the first X error.
int apply(Display* d, KeyCode code, unsigned mask, bool grab) {
  const X11* x = X11::get();
  x->sync(d, False);
  g_grab_display = d;
  g_grab_error = 0;
  g_previous = x->set_error_handler(on_x_error);
  const Window root = x->default_root(d);
  for (unsigned lock : kLockVariants) {
    if (grab)
      x->grab_key(d, code, mask | lock, root, False, GrabModeAsync, GrabModeAsync);
    else
      x->ungrab_key(d, code, mask | lock, root);
  }
  x->sync(d, False);
  x->set_error_handler(g_previous);
  g_grab_display = nullptr;
  return g_grab_error;
}

}  // namespace

std::uint64_t KeyCombo::id() const {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return (h << 4) ^ mods;
}

Result<KeyCombo> parse_accelerator(std::string_view text) {
  KeyCombo combo;
  bool have_key = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string token = lower(text.substr(start, end - start));
    if (token.empty()) return err("empty part in accelerator \"" + std::string(text) + "\"");
    if (have_key) return err("the key must come last in \"" + std::string(text) + "\"");
    if (token == "commandorcontrol" || token == "cmdorctrl" || token == "control" || token == "ctrl") {
      combo.mods |= kModControl;
    } else if (token == "alt" || token == "option") {
      combo.mods |= kModAlt;
    } else if (token == "shift") {
      combo.mods |= kModShift;
    } else if (token == "super" || token == "meta") {
      combo.mods |= kModSuper;
    } else if (keysym_name(token)) {
      combo.key = token;
      have_key = true;
    } else {
      return err("unknown key \"" + token + "\" in accelerator");
    }
    start = end + 1;
  }
  if (!have_key) return err("no key in accelerator \"" + std::string(text) + "\"");
  return combo;
}

Hotkeys& Hotkeys::instance() {
  static Hotkeys h;
  return h;
}

void Hotkeys::set_handler(Handler handler) { state().handler = std::move(handler); }

bool Hotkeys::is_registered(const KeyCombo& combo) const { return state().grabs.count(combo.id()) > 0; }

Status Hotkeys::register_combo(const KeyCombo& combo) {
  if (is_registered(combo)) return {};
  auto d = display();
  if (!d) return err(d.error());
  const X11* x = X11::get();
  const KeySym sym = x->string_to_keysym(keysym_name(combo.key).value_or("").c_str());
  const KeyCode code = sym == NoSymbol ? 0 : x->keysym_to_keycode(*d, sym);
  if (!code) return err("the key \"" + combo.key + "\" is not on this keyboard");
  const unsigned mask = x_mask(combo.mods);
  if (const int e = apply(*d, code, mask, true)) {
    apply(*d, code, mask, false);  // drop the variants that did succeed
    if (e == BadAccess) return err("BadAccess: the combination is grabbed by another client");
    return err("X error " + std::to_string(e) + " while grabbing the combination");
  }
  state().grabs[combo.id()] = Grab{combo, code, mask};
  return {};
}

Status Hotkeys::unregister_combo(const KeyCombo& combo) {
  State& s = state();
  auto it = s.grabs.find(combo.id());
  if (it == s.grabs.end()) return {};
  const Grab g = it->second;
  s.grabs.erase(it);
  // A key held now releases to nobody once the grab is gone.
  s.down.erase(g.code);
  if (const int e = apply(s.display, g.code, g.mask, false))
    return err("X error " + std::to_string(e) + " while releasing the combination");
  return {};
}

}  // namespace vb::platform
