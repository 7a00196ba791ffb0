#pragma once
// The compiled, immutable form of an Engine. Internal to the engine.

#include <glib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shields/filter_engine.h"
#include "shields/filter_parse.h"

namespace vb::shields::detail {

inline constexpr std::uint32_t kFnvBasis = 2166136261u;
inline constexpr std::uint32_t kFnvPrime = 16777619u;
inline std::uint32_t hash_step(std::uint32_t h, char c) {
  return (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
}
inline std::uint32_t hash_bytes(std::string_view s, std::uint32_t h = kFnvBasis) {
  for (char c : s) h = hash_step(h, c);
  return h;
}
// Keys of the rule index: tokens, source domains and parameter names share
// one table, each salted so they never meet.
// The characters of a token: what the engine indexes rules and addresses by.
inline bool token_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

inline constexpr std::uint32_t kDomainSalt = 0x9e3779b9u;
inline constexpr std::uint32_t kParamSalt = 0x85ebca6bu;

namespace rule_flag {
enum : std::uint32_t {
  kFlagException = 1u << 0,
  kFlagImportant = 1u << 1,
  kFlagMatchCase = 1u << 2,
  kFlagLeft = 1u << 3,
  kFlagHost = 1u << 4,
  kFlagRight = 1u << 5,
  kFlagRegex = 1u << 6,
  kFlagFirstParty = 1u << 7,
  kFlagThirdParty = 1u << 8,
  kFlagPlain = 1u << 9,  // no "*" and no "^": a substring test suffices
  kFlagValueRegex = 1u << 10,
  kFlagValueInverse = 1u << 11,
};
}  // namespace rule_flag
using namespace rule_flag;

// What only a few rules have, kept aside so the hundred thousand rules of
// the lists stay small: a value ($redirect, $removeparam), a regex, target
// hosts ($to, $denyallow), and the list's permission, which only a redirect
// reads.
struct RuleExtra {
  std::uint32_t value_off = 0, value_len = 0;
  std::uint16_t n_to = 0, n_not_to = 0, n_denyallow = 0;
  std::int32_t regex = -1;  // pattern regex, or value regex for $removeparam
  std::uint32_t permission = 0;
};

inline constexpr std::uint32_t kNoExtra = UINT32_MAX;

struct CompiledRule {
  std::uint32_t pattern_off = 0, pattern_len = 0;
  std::uint32_t hashes_off = 0;    // domains, not_domains, then the extra's to, not_to, denyallow
  std::uint32_t extra = kNoExtra;  // index of its RuleExtra
  std::uint16_t n_domains = 0, n_not_domains = 0;
  // Twelve bits each are in use.
  std::uint16_t flags = 0;
  std::uint16_t types = 0;
  RuleAction action = RuleAction::kBlock;
};
static_assert(kFlagValueInverse <= 0xffffu && kTypeAny <= 0xffffu, "rule flags and types fit a half word");

struct IndexSlot {
  std::uint32_t key = 0;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;  // begin == end: empty slot
};

// Rule ids by key, in an open-addressing table of ranges over one id array.
// The table is filled to three quarters: its size is not a power of two, so
// a key's first slot comes from scaling the key to the size, not a mask.
struct RuleIndex {
  std::vector<IndexSlot> slots;
  std::vector<std::uint32_t> ids;
  // Rules without a usable key, tested for every request: one list per
  // request type, so a request meets only the rules of its own type.
  std::vector<std::uint32_t> always[12];
  std::uint32_t slot_count = 0;
  // One bit per key, small enough to stay in cache: most of an address's
  // tokens are no key at all and are turned away here without a probe.
  std::vector<std::uint64_t> filter;
  std::uint32_t filter_mask = 0;

  static std::uint32_t filter_bit(std::uint32_t key) { return (key * 0x9e3779b1u) >> 8; }
  std::uint32_t home_slot(std::uint32_t key) const {
    return static_cast<std::uint32_t>((std::uint64_t{key} * slot_count) >> 32);
  }
  std::uint32_t next_slot(std::uint32_t i) const { return i + 1 == slot_count ? 0 : i + 1; }
  bool may_hold(std::uint32_t key) const {
    std::uint32_t b = filter_bit(key) & filter_mask;
    return (filter[b >> 6] >> (b & 63)) & 1u;
  }

  template <class F>
  void for_key(std::uint32_t key, F&& f) const {
    if (slots.empty() || !may_hold(key)) return;
    for (std::uint32_t i = home_slot(key);; i = next_slot(i)) {
      const IndexSlot& s = slots[i];
      if (s.begin == s.end) return;
      if (s.key == key) {
        for (std::uint32_t j = s.begin; j < s.end; ++j) f(ids[j]);
        return;
      }
    }
  }
  std::size_t bytes() const {
    std::size_t n = slots.capacity() * sizeof(IndexSlot) + ids.capacity() * sizeof(std::uint32_t) +
                    filter.capacity() * sizeof(std::uint64_t);
    for (const auto& a : always) n += a.capacity() * sizeof(std::uint32_t);
    return n;
  }
};

// A regex compiled on first use, so building the engine stays cheap; the
// once-flag keeps that safe when several threads check at once.
struct LazyRegex {
  std::string source;
  bool caseless = false;
  mutable std::once_flag once;
  mutable GRegex* regex = nullptr;
  ~LazyRegex() {
    if (regex) g_regex_unref(regex);
  }
  GRegex* get() const;
};

struct CompactCosmetic {
  std::uint32_t domains_off, domains_len, body_off, body_len;
  std::uint32_t permission;
  std::uint8_t flags;  // 1 exception, 2 scriptlet
};

// Rules that can block (important, redirecting and plain) share one index,
// so a request probes each of its tokens once for all of them.
enum Category { kBlocking, kException, kRemoveParam, kCategoryCount };

}  // namespace vb::shields::detail

namespace vb::shields {

struct Engine::Data {
  std::string arena;  // every pattern, value and cosmetic text, interned
  std::vector<std::uint32_t> hashes;
  std::vector<detail::CompiledRule> rules;
  std::vector<detail::RuleExtra> extras;
  std::vector<std::unique_ptr<detail::LazyRegex>> regexes;
  detail::RuleIndex index[detail::kCategoryCount];
  std::vector<detail::CompactCosmetic> cosmetics;
  std::size_t kept_rules = 0;  // rules not disabled by a $badfilter
  ListStats stats;
  ResourceList resources;

  const detail::RuleExtra& extra(const detail::CompiledRule& r) const {
    static const detail::RuleExtra kNone;
    return r.extra == detail::kNoExtra ? kNone : extras[r.extra];
  }
  std::string_view value(const detail::CompiledRule& r) const {
    const detail::RuleExtra& x = extra(r);
    return text(x.value_off, x.value_len);
  }

  std::string_view text(std::uint32_t off, std::uint32_t len) const {
    return std::string_view(arena).substr(off, len);
  }
};

}  // namespace vb::shields
