// Windows: creation, layout of their web views, events, operations and the
// remembered geometry.
#include <algorithm>

#include "platform/app_impl.h"

namespace vb::platform {
namespace {

// Builds GTK windows whose web views are stacked in an overlay, and keeps a record of each window
// and view under its label. make_window connects the GTK signals; the handlers find the record
// again by label, update it and report through emit_window_event. Geometry goes from snapshot and
// on_configure into the record, then through remember_state to the stored window state, which
// make_window reads back when a window asks to be restored. on_destroy drops the records before it
// reports the end. Operations on an unknown label do nothing or give a null, empty or false
// answer.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* label = static_cast<std::string*>(data);
  auto* impl = current_impl();
  if (!impl) return FALSE;
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::CloseRequested;
  impl->emit_window_event(*label, ev);
  // TRUE stops GTK's default handling of the delete event, which would destroy the window; FALSE
  // lets the destruction go on to on_destroy.
  return ev.prevent_close ? TRUE : FALSE;
}

// A maximized window keeps the size it will return to; otherwise the
// window's own answer is fresher than the last configure event.
void snapshot(WindowRec* w, bool unmapping = false) {
  // With unmapping set the mapped check is skipped, because GTK may already have cleared that flag
  // when the unmap handler runs. Without it, an unmapped window keeps the values recorded earlier.
  if (w->state.maximized) return;
  if (!unmapping && !gtk_widget_get_mapped(GTK_WIDGET(w->window))) return;
  gtk_window_get_size(w->window, &w->state.width, &w->state.height);
  gtk_window_get_position(w->window, &w->state.x, &w->state.y);
  w->state.decorated = gtk_window_get_decorated(w->window);
  w->geometry_known = true;
}

// A window whose geometry was never learned is not stored, so placeholder values cannot replace an
// earlier entry. For a hidden window snapshot returns early and the values taken by on_unmap are
// stored.
void remember_state(App::Impl* impl, WindowRec* w) {
  if (!impl->window_state) return;
  snapshot(w);
  if (w->geometry_known) impl->window_state->remember(w->label, w->state);
}

// Hiding (and destroying, which hides first) unmaps the window: its place is
// taken while it is still known.
void on_unmap(GtkWidget*, gpointer data) {
  auto* label = static_cast<std::string*>(data);
  auto* impl = current_impl();
  if (WindowRec* w = impl ? impl->find_window(*label) : nullptr) snapshot(w, true);
}

// GTK can emit destroy more than once for a widget, so the destroying flag lets the teardown run a
// single time. The geometry is stored first, while the record still exists.
void on_destroy(GtkWidget*, gpointer data) {
  auto* label = static_cast<std::string*>(data);
  auto* impl = current_impl();
  if (!impl) return;
  WindowRec* w = impl->find_window(*label);
  if (!w || w->destroying) return;
  w->destroying = true;
  remember_state(impl, w);
  if (impl->window_state) (void)impl->window_state->save();
  for (const auto& v : w->views) {
    // view_labels is keyed by the WebKit pointer, which is read from the view's record, so this
    // entry has to go before the record itself is erased.
    if (ViewRec* rec = impl->find_view(v)) impl->view_labels.erase(rec->view);
    impl->views.erase(v);
  }
  // The event is sent after the window's record is gone, so a hook that calls has_window for this
  // label gets false and may create a new window under the same label.
  const std::string name = *label;
  impl->windows.erase(name);
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Destroyed;
  impl->emit_window_event(name, ev);
}

// The new geometry is compared with the record before the record is overwritten. From 800x600 at
// (10, 10) to 800x600 at (40, 10), only Moved is sent. The first event for a window with unknown
// geometry counts as both resized and moved, even if the numbers match.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* label = static_cast<std::string*>(data);
  auto* impl = current_impl();
  WindowRec* w = impl ? impl->find_window(*label) : nullptr;
  if (!w) return FALSE;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  const bool resized = !w->geometry_known || width != w->state.width || height != w->state.height;
  const bool moved = !w->geometry_known || x != w->state.x || y != w->state.y;
  // A maximized window keeps the size it will return to.
  if (!w->state.maximized) {
    w->state.width = width;
    w->state.height = height;
    w->state.x = x;
    w->state.y = y;
  }
  w->geometry_known = true;
  if (resized) {
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::Resized;
    // The event carries the content size, while the record holds the window size that
    // gtk_window_get_size reports. The record is not touched after the hook has run, since the
    // hook may destroy the window.
    ev.size = impl->content_size(w);
    impl->emit_window_event(*label, ev);
  }
  if (moved) {
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::Moved;
    impl->emit_window_event(*label, ev);
  }
  return FALSE;
}

