// Window menu bars: the model turned into GTK menus above the window's
// content, accelerators handled by the window before its focused view, and
// chosen items reported to the application's one menu-event hook.
#include <algorithm>

#include "platform/app_impl.h"

namespace vb::platform {

// Per-window state behind a menu bar: the live widgets, the model they were built from, and the
// key list that on_key_press searches. App::set_menu_bar builds a fresh record for each new bar,
// while App::set_menu_items changes the model and keys in place.
struct MenuBarRec {
  GtkWidget* bar = nullptr;  // owned by the window's widget tree
  MenuBar model;
  struct Key {
    guint keyval = 0;
    GdkModifierType mods = GdkModifierType(0);
    std::string id;  // empty: a predefined item
    PredefinedItem predefined = PredefinedItem::Undo;
  };
  std::vector<Key> keys;
  // Set while the program changes a check mark, which GTK reports as a choice.
  bool quiet = false;
};

namespace {

constexpr const char* kIdKey = "vb-menu-id";
constexpr const char* kSubmenuKey = "vb-submenu-id";
// Undo has the value 0, and a stored 0 reads back as a null pointer, the same as no data. Undo is
// therefore stored as 1 and readers subtract 1.
constexpr const char* kPredefinedKey = "vb-predefined";  // the enum value + 1
constexpr const char* kLabelKey = "vb-window";

// Missing data reads as an empty string, so callers need no null check.
std::string data_text(GtkWidget* w, const char* key) {
  const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(w), key));
  return text ? text : "";
}

// The widget owns the duplicated text and g_free releases it when the data is replaced or the
// widget is finalized, so the caller's string may go away at once.
void set_text(GtkWidget* w, const char* key, const std::string& value) {
  g_object_set_data_full(G_OBJECT(w), key, g_strdup(value.c_str()), g_free);
}

GdkModifierType gdk_mods(std::uint32_t mods) {
  guint m = 0;
  if (mods & kAccelShift) m |= GDK_SHIFT_MASK;
  if (mods & kAccelControl) m |= GDK_CONTROL_MASK;
  if (mods & kAccelAlt) m |= GDK_MOD1_MASK;
  if (mods & kAccelSuper) m |= GDK_SUPER_MASK;
  return GdkModifierType(m);
}

// Every menu item under a shell, depth first in menu order.
void walk_menu(GtkWidget* shell, const std::function<bool(GtkWidget*)>& visit) {
  // The returned list is the caller's to free, its widgets are not. An item is visited before its
  // submenu, and a visitor returning true ends the walk at every level, because the inner lambda
  // sets the outer stop flag too.
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  bool stop = false;
  for (GList* c = children; c && !stop; c = c->next) {
    auto* item = GTK_WIDGET(c->data);
    if (visit(item)) stop = true;
    else if (GTK_IS_MENU_ITEM(item))
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) walk_menu(sub, [&](GtkWidget* w) {
          if (visit(w)) stop = true;
          return stop;
        });
  }
  g_list_free(children);
}

// Returns the first match in menu order, or null. A submenu's id is kept on its GtkMenu and not on
// the heading item, so finding one by id takes find_submenu.
GtkWidget* find_item(GtkWidget* bar, const std::string& id) {
  GtkWidget* found = nullptr;
  walk_menu(bar, [&](GtkWidget* w) {
    if (data_text(w, kIdKey) == id) found = w;
    return found != nullptr;
  });
  return found;
}

GtkWidget* find_submenu(GtkWidget* bar, const std::string& id) {
  GtkWidget* found = nullptr;
  walk_menu(bar, [&](GtkWidget* w) {
    GtkWidget* sub = GTK_IS_MENU_ITEM(w) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(w)) : nullptr;
    if (sub && data_text(sub, kSubmenuKey) == id) found = sub;
    return found != nullptr;
  });
  return found;
}

