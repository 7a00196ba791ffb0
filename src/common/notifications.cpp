#include "common/notifications.h"

#include <gio/gio.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/notification_text.h"
#include "platform/gobj.h"
#include "platform/threads.h"

namespace vb {
namespace {

using platform::App;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kIface = "org.freedesktop.Notifications";
constexpr std::size_t kThreadStack = 262144;
constexpr int kCallTimeoutMs = 25000;

// Notifications that wait for no click are sent by a few shared threads, so
// that a page asking for a thousand notifications at once does not get a
// thousand threads; only the waiting slots hold a thread each.
constexpr unsigned kSenderThreads = 2;
// Sending takes a few round trips to the notification service; a caller
// that asks faster than that for long is refused rather than let the queue
// grow without end.
constexpr std::size_t kMaxQueuedNotifications = 1024;

std::atomic<unsigned> g_live{0};

struct Notification {
  std::string summary;
  std::string body;
};

struct Job {
  App* app;
  Notification note;
  ClickAction click;
  bool slot;
};

void give_back_slot(bool slot) {
  if (slot) g_live.fetch_sub(1);
}

std::string icon_name() {
  const std::string exe = platform::executable_path();
  GStr base(g_path_get_basename(exe.empty() ? "velbora" : exe.c_str()));
  return base.get();
}

// The unique name of the server now owning the well-known name; a server
// that is only activatable is started first.
std::optional<std::string> server_name(GDBusConnection* bus) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", kService), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        nullptr, nullptr));
    if (reply) {
      const char* owner = nullptr;
      g_variant_get(reply.get(), "(&s)", &owner);
      return std::string(owner);
    }
    if (attempt == 0) {
      GVariantPtr started(g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
          g_variant_new("(su)", kService, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
          nullptr, nullptr));
      if (!started) return std::nullopt;
    }
  }
  return std::nullopt;
}

bool server_reads_markup(GDBusConnection* bus, const std::string& server) {
  GVariantPtr reply(g_dbus_connection_call_sync(bus, server.c_str(), kPath, kIface, "GetCapabilities", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                nullptr, nullptr));
  if (!reply) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(as)", &iter);
  const char* cap = nullptr;
  bool markup = false;
  while (g_variant_iter_loop(iter, "&s", &cap))
    if (std::strcmp(cap, "body-markup") == 0) markup = true;
  g_variant_iter_free(iter);
  return markup;
}

// What the server reported about notifications, in arrival order; the
// notification's own id is only known once Notify has answered.
struct Outcome {
  struct Event {
    std::uint32_t id;
    bool invoked;
    std::string key;
  };
  std::vector<Event> events;
  bool server_gone = false;
  std::string server;
};

void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* member, GVariant* params,
               gpointer data) {
  auto* out = static_cast<Outcome*>(data);
  if (std::strcmp(member, "ActionInvoked") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* key = nullptr;
    g_variant_get(params, "(u&s)", &id, &key);
    out->events.push_back({id, true, key});
  } else if (std::strcmp(member, "NotificationClosed") == 0 &&
             g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    out->events.push_back({id, false, {}});
  } else if (std::strcmp(member, "NameOwnerChanged") == 0 &&
             g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) {
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (out->server == old_owner) out->server_gone = true;
  }
}

// The outcome for `id`: the invoked key ("" when closed), or nothing yet.
std::optional<std::string> outcome_for(const Outcome& out, std::uint32_t id) {
  for (const auto& e : out.events)
    if (e.id == id) return e.invoked ? e.key : std::string();
  return std::nullopt;
}