// The flag set here decides whether on_configure and snapshot may overwrite the recorded size and
// position. Returning FALSE leaves the event to GTK's other handlers.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* label = static_cast<std::string*>(data);
  auto* impl = current_impl();
  if (WindowRec* w = impl ? impl->find_window(*label) : nullptr)
    w->state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

// Runs both when the window becomes active and when it stops being active; the focused field tells
// the two apart.
void on_active(GObject* object, GParamSpec*, gpointer data) {
  auto* label = static_cast<std::string*>(data);
  auto* impl = current_impl();
  if (!impl || !impl->find_window(*label)) return;
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Focused;
  ev.focused = gtk_window_is_active(GTK_WINDOW(object));
  impl->emit_window_event(*label, ev);
}

// GtkOverlay asks this for the place of each overlay child; TRUE means the rectangle has been
// filled in. A view without bounds covers the whole overlay, so in a 1200x800 overlay it gets 0,
// 0, 1200, 800. Explicit bounds are raised to at least one pixel each way: a width of 0 becomes 1.
gboolean place_view(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation, gpointer) {
  auto* impl = current_impl();
  ViewRec* rec = impl && WEBKIT_IS_WEB_VIEW(child) ? impl->find_view(WEBKIT_WEB_VIEW(child)) : nullptr;
  GtkAllocation area;
  gtk_widget_get_allocation(GTK_WIDGET(overlay), &area);
  if (rec && rec->bounds) {
    *allocation = {rec->bounds->x, rec->bounds->y, std::max(rec->bounds->width, 1),
                   std::max(rec->bounds->height, 1)};
  } else {
    *allocation = {0, 0, area.width, area.height};
  }
  return TRUE;
}

void free_label(gpointer data, GClosure*) { delete static_cast<std::string*>(data); }

// Gives every connection its own heap copy of the label, which free_label deletes when GLib drops
// the closure. Handlers hold a label instead of a record pointer, so a signal that arrives after
// the record was erased finds nothing and returns.
template <class F>
void connect_labelled(gpointer object, const char* signal, F callback, const std::string& label) {
  g_signal_connect_data(object, signal, G_CALLBACK(callback), new std::string(label), free_label,
                        GConnectFlags(0));
}

}  // namespace

// The event is passed by non-const reference so that the hook can answer through it; on_delete
// reads prevent_close back afterwards. Without a hook the event keeps its default values.
void App::Impl::emit_window_event(const std::string& label, WindowEvent& event) {
  if (window_event_hook) window_event_hook(label, event);
}

// Collects the state of all open windows first and then saves once.
void App::Impl::save_window_states() {
  if (!window_state) return;
  for (auto& [label, w] : windows) remember_state(this, w.get());
  (void)window_state->save();
}