// Window items act on the window and return early, which leaves Undo to SelectAll for the focused
// widget. Without a focused web view or editable, nothing happens.
void run_predefined(GtkWindow* window, PredefinedItem which) {
  if (which == PredefinedItem::Minimize) return gtk_window_iconify(window);
  if (which == PredefinedItem::Maximize) {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
    return;
  }
  GtkWidget* focus = gtk_window_get_focus(window);
  if (focus && WEBKIT_IS_WEB_VIEW(focus)) {
    // Indexed by the enum value, so the order must follow PredefinedItem from Undo to SelectAll:
    // Copy is 3 and picks the fourth command. Minimize and Maximize lie past the end and must have
    // returned before this point.
    static const char* const kCommands[] = {WEBKIT_EDITING_COMMAND_UNDO,  WEBKIT_EDITING_COMMAND_REDO,
                                            WEBKIT_EDITING_COMMAND_CUT,   WEBKIT_EDITING_COMMAND_COPY,
                                            WEBKIT_EDITING_COMMAND_PASTE, WEBKIT_EDITING_COMMAND_SELECT_ALL};
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), kCommands[static_cast<int>(which)]);
    return;
  }
  if (focus && GTK_IS_EDITABLE(focus)) {
    GtkEditable* e = GTK_EDITABLE(focus);
    switch (which) {
      case PredefinedItem::Cut: gtk_editable_cut_clipboard(e); break;
      case PredefinedItem::Copy: gtk_editable_copy_clipboard(e); break;
      case PredefinedItem::Paste: gtk_editable_paste_clipboard(e); break;
      case PredefinedItem::SelectAll: gtk_editable_select_region(e, 0, -1); break;
      default: break;
    }
  }
}

void deliver_menu_id(const std::string& id) {
  // After the menu's own handling, so a handler may close the window whose
  // menu it came from.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        // Takes ownership of the string allocated below, so it is freed on each way out, even when
        // the application is gone by the time the callback runs.
        std::unique_ptr<std::string> owned(static_cast<std::string*>(data));
        auto* impl = current_impl();
        if (impl && impl->menu_event_hook) {
          // Called through a copy, so a handler that installs another hook does not destroy the
          // function that is running.
          auto hook = impl->menu_event_hook;
          hook(*owned);
        }
        return G_SOURCE_REMOVE;
      },
      new std::string(id), nullptr);
}

// The common end of clicks, accelerators and App::activate_menu_item. The window is looked up by
// the label stored on the item, so no pointer to its record is kept in the widget. Predefined
// items act right here, while ids go out later through deliver_menu_id.
void on_item_activate(GtkMenuItem* item, gpointer) {
  auto* impl = current_impl();
  if (!impl) return;
  WindowRec* w = impl->find_window(data_text(GTK_WIDGET(item), kLabelKey));
  if (!w || !w->menu || w->menu->quiet) return;
  if (auto* p = g_object_get_data(G_OBJECT(item), kPredefinedKey)) {
    run_predefined(w->window, static_cast<PredefinedItem>(GPOINTER_TO_INT(p) - 1));
    return;
  }
  const std::string id = data_text(GTK_WIDGET(item), kIdKey);
  if (!id.empty()) deliver_menu_id(id);
}

// Only draws the shortcut text in the label; no GTK accelerator is registered, and the key itself
// is handled in on_key_press.
void show_accel(GtkWidget* item, const MenuItem& m) {
  const std::string text = m.kind == MenuItemKind::Predefined ? predefined_accelerator(m.predefined) : m.accelerator;
  if (text.empty()) return;
  auto accel = parse_menu_accelerator(text);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (!accel || !child || !GTK_IS_ACCEL_LABEL(child)) return;
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), gdk_keyval_from_name(accel->key.c_str()), gdk_mods(accel->mods));
}

// Declared early because make_item and fill_menu call each other for nested submenus.
void fill_menu(GtkWidget* shell, const std::vector<MenuItem>& items, const std::string& window,
          const std::vector<BoundAccel>& bound);