void notify_worker(std::unique_ptr<Job> job) {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  Outcome out;
  std::vector<guint> subs;
  std::optional<std::uint32_t> id;
  std::optional<std::string> server = bus ? server_name(bus) : std::nullopt;

  if (server) {
    out.server = *server;
    // Subscribed before sending, and only to the server's own signals, so
    // neither an early click nor another client's signal is mistaken.
    if (job->slot) {
      for (const char* member : {"ActionInvoked", "NotificationClosed"})
        subs.push_back(g_dbus_connection_signal_subscribe(bus, server->c_str(), kIface, member, kPath, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &out, nullptr));
      subs.push_back(g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                        "NameOwnerChanged", "/org/freedesktop/DBus", kService,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &out, nullptr));
    }
    std::string body = job->note.body;
    if (server_reads_markup(bus, *server)) body = escape_body_markup(body);

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const std::string icon = icon_name();
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, server->c_str(), kPath, kIface, "Notify",
        g_variant_new("(susssasa{sv}i)", "Velbora", 0u, icon.c_str(), job->note.summary.c_str(), body.c_str(),
                      &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
    if (reply) {
      guint32 shown = 0;
      g_variant_get(reply.get(), "(u)", &shown);
      id = shown;
    }
  }

  if (id && job->slot) {
    std::optional<std::string> key;
    while (!(key = outcome_for(out, *id)) && !out.server_gone && !g_dbus_connection_is_closed(bus))
      g_main_context_iteration(ctx, TRUE);
    if (key && *key == "default" && job->click) job->click(*job->app);
  }
  job->click = nullptr;

  if (bus) {
    for (guint s : subs) g_dbus_connection_signal_unsubscribe(bus, s);
    // Pending unsubscribe notifications belong to this context.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_object_unref(bus);
  }
  give_back_slot(job->slot);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
}

void* notify_thread(void* arg) {
  pthread_setname_np(pthread_self(), "notify");
  notify_worker(std::unique_ptr<Job>(static_cast<Job*>(arg)));
  return nullptr;
}

// Starts a detached "notify" thread; the error text when it cannot start.
std::optional<std::string> start_thread(void* (*body)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, body, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::string("the notification thread could not be started: ") + std::strerror(rc);
  return std::nullopt;
}

struct SendQueue {
  std::mutex mutex;
  std::deque<std::unique_ptr<Job>> jobs;
  unsigned threads = 0;
};

SendQueue& send_queue() {
  static SendQueue* queue = new SendQueue;  // senders may outlive static destruction
  return *queue;
}

// A sender ends as soon as the queue is empty, so none idles between bursts.
void* sender_thread(void*) {
  pthread_setname_np(pthread_self(), "notify");
  SendQueue& q = send_queue();
  while (true) {
    std::unique_ptr<Job> job;
    {
      std::lock_guard lock(q.mutex);
      if (q.jobs.empty()) {
        --q.threads;
        return nullptr;
      }
      job = std::move(q.jobs.front());
      q.jobs.pop_front();
    }
    notify_worker(std::move(job));
  }
}

Status queue_for_sending(std::unique_ptr<Job> job) {
  SendQueue& q = send_queue();
  std::lock_guard lock(q.mutex);
  if (q.jobs.size() >= kMaxQueuedNotifications) return err("too many notifications are waiting to be sent");
  q.jobs.push_back(std::move(job));
  if (q.threads >= kSenderThreads) return {};
  if (auto failed = start_thread(sender_thread, nullptr)) {
    // A running sender will get to it; with none, nothing would.
    if (q.threads > 0) return {};
    q.jobs.pop_back();
    return err(*failed);
  }
  ++q.threads;
  return {};
}

}  // namespace

Status show_notification(App& app, const std::string& title, const std::string& body, ClickAction click) {
  auto job = std::make_unique<Job>();
  job->app = &app;
  job->note = {truncate_chars(title, kNotificationTitleChars), truncate_chars(body, kNotificationBodyChars)};
  job->slot = false;
  if (click) {
    if (g_live.fetch_add(1) >= kMaxWaitingNotifications) {
      g_live.fetch_sub(1);
      click = nullptr;  // shown all the same, without its action
    } else {
      job->slot = true;
    }
  }
  job->click = std::move(click);
  if (!job->slot) return queue_for_sending(std::move(job));

  // A notification waiting for its click keeps a thread of its own; the
  // slots bound how many do.
  Job* raw = job.release();
  if (auto failed = start_thread(notify_thread, raw)) {
    delete raw;
    give_back_slot(true);
    return err(*failed);
  }
  return {};
}

unsigned live_notifications() { return g_live.load(); }

}  // namespace vb
