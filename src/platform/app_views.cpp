// Web views: creation with their content manager and settings, the
// product's hooks, scripts and evaluation.
#include <cstdio>

#include "platform/app_impl.h"
#include "platform/dirs.h"
#include "platform/json_strict.h"
#include "platform/own_pages.h"
#include "platform/threads.h"

namespace vb::platform {
namespace {

// Turns the signals of WebKit views, contexts and downloads into calls of the product's hooks, and
// builds the views and contexts those signals come from. Handlers are connected with no user data:
// they look up the ViewRec through current_impl() and find_view each time, so a signal for a view
// already gone finds nothing. A hook is copied out of the record before it is called, because it
// may close the view and so free the record. What belongs to one download or one unopened pop-up
// travels on that object itself, under the string keys here. A record is filed by register_view
// and removed when the widget is destroyed.
const char* const kDownloadLabelKey = "vb-view-label";
const char* const kDownloadFailedKey = "vb-failed";
const char* const kDownloadHookKey = "vb-finished-hook";
using FinishedHook = std::function<void(const std::string&, const DownloadResult&)>;
// A download the hook refused ends without a report: nothing was started.
const char* const kDownloadRefusedKey = "vb-refused";

gboolean refuse_download(WebKitDownload* download) {
  // The mark has to be set before the cancel: cancelling ends in the "finished" signal, where
  // on_download_finished reads the mark and stays silent.
  g_object_set_data(G_OBJECT(download), kDownloadRefusedKey, GINT_TO_POINTER(1));
  webkit_download_cancel(download);
  return TRUE;
}

// Answers an empty string when the view has no record, so the result can be stored without a null
// check.
std::string view_label_of(WebKitWebView* view) {
  auto* impl = current_impl();
  ViewRec* rec = impl ? impl->find_view(view) : nullptr;
  return rec ? rec->label : std::string();
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // New-window and response decisions keep the engine's default handling; new windows are dealt
  // with in on_create.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* impl = current_impl();
  ViewRec* rec = impl ? impl->find_view(view) : nullptr;
  // With no record there is no hook to ask, so the navigation is refused. A registered view that
  // merely has no navigation hook gets the engine's default instead.
  if (!rec) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!rec->hooks.navigation) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  NavigationRequest nav;
  const char* uri = webkit_uri_request_get_uri(request);
  nav.url = uri ? uri : "";
  nav.user_gesture = webkit_navigation_action_is_user_gesture(action);
  const auto nav_type = webkit_navigation_action_get_navigation_type(action);
  // Both halves are needed. A script that clicks a link without any user action gives the link
  // type but no gesture, and a script's own load after a click gives a gesture but another type;
  // both leave this false.
  nav.user_link_or_form = nav.user_gesture && (nav_type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                                               nav_type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED);
  nav.redirect = webkit_navigation_action_is_redirect(action);
  const std::string label = rec->label;
  auto hook = rec->hooks.navigation;  // the hook may close the view
  if (hook(label, nav) == Decision::Allow)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

const char* const kPendingPopupKey = "vb-pending-popup";

// What on_create knows and on_popup_ready needs later, when the navigation action is no longer at
// hand. The opener is kept by label, not by pointer, since it may be closed in between.
struct PendingPopup {
  std::string opener;
  std::string url;
  bool link = false;
  Size opener_size;
};

// A related view that is not shown: its page goes with it.
void drop_popup(WebKitWebView* popup) {
  // The popup has no parent yet, so its reference is still floating. Sinking it gives this
  // function a reference that keeps the object alive through the destroy, until the unref releases
  // it.
  g_object_ref_sink(popup);
  gtk_widget_destroy(GTK_WIDGET(popup));
  g_object_unref(popup);
}

void on_popup_close(WebKitWebView* popup, gpointer) {
  auto* impl = current_impl();
  ViewRec* rec = impl ? impl->find_view(popup) : nullptr;
  if (!rec) return;
  // The window takes the view down with it, and on_view_destroyed then removes the record.
  // gtk_widget_destroy sends no delete-event, so this path does not ask whether the window may
  // close.
  if (WindowRec* w = impl->find_window(rec->window)) gtk_widget_destroy(GTK_WIDGET(w->window));
}

// The engine has applied the page's window features: the size is known now,
// and the page's load has not started yet.
void on_popup_ready(WebKitWebView* popup, gpointer) {
  auto* pending = static_cast<PendingPopup*>(g_object_get_data(G_OBJECT(popup), kPendingPopupKey));
  if (!pending) return;
  // A copy, because clearing the key on the next line runs the deleter and frees the original.
  // Clearing it also makes a second "ready-to-show" return early.
  const PendingPopup asked = *pending;
  g_object_set_data(G_OBJECT(popup), kPendingPopupKey, nullptr);
  auto* impl = current_impl();
  ViewRec* opener = impl ? impl->find_view(asked.opener) : nullptr;
  // Stays empty when the opener is gone, has lost its hook or the hook refuses; all of these end
  // in drop_popup.
  std::optional<PopupSpec> spec;
  if (opener && opener->hooks.related_window) {
    // The engine fills in a geometry even when the page asked for none: the
    // opener's window size. Links never carry window features.
    GdkRectangle g{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(popup), &g);
    // With an opener of 1280x800, a reported 1280x800 counts as no request, while 1280x600 differs
    // in height and is passed on. A link passes no size whatever the engine reports.
    std::optional<Size> size;
    if (!asked.link && g.width > 0 && g.height > 0 &&
        (g.width != asked.opener_size.width || g.height != asked.opener_size.height))
      size = Size{g.width, g.height};
    auto hook = opener->hooks.related_window;
    spec = hook(asked.opener, asked.url, size);
  }
  // Labels key both maps, so a label already in use must be turned away here: register_view would
  // replace the other view's record without asking.
  if (!spec || !impl || impl->windows.count(spec->window.label) || impl->views.count(spec->view.label)) {
    drop_popup(popup);
    return;
  }
  WindowRec* w = impl->make_window(spec->window);
  // The last argument is false because the opener's serial is stored on the shared content manager
  // and would be overwritten by the pop-up's.
  ViewRec* v = impl->register_view(spec->window.label, spec->view, popup, false);
  // Connected after the record exists: with the handlers in place but no record, on_decide_policy
  // would refuse the page's first navigation.
  impl->connect_view(popup);
  g_signal_connect(popup, "close", G_CALLBACK(on_popup_close), nullptr);
  impl->attach_view(w, v);
  // Shows the window's contents but not the window, so one that starts hidden appears complete
  // once it is shown later.
  gtk_widget_show_all(GTK_WIDGET(w->column));
  if (spec->window.visible) {
    gtk_widget_show(GTK_WIDGET(w->window));
    if (spec->window.focused) gtk_window_present(w->window);
  }
}

// Through `new_window` a pop-up is never the engine's related view: such a
// view runs in its opener's content controller, so its page commands would
// arrive as the opener's. The framework opens an ordinary window on the
// address instead (the page's window.open answers null). Through
// `related_window` it is the related view, for views whose pages keep a
// handle on their pop-ups and whose commands the caller's own address
// decides.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  auto* impl = current_impl();
  ViewRec* rec = impl ? impl->find_view(view) : nullptr;
  if (!rec) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string url = uri ? uri : "";
  if (rec->hooks.related_window) {
    // The pop-up has no label yet, since the hook names it only at "ready-to-show". Until then it
    // is in neither map and has just the one signal connected.
    auto* popup = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, nullptr));
    Size opener_size;
    // A view outside any window has a toplevel that is not a GtkWindow. The size then stays 0x0,
    // and whatever positive size the engine reports for a pop-up that is not a link counts as
    // requested.
    if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(top))
      gtk_window_get_size(GTK_WINDOW(top), &opener_size.width, &opener_size.height);
    const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // The deleter is tied to the popup, so the record is freed as well when the engine drops the
    // popup before it is ready.
    g_object_set_data_full(G_OBJECT(popup), kPendingPopupKey, new PendingPopup{rec->label, url, link, opener_size},
                           +[](gpointer p) { delete static_cast<PendingPopup*>(p); });
    g_signal_connect(popup, "ready-to-show", G_CALLBACK(on_popup_ready), nullptr);
    return GTK_WIDGET(popup);
  }
  if (!rec->hooks.new_window) return nullptr;
  auto hook = rec->hooks.new_window;
  auto opened = hook(std::string(rec->label), url);
  if (!opened) return nullptr;
  // Windows may not be created inside an engine callback, so the creation is posted. The task
  // carries copies and looks the App up again, because it may be gone by the time the task runs.
  post_to_main([opened = std::move(*opened), url] {
    App* app = App::current();
    if (!app) return;
    ViewOptions options = opened.view;
    options.url = url;
    (void)app->create_window(opened.window, options);
  });
  return nullptr;
}

