#pragma once
// Real key presses and pointer clicks on the test desktop's X server
// (XTest), as a user's would arrive: through the window system to the
// focused window. For the browser's desktop tests that link X11 and Xtst.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status

#include <vector>

namespace vbtest {

struct Keyboard {
  Display* d = XOpenDisplay(nullptr);
  Keyboard() = default;
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;
  ~Keyboard() {
    if (d) XCloseDisplay(d);
  }
  // Presses the keys in order and releases them in reverse (a chord).
  void tap(std::vector<KeySym> keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
    XSync(d, False);
  }
  void focus(GtkWindow* w) {
    XSetInputFocus(d, gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w))), RevertToParent,
                   CurrentTime);
    XSync(d, False);
  }
  // A left click at (x, y) of `widget`'s own area.
  bool click(GtkWidget* widget, int x, int y) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int tx = 0, ty = 0, ox = 0, oy = 0;
    if (!gtk_widget_translate_coordinates(widget, top, x, y, &tx, &ty)) return false;
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    XTestFakeMotionEvent(d, -1, ox + tx, oy + ty, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    return true;
  }
};

}  // namespace vbtest
