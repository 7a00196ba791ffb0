// The program's start as far as it is built: the application framework with
// its single instance, the built-in context made on a large stack, and a
// window on the program's own start page. Prints the monotonic time of the
// first finished load, then waits to be ended.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "main/app_config.h"
#include "main/startup.h"
#include "platform/app.h"

int main(int argc, char** argv) {
  using namespace vb;
  platform::App app({.app_id = "com.velbora.desktop.bench"});
  std::optional<Result<app_config::AppContext>> context;
  if (!startup::run_with_big_stack([&] { context.emplace(app_config::build_context(app_config::dist_page_set())); }) ||
      !context || !context->ok()) {
    std::fputs("context failed\n", stderr);
    return 101;
  }
  // "--minimal" serves an empty page: the framework's own share of the cost.
  const bool minimal = argc > 1 && std::string_view(argv[1]) == "--minimal";
  auto resolver = app_config::asset_resolver();
  app.set_asset_resolver([resolver, minimal](std::string_view path) -> std::optional<platform::Asset> {
    if (!minimal)
      if (auto page = resolver(path)) return page;
    // Until the start page exists, a page of the same weight as an empty one.
    return platform::Asset{"text/html; charset=utf-8", "<!doctype html><title>Velbora</title>", {}};
  });
  app.set_command_check([](const ipc::Invocation&) { return false; });
  app.on_ready([&app] {
    platform::WindowOptions w;
    w.label = "main";
    w.title = "Velbora";
    w.size = {1200, 800};
    platform::ViewOptions v;
    v.label = "main";
    v.url = std::string(platform::kAssetOrigin) + "/index.html";
    v.hooks.load = [](const std::string&, platform::LoadEvent event, const std::string&) {
      static bool reported = false;
      if (event != platform::LoadEvent::Finished || reported) return;
      reported = true;
      std::printf("loaded %lld\n", static_cast<long long>(g_get_monotonic_time()));
      std::fflush(stdout);
    };
    if (auto built = app.create_window(w, v); !built) {
      std::fprintf(stderr, "the window could not be built: %s\n", built.error().c_str());
      std::exit(1);
    }
  });
  return app.run(argc, argv);
}