// `bound` must have been computed from the very vector being drawn, since items are compared by
// address below. With a list made from a copy of the model, no shortcut would be shown.
GtkWidget* make_item(const MenuItem& m, const std::string& window, const std::vector<BoundAccel>& bound) {
  GtkWidget* item = nullptr;
  switch (m.kind) {
    case MenuItemKind::Separator:
      return gtk_separator_menu_item_new();
    case MenuItemKind::Check:
      item = gtk_check_menu_item_new_with_label(m.label.c_str());
      // Done before the handler is connected: GTK emits "activate" when the state changes, and an
      // initially checked item would otherwise be reported as chosen.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), m.checked);
      break;
    case MenuItemKind::Submenu: {
      item = gtk_menu_item_new_with_label(m.label.c_str());
      GtkWidget* sub = gtk_menu_new();
      if (!m.id.empty()) set_text(sub, kSubmenuKey, m.id);
      fill_menu(sub, m.children, window, bound);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
      break;
    }
    case MenuItemKind::Predefined:
      item = gtk_menu_item_new_with_label(predefined_label(m.predefined).c_str());
      g_object_set_data(G_OBJECT(item), kPredefinedKey, GINT_TO_POINTER(static_cast<int>(m.predefined) + 1));
      break;
    case MenuItemKind::Item:
      item = gtk_menu_item_new_with_label(m.label.c_str());
      break;
  }
  // Submenu headings get neither an id nor a handler, so opening one reports nothing.
  if (m.kind != MenuItemKind::Submenu) {
    if (!m.id.empty()) set_text(item, kIdKey, m.id);
    set_text(item, kLabelKey, window);
    // Only an accelerator that acts is shown beside its item.
    if (std::any_of(bound.begin(), bound.end(), [&](const BoundAccel& b) { return b.item == &m; })) show_accel(item, m);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
  }
  gtk_widget_set_sensitive(item, m.enabled);
  return item;
}

void fill_menu(GtkWidget* shell, const std::vector<MenuItem>& items, const std::string& window,
          const std::vector<BoundAccel>& bound) {
  for (const MenuItem& m : items) {
    GtkWidget* item = make_item(m, window, bound);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    gtk_widget_show(item);
  }
}

std::vector<MenuBarRec::Key> keys_of(const std::vector<BoundAccel>& bound) {
  std::vector<MenuBarRec::Key> keys;
  for (const BoundAccel& b : bound) {
    MenuBarRec::Key k;
    // Lower case on both sides of the comparison: on_key_press lowers the typed key as well, and
    // Shift is compared through the modifiers.
    k.keyval = gdk_keyval_to_lower(gdk_keyval_from_name(b.accel.key.c_str()));
    k.mods = gdk_mods(b.accel.mods);
    k.id = b.id;
    if (b.item->kind == MenuItemKind::Predefined) k.predefined = b.item->predefined;
    // Names that GDK does not know give GDK_KEY_VoidSymbol and are left out, so they can never
    // match a key press.
    if (k.keyval && k.keyval != GDK_KEY_VoidSymbol) keys.push_back(std::move(k));
  }
  return keys;
}

// Modifiers must be equal, not merely included: Ctrl+Shift+S does not trigger an item bound to
// Ctrl+S. The result points into rec.keys and is valid until that vector is replaced.
const MenuBarRec::Key* match_key(const MenuBarRec& rec, guint keyval, GdkModifierType mods) {
  for (const auto& k : rec.keys)
    if (k.keyval == keyval && k.mods == mods) return &k;
  return nullptr;
}

