// Building an Engine: lists are parsed line by line into compact rules,
// then each rule is filed under its rarest token (or its source domains, or
// for parameter removal the parameter's name) in one index per rule kind.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "shields/filter_engine_data.h"
#include "shields/filter_parse.h"

namespace vb::shields {

using namespace detail;

namespace {

bool token_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Tokens of a plain pattern that are whole tokens of any address it
// matches: a run of token characters bounded on both sides by something
// other than a wildcard (or by an anchor).
// Tokens that every address a regex matches must hold whole: literal runs
// at the top level of a regex without top-level alternation, bounded on
// both sides by a literal separator (or the start anchor) and not followed
// by a quantifier.
void regex_tokens(std::string_view re, std::vector<std::uint32_t>& out) {
  int depth = 0;
  for (std::size_t i = 0; i < re.size(); ++i) {
    char c = re[i];
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '[') {
      while (i < re.size() && re[i] != ']') i += re[i] == '\\' ? 2 : 1;
    } else if (c == '|' && depth == 0) {
      return;
    }
  }
  // Walk top-level elements: a literal separator is a boundary, anything
  // else that is not a token character breaks the run.
  std::string run;
  bool left_ok = false;  // the run started right after a boundary
  bool after_boundary = false;
  depth = 0;
  auto literal_separator = [](char ch) {
    return !(std::isalnum(static_cast<unsigned char>(ch))) && static_cast<unsigned char>(ch) < 0x80;
  };
  auto flush = [&](bool right_ok) {
    if (left_ok && right_ok && run.size() >= 2) out.push_back(hash_bytes(run));
    run.clear();
  };
  for (std::size_t i = 0; i < re.size(); ++i) {
    char c = re[i];
    bool quantified = i + 1 < re.size() && (re[i + 1] == '?' || re[i + 1] == '*' || re[i + 1] == '+' || re[i + 1] == '{');
    if (depth == 0 && i == 0 && c == '^') {
      after_boundary = true;
      continue;
    }
    if (c == '(' || c == '[' || c == '.' || c == ')' || c == '$' || c == '^' || c == '|' || c == '?' || c == '*' ||
        c == '+' || c == '{' || c == '}') {
      bool end_anchor = c == '$' && depth == 0 && i + 1 == re.size();
      flush(end_anchor);
      after_boundary = false;
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      } else if (c == '[') {
        while (i < re.size() && re[i] != ']') i += re[i] == '\\' ? 2 : 1;
      } else if (c == '{') {
        while (i < re.size() && re[i] != '}') ++i;
      }
      continue;
    }
    char lit;
    if (c == '\\') {
      if (i + 1 >= re.size()) return;
      char e = re[++i];
      if (std::isalnum(static_cast<unsigned char>(e))) {  // a class or assertion such as \d, \b
        flush(false);
        after_boundary = false;
        continue;
      }
      lit = e;
      quantified = i + 1 < re.size() && (re[i + 1] == '?' || re[i + 1] == '*' || re[i + 1] == '+' || re[i + 1] == '{');
    } else {
      lit = c;
    }
    if (depth > 0) continue;
    lit = static_cast<char>(std::tolower(static_cast<unsigned char>(lit)));
    if (token_char(lit)) {
      if (quantified) {
        flush(false);
        after_boundary = false;
        continue;
      }
      if (run.empty()) left_ok = after_boundary;
      run += lit;
    } else if (literal_separator(lit) && !quantified) {
      flush(true);
      after_boundary = true;
    } else {
      flush(false);
      after_boundary = false;
    }
  }
  flush(false);
}

void pattern_tokens(const NetworkRule& r, std::vector<std::uint32_t>& out) {
  if (r.is_regex) {
    regex_tokens(r.pattern, out);
    return;
  }
  std::string lowered;
  std::string_view p = r.pattern;
  if (r.match_case) {
    lowered = p;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    p = lowered;
  }
  std::size_t i = 0;
  while (i < p.size()) {
    if (!token_char(p[i])) {
      ++i;
      continue;
    }
    std::size_t b = i;
    while (i < p.size() && token_char(p[i])) ++i;
    bool left_ok = b > 0 ? p[b - 1] != '*' : (r.left_anchor || r.hostname_anchor);
    bool right_ok = i < p.size() ? p[i] != '*' : r.right_anchor;
    if (left_ok && right_ok && i - b >= 2) out.push_back(hash_bytes(p.substr(b, i - b)));
  }
}