// Keeps the record's navigation state in step with the engine before calling the load hook, so a
// hook that reads view_url during Committed already gets the new address.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  auto* impl = current_impl();
  ViewRec* rec = impl ? impl->find_view(view) : nullptr;
  if (!rec) return;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string url = uri ? uri : "";
  LoadEvent kind;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // The engine's address may already be that of the page being loaded, but committed_url keeps
      // the old page's until the commit, as that page is still the one running.
      rec->provisional = true;
      kind = LoadEvent::Started;
      break;
    case WEBKIT_LOAD_REDIRECTED:
      kind = LoadEvent::Redirected;
      break;
    case WEBKIT_LOAD_COMMITTED:
      // From here on the page that calls commands is the one at this URL.
      rec->provisional = false;
      rec->committed_url = url;
      kind = LoadEvent::Committed;
      break;
    // The engine also sends this after a failed load, so a hook sees Failed followed by Finished
    // and must not take Finished alone for success.
    case WEBKIT_LOAD_FINISHED:
      rec->provisional = false;
      kind = LoadEvent::Finished;
      break;
    default:
      return;
  }
  if (rec->hooks.load) {
    auto hook = rec->hooks.load;
    hook(std::string(rec->label), kind, url);
  }
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  auto* impl = current_impl();
  ViewRec* rec = impl ? impl->find_view(view) : nullptr;
  if (!rec) return FALSE;
  // The navigation is over, but committed_url is left alone: a load that fails before its commit
  // has not replaced the earlier page.
  rec->provisional = false;
  if (rec->hooks.load) {
    auto hook = rec->hooks.load;
    hook(std::string(rec->label), LoadEvent::Failed, uri ? uri : "");
  }
  // FALSE leaves the error page to the engine.
  return FALSE;
}

