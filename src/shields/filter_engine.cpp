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
    lit = ascii_lower(lit);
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
    for (char& c : lowered) c = ascii_lower(c);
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
  // A small open-addressing set: asked for every token of every rule.
  struct Table {
    std::uint32_t cells[128] = {};
    Table() {
      for (const char* t : {"http", "https", "www", "com", "net", "org", "js", "css", "html", "htm", "php", "jpg",
                            "png", "gif", "webp", "svg", "json", "cdn", "static", "api", "img", "images", "assets",
                            "min", "co", "uk", "de", "io", "v1", "v2", "en", "index", "media", "content"}) {
        std::uint32_t h = hash_bytes(t);
        std::uint32_t i = h & 127;
        while (cells[i]) i = (i + 1) & 127;
        cells[i] = h;
      }
    }
  };
  static const Table table;
  for (std::uint32_t i = token & 127; table.cells[i]; i = (i + 1) & 127)
    if (table.cells[i] == token) return true;
  return false;
}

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

namespace {

// Counts of tokens, in a flat open-addressing table (keys are hashes; 0 is
// remapped so it can mark an empty cell).
class TokenCounter {
 public:
  void add(std::uint32_t key) { ++cell(key).count; }
  // Sizes the table for n keys up front, so adding never rehashes.
  void reserve(std::size_t n) {
    std::size_t size = 1024;
    while (size < n * 2) size <<= 1;
    if (size > cells_.size()) {
      cells_.assign(size, Cell{});
      mask_ = size - 1;
      used_ = 0;
    }
  }
  void prefetch(std::uint32_t key) const {
    if (!cells_.empty()) __builtin_prefetch(&cells_[(key ? key : 1) & mask_]);
  }
  std::uint32_t get(std::uint32_t key) const {
    if (cells_.empty()) return 0;
    key = key ? key : 1;
    for (std::size_t i = key & mask_;; i = (i + 1) & mask_) {
      if (cells_[i].key == key) return cells_[i].count;
      if (cells_[i].key == 0) return 0;
    }
  }

 private:
  struct Cell {
    std::uint32_t key = 0, count = 0;
  };
  Cell& cell(std::uint32_t key) {
    key = key ? key : 1;
    if ((used_ + 1) * 2 > cells_.size()) grow();
    for (std::size_t i = key & mask_;; i = (i + 1) & mask_) {
      if (cells_[i].key == key) return cells_[i];
      if (cells_[i].key == 0) {
        ++used_;
        cells_[i].key = key;
        return cells_[i];
      }
    }
  }
  void grow() {
    std::vector<Cell> old = std::move(cells_);
    cells_.assign(old.empty() ? 1024 : old.size() * 2, Cell{});
    mask_ = cells_.size() - 1;
    for (const auto& c : old) {
      if (!c.key) continue;
      for (std::size_t i = c.key & mask_;; i = (i + 1) & mask_) {
        if (!cells_[i].key) {
          cells_[i] = c;
          break;
        }
      }
    }
  }
  std::vector<Cell> cells_;
  std::size_t mask_ = 0, used_ = 0;
};

bool is_bare_host_rule(std::string_view line) {
  if (line.size() < 4 || line[0] != '|' || line[1] != '|' || line.back() != '^') return false;
  for (std::size_t i = 2; i + 1 < line.size(); ++i) {
    char c = line[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')) return false;
  }
  return true;
}

Category category_of(const NetworkRule& r) {
  if (r.action == RuleAction::kRemoveParam) return kRemoveParam;
  if (r.exception) return kException;
  return kBlocking;
}

}  // namespace

// Rules are compiled as their lines are read; compile() only chooses each
// rule's key and builds the indexes.
struct FilterSet::Impl {
  std::unique_ptr<Engine::Data> d = std::make_unique<Engine::Data>();
  std::vector<std::uint64_t> key_hashes;  // per rule, to pair it with a $badfilter
  std::vector<std::uint8_t> categories;   // per rule
  std::vector<std::uint32_t> param_keys;  // per rule: a plain $removeparam name's hash, or 0
  std::vector<std::uint32_t> token_begin{0};
  std::vector<std::uint32_t> tokens;
  std::unordered_set<std::uint64_t> bad_keys;
  std::unordered_map<std::uint64_t, std::uint32_t> interned;  // text hash to arena offset
  ListStats stats;
  std::vector<std::uint32_t> scratch;

  Impl() { d->arena.push_back('\0'); }  // offset 0 is the empty text

