// A minimal program on the framework for the process tests: reports when it
// is ready and what a later launch handed over, restarts itself once when
// asked, and ends with the status it is told.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/app.h"

int main(int argc, char** argv) {
  std::string restart_marker;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--restart-marker=", 17) == 0) restart_marker = argv[i] + 17;

  vb::platform::App app({.app_id = "com.velbora.desktop.helper"});
  app.on_ready([&] {
    std::printf("ready %ld\n", static_cast<long>(getpid()));
    std::fflush(stdout);
    if (!restart_marker.empty() && access(restart_marker.c_str(), F_OK) != 0) {
      if (FILE* f = std::fopen(restart_marker.c_str(), "w")) std::fclose(f);
      app.restart();
    }
  });
  app.on_second_instance([&](std::vector<std::string> args, std::string cwd) {
    nlohmann::json report{{"pid", static_cast<long>(getpid())}, {"args", args}, {"cwd", cwd}};
    std::printf("second %s\n", report.dump().c_str());
    std::fflush(stdout);
    app.exit(7);
  });
  return app.run(argc, argv);
}
