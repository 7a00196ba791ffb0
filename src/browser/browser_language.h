#pragma once
// The browser's interface language kept in step with the service: the
// language cookie on the main window's view, read back whenever a browser
// window gains focus; the user's preferences on the service, reconciled
// once shortly after start (the newer choice wins); applying a language to
// the settings, every chrome and the internal pages. Also the spell-checking
// languages of the application's own web views.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "browser/lang_prefs.h"
#include "platform/app.h"

namespace vb::browser {

inline constexpr std::chrono::milliseconds kLangSyncDelay{8000};

// For a supported code: sets the language cookie and tells the service on a
// thread of its own (when signed in). Any other code does nothing. Any thread.
void set_lang_cookie(platform::App& app, const std::string& code);

// Main thread. A supported code other than the current one becomes the
// language with `time_ms` as the time of the choice; the settings are saved,
// every chrome is told and the internal pages reload in it.
void set_browser_language(platform::App& app, const std::string& code, std::uint64_t time_ms);

// Window-event handler for focus changes of any application window.
void on_browser_window_focused(platform::App& app, const std::string& label, bool focused);

// Blocking bodies of the language threads, for their own threads. The cookie
// check applies the cookie's language when it differs from ours; the sync
// waits `delay`, then reconciles with the service and answers what it did.
void lang_cookie_worker(platform::App& app);
LangSyncStep lang_sync_worker(platform::App& app, std::chrono::milliseconds delay = kLangSyncDelay);
// `lang_sync_worker` once, on a thread of its own.
void start_lang_sync(platform::App& app);

// Spell checking on in the view's web context with "en_US" and "ne_NP".
void enable_spellcheck(WebKitWebView* view);

}  // namespace vb::browser