// Creates the window and its record but leaves it hidden. Callers check that the label is free
// beforehand, since the assignment into the map at the end would replace an existing record.
WindowRec* App::Impl::make_window(const WindowOptions& o) {
  follow_user_focus();
  auto rec = std::make_unique<WindowRec>();
  rec->label = o.label;
  GtkWidget* widget = (gapp && !attached) ? gtk_application_window_new(gapp) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(widget);
  rec->window = win;
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, o.size.width, o.size.height);
  if (o.min_size) {
    GdkGeometry hints{};
    hints.min_width = o.min_size->width;
    hints.min_height = o.min_size->height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(win, o.resizable);
  gtk_window_set_decorated(win, o.decorated);
  gtk_window_set_keep_above(win, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, o.skip_taskbar);
  if (o.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (o.position) gtk_window_move(win, o.position->first, o.position->second);
  rec->state.decorated = o.decorated;
  // Restored values are applied after the options, so they win over the requested size, position
  // and decoration. For a stored 1000x700 maximized window the default size is set to 1000x700
  // before maximizing, which leaves a size to return to. Copying the state also sets the maximized
  // flag before the first configure event, so that event does not overwrite the stored size.
  if (o.restore_state && window_state) {
    if (auto s = window_state->restore(o.label)) {
      gtk_window_set_default_size(win, s->width, s->height);
      gtk_window_move(win, s->x, s->y);
      gtk_window_set_decorated(win, s->decorated);
      if (s->maximized) gtk_window_maximize(win);
      rec->state = *s;
    }
  }
  GtkWidget* overlay = gtk_overlay_new();
  // The overlay's main child is an empty box. Web views are added as overlay children, because
  // get-child-position is emitted for those and not for the main child.
  gtk_container_add(GTK_CONTAINER(overlay), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(place_view), nullptr);
  // Views are placed relative to the overlay, so a menu bar above it moves
  // none of their bounds.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(column), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win), column);
  rec->column = GTK_BOX(column);
  rec->overlay = GTK_OVERLAY(overlay);

  connect_labelled(win, "delete-event", on_delete, o.label);
  connect_labelled(win, "destroy", on_destroy, o.label);
  connect_labelled(win, "configure-event", on_configure, o.label);
  connect_labelled(win, "window-state-event", on_window_state, o.label);
  connect_labelled(win, "notify::is-active", on_active, o.label);
  connect_labelled(win, "unmap", on_unmap, o.label);
  // The record lives on the heap, so this pointer stays valid after ownership moves into the map,
  // until on_destroy erases the entry.
  WindowRec* raw = rec.get();
  windows[o.label] = std::move(rec);
  return raw;
}

void App::Impl::attach_view(WindowRec* w, ViewRec* v) {
  gtk_overlay_add_overlay(w->overlay, GTK_WIDGET(v->view));
  w->views.push_back(v->label);
}

void App::set_default_window_icon(int width, int height, std::span<const unsigned char> rgba) {
  // The buffer must hold exactly four bytes per pixel without row padding: 32x32 needs 4096 bytes,
  // with rows of 128. The cast comes first so that the product is computed in size_t.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) return;
  GBytesPtr pixels(g_bytes_new(rgba.data(), rgba.size()));
  GPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4));
  // Windows already open take it too; GTK keeps its own reference.
  if (icon) gtk_window_set_default_icon(icon.get());
}

// Both labels are checked before anything is created, so a refused call leaves no window or view
// behind. View labels are unique across all windows, not just within one.
Status App::create_window(const WindowOptions& window, const ViewOptions& view) {
  if (impl_->windows.count(window.label)) return err("a window labelled " + window.label + " already exists");
  if (impl_->views.count(view.label)) return err("a web view labelled " + view.label + " already exists");
  impl_->ensure_context();
  WebKitWebView* web = impl_->make_view(view);
  WindowRec* w = impl_->make_window(window);
  ViewRec* v = impl_->register_view(window.label, view, web);
  impl_->attach_view(w, v);
  // show_all is applied to the column and not to the window, so the contents are ready while the
  // window stays hidden. It also shows the web view, which is why an invisible view has to be
  // hidden again afterwards.
  gtk_widget_show_all(GTK_WIDGET(w->column));
  if (!view.visible) gtk_widget_hide(GTK_WIDGET(web));
  if (!view.url.empty()) webkit_web_view_load_uri(web, view.url.c_str());
  if (window.visible) {
    gtk_widget_show(GTK_WIDGET(w->window));
    if (window.focused) gtk_window_present(w->window);
  }
  return {};
}

// Makes a window with an empty overlay; views can be added later with add_view.
bool App::create_plain_window(const WindowOptions& window) {
  if (impl_->windows.count(window.label)) return false;
  WindowRec* w = impl_->make_window(window);
  gtk_widget_show_all(GTK_WIDGET(w->column));
  if (window.visible) {
    gtk_widget_show(GTK_WIDGET(w->window));
    if (window.focused) gtk_window_present(w->window);
  }
  return true;
}

bool App::add_view(const std::string& window, const ViewOptions& view) {
  WindowRec* w = impl_->find_window(window);
  if (!w || impl_->views.count(view.label)) return false;
  impl_->ensure_context();
  WebKitWebView* web = impl_->make_view(view);
  ViewRec* v = impl_->register_view(window, view, web);
  impl_->attach_view(w, v);
  // New GTK widgets start hidden and no show_all runs here, so an invisible view needs no further
  // step.
  if (view.visible) gtk_widget_show(GTK_WIDGET(web));
  if (!view.url.empty()) webkit_web_view_load_uri(web, view.url.c_str());
  return true;
}

bool App::has_window(const std::string& label) const { return impl_->windows.count(label) > 0; }
bool App::has_view(const std::string& label) const { return impl_->views.count(label) > 0; }

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> out;
  for (auto& [label, w] : impl_->windows) out.push_back(label);
  return out;
}

