#pragma once
// The program's application windows in a test process: the framework
// application attached to the test desktop, the program's own pages, the
// real permission table and dispatcher, and command bodies that record what
// the pages asked for.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app.h"
#include "platform/result.h"

namespace vbtest {

using nlohmann::json;

struct Recorded {
  std::string command;
  std::string window;
  json args;
};

// Every command body run so far (bodies may run on workers).
std::vector<Recorded> recorded();
void clear_recorded();
// Recorded calls of one command.
std::vector<Recorded> recorded(const std::string& command);

vb::platform::App& app();

bool pump_until(const std::function<bool()>& done, int seconds = 30);
void drain();
void destroy_all_windows();

// Runs `body` as an async function in the view's page and waits for its value.
vb::Result<json> run_js(const std::string& view, const std::string& body);

// Waits until the view's committed URL is `url`.
bool wait_for_url(const std::string& view, const std::string& url, int seconds = 30);

}  // namespace vbtest
