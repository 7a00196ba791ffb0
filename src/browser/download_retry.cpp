/*
 * Carries a retry from the claim on its record to the final state, on a worker thread.
 * download_retry_worker claims the record, lets retry_target choose the file and runs
 * download_task, whose hooks write progress back to the record and redraw the pages. The cookie
 * store is read on the main thread while the worker waits for it, so the worker must not itself
 * run there: it would wait for a task queued behind it.
 */
#include "browser/download_retry.h"

#include <libsoup/soup.h>

#include <thread>

#include "browser/browser_state_app.h"
#include "browser/browser_store.h"
#include "browser/browser_windows.h"
#include "browser/download_fetch.h"
#include "browser/download_records.h"
#include "browser/download_rules.h"
#include "browser/downloads.h"
#include "common/http_client.h"
#include "platform/gobj.h"
#include "platform/threads.h"

namespace vb::browser {

using platform::App;

namespace {

// Long enough for a busy network process; a store that never answers
// costs the request its cookies, not the retry.
constexpr auto kCookieStoreDeadline = std::chrono::seconds(10);

using StoreAnswer = std::vector<StoredCookie>;

// What the normal windows' cookie store holds for the address, read on
// the main thread.
std::vector<StoredCookie> browser_store_cookies(App& app, const std::string& address) {
  platform::OneShot<StoreAnswer> channel;
  App* handle = &app;
  // Everything is captured by value: after the deadline the worker has left this function, and a
  // late answer must not reach into its frame.
  platform::post_to_main([handle, address, channel] {
    ensure_browser_store(*handle, *browser_state(*handle));
    WebKitCookieManager* manager = handle->data_store_cookies(window_data_store("", false));
    if (!manager) {
      // An empty answer at once, so the worker does not sit out the deadline.
      channel.send({});
      return;
    }
    // The C callback gets only a plain pointer, so a copy of the channel goes on the heap; the
    // callback takes ownership of it and frees it.
    auto* done = new platform::OneShot<StoreAnswer>(channel);
    webkit_cookie_manager_get_cookies(
        manager, address.c_str(), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<platform::OneShot<StoreAnswer>> done(
              static_cast<platform::OneShot<StoreAnswer>*>(data));
          GErr error;
          GList* list =
              webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, out(error));
          StoreAnswer cookies;
          for (GList* l = list; l; l = l->next) {
            auto* c = static_cast<SoupCookie*>(l->data);
            StoredCookie sc;
            sc.name = soup_cookie_get_name(c);
            sc.value = soup_cookie_get_value(c);
            // A cookie without a domain keeps an empty one, which matches no host; one without a
            // path keeps the default "/".
            if (const char* d = soup_cookie_get_domain(c)) sc.domain = d;
            if (const char* p = soup_cookie_get_path(c)) sc.path = p;
            sc.secure = soup_cookie_get_secure(c);
            cookies.push_back(std::move(sc));
          }
          // The cookies and the list belong to the callback and are freed together, after their
          // texts have been copied.
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          done->send(std::move(cookies));
        },
        done);
  });
  return channel.wait_for(kCookieStoreDeadline).value_or(StoreAnswer{});
}

void end_retry(App& app, const BrowserPtr& b, const std::string& id, const Result<std::uint64_t>& outcome,
               const std::string& path) {
  if (outcome) {
    set_download_state(*b, id, kDownloadDone, *outcome);
    notify_download_complete(app, path);
  } else {
    // Notes what really reached the disk. If the fetch broke off with 3000 bytes in the file, the
    // record says 3000, the next retry finds the sizes equal and asks for the rest from byte 3000.
    set_download_state(*b, id, kDownloadFailed, file_size_at(path).value_or(0));
  }
  save_downloads_later(b);
  refresh_internal_pages(app);
}

}  // namespace

void retry_download(App& app, std::string id) {
  App* handle = &app;
  // The thread is detached and keeps a bare pointer, so the App must outlive it.
  std::thread([handle, id = std::move(id)] { download_retry_worker(*handle, id); }).detach();
}

void download_retry_worker(App& app, const std::string& id) {
  BrowserPtr b = browser_state(app);
  // From here the record counts as running and begin_retry refuses it, so every later way out has
  // to go through end_retry.
  const auto source = begin_retry(*b, id);
  if (!source) return;
  refresh_internal_pages(app);

  const auto target = retry_target(source->path, source->bytes);
  if (!target) {
    end_retry(app, b, id, err("no free name"), source->path);
    return;
  }
  // Recorded before the fetch, so the record names the file being written even if the fetch then
  // fails.
  if (target->renamed) move_download(*b, id, target->path);

  auto client = http_client();
  if (!client) {
    end_retry(app, b, id, err(client.error()), target->path);
    return;
  }
  App* handle = &app;
  DownloadTaskHooks hooks;
  // Called on this thread for each hop. A private download stops at retry_cookie_address, so the
  // store is not asked at all.
  hooks.cookies = [handle, is_private =
                               source->is_private](const std::string& address) -> std::optional<std::string> {
    const auto asked = retry_cookie_address(is_private, address);
    if (!asked) return std::nullopt;
    // The store's answer is filtered once more against the address of the hop.
    return retry_cookie_header(browser_store_cookies(*handle, *asked), address);
  };
  hooks.started = [handle, b, id](std::uint64_t count, std::uint64_t total) {
    // Replaces the total of the earlier attempt, also with 0 when the new one is unknown.
    update_download_state(*b, id, count, true, total);
    refresh_internal_pages(*handle);
  };
  hooks.progress = [handle, b, id](std::uint64_t count) {
    update_download_state(*b, id, count, false, 0);
    refresh_internal_pages(*handle);
  };
  const auto outcome =
      download_task(*client, source->url, target->offset, std::string(kTabUserAgent), target->path, hooks);
  end_retry(app, b, id, outcome, target->path);
}

}  // namespace vb::browser