// Tokens found in most addresses: a rule filed under one would be tested
// for nearly every request, so they are the last choice.
bool common_url_token(std::uint32_t token) {
  static const std::vector<std::uint32_t> kCommon = [] {
    std::vector<std::uint32_t> v;
    for (const char* t : {"http", "https", "www", "com", "net", "org", "js", "css", "html", "htm", "php", "jpg",
                          "png", "gif", "webp", "svg", "json", "cdn", "static", "api", "img", "images", "assets",
                          "min", "js", "co", "uk", "de", "io", "v1", "v2", "en", "index", "media", "content"})
      v.push_back(hash_bytes(t));
    std::sort(v.begin(), v.end());
    return v;
  }();
  return std::binary_search(kCommon.begin(), kCommon.end(), token);
}

struct PendingRule {
  NetworkRule rule;
  std::uint32_t permission;
  std::size_t key_hash;
};

}  // namespace

GRegex* LazyRegex::get() const {
  std::call_once(once, [this] {
    int flags = G_REGEX_OPTIMIZE | G_REGEX_RAW;
    if (caseless) flags |= G_REGEX_CASELESS;
    regex = g_regex_new(source.c_str(), static_cast<GRegexCompileFlags>(flags), G_REGEX_MATCH_DEFAULT, nullptr);
  });
  return regex;
}

RequestType request_type_from_name(std::string_view n) {
  if (n == "main_frame" || n == "mainFrame" || n == "document") return kTypeDocument;
  if (n == "sub_frame" || n == "subFrame" || n == "subdocument") return kTypeSubdocument;
  if (n == "script" || n == "json" || n == "fedcm") return kTypeScript;
  if (n == "image" || n == "imageset") return kTypeImage;
  if (n == "stylesheet") return kTypeStylesheet;
  if (n == "xmlhttprequest" || n == "xhr" || n == "fetch") return kTypeXhr;
  if (n == "font") return kTypeFont;
  if (n == "media") return kTypeMedia;
  if (n == "object" || n == "object_subrequest") return kTypeObject;
  if (n == "ping" || n == "beacon") return kTypePing;
  if (n == "websocket" || n == "webSocket") return kTypeWebsocket;
  return kTypeOther;
}

struct FilterSet::Impl {
  std::vector<PendingRule> rules;
  std::unordered_set<std::size_t> bad_keys;
  std::vector<CosmeticRule> cosmetics_pending;
  std::vector<std::uint32_t> cosmetic_permissions;
  ListStats stats;
};

FilterSet::FilterSet() : impl_(std::make_unique<Impl>()) {}
FilterSet::~FilterSet() = default;
FilterSet::FilterSet(FilterSet&&) noexcept = default;
FilterSet& FilterSet::operator=(FilterSet&&) noexcept = default;
const ListStats& FilterSet::stats() const { return impl_->stats; }

void FilterSet::add_list(std::string_view text, std::uint32_t permission) {
  Impl& im = *impl_;
  ParsedLine parsed;
  std::hash<std::string_view> hasher;
  for_each_active_line(text, [&](std::string_view line) {
    parse_line(line, parsed);
    switch (parsed.kind) {
      case LineKind::kEmpty:
        break;
      case LineKind::kComment:
        ++im.stats.comments;
        break;
      case LineKind::kSkipped:
        ++im.stats.skipped;
        break;
      case LineKind::kCosmetic:
        ++im.stats.cosmetic;
        im.cosmetics_pending.push_back(std::move(parsed.cosmetic));
        im.cosmetic_permissions.push_back(permission);
        parsed.cosmetic = {};
        break;
      case LineKind::kHosts:
        for (const auto& h : parsed.hosts) {
          NetworkRule r;
          r.hostname_anchor = true;
          r.pattern = h + "^";
          r.types = kTypeAny;
          r.key = "||" + r.pattern;
          ++im.stats.network;
          std::size_t k = hasher(r.key);
          im.rules.push_back({std::move(r), permission, k});
        }
        break;
      case LineKind::kNetwork: {
        ++im.stats.network;
        std::size_t k = hasher(parsed.network.key);
        if (parsed.network.badfilter) {
          im.bad_keys.insert(k);
        } else {
          im.rules.push_back({std::move(parsed.network), permission, k});
          parsed.network = {};
        }
        break;
      }
    }
  });
}

namespace {

class Builder {
 public:
  explicit Builder(Engine::Data& d) : d_(d) {}

  std::uint32_t intern(std::string_view s) {
    if (s.empty()) return 0;
    auto it = interned_.find(std::string(s));
    if (it != interned_.end()) return it->second;
    auto off = static_cast<std::uint32_t>(d_.arena.size());
    d_.arena.append(s);
    interned_.emplace(std::string(s), off);
    return off;
  }
  std::uint32_t append(std::string_view s) {
    auto off = static_cast<std::uint32_t>(d_.arena.size());
    d_.arena.append(s);
    return off;
  }

