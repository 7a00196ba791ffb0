// What the chrome page and the address field hand to the browser: op
// arguments of any shape and typed text. Never a crash; the rules keep
// their ranges and never lose or duplicate a tab.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "browser/input_resolution.h"
#include "browser/tab_rules.h"
#include "platform/json_strict.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vb::browser;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)resolve_input(text, "velbora");
  (void)internal_page_url(text);
  (void)window_label_of_tab(text);
  (void)chrome_label(text);
  (void)find_script(text, size % 2 == 0);
  if (!text.starts_with(first_chars(text, size % 600))) __builtin_trap();

  auto parsed = vb::parse_json_strict(text);
  if (!parsed) return 0;
  const nlohmann::json& args = *parsed;
  const double h = chrome_height_from(args);
  if (!(h >= 40 && h <= 260)) __builtin_trap();
  const double z = next_zoom(1.0, arg_number(args, "delta").value_or(0));
  if (!(z >= 0.3 && z <= 3.0)) __builtin_trap();
  std::vector<Tab> tabs(4);
  for (int i = 0; i < 4; ++i) tabs[i].id = "btab-1-" + std::to_string(i);
  pin_tab(tabs, arg_text(args, "id"));
  move_tab(tabs, arg_text(args, "id"), arg_to(args));
  if (tabs.size() != 4) __builtin_trap();
  (void)index_to_activate(arg_index(args), tabs.size());
  (void)arg_bool(args, "allow");
  (void)arg_optional_text(args, "url");
  return 0;
}
