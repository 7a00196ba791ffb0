#pragma once
// A filter-list engine for the common ad-block filter syntax: network rules
// with their options, exceptions, hosts-file lines, cosmetic and scriptlet
// rules (kept, not applied), "!#if" directives and scriptlet resources.
//
// Lists are compiled once into an immutable Engine: rules live in flat
// arrays, their texts in one arena, and a token index keyed by each rule's
// rarest token picks the few rules worth testing for a request. A check
// allocates nothing unless it produces a rewritten address.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shields/scriptlet_resources.h"

namespace vb::shields {

// Resource types of requests and of the rules' type options.
enum RequestType : std::uint32_t {
  kTypeDocument = 1u << 0,
  kTypeSubdocument = 1u << 1,
  kTypeScript = 1u << 2,
  kTypeImage = 1u << 3,
  kTypeStylesheet = 1u << 4,
  kTypeXhr = 1u << 5,
  kTypeFont = 1u << 6,
  kTypeMedia = 1u << 7,
  kTypeObject = 1u << 8,
  kTypePing = 1u << 9,
  kTypeWebsocket = 1u << 10,
  kTypeOther = 1u << 11,
  kTypeAny = (1u << 12) - 1,
};

// The request type named by a browser's type text ("main_frame",
// "sub_frame", "xmlhttprequest", ...); unknown names are "other".
RequestType request_type_from_name(std::string_view name);

// One request as the engine sees it. The texts must outlive the check.
struct Request {
  std::string_view url;         // absolute http(s), ws(s) address
  std::string_view source_url;  // the page that makes the request; may be empty
  RequestType type = kTypeOther;
};

struct CheckResult {
  bool match = false;      // blocked (no exception applied)
  bool important = false;  // blocked by an $important rule
  bool exception = false;  // a block was cancelled by an exception
  std::string_view redirect;  // resource name when the block redirects
};

// Why lines of a list were not kept, for the benchmark and tests.
struct ListStats {
  std::size_t network = 0;
  std::size_t cosmetic = 0;
  std::size_t skipped = 0;  // a rule the engine cannot parse or does not support
  std::size_t comments = 0;
};

class Engine;

// Collects list texts, then compiles them.
class FilterSet {
 public:
  FilterSet();
  ~FilterSet();
  FilterSet(FilterSet&&) noexcept;
  FilterSet& operator=(FilterSet&&) noexcept;

  // Adds a list's text. permission is the list's permission mask: a
  // scriptlet or redirect resource that requires permission bits is
  // usable only by rules of lists that carry them.
  void add_list(std::string_view text, std::uint32_t permission = 0);
  const ListStats& stats() const;

  // Compiles the rules; the set is left empty.
  std::shared_ptr<const Engine> compile(ResourceList resources = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Engine {
 public:
  ~Engine();
  CheckResult check(const Request& request) const;
  // The request's address with the lists' $removeparam rules applied,
  // or none when they change nothing or the request is blocked.
  std::optional<std::string> rewrite(const Request& request) const;

  const ListStats& stats() const;
  std::size_t network_rule_count() const;
  std::size_t cosmetic_rule_count() const;
  std::size_t memory_bytes() const;  // approximate size of the compiled data
  const ResourceList& resources() const;

  struct Data;
  explicit Engine(std::unique_ptr<Data> data);

 private:
  std::unique_ptr<Data> d_;
};

}  // namespace vb::shields