// The window's accelerators come before its focused view, as the toolkit's
// own accelerators do, and on other keyboard layouts by the key's place on
// the first layout.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* label = static_cast<std::string*>(data);
  auto* impl = current_impl();
  WindowRec* w = impl ? impl->find_window(*label) : nullptr;
  if (!w || !w->menu || event->is_modifier) return FALSE;
  // Drops Caps Lock, Num Lock and mouse button bits, which would otherwise defeat the exact
  // comparison in match_key.
  const auto mods = GdkModifierType(event->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK));
  guint keyval = gdk_keyval_to_lower(event->keyval);
  // Shift+Tab arrives as a keyval of its own; mapping it to Tab lets "Ctrl+Shift+Tab" match with
  // Shift still in mods.
  if (keyval == GDK_KEY_ISO_Left_Tab) keyval = GDK_KEY_Tab;
  const MenuBarRec::Key* k = match_key(*w->menu, keyval, mods);
  if (!k) {
    // Second try with the key's unshifted symbol in the first layout group. On a US keyboard
    // Ctrl+Shift+= arrives as plus with Shift held; this turns it into equal, so "Ctrl+Shift+="
    // matches. It runs after the typed symbol, which therefore takes precedence.
    guint base = 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(widget));
    if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(0), 0, &base, nullptr,
                                            nullptr, nullptr))
      k = match_key(*w->menu, gdk_keyval_to_lower(base), mods);
  }
  if (!k) return FALSE;
  // The editing keys go to the focused view as typed: it edits the same way
  // the items do, in order with the keys around them, and a page that
  // handles them itself (an editor's own undo) still sees them.
  if (k->id.empty() && k->predefined != PredefinedItem::Minimize && k->predefined != PredefinedItem::Maximize)
    return FALSE;
  // The widget is looked up at the time of the press, so its current enabled state decides.
  // Minimize and Maximize have no id and are found by their stored enum value.
  GtkWidget* item = nullptr;
  if (k->id.empty()) {
    walk_menu(w->menu->bar, [&](GtkWidget* i) {
      auto* p = g_object_get_data(G_OBJECT(i), kPredefinedKey);
      if (p && GPOINTER_TO_INT(p) - 1 == static_cast<int>(k->predefined)) item = i;
      return item != nullptr;
    });
  } else {
    item = find_item(w->menu->bar, k->id);
  }
  // A disabled item does not swallow its key: the event goes on to the focused view.
  if (!item || !gtk_widget_is_sensitive(item)) return FALSE;
  // Activating the widget takes the same path as a click, so a check item toggles as well. TRUE
  // then keeps the key from the view.
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  return TRUE;
}

// Runs when the signal connection goes away, and releases the label allocated in
// App::set_menu_bar.
void free_menu_label(gpointer data, GClosure*) { delete static_cast<std::string*>(data); }

// The model's submenu `id`, anywhere in `items`.
std::vector<MenuItem>* model_submenu(std::vector<MenuItem>& items, const std::string& id) {
  for (MenuItem& m : items) {
    if (m.kind != MenuItemKind::Submenu) continue;
    // An outer submenu is tested before its children, the same order as find_submenu, so if an id
    // occurs twice both functions settle on the same submenu.
    if (m.id == id) return &m.children;
    if (auto* inner = model_submenu(m.children, id)) return inner;
  }
  return nullptr;
}

// The model as the widgets show it now: check marks follow the user's clicks.
void read_back(GtkWidget* shell, std::vector<MenuItem>& items) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  GList* c = children;
  // Widgets and model items are paired by position, which works because fill_menu appends exactly
  // one widget per item. Any change that adds or hides items on one side must keep the two lists
  // in step.
  for (MenuItem& m : items) {
    if (!c) break;
    auto* w = GTK_WIDGET(c->data);
    m.enabled = gtk_widget_get_sensitive(w);
    if (m.kind == MenuItemKind::Check && GTK_IS_CHECK_MENU_ITEM(w))
      m.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
    if (m.kind == MenuItemKind::Submenu)
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) read_back(sub, m.children);
    c = c->next;
  }
  g_list_free(children);
}

}  // namespace

// The window size less the visible menu bar: a window 600 high with a bar of 28 leaves 572. The
// result is held to a height of at least 1.
Size App::Impl::content_size(WindowRec* w) {
  Size s;
  gtk_window_get_size(w->window, &s.width, &s.height);
  if (w->menu && w->menu->bar && gtk_widget_get_visible(w->menu->bar)) {
    int bar = gtk_widget_get_allocated_height(w->menu->bar);
    // Before its first layout a widget reports a height of 1 or less, so the natural height it
    // asks for is used instead.
    if (bar <= 1) gtk_widget_get_preferred_height(w->menu->bar, nullptr, &bar);
    s.height = std::max(s.height - bar, 1);
  }
  return s;
}

void App::on_menu_event(std::function<void(const std::string&)> hook) { impl_->menu_event_hook = std::move(hook); }