  // Returns false when the rule cannot be used (a regex that does not compile).
  bool compile_rule(const PendingRule& p, CompiledRule& c) {
    const NetworkRule& r = p.rule;
    c.action = r.action;
    c.types = r.types;
    c.permission = p.permission;
    c.flags = (r.exception ? kFlagException : 0) | (r.important ? kFlagImportant : 0) |
              (r.match_case ? kFlagMatchCase : 0) | (r.left_anchor ? kFlagLeft : 0) |
              (r.hostname_anchor ? kFlagHost : 0) | (r.right_anchor ? kFlagRight : 0) |
              (r.is_regex ? kFlagRegex : 0) | (r.first_party ? kFlagFirstParty : 0) |
              (r.third_party ? kFlagThirdParty : 0);
    if (!r.is_regex && r.pattern.find_first_of("*^") == std::string::npos) c.flags |= kFlagPlain;
    c.pattern_off = append(r.pattern);
    c.pattern_len = static_cast<std::uint32_t>(r.pattern.size());
    std::string_view value = r.value;
    if (r.action == RuleAction::kRemoveParam && value.starts_with('~')) {
      c.flags |= kFlagValueInverse;
      value.remove_prefix(1);
    }
    if (r.action == RuleAction::kRemoveParam && value.size() >= 2 && value.front() == '/') {
      auto close = value.rfind('/');
      auto re = std::make_unique<LazyRegex>();
      re->source = std::string(value.substr(1, close - 1));
      re->caseless = value.substr(close + 1) == "i";
      c.regex = static_cast<std::int32_t>(d_.regexes.size());
      d_.regexes.push_back(std::move(re));
      c.flags |= kFlagValueRegex;
    }
    c.value_off = intern(value);
    c.value_len = static_cast<std::uint32_t>(value.size());
    if (r.is_regex) {
      auto re = std::make_unique<LazyRegex>();
      re->source = r.pattern;
      re->caseless = !r.match_case;
      c.regex = static_cast<std::int32_t>(d_.regexes.size());
      d_.regexes.push_back(std::move(re));
    }
    c.hashes_off = static_cast<std::uint32_t>(d_.hashes.size());
    auto put = [&](const std::vector<std::string>& v, std::uint16_t& n) {
      for (const auto& s : v) d_.hashes.push_back(hash_bytes(s));
      n = static_cast<std::uint16_t>(std::min<std::size_t>(v.size(), 0xffff));
    };
    if (r.domains.size() + r.not_domains.size() + r.to.size() + r.not_to.size() + r.denyallow.size() > 0xffff)
      return false;
    put(r.domains, c.n_domains);
    put(r.not_domains, c.n_not_domains);
    put(r.to, c.n_to);
    put(r.not_to, c.n_not_to);
    put(r.denyallow, c.n_denyallow);
    return true;
  }

