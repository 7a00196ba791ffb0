#pragma once
// Reads a command's keyed arguments from an invocation's payload with the
// framework's rules and error texts, which pages rely on. The reader keeps
// the first failure and skips every later read, so a command's arguments can
// be read in table order inside one braced initializer (evaluated left to
// right) and checked once afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ipc.h"

namespace vb {

class ArgReader {
 public:
  ArgReader(std::string_view command, const ipc::Payload& payload);

  std::string text(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> optional_boolean(std::string_view key);
  std::uint32_t u32(std::string_view key);
  std::uint64_t u64(std::string_view key);
  std::optional<std::uint64_t> optional_u64(std::string_view key);
  std::optional<nlohmann::json> optional_json(std::string_view key);

  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }

 private:
  enum class Need { Required, Optional };
  // The member to convert, or nullptr when the call is already failed or
  // the (optional) member is missing or null.
  const nlohmann::json* find(std::string_view key, Need need);
  void fail_type(std::string_view key, const nlohmann::json& v, std::string_view expected);
  void fail_value(std::string_view key, const nlohmann::json& v, std::string_view expected);
  std::optional<std::uint64_t> unsigned_in_range(std::string_view key, const nlohmann::json& v,
                                                 std::uint64_t max, std::string_view expected);

  std::string command_;
  const ipc::Payload& payload_;
  std::optional<std::string> error_;
};

}  // namespace vb