  std::uint32_t append(std::string_view s) {
    auto off = static_cast<std::uint32_t>(d->arena.size());
    d->arena.append(s);
    return off;
  }
  std::uint32_t intern(std::string_view s) {
    if (s.empty()) return 0;
    std::uint64_t h = std::hash<std::string_view>{}(s);
    auto [it, fresh] = interned.try_emplace(h, 0);
    if (!fresh && d->text(it->second, static_cast<std::uint32_t>(s.size())) == s) return it->second;
    std::uint32_t off = append(s);
    if (fresh) it->second = off;
    return off;
  }

  void add_rule(const NetworkRule& r, std::uint32_t permission) {
    std::uint64_t key = std::hash<std::string_view>{}(r.key);
    if (r.badfilter) {
      bad_keys.insert(key);
      return;
    }
    if (r.action == RuleAction::kNone) return;
    // Exceptions to redirects only change the answer's resource: not kept.
    if (r.exception && (r.action == RuleAction::kRedirect || r.action == RuleAction::kRedirectRule)) return;
    if (r.domains.size() + r.not_domains.size() + r.to.size() + r.not_to.size() + r.denyallow.size() > 0xffff) {
      ++stats.skipped;
      return;
    }
    CompiledRule c;
    RuleExtra x;
    c.action = r.action;
    c.types = r.types;
    x.permission = permission;
    c.flags = (r.exception ? kFlagException : 0u) | (r.important ? kFlagImportant : 0u) |
              (r.match_case ? kFlagMatchCase : 0u) | (r.left_anchor ? kFlagLeft : 0u) |
              (r.hostname_anchor ? kFlagHost : 0u) | (r.right_anchor ? kFlagRight : 0u) |
              (r.is_regex ? kFlagRegex : 0u) | (r.first_party ? kFlagFirstParty : 0u) |
              (r.third_party ? kFlagThirdParty : 0u);
    bool plain = !r.is_regex;
    for (std::size_t i = 0; plain && i < r.pattern.size(); ++i) plain = r.pattern[i] != '*' && r.pattern[i] != '^';
    if (plain) c.flags |= kFlagPlain;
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
      x.regex = static_cast<std::int32_t>(d->regexes.size());
      d->regexes.push_back(std::move(re));
      c.flags |= kFlagValueRegex;
    }
    x.value_off = intern(value);
    x.value_len = static_cast<std::uint32_t>(value.size());
    if (r.is_regex) {
      auto re = std::make_unique<LazyRegex>();
      re->source = r.pattern;
      re->caseless = !r.match_case;
      x.regex = static_cast<std::int32_t>(d->regexes.size());
      d->regexes.push_back(std::move(re));
    }
    c.hashes_off = static_cast<std::uint32_t>(d->hashes.size());
    auto put = [&](const std::vector<std::string>& v, std::uint16_t& n) {
      for (const auto& h : v) d->hashes.push_back(hash_bytes(h));
      n = static_cast<std::uint16_t>(v.size());
    };
    put(r.domains, c.n_domains);
    put(r.not_domains, c.n_not_domains);
    put(r.to, x.n_to);
    put(r.not_to, x.n_not_to);
    put(r.denyallow, x.n_denyallow);
    const bool redirects = r.action == RuleAction::kRedirect || r.action == RuleAction::kRedirectRule;
    if (redirects || x.value_len || x.regex >= 0 || x.n_to || x.n_not_to || x.n_denyallow) {
      c.extra = static_cast<std::uint32_t>(d->extras.size());
      d->extras.push_back(x);
    }

    Category cat = category_of(r);
    std::uint32_t param_key = 0;
    if (cat == kRemoveParam && r.pattern.empty() && !r.is_regex && !(c.flags & (kFlagValueRegex | kFlagValueInverse)) &&
        !value.empty())
      param_key = hash_bytes(value) ^ kParamSalt;
    scratch.clear();
    if (!param_key) pattern_tokens(r, scratch);
    d->rules.push_back(c);
    key_hashes.push_back(key);
    categories.push_back(static_cast<std::uint8_t>(cat));
    param_keys.push_back(param_key);
    tokens.insert(tokens.end(), scratch.begin(), scratch.end());
    token_begin.push_back(static_cast<std::uint32_t>(tokens.size()));
  }

  void add_cosmetic(const CosmeticRule& c, std::uint32_t permission) {
    CompactCosmetic cc{};
    cc.domains_off = intern(c.domains);
    cc.domains_len = static_cast<std::uint32_t>(c.domains.size());
    cc.body_off = append(c.body);
    cc.body_len = static_cast<std::uint32_t>(c.body.size());
    cc.permission = permission;
    cc.flags = static_cast<std::uint8_t>((c.exception ? 1 : 0) | (c.scriptlet ? 2 : 0));
    d->cosmetics.push_back(cc);
  }
};