 private:
  Engine::Data& d_;
  std::unordered_map<std::string, std::uint32_t> interned_;
};

Category category_of(const NetworkRule& r) {
  if (r.action == RuleAction::kRemoveParam) return kRemoveParam;
  if (r.exception) return kException;
  return kBlocking;
}

void build_index(RuleIndex& index, std::vector<std::pair<std::uint32_t, std::uint32_t>>& keyed) {
  std::sort(keyed.begin(), keyed.end());
  keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < keyed.size(); ++i)
    if (i == 0 || keyed[i].first != keyed[i - 1].first) ++distinct;
  std::size_t size = 16;
  while (size < distinct * 2) size <<= 1;
  index.slots.assign(size, IndexSlot{});
  index.mask = static_cast<std::uint32_t>(size - 1);
  std::size_t bits = 1024;
  while (bits < distinct * 8 && bits < (1u << 18)) bits <<= 1;
  index.filter.assign(bits / 64, 0);
  index.filter_mask = static_cast<std::uint32_t>(bits - 1);
  for (const auto& [key, id] : keyed) {
    std::uint32_t b = RuleIndex::filter_bit(key) & index.filter_mask;
    index.filter[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
  index.ids.reserve(keyed.size());
  for (std::size_t i = 0; i < keyed.size();) {
    std::uint32_t key = keyed[i].first;
    auto begin = static_cast<std::uint32_t>(index.ids.size());
    while (i < keyed.size() && keyed[i].first == key) index.ids.push_back(keyed[i++].second);
    std::uint32_t s = key & index.mask;
    while (index.slots[s].begin != index.slots[s].end) s = (s + 1) & index.mask;
    index.slots[s] = {key, begin, static_cast<std::uint32_t>(index.ids.size())};
  }
  index.ids.shrink_to_fit();
  index.always.shrink_to_fit();
}

}  // namespace

std::shared_ptr<const Engine> FilterSet::compile(ResourceList resources) {
  Impl& im = *impl_;
  auto d = std::make_unique<Engine::Data>();
  d->stats = im.stats;
  d->resources = std::move(resources);
  d->arena.push_back('\0');  // offset 0 is the empty text
  Builder b(*d);

  // Pass 1: kept rules, their categories and candidate tokens.
  std::vector<std::uint32_t> token_store;
  std::vector<std::uint32_t> token_begin;
  std::vector<std::uint8_t> cats;
  std::unordered_map<std::uint32_t, std::uint32_t> freq[kCategoryCount];
  std::vector<std::uint32_t> toks;
  d->rules.reserve(im.rules.size());
  std::vector<const PendingRule*> kept;
  kept.reserve(im.rules.size());
  for (const auto& p : im.rules) {
    if (im.bad_keys.count(p.key_hash) || p.rule.action == RuleAction::kNone) continue;
    if (p.rule.exception && (p.rule.action == RuleAction::kRedirect || p.rule.action == RuleAction::kRedirectRule))
      continue;  // exceptions to redirects only change the answer's resource: not kept
    CompiledRule c;
    if (!b.compile_rule(p, c)) {
      ++d->stats.skipped;
      continue;
    }
    Category cat = category_of(p.rule);
    d->rules.push_back(c);
    kept.push_back(&p);
    cats.push_back(static_cast<std::uint8_t>(cat));
    token_begin.push_back(static_cast<std::uint32_t>(token_store.size()));
    toks.clear();
    pattern_tokens(p.rule, toks);
    for (auto t : toks) {
      token_store.push_back(t);
      ++freq[cat][t];
    }
  }
  token_begin.push_back(static_cast<std::uint32_t>(token_store.size()));

  // Pass 2: file each rule under its rarest token, else its domains.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keyed[kCategoryCount];
  for (std::uint32_t id = 0; id < d->rules.size(); ++id) {
    const NetworkRule& r = kept[id]->rule;
    Category cat = static_cast<Category>(cats[id]);
    const CompiledRule& c = d->rules[id];
    if (cat == kRemoveParam && r.pattern.empty() && !r.is_regex && !(c.flags & (kFlagValueRegex | kFlagValueInverse)) &&
        !r.value.empty()) {
      keyed[cat].push_back({hash_bytes(r.value) ^ kParamSalt, id});
      continue;
    }
    std::uint32_t best = 0, best_freq = UINT32_MAX;
    for (std::uint32_t i = token_begin[id]; i < token_begin[id + 1]; ++i) {
      std::uint32_t f = freq[cat][token_store[i]] + (getenv("NOPEN") ? 0u : common_url_token(token_store[i]) ? 100000u : 0u);
      if (f < best_freq) {
        best_freq = f;
        best = token_store[i];
      }
    }
    if (best_freq != UINT32_MAX) {
      keyed[cat].push_back({best, id});
    } else if (!r.domains.empty()) {
      for (std::uint16_t i = 0; i < c.n_domains; ++i)
        keyed[cat].push_back({d->hashes[c.hashes_off + i] ^ kDomainSalt, id});
    } else {
      d->index[cat].always.push_back(id);
    }
  }
  for (int cat = 0; cat < kCategoryCount; ++cat) build_index(d->index[cat], keyed[cat]);

  // Cosmetic and scriptlet rules are kept for other layers, compactly.
  d->cosmetics.reserve(im.cosmetics_pending.size());
  for (std::size_t i = 0; i < im.cosmetics_pending.size(); ++i) {
    const auto& c = im.cosmetics_pending[i];
    CompactCosmetic cc{};
    cc.domains_off = b.intern(c.domains);
    cc.domains_len = static_cast<std::uint32_t>(c.domains.size());
    cc.body_off = b.append(c.body);
    cc.body_len = static_cast<std::uint32_t>(c.body.size());
    cc.permission = im.cosmetic_permissions[i];
    cc.flags = (c.exception ? 1 : 0) | (c.scriptlet ? 2 : 0);
    d->cosmetics.push_back(cc);
  }
  d->rules.shrink_to_fit();
  d->hashes.shrink_to_fit();
  d->arena.shrink_to_fit();
  *impl_ = Impl{};
  return std::make_shared<const Engine>(std::move(d));
}

Engine::Engine(std::unique_ptr<Data> data) : d_(std::move(data)) {}
Engine::~Engine() = default;
const ListStats& Engine::stats() const { return d_->stats; }
std::size_t Engine::network_rule_count() const { return d_->rules.size(); }
std::size_t Engine::cosmetic_rule_count() const { return d_->cosmetics.size(); }
const ResourceList& Engine::resources() const { return d_->resources; }

std::size_t Engine::memory_bytes() const {
  std::size_t n = sizeof(Data) + d_->arena.capacity() + d_->hashes.capacity() * 4 +
                  d_->rules.capacity() * sizeof(CompiledRule) + d_->cosmetics.capacity() * sizeof(CompactCosmetic);
  for (const auto& i : d_->index) n += i.bytes();
  for (const auto& r : d_->regexes) n += sizeof(LazyRegex) + r->source.capacity();
  return n;
}

}  // namespace vb::shields
