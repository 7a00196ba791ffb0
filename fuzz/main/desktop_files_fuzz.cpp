// The program's own small files, which anything on the disk may have
// rewritten: the desktop settings and the remembered window states. Read,
// written back and read again, each must give what was read.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "main/desktop_settings.h"
#include "platform/json_strict.h"
#include "platform/window_state.h"

namespace {

using vb::fuzz::fail;

void settings(std::string_view text) {
  const vb::Settings once = vb::parse_desktop_settings(text);
  const std::string written = vb::serialize_desktop_settings(once);
  if (vb::parse_desktop_settings(written) != once) fail("settings round trip", text);
  if (vb::serialize_desktop_settings(vb::parse_desktop_settings(written)) != written)
    fail("settings text changes on rewrite", written);
}

void window_states(std::string_view text) {
  const auto path = vb::fuzz::scratch_dir() / "window-state.json";
  const auto again_path = vb::fuzz::scratch_dir() / "window-state-again.json";
  vb::fuzz::write_file(path, text);
  // Labels starting with "tmp" are never kept, "quick" is denied outright.
  auto keep = [](std::string_view label) { return label.substr(0, 3) != "tmp"; };
  const std::vector<std::string> deny = {"quick"};
  vb::platform::WindowStateStore store(path.string(), keep, deny);

  auto doc = vb::parse_json_strict(text);
  if (!doc || !doc->is_object()) return;
  vb::platform::WindowStateStore copy(again_path.string(), keep, deny);
  std::vector<std::pair<std::string, vb::platform::WindowState>> restored;
  for (const auto& [label, value] : doc->items()) {
    auto state = store.restore(label);
    if (!state) continue;
    if (!store.allowed(label)) fail("restored a label that is not allowed", label);
    if (state->width <= 0 || state->height <= 0) fail("restored an empty window", label);
    restored.emplace_back(label, *state);
    copy.remember(label, *state);
  }
  if (!copy.save()) fail("saving the states failed");
  vb::platform::WindowStateStore reread(again_path.string(), keep, deny);
  for (const auto& [label, state] : restored)
    if (reread.restore(label) != state) fail("window state round trip", label);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vb::fuzz::as_text(data, size);
  settings(text);
  window_states(text);
  return 0;
}