// The record and the widget stay registered, so the same label can be given a new load afterwards.
void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  auto* impl = current_impl();
  ViewRec* rec = impl ? impl->find_view(view) : nullptr;
  if (!rec || !rec->hooks.process_ended) return;
  auto hook = rec->hooks.process_ended;
  hook(std::string(rec->label));
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  auto* impl = current_impl();
  ViewRec* rec = impl ? impl->find_view(view) : nullptr;
  if (!rec || !rec->hooks.title) return;
  const char* title = webkit_web_view_get_title(view);
  auto hook = rec->hooks.title;
  hook(std::string(rec->label), title ? title : "");
}

// A single PermissionKind cannot name two devices. A request for microphone and camera answers
// Microphone with both_devices set, and on_permission then asks a second time for Camera.
PermissionKind kind_of(WebKitPermissionRequest* request, bool* both_devices) {
  *both_devices = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) *both_devices = true;
    if (audio) return PermissionKind::Microphone;
    if (video) return PermissionKind::Camera;
    return PermissionKind::DisplayCapture;
  }
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Geolocation;
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return PermissionKind::PointerLock;
  return PermissionKind::Other;
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  auto* impl = current_impl();
  ViewRec* rec = impl ? impl->find_view(view) : nullptr;
  if (!rec || !rec->hooks.permission) return FALSE;
  bool both = false;
  const PermissionKind kind = kind_of(request, &both);
  auto hook = rec->hooks.permission;
  const std::string label = rec->label;  // the hook may close the view
  PermissionAnswer answer = hook(label, kind);
  // Allow with Allow gives Allow, Allow with Default gives Default, and Default with Deny gives
  // Deny. When the microphone is denied the camera is not asked about at all.
  if (both && answer != PermissionAnswer::Deny) {
    // Microphone first, then camera: both must allow; one deny refuses.
    const PermissionAnswer camera = hook(label, PermissionKind::Camera);
    if (camera == PermissionAnswer::Deny) answer = PermissionAnswer::Deny;
    else if (answer != PermissionAnswer::Allow || camera != PermissionAnswer::Allow) answer = PermissionAnswer::Default;
  }
  switch (answer) {
    case PermissionAnswer::Allow: webkit_permission_request_allow(request); return TRUE;
    case PermissionAnswer::Deny: webkit_permission_request_deny(request); return TRUE;
    // Leaves the request unhandled, and the engine applies its own default.
    case PermissionAnswer::Default: return FALSE;
  }
  return FALSE;
}