FilterSet::FilterSet() : impl_(std::make_unique<Impl>()) {}
FilterSet::~FilterSet() = default;
FilterSet::FilterSet(FilterSet&&) noexcept = default;
FilterSet& FilterSet::operator=(FilterSet&&) noexcept = default;
const ListStats& FilterSet::stats() const { return impl_->stats; }

void FilterSet::add_list(std::string_view text, std::uint32_t permission) {
  Impl& im = *impl_;
  // Typical lists hold a rule per 40 bytes or so; reserving spares the
  // copies of repeated growth.
  im.d->rules.reserve(im.d->rules.size() + text.size() / 48);
  im.d->arena.reserve(im.d->arena.size() + text.size() * 3 / 4);
  im.key_hashes.reserve(im.key_hashes.size() + text.size() / 48);
  ParsedLine parsed;
  NetworkRule host_rule;
  host_rule.hostname_anchor = true;
  host_rule.types = kTypeAny;
  for_each_active_line(text, [&](std::string_view line) {
    // Most privacy rules are a bare "||host^": they skip the general parser.
    if (is_bare_host_rule(line)) {
      host_rule.pattern.assign(line.substr(2));
      host_rule.key.assign(line);
      ++im.stats.network;
      im.add_rule(host_rule, permission);
      return;
    }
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
        im.add_cosmetic(parsed.cosmetic, permission);
        break;
      case LineKind::kHosts:
        for (const auto& h : parsed.hosts) {
          host_rule.pattern.assign(h).push_back('^');
          host_rule.key.assign("||").append(host_rule.pattern);
          ++im.stats.network;
          im.add_rule(host_rule, permission);
        }
        break;
      case LineKind::kNetwork:
        ++im.stats.network;
        im.add_rule(parsed.network, permission);
        break;
    }
  });
}