Status App::set_menu_bar(const std::string& window, const MenuBar& bar) {
  WindowRec* w = impl_->find_window(window);
  if (!w) return err("no window " + window);
  // Checked before anything is touched: an accelerator that does not parse returns an error and
  // leaves the present bar working.
  auto bound = bound_accelerators(bar);
  if (!bound) return err(bound.error());
  // The key handler is connected for the first bar only. It finds the record by window label at
  // each press, so it serves later bars too; connecting again would handle a key twice.
  const bool first = !w->menu;
  if (w->menu && w->menu->bar) gtk_widget_destroy(w->menu->bar);
  auto rec = std::make_shared<MenuBarRec>();
  rec->model = bar;
  // Bound again against the copy, whose items the widgets point at.
  rec->keys = keys_of(*bound_accelerators(rec->model));
  rec->bar = gtk_menu_bar_new();
  fill_menu(rec->bar, rec->model, window, *bound_accelerators(rec->model));
  gtk_box_pack_start(w->column, rec->bar, FALSE, FALSE, 0);
  // Packing puts the bar after the content, so it is moved to the first place in the column.
  gtk_box_reorder_child(w->column, rec->bar, 0);
  gtk_widget_show(rec->bar);
  w->menu = std::move(rec);
  if (first)
    g_signal_connect_data(w->window, "key-press-event", G_CALLBACK(on_key_press), new std::string(window), free_menu_label,
                          GConnectFlags(0));
  return {};
}

bool App::has_menu_bar(const std::string& window) const {
  WindowRec* w = impl_->find_window(window);
  return w && w->menu;
}

// Updates every check item carrying the id, since the visitor never stops the walk. `quiet` must
// cover the whole walk, because each change emits "activate" and on_item_activate would report it
// as the user's choice.
void App::set_menu_checked(const std::string& window, const std::string& id, bool checked) {
  WindowRec* w = impl_->find_window(window);
  if (!w || !w->menu) return;
  w->menu->quiet = true;
  walk_menu(w->menu->bar, [&](GtkWidget* item) {
    if (GTK_IS_CHECK_MENU_ITEM(item) && data_text(item, kIdKey) == id)
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
    return false;
  });
  w->menu->quiet = false;
}

// Reads the live widget and not the model, which may lag behind clicks. No value means there is no
// such window, bar or item, or that the first item with the id is not a check item.
std::optional<bool> App::menu_checked(const std::string& window, const std::string& id) const {
  WindowRec* w = impl_->find_window(window);
  if (!w || !w->menu) return std::nullopt;
  GtkWidget* item = find_item(w->menu->bar, id);
  if (!item || !GTK_IS_CHECK_MENU_ITEM(item)) return std::nullopt;
  return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
}

void App::set_menu_items(const std::string& window, const std::string& submenu_id, const std::vector<MenuItem>& items) {
  WindowRec* w = impl_->find_window(window);
  if (!w || !w->menu) return;
  GtkWidget* sub = find_submenu(w->menu->bar, submenu_id);
  std::vector<MenuItem>* model = model_submenu(w->menu->model, submenu_id);
  if (!sub || !model) return;
  // Must come before the old children are destroyed, because it pairs widgets with model items by
  // position. It changes values in place and resizes no vector, so `model` stays valid.
  read_back(w->menu->bar, w->menu->model);
  // The new items are parsed on their own first, so a bad accelerator text leaves the old submenu
  // standing.
  auto check = bound_accelerators(items);
  if (!check) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(sub));
  for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  *model = items;
  // Bound over the whole model, since an earlier menu may already use one of the new accelerators:
  // with Ctrl+S taken in an earlier menu, a refilled item asking for it gets none. The new list
  // also holds the addresses that fill_menu compares.
  auto bound = bound_accelerators(w->menu->model);
  if (!bound) return;
  w->menu->keys = keys_of(*bound);
  fill_menu(sub, *model, window, *bound);
}

std::optional<MenuBar> App::menu_bar(const std::string& window) const {
  WindowRec* w = impl_->find_window(window);
  if (!w || !w->menu) return std::nullopt;
  // Refreshes the stored model from the widgets even though the method is const, then returns a
  // copy that the caller may change freely.
  read_back(w->menu->bar, w->menu->model);
  return w->menu->model;
}

// Does what a click does, including toggling a check item. True means the item was activated; the
// hook for its id runs later from the main loop.
bool App::activate_menu_item(const std::string& window, const std::string& id) {
  WindowRec* w = impl_->find_window(window);
  GtkWidget* item = w && w->menu ? find_item(w->menu->bar, id) : nullptr;
  if (!item || !gtk_widget_is_sensitive(item)) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  return true;
}

}  // namespace vb::platform