std::vector<std::string> App::view_labels(const std::string& window) const {
  WindowRec* w = impl_->find_window(window);
  // The result is a copy, and it is empty both for an unknown window and for one without views.
  return w ? w->views : std::vector<std::string>{};
}

std::optional<std::string> App::window_of(const std::string& view) const {
  ViewRec* v = impl_->find_view(view);
  if (!v) return std::nullopt;
  return v->window;
}

// Shows the window widget alone; show_all would also reveal views that were hidden on purpose.
void App::show(const std::string& window) {
  if (WindowRec* w = impl_->find_window(window)) gtk_widget_show(GTK_WIDGET(w->window));
}
void App::hide(const std::string& window) {
  if (WindowRec* w = impl_->find_window(window)) gtk_widget_hide(GTK_WIDGET(w->window));
}
void App::focus(const std::string& window) {
  if (WindowRec* w = impl_->find_window(window)) gtk_window_present(w->window);
}
void App::unminimize(const std::string& window) {
  if (WindowRec* w = impl_->find_window(window)) gtk_window_deiconify(w->window);
}
void App::set_title(const std::string& window, const std::string& title) {
  if (WindowRec* w = impl_->find_window(window)) gtk_window_set_title(w->window, title.c_str());
}
// Goes through delete-event, so the hook can still refuse. destroy below skips that question and
// leads straight to on_destroy.
void App::close(const std::string& window) {
  if (WindowRec* w = impl_->find_window(window)) gtk_window_close(w->window);
}
void App::destroy(const std::string& window) {
  if (WindowRec* w = impl_->find_window(window)) gtk_widget_destroy(GTK_WIDGET(w->window));
}
// Reports GTK's visible flag, which stays set while a window is minimized. An unknown label gives
// no value, distinct from false.
std::optional<bool> App::is_visible(const std::string& window) const {
  WindowRec* w = impl_->find_window(window);
  if (!w) return std::nullopt;
  return gtk_widget_get_visible(GTK_WIDGET(w->window)) != FALSE;
}
std::optional<bool> App::is_focused(const std::string& window) const {
  WindowRec* w = impl_->find_window(window);
  if (!w) return std::nullopt;
  return gtk_window_is_active(w->window) != FALSE;
}
std::optional<Size> App::inner_size(const std::string& window) const {
  WindowRec* w = impl_->find_window(window);
  if (!w) return std::nullopt;
  return impl_->content_size(w);
}

std::optional<Point> App::outer_position(const std::string& window) const {
  WindowRec* w = impl_->find_window(window);
  if (!w) return std::nullopt;
  Point p;
  gtk_window_get_position(w->window, &p.x, &p.y);
  return p;
}

std::optional<int> App::scale_factor(const std::string& window) const {
  WindowRec* w = impl_->find_window(window);
  if (!w) return std::nullopt;
  return gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
}

void App::raise_view(const std::string& view) {
  ViewRec* v = impl_->find_view(view);
  WindowRec* w = v ? impl_->find_window(v->window) : nullptr;
  if (!w) return;
  // Overlay children are drawn in list order, the last on top.
  gtk_overlay_reorder_overlay(w->overlay, GTK_WIDGET(v->view), -1);
}

GtkWindow* App::gtk_window(const std::string& label) const {
  WindowRec* w = impl_->find_window(label);
  return w ? w->window : nullptr;
}

// Passing no bounds makes the view fill the overlay again. The queued resize makes GTK lay out the
// overlay anew and call place_view, which reads the new value.
void App::set_view_bounds(const std::string& view, std::optional<Rect> bounds) {
  ViewRec* v = impl_->find_view(view);
  if (!v) return;
  v->bounds = bounds;
  gtk_widget_queue_resize(GTK_WIDGET(v->view));
}

void App::set_view_visible(const std::string& view, bool visible) {
  if (ViewRec* v = impl_->find_view(view)) gtk_widget_set_visible(GTK_WIDGET(v->view), visible);
}

void App::remove_view(const std::string& view) {
  ViewRec* v = impl_->find_view(view);
  if (!v) return;
  if (WindowRec* w = impl_->find_window(v->window))
    w->views.erase(std::remove(w->views.begin(), w->views.end(), view), w->views.end());
  // The pointer is copied out because erasing the record invalidates v. The widget is destroyed
  // last, when no map refers to it any more.
  WebKitWebView* web = v->view;
  impl_->view_labels.erase(web);
  impl_->views.erase(view);
  gtk_widget_destroy(GTK_WIDGET(web));
}

}  // namespace vb::platform