// A file dragged in from elsewhere would become a file:// navigation; it is
// handed to the window-event hook instead.
void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                  guint, guint time, gpointer) {
  // The same signal delivers data while a drag hovers and after a drop; drop_requested tells the
  // two apart. Hover data is noted and passed on to the engine, drop data is kept from it.
  auto* impl = current_impl();
  ViewRec* rec = impl ? impl->find_view(WEBKIT_WEB_VIEW(widget)) : nullptr;
  if (!rec || !rec->drag_drop || gtk_drag_get_source_widget(context) == widget) return;
  // Emptied even when the data is no URI list, so the list reflects the latest delivery and
  // nothing older.
  rec->drag_uris.clear();
  if (GStrv uris{gtk_selection_data_get_uris(data)}) {
    for (gchar** u = uris.get(); *u; ++u) rec->drag_uris.emplace_back(*u);
  }
  if (!rec->drop_requested) return;
  rec->drop_requested = false;
  // Handlers connected to this signal run before the widget class's own, so stopping it here keeps
  // the engine from loading the dropped file.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  // URIs that name no local file are skipped: of a file URI ending in a%20b and a web address, one
  // path ending in "a b" remains.
  for (const auto& u : rec->drag_uris) {
    if (GStr path{g_filename_from_uri(u.c_str(), nullptr, nullptr)}) paths.emplace_back(path.get());
  }
  rec->drag_uris.clear();
  // The source program learns whether the drop was taken. The FALSE tells it not to delete its
  // data, so a drop is never treated as a move. It is sent before the hook runs, so the source
  // does not wait for the hook.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (paths.empty()) return;
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::FileDropped;
  ev.paths = std::move(paths);
  const std::string window = rec->window;
  impl->emit_window_event(window, ev);
}

bool has_file_uri(const std::vector<std::string>& uris) {
  for (const auto& u : uris)
    if (g_str_has_prefix(u.c_str(), "file:")) return true;
  return false;
}

// TRUE claims the drop, which obliges this code to fetch the data and finish the drag in
// on_drag_data; FALSE leaves the drop to the engine and so to the page.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  auto* impl = current_impl();
  ViewRec* rec = impl ? impl->find_view(WEBKIT_WEB_VIEW(widget)) : nullptr;
  // A drag that started in this very page stays the page's, and so does
  // every drop on a view that hands drops to its page.
  if (!rec || !rec->drag_drop || gtk_drag_get_source_widget(context) == widget) return FALSE;
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  bool offers_uris = false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) offers_uris = true;
  if (!offers_uris) return FALSE;
  // Seen URIs without a file among them, such as a dragged link, stay with the page. An empty list
  // means nothing was learned while hovering, so the drop is claimed and the data itself decides.
  if (!rec->drag_uris.empty() && !has_file_uri(rec->drag_uris)) return FALSE;
  // Set before the data is requested, because on_drag_data would otherwise take the answer for
  // hover data and never finish the drag.
  rec->drop_requested = true;
  gtk_drag_get_data(widget, context, uri_list, time);
  return TRUE;
}

// Only leaves a mark: the engine sends "finished" after "failed" too, and the single report is
// made there.
void on_download_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), kDownloadFailedKey, GINT_TO_POINTER(1));
}

