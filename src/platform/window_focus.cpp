// The keyboard focus as the user gave it. While a keyboard grab is active
// (a global shortcut's key held down) the window system tells the focused
// window it lost the focus and gives it back when the grab ends; the
// toolkit then reports the window as inactive for that moment. A shortcut
// that asks "is the window focused?" from its own key press must not see
// that moment, so the focus is also followed here without the grab's moves.
#include "platform/app_impl.h"

// After the framework's headers: Xlib's macros (Status, None, ...) would
// change their names.
#include <X11/extensions/XInput2.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>

namespace vb::platform {
namespace {

// The input extension's number on this display: the toolkit hears focus
// changes as its events.
int input_extension(Display* xdisplay) {
  static const int opcode = [xdisplay] {
    using Query = Bool (*)(Display*, const char*, int*, int*, int*);
    // libX11 is the toolkit's own here; it is not linked a second time.
    auto query = reinterpret_cast<Query>(dlsym(RTLD_DEFAULT, "XQueryExtension"));
    int op = -1, event = 0, error = 0;
    if (!query || !query(xdisplay, "XInputExtension", &op, &event, &error)) return -1;
    return op;
  }();
  return opcode;
}

struct FocusChange {
  Window window;
  bool in;
  int mode;
  int detail;
};

std::optional<FocusChange> focus_change(const XEvent* xev, Display* xdisplay) {
  if (xev->type == FocusIn || xev->type == FocusOut)
    return FocusChange{xev->xfocus.window, xev->type == FocusIn, xev->xfocus.mode, xev->xfocus.detail};
  if (xev->type != GenericEvent) return std::nullopt;
  const XGenericEventCookie& cookie = xev->xcookie;
  if (cookie.extension != input_extension(xdisplay) || !cookie.data) return std::nullopt;
  if (cookie.evtype != XI_FocusIn && cookie.evtype != XI_FocusOut) return std::nullopt;
  const auto* f = static_cast<const XIFocusInEvent*>(cookie.data);
  return FocusChange{f->event, cookie.evtype == XI_FocusIn, f->mode, f->detail};
}

GdkFilterReturn note_focus_change(GdkXEvent* native, GdkEvent*, gpointer) {
  GdkDisplay* display = gdk_display_get_default();
  auto* impl = current_impl();
  if (!impl || !display || !GDK_IS_X11_DISPLAY(display)) return GDK_FILTER_CONTINUE;
  auto change = focus_change(static_cast<const XEvent*>(native), gdk_x11_display_get_xdisplay(display));
  if (!change) return GDK_FILTER_CONTINUE;
  // The grab's own moves, and moves within one window, change nothing.
  // (The core and the input extension's modes and details share numbers.)
  if (change->mode != XINotifyNormal && change->mode != XINotifyWhileGrabbed) return GDK_FILTER_CONTINUE;
  if (change->detail != NotifyAncestor && change->detail != NotifyVirtual &&
      change->detail != NotifyNonlinear && change->detail != NotifyNonlinearVirtual)
    return GDK_FILTER_CONTINUE;
  GdkWindow* target = gdk_x11_window_lookup_for_display(display, change->window);
  if (!target) return GDK_FILTER_CONTINUE;
  GdkWindow* toplevel = gdk_window_get_toplevel(target);
  for (auto& [label, w] : impl->windows)
    if (gtk_widget_get_window(GTK_WIDGET(w->window)) == toplevel) w->user_focus = change->in;
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void App::Impl::follow_user_focus() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  gdk_window_add_filter(nullptr, note_focus_change, nullptr);
}

std::optional<bool> App::is_focused_by_user(const std::string& window) const {
  WindowRec* w = impl_->find_window(window);
  if (!w) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
  // Elsewhere no grab moves the focus that the toolkit reports.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return is_focused(window);
  // Focused now is focused; not focused now may be the grab's doing.
  return is_focused(window).value_or(false) || w->user_focus;
}

}  // namespace vb::platform
