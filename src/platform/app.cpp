/*
 * Runs one GtkApplication from registration to exit and, if asked, starts the program again. build
 * registers the application and run enters its loop; the first local command line takes a hold and
 * fires the ready hook, while those of later launches reach the same handler and go to the
 * second-instance hook. exit quits the loop, on_shutdown saves the window states and runs the exit
 * hook, and run then picks the process status. Impl carries the state that the signal handlers and
 * the public methods share.
 */
#include "platform/app.h"

#include <cstdio>

#include "platform/app_impl.h"
#include "platform/json_strict.h"
#include "platform/own_pages.h"
#include "platform/threads.h"

namespace vb::platform {
namespace {

// Set by the constructor, cleared by the destructor and not owning, so current and current_impl
// give null while no App exists.
App* g_app = nullptr;

}  // namespace

std::string executable_path() {
  GStr path(g_file_read_link("/proc/self/exe", nullptr));
  if (!path) return {};
  std::string exe(path.get());
  // After an update replaced the file the link names the old one as deleted.
  constexpr std::string_view kDeleted = " (deleted)";
  // The suffix is 10 characters long: "/usr/bin/x (deleted)" shrinks from 20 to the 10 of
  // "/usr/bin/x".
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return exe;
}

namespace {

gint on_command_line(GApplication* gapp, GApplicationCommandLine* line, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  gint argc = 0;
  GStrv argv(g_application_command_line_get_arguments(line, &argc));
  std::vector<std::string> args;
  for (gint i = 0; i < argc; ++i) args.emplace_back(argv.get()[i] ? argv.get()[i] : "");
  const gchar* cwd = g_application_command_line_get_cwd(line);
  if (g_application_command_line_get_is_remote(line)) {
    // Answering at once lets the later launch end; the hook runs afterwards.
    if (impl->second_instance_hook) {
      auto hook = impl->second_instance_hook;
      // The task owns copies of the hook, the arguments and the directory, because it runs after
      // this call has returned.
      post_to_main([hook, args = std::move(args), dir = std::string(cwd ? cwd : "")] { hook(args, dir); });
    }
    return 0;
  }
  // `held` pairs this hold with the release in App::exit, so that neither is done twice.
  if (!impl->held) {
    // The process lives on while every window is hidden.
    g_application_hold(gapp);
    impl->held = true;
  }
  // run looks at this flag after the loop to tell the launch that became the running instance from
  // one that only handed its arguments over.
  if (!impl->ready_fired) {
    impl->ready_fired = true;
    if (impl->ready_hook) impl->ready_hook();
  }
  return 0;
}

// Gives the bus name up by a direct call, waiting at most 5 seconds for the answer. A failure is
// dropped, and the restart goes on regardless.
void release_name(GApplication* gapp, const std::string& app_id) {
  GDBusConnection* bus = g_application_get_dbus_connection(gapp);
  if (!bus) return;
  GErr error;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ReleaseName",
                                            g_variant_new("(s)", app_id.c_str()), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, out(error));
  if (r) g_variant_unref(r);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void on_shutdown(GApplication* gapp, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // Saved before the exit hook gets a chance to change or close a window.
  impl->save_window_states();
  if (impl->exit_hook) impl->exit_hook();
  // The instance started by a restart must own the name itself rather than
  // hand its launch to this one. The name can only be handed back while the
  // application is still registered on the bus, that is here and not after
  // the run has returned.
  if (impl->restart_requested) release_name(gapp, impl->options.app_id);
}

// Spawns `exe` with the arguments of this run. Index 0, the name used at launch, gives way to the
// resolved path: {"vb", "--x"} becomes {exe, "--x"}. An empty path, left when the link could not
// be read, starts nothing.
void start_again(const std::string& exe, const std::vector<std::string>& args) {
  if (exe.empty()) return;
  // These pointers borrow from `exe` and `args`, which outlive the spawn call; the list has to end
  // with a null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  GErr error;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, out(error)))
    std::fprintf(stderr, "[platform] restart failed: %s\n", error ? error->message : "spawn");
}

}  // namespace

App::Impl* current_impl() { return g_app ? &g_app->impl() : nullptr; }

ViewRec* App::Impl::find_view(const std::string& label) {
  auto it = views.find(label);
  return it == views.end() ? nullptr : it->second.get();
}

// Goes by way of the label, so a view whose label is no longer in `views` gives null as well.
ViewRec* App::Impl::find_view(WebKitWebView* view) {
  auto it = view_labels.find(view);
  return it == view_labels.end() ? nullptr : find_view(it->second);
}

// Walks the views one by one, since they are keyed by label and not by serial.
ViewRec* App::Impl::find_view_by_serial(std::uint64_t serial) {
  for (auto& [label, rec] : views)
    if (rec->serial == serial) return rec.get();
  return nullptr;
}

WindowRec* App::Impl::find_window(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

App::App(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->options = std::move(options);
  g_app = this;
}

App::~App() {
  // A later App may have taken the pointer over, and destroying an earlier one must leave it in
  // place.
  if (g_app == this) g_app = nullptr;
  if (impl_->gapp) g_object_unref(impl_->gapp);
}

App* App::current() { return g_app; }

void App::on_second_instance(std::function<void(std::vector<std::string>, std::string)> hook) {
  impl_->second_instance_hook = std::move(hook);
}
// The hook is looked up once, at the first local command line; one set after that does not run.
void App::on_ready(std::function<void()> hook) { impl_->ready_hook = std::move(hook); }
void App::on_exit(std::function<void()> hook) { impl_->exit_hook = std::move(hook); }
void App::on_window_event(std::function<void(const std::string&, WindowEvent&)> hook) {
  impl_->window_event_hook = std::move(hook);
}
void App::set_command_check(CommandCheck check) { impl_->command_check = std::move(check); }
void App::set_command_dispatcher(CommandDispatcher d) { impl_->dispatcher = std::move(d); }
void App::set_asset_resolver(AssetResolver resolver) { impl_->assets = std::move(resolver); }
void App::register_scheme(const std::string& scheme, SchemeHandler handler) {
  // The asset scheme is the framework's own.
  if (scheme == kAssetScheme) return;
  // The engine is told of a scheme on its first registration only; a repeated call just swaps the
  // handler in the map. Contexts that exist by now are each brought up to date below.
  const bool fresh = !impl_->schemes.count(scheme);
  impl_->schemes[scheme] = std::move(handler);
  if (!fresh) return;
  if (impl_->context) impl_->register_scheme_with_engine(impl_->context, scheme);
  if (impl_->ephemeral) impl_->register_scheme_with_engine(impl_->ephemeral, scheme);
  for (auto& [name, ctx] : impl_->stores) impl_->register_scheme_with_engine(ctx.get(), scheme);
}
void App::set_window_state(std::shared_ptr<WindowStateStore> store) { impl_->window_state = std::move(store); }

Status App::build() {
  // A repeated call answers the first outcome, success or the stored error, without registering
  // again. A refused application id leaves gapp null, so that case is tried anew.
  if (impl_->gapp) return impl_->build_error.empty() ? Status() : Status(err(impl_->build_error));
  mark_main_thread();
  impl_->exe = executable_path();
  impl_->gapp = gtk_application_new(impl_->options.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  if (!impl_->gapp) return err("invalid application id");
  g_signal_connect(impl_->gapp, "command-line", G_CALLBACK(on_command_line), impl_.get());
  g_signal_connect(impl_->gapp, "shutdown", G_CALLBACK(on_shutdown), impl_.get());
  GErr error;
  if (!g_application_register(G_APPLICATION(impl_->gapp), nullptr, out(error))) {
    impl_->build_error = error ? error->message : "registration failed";
    return err(impl_->build_error);
  }
  return {};
}

bool App::is_remote() const {
  // A failed registration leaves gapp set, and GApplication can only be asked about remoteness
  // once registered, hence the look at build_error.
  return impl_->gapp && impl_->build_error.empty() && g_application_get_is_remote(G_APPLICATION(impl_->gapp));
}

int App::run(int argc, char** argv) {
  if (auto built = build(); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  // Kept for start_again, which repeats these arguments once the loop has ended.
  for (int i = 0; i < argc; ++i) impl_->argv.emplace_back(argv[i]);
  const int status = g_application_run(G_APPLICATION(impl_->gapp), argc, argv);
  if (!impl_->ready_fired) return status;  // a later launch, or the name could not be had
  if (impl_->restart_requested) start_again(impl_->exe, impl_->argv);
  // The status given to exit counts here, not the one g_application_run returned.
  return impl_->exit_status;
}

// gapp stays null on this path, so a later exit only records its status and is_remote answers
// false. gtk_init ends the process when no display can be opened.
void App::attach() {
  mark_main_thread();
  gtk_init(nullptr, nullptr);
  impl_->attached = true;
  impl_->exe = executable_path();
}

void App::exit(int status) {
  impl_->exit_status = status;
  if (!impl_->gapp) return;
  // Gives back the hold taken at the first command line; the quit below ends the loop whatever
  // holds remain.
  if (impl_->held) {
    g_application_release(G_APPLICATION(impl_->gapp));
    impl_->held = false;
  }
  g_application_quit(G_APPLICATION(impl_->gapp));
}

void App::restart() {
  // Read twice on the way out: on_shutdown hands the bus name back, then run spawns the new
  // process.
  impl_->restart_requested = true;
  exit(0);
}

GtkApplication* App::gtk_application() const { return impl_->gapp; }

}  // namespace vb::platform