void on_download_finished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), kDownloadRefusedKey)) return;
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadLabelKey));
  // The hook was taken when the download was allowed: the view may be gone.
  auto* hook = static_cast<FinishedHook*>(g_object_get_data(G_OBJECT(download), kDownloadHookKey));
  if (!hook || !*hook) return;
  DownloadResult result;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  result.url = uri ? uri : "";
  // Filled in whenever a destination was set, also for a failed download, so a path does not mean
  // that the file is complete; `ok` tells that.
  if (const char* dest = webkit_download_get_destination(download)) result.path = dest;
  result.ok = g_object_get_data(G_OBJECT(download), kDownloadFailedKey) == nullptr;
  (*hook)(label ? label : "", result);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadLabelKey));
  auto* impl = current_impl();
  ViewRec* rec = impl && label ? impl->find_view(std::string(label)) : nullptr;
  // Unlike navigation, a download needs a hook that agrees: no label, no record or no hook all
  // refuse it.
  if (!rec || !rec->hooks.download) return refuse_download(download);
  DownloadRequest req;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  req.url = uri ? uri : "";
  if (suggested && *suggested) {
    // Keeps the last part of the suggested name and drops its directories: "sub/report.pdf"
    // proposes report.pdf in the downloads folder, or in the home folder when that is unknown. A
    // name that reduces to "/" or "." proposes nothing.
    GStr base(g_path_get_basename(suggested));
    const std::string dir = dirs::downloads().value_or(g_get_home_dir());
    if (std::string(base.get()) != "/" && std::string(base.get()) != ".") req.proposed_path = dir + "/" + base.get();
  }
  auto hook = rec->hooks.download;
  auto finished = rec->hooks.download_finished;  // the hook may close the view
  DownloadAnswer answer = hook(std::string(rec->label), req);
  if (answer.decision == Decision::Deny) return refuse_download(download);
  // The hook's path wins over the proposal. If both are empty there is nowhere to write, and the
  // download is refused although the hook allowed it.
  const std::string dest = answer.destination.empty() ? req.proposed_path : answer.destination;
  if (dest.empty()) return refuse_download(download);
  if (finished) {
    g_object_set_data_full(G_OBJECT(download), kDownloadHookKey, new FinishedHook(std::move(finished)),
                           +[](gpointer p) { delete static_cast<FinishedHook*>(p); });
  }
  // An existing file makes the download fail instead of being replaced, and the failure is
  // reported with `ok` false.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, dest.c_str());
  return TRUE;
}

// The signal comes from the context, which many views may share, so the view is taken from the
// download. It can be null, which leaves the label empty. The label is stored as a copy that is
// freed with the download.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const std::string label = view ? view_label_of(view) : std::string();
  g_object_set_data_full(G_OBJECT(download), kDownloadLabelKey, g_strdup(label.c_str()), g_free);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

void on_view_destroyed(GtkWidget* widget, gpointer) {
  auto* impl = current_impl();
  if (!impl) return;
  // GTK may send "destroy" more than once for a widget; the second time the entry is missing and
  // there is nothing left to do.
  auto it = impl->view_labels.find(WEBKIT_WEB_VIEW(widget));
  if (it == impl->view_labels.end()) return;
  const std::string label = it->second;
  impl->view_labels.erase(it);
  // The record names the window whose list holds the label, so the list is cleaned before the
  // record is erased. After the erase, ViewRec pointers to this view dangle.
  if (ViewRec* rec = impl->find_view(label)) {
    if (WindowRec* w = impl->find_window(rec->window))
      std::erase(w->views, label);
  }
  impl->views.erase(label);
}

// Without accelerated compositing the engine copies its pixels onto the
// window as they are, clear ones included, which leaves black where the
// views below should show. Drawn into a layer of its own first, the page is
// laid over them instead.
gboolean draw_over_views_below(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_push_group(cr);
  // Calls the class's draw function directly, since emitting "draw" would enter this handler
  // again. The TRUE below stops the default handler from painting the page a second time.
  GTK_WIDGET_GET_CLASS(widget)->draw(widget, cr);
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
  return TRUE;
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the callback allocated in evaluate, so it is freed on every way out.
  std::unique_ptr<EvalCallback> done(static_cast<EvalCallback*>(data));
  GErr error;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, out(error));
  if (!value) {
    if (*done) (*done)(err(error ? error->message : "evaluation failed"));
    return;
  }
  GPtr<JSCValue> owner(value);
  if (!*done) return;
  if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
    (*done)(nlohmann::json(nullptr));
    return;
  }
  // Undefined, null and values without a JSON form all answer JSON null. Errors are answered for a
  // script that failed or for text the strict parser rejects.
  GStr text(jsc_value_to_json(value, 0));
  if (!text) {
    (*done)(nlohmann::json(nullptr));
    return;
  }
  auto parsed = parse_json_strict(text.get());
  if (parsed) (*done)(std::move(*parsed));
  else (*done)(err(parsed.error()));
}

}  // namespace

