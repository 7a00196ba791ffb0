// A whole sync pass with an upload waiting, and the answer to the conflict
// question it may raise (Keep Mine, Keep Theirs or Save Mine as a Copy),
// against a stand-in service answering with the input's responses
// (separated by a line "--", as for fuzz_sync_responses). The outbox
// written meanwhile always reads back, and one document never has two
// uploads queued.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/sealed_container.h"
#include "common/write_file_atomic.h"
#include "fuzz_support.h"
#include "offline/offline_copies.h"
#include "offline/outbox.h"
#include "offline/sync_worker.h"
#include "stand_in.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  namespace offline = vb::offline;
  static vb::fuzz::StandIn stand_in;
  const auto parts = vb::fuzz::split(vb::fuzz::as_text(data, size), "\n--\n", 12);
  std::vector<std::string> responses;
  for (std::size_t i = 0; i < 24; ++i) responses.push_back(vb::fuzz::response_bytes(parts[i % parts.size()]));
  stand_in.answer_with(responses);

  const auto dir = vb::fuzz::fresh_dir("offline").string();
  offline::make_offline_dirs(dir);
  vb::OfflineKey key;
  key.fill(3);
  offline::OfflineFields fields;
  fields.next_check = std::chrono::steady_clock::now();
  offline::SyncHooks hooks;
  hooks.post_main = [](std::function<void()>) { return true; };
  auto state = std::make_shared<offline::Offline>(dir, key, std::move(fields), std::move(hooks));
  if (!offline::store_offline_copy(state, "file-1", "Plan.docx", "v1", vb::as_bytes("as opened")))
    fail("the offline copy was not stored");
  if (!vb::write_file_atomic(*offline::cache_path(state, "file-1"), vb::seal(key, vb::as_bytes("mine"))))
    fail("the edited copy was not written");
  offline::queue_offline_upload(state, "file-1", "Plan.docx");

  offline::SyncEnv env;
  env.origin = stand_in.origin();
  env.cookie_header = [] { return std::optional<std::string>("qor_session=s"); };
  env.note_session_state = [](bool) {};
  std::vector<std::pair<std::string, std::string>> asked;
  env.ask_conflict = [&asked](const std::string& id, const std::string& name) {
    asked.emplace_back(id, name);
    return true;
  };
  env.notify = [](const std::string&, const std::string&) {};
  env.keep_server_version = [](std::string) {};
  env.write_record = [](const vb::OfflineKey&, const std::string&, std::int64_t) {};
  env.delete_record = [] {};
  offline::sync_pass(state, env);
  static const char* const kChoices[] = {"mine", "theirs", "copy"};
  for (const auto& [id, name] : asked)
    offline::conflict_resolution_worker(state, env, id, name, kChoices[size % 3]);

  std::error_code ec;
  vb::fuzz::fs::remove(dir + "/outbox.bin.bad", ec);
  const auto outbox = offline::load_outbox(dir + "/outbox.bin", key);
  if (vb::fuzz::fs::exists(dir + "/outbox.bin.bad")) fail("the outbox written does not read back");
  int uploads = 0;
  for (const auto& item : outbox.items)
    if (const auto* u = std::get_if<offline::Upload>(&item); u && u->file_id == "file-1") ++uploads;
  if (uploads > 1) fail("two uploads of one document queued");
  return 0;
}
