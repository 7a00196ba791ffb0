#pragma once
// What the display shows of a widget: a pixel read back from its top-level
// window on the X server, after the toolkit has composed every view of the
// window, as a user would see it. Only for tests that link GTK.

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

#include "platform/gobj.h"

namespace vb::test {

// The colour 0xRRGGBB at (x, y) of `widget`'s own area; nothing when the
// widget is not on screen or the point lies outside its window.
inline std::optional<std::uint32_t> shown_pixel(GtkWidget* widget, int x, int y) {
  if (!widget || !gtk_widget_get_mapped(widget)) return std::nullopt;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkWindow* window = gtk_widget_get_window(top);
  int tx = 0, ty = 0;
  if (!window || !gtk_widget_translate_coordinates(widget, top, x, y, &tx, &ty)) return std::nullopt;
  if (tx < 0 || ty < 0 || tx >= gdk_window_get_width(window) || ty >= gdk_window_get_height(window))
    return std::nullopt;
  GPtr<GdkPixbuf> pixbuf(gdk_pixbuf_get_from_window(window, tx, ty, 1, 1));
  if (!pixbuf) return std::nullopt;
  const guchar* p = gdk_pixbuf_read_pixels(pixbuf.get());
  return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

}  // namespace vb::test