// make_view reads `context` without calling this, so it must run before the first ordinary view is
// made. The early return keeps the signals from being connected twice to the default context,
// which is borrowed and not released here.
void App::Impl::ensure_context() {
  if (context) return;
  context = webkit_web_context_get_default();
  setup_context(context);
}

void App::Impl::setup_context(WebKitWebContext* ctx) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  const std::string asset_scheme(kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme.c_str());
  register_scheme_with_engine(ctx, asset_scheme);
  // Covers the schemes known at this moment; one added to the map later does not reach this
  // context from here.
  for (const auto& [name, handler] : schemes) register_scheme_with_engine(ctx, name);
  g_signal_connect(ctx, "download-started", G_CALLBACK(on_download_started), nullptr);
}

WebKitWebContext* App::Impl::store_context(const std::string& name) {
  auto it = stores.find(name);
  if (it == stores.end()) {
    // A name nobody defined must not end up in a store that keeps things.
    GPtr<WebKitWebContext> ctx(webkit_web_context_new_ephemeral());
    setup_context(ctx.get());
    // Views that name the same store share it from now on. The name also counts as taken, so
    // define_data_store has to come before the first view that uses it.
    it = stores.emplace(name, std::move(ctx)).first;
  }
  return it->second.get();
}

void App::define_data_store(const std::string& name, std::optional<std::string> dir) {
  // The first definition of a name stands and later ones are ignored. The empty name is excluded
  // because in ViewOptions it means the program's own store.
  if (name.empty() || impl_->stores.count(name)) return;
  GPtr<WebKitWebContext> ctx;
  if (dir) {
    const std::string data = *dir + "/data", cache = *dir + "/cache";
    g_mkdir_with_parents(data.c_str(), 0700);
    g_mkdir_with_parents(cache.c_str(), 0700);
    GPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
        nullptr)));
    ctx.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    // Cookies go to disk with the rest; the default keeps them in memory.
    const std::string cookies = data + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    ctx.reset(webkit_web_context_new_ephemeral());
  }
  impl_->setup_context(ctx.get());
  impl_->stores.emplace(name, std::move(ctx));
}

// Releases the map's reference and frees the name for a new definition; files already written to
// the store's directory stay.
void App::drop_data_store(const std::string& name) { impl_->stores.erase(name); }

bool App::has_data_store(const std::string& name) const { return impl_->stores.count(name) > 0; }

// Unlike store_context, an unknown name creates nothing and answers null. The manager is borrowed
// from the store.
WebKitCookieManager* App::data_store_cookies(const std::string& name) const {
  auto it = impl_->stores.find(name);
  if (it == impl_->stores.end()) return nullptr;
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(it->second.get());
  return data ? webkit_website_data_manager_get_cookie_manager(data) : nullptr;
}

// Makes and connects the view but files no record. The caller has to call register_view before
// loading anything, or on_decide_policy refuses the navigation.
WebKitWebView* App::Impl::make_view(const ViewOptions& o) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, o.devtools);
  if (!o.user_agent.empty()) webkit_settings_set_user_agent(settings, o.user_agent.c_str());
  WebKitWebView* view = nullptr;
  {
    WebKitWebContext* ctx = context;
    // A named store wins over `ephemeral` when both are set.
    if (!o.data_store.empty()) {
      ctx = store_context(o.data_store);
    } else if (o.ephemeral) {
      // Made for the first private view and reused for the later ones, so private views share one
      // session among themselves.
      if (!ephemeral) {
        ephemeral = webkit_web_context_new_ephemeral();
        setup_context(ephemeral);
      }
      ctx = ephemeral;
    }
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                        "settings", settings, nullptr));
  }
  g_object_unref(settings);
  if (view) {
    for (const auto& host : o.prefetch_hosts)
      if (!host.empty()) webkit_web_context_prefetch_dns(webkit_web_view_get_context(view), host.c_str());
    if (o.see_through) {
      // Before the first load, so that no page is ever drawn on white.
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
      g_signal_connect(view, "draw", G_CALLBACK(draw_over_views_below), nullptr);
    }
    install_ipc(ucm);
    for (const auto& s : o.init_scripts) {
      // The null lists put no limit on the addresses the script runs at. The manager keeps its own
      // reference, so the one made here is given up after adding.
      WebKitUserScript* script = webkit_user_script_new(
          s.source.c_str(),
          s.frames == ScriptFrames::All ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, script);
      webkit_user_script_unref(script);
    }
    connect_view(view);
  }
  // The view holds its own references to the content manager and the settings; these were the
  // creator's.
  g_object_unref(ucm);
  return view;
}