namespace {

// Stable radix sort of (key << 32 | id) by key: ids stay in rule order
// within a key, and it is several times faster than a comparison sort here.
void sort_by_key(std::vector<std::uint64_t>& v) {
  std::vector<std::uint64_t> tmp(v.size());
  for (int shift = 32; shift < 64; shift += 11) {
    std::size_t count[2049] = {0};
    for (auto x : v) ++count[((x >> shift) & 2047) + 1];
    for (int i = 0; i < 2048; ++i) count[i + 1] += count[i];
    for (auto x : v) tmp[count[(x >> shift) & 2047]++] = x;
    v.swap(tmp);
  }
}

void build_index(RuleIndex& index, std::vector<std::uint64_t>& keyed) {
  sort_by_key(keyed);
  keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < keyed.size(); ++i)
    if (i == 0 || (keyed[i] >> 32) != (keyed[i - 1] >> 32)) ++distinct;
  // At most three quarters full, and always one empty slot to end a probe.
  const std::size_t size = std::max<std::size_t>(16, distinct + distinct / 3 + 1);
  index.slots.assign(size, IndexSlot{});
  index.slot_count = static_cast<std::uint32_t>(size);
  std::size_t bits = 1024;
  while (bits < distinct * 8 && bits < (1u << 18)) bits <<= 1;
  index.filter.assign(bits / 64, 0);
  index.filter_mask = static_cast<std::uint32_t>(bits - 1);
  for (std::uint64_t kv : keyed) {
    std::uint32_t b = RuleIndex::filter_bit(static_cast<std::uint32_t>(kv >> 32)) & index.filter_mask;
    index.filter[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
  index.ids.reserve(keyed.size());
  for (std::size_t i = 0; i < keyed.size();) {
    auto key = static_cast<std::uint32_t>(keyed[i] >> 32);
    auto begin = static_cast<std::uint32_t>(index.ids.size());
    while (i < keyed.size() && (keyed[i] >> 32) == key) index.ids.push_back(static_cast<std::uint32_t>(keyed[i++]));
    std::uint32_t s = index.home_slot(key);
    while (index.slots[s].begin != index.slots[s].end) s = index.next_slot(s);
    index.slots[s] = {key, begin, static_cast<std::uint32_t>(index.ids.size())};
  }
  index.ids.shrink_to_fit();
  for (auto& a : index.always) a.shrink_to_fit();
}

}  // namespace

std::shared_ptr<const Engine> FilterSet::compile(ResourceList resources) {
  Impl& im = *impl_;
  auto d = std::move(im.d);
  d->stats = im.stats;
  d->resources = std::move(resources);
  const std::size_t n = d->rules.size();

  std::vector<bool> dropped(n, false);
  if (!im.bad_keys.empty())
    for (std::size_t id = 0; id < n; ++id) dropped[id] = im.bad_keys.count(im.key_hashes[id]) > 0;

  TokenCounter freq[kCategoryCount];
  // Token lookups miss the cache; asking for the cells a few rules ahead
  // hides most of that wait.
  constexpr std::size_t kAhead = 8;
  for (std::size_t id = 0; id < n; ++id) {
    if (id + kAhead < n)
      for (std::uint32_t i = im.token_begin[id + kAhead]; i < im.token_begin[id + kAhead + 1]; ++i)
        freq[im.categories[id + kAhead]].prefetch(im.tokens[i]);
    if (dropped[id]) continue;
    for (std::uint32_t i = im.token_begin[id]; i < im.token_begin[id + 1]; ++i) freq[im.categories[id]].add(im.tokens[i]);
  }

  // File each rule under its rarest token, else its source domains, else
  // test it for every request.
  std::vector<std::uint64_t> keyed[kCategoryCount];
  auto file = [&](Category cat, std::uint32_t key, std::uint32_t id) {
    keyed[cat].push_back(std::uint64_t{key} << 32 | id);
  };
  for (std::uint32_t id = 0; id < n; ++id) {
    if (id + kAhead < n)
      for (std::uint32_t i = im.token_begin[id + kAhead]; i < im.token_begin[id + kAhead + 1]; ++i)
        freq[im.categories[id + kAhead]].prefetch(im.tokens[i]);
    if (dropped[id]) continue;
    Category cat = static_cast<Category>(im.categories[id]);
    const CompiledRule& c = d->rules[id];
    if (im.param_keys[id]) {
      file(cat, im.param_keys[id], id);
      continue;
    }
    std::uint32_t best = 0, best_freq = UINT32_MAX;
    for (std::uint32_t i = im.token_begin[id]; i < im.token_begin[id + 1]; ++i) {
      std::uint32_t t = im.tokens[i];
      std::uint32_t f = freq[cat].get(t) + (common_url_token(t) ? 100000u : 0u);
      if (f < best_freq) {
        best_freq = f;
        best = t;
      }
    }
    // A rule whose only tokens are in nearly every address is better filed
    // under its source domains, when it has some.
    if (best_freq != UINT32_MAX && !(best_freq >= 100000u && c.n_domains)) {
      file(cat, best, id);
    } else if (c.n_domains) {
      for (std::uint16_t i = 0; i < c.n_domains; ++i)
        file(cat, d->hashes[c.hashes_off + i] ^ kDomainSalt, id);
    } else {
      for (int t = 0; t < 12; ++t)
        if (c.types & (1u << t)) d->index[cat].always[t].push_back(id);
    }
  }
  for (int cat = 0; cat < kCategoryCount; ++cat) build_index(d->index[cat], keyed[cat]);
  d->rules.shrink_to_fit();
  d->extras.shrink_to_fit();
  d->hashes.shrink_to_fit();
  d->arena.shrink_to_fit();
  d->cosmetics.shrink_to_fit();
  std::size_t kept = n - static_cast<std::size_t>(std::count(dropped.begin(), dropped.end(), true));
  d->kept_rules = kept;
  *impl_ = Impl{};
  return std::make_shared<const Engine>(std::move(d));
}

Engine::Engine(std::unique_ptr<Data> data) : d_(std::move(data)) {}
Engine::~Engine() = default;
const ListStats& Engine::stats() const { return d_->stats; }
std::size_t Engine::network_rule_count() const { return d_->kept_rules; }
std::size_t Engine::cosmetic_rule_count() const { return d_->cosmetics.size(); }
const ResourceList& Engine::resources() const { return d_->resources; }

std::size_t Engine::memory_bytes() const {
  std::size_t n = sizeof(Data) + d_->arena.capacity() + d_->hashes.capacity() * 4 +
                  d_->rules.capacity() * sizeof(CompiledRule) + d_->extras.capacity() * sizeof(RuleExtra) +
                  d_->cosmetics.capacity() * sizeof(CompactCosmetic);
  for (const auto& i : d_->index) n += i.bytes();
  for (const auto& r : d_->regexes) n += sizeof(LazyRegex) + r->source.capacity();
  return n;
}

}  // namespace vb::shields