ViewRec* App::Impl::register_view(const std::string& window, const ViewOptions& o, WebKitWebView* view,
                                   bool own_content) {
  auto rec = std::make_unique<ViewRec>();
  rec->label = o.label;
  rec->window = window;
  rec->view = view;
  rec->hooks = o.hooks;
  rec->drag_drop = o.drag_drop;
  rec->bounds = o.bounds;
  // Unlike a label, a serial is not reused, so a closed view and a later one with the same label
  // can be told apart. Counting starts at 1, which keeps a stored serial distinct from the null of
  // an unset key.
  rec->serial = next_serial++;
  if (own_content)
    g_object_set_data(G_OBJECT(webkit_web_view_get_user_content_manager(view)), "vb-view-serial",
                      GSIZE_TO_POINTER(rec->serial));
  // Stays valid after the move, because the map holds the record by pointer and later insertions
  // do not relocate it.
  ViewRec* raw = rec.get();
  views[o.label] = std::move(rec);
  view_labels[view] = o.label;
  return raw;
}

// To be called once per view, as a second call would run the hooks twice. make_view does it for
// the views it makes, on_popup_ready for related pop-ups.
void App::Impl::connect_view(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), nullptr);
}

void App::load_url(const std::string& view, const std::string& url) {
  if (ViewRec* v = impl_->find_view(view)) webkit_web_view_load_uri(v->view, url.c_str());
}

// Answers nothing until the first commit, and the old page's address while a new one is still
// loading.
std::optional<std::string> App::view_url(const std::string& view) const {
  ViewRec* v = impl_->find_view(view);
  if (!v || v->committed_url.empty()) return std::nullopt;
  return v->committed_url;
}

// Takes effect with the next document, not the page already shown. A related pop-up shares its
// opener's content manager, so a script added to either view reaches both.
void App::add_init_script(const std::string& view, const InitScript& s) {
  ViewRec* v = impl_->find_view(view);
  if (!v) return;
  WebKitUserScript* script = webkit_user_script_new(
      s.source.c_str(),
      s.frames == ScriptFrames::All ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(v->view), script);
  webkit_user_script_unref(script);
}

void App::evaluate(const std::string& view, const std::string& script, EvalCallback done) {
  ViewRec* v = impl_->find_view(view);
  if (!v) {
    // Answered before evaluate returns, whereas a script's result arrives later from the main
    // loop.
    if (done) done(err("no such view"));
    return;
  }
  // With no one to answer, no callback: the engine then turns no result
  // into a script value, which takes a script context of the program's own
  // (made afresh once the last one was idle for a while).
  if (!done) {
    webkit_web_view_evaluate_javascript(v->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return;
  }
  // The heap copy passes to on_evaluated, which deletes it.
  webkit_web_view_evaluate_javascript(v->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, on_evaluated, new EvalCallback(std::move(done)));
}

void App::page_call(const std::string& view, const std::string& global, const std::string& method,
                    const nlohmann::json& args) {
  auto script = page_call_script(global, method, args);
  // When no script can be built from the arguments the call is dropped without notice to the
  // caller.
  if (!script) return;
  // The script's value (whatever the page method answers) is of no interest.
  evaluate(view, *script);
}

// The pointer is borrowed and is good only until the view is destroyed.
WebKitWebView* App::web_view(const std::string& label) const {
  ViewRec* v = impl_->find_view(label);
  return v ? v->view : nullptr;
}

}  // namespace vb::platform
