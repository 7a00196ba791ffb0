// Checking a request against a compiled Engine. Everything here works on
// stack buffers and the thread's reusable lower-case copy of the address:
// nothing is allocated unless a rewritten address is returned.

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/url.h"
#include "shields/filter_engine_data.h"

namespace vb::shields {

using namespace detail;

namespace {

// Fixed sizes keep a check's working arrays on the stack. Tokens of an address past the 256th, and
// query names past that same count, are simply not looked up.
constexpr std::size_t kMaxTokens = 256;
constexpr std::size_t kMaxLabels = 24;
constexpr std::size_t kMaxMatches = 128;


// Tells which characters "^" stands for. "/", ":", "?", "=" and "&" separate, while letters,
// digits and "_", "-", ".", "%" do not. Bytes of 0x80 and above are settled first, so the answer
// for them does not depend on the locale.
bool is_separator(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return true;
  return !(std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == '%');
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The host of an absolute address: after "://", without user info and port.
std::string_view host_of(std::string_view url, std::size_t* begin = nullptr) {
  // The scheme is a short run of letters, digits, "+", "-" and ".".
  std::size_t sep = 0;
  while (sep < url.size() && sep < 32 && url[sep] != ':') ++sep;
  // The bounds test comes first so that the two slashes can be read without running past the end.
  // An address such as "data:text" gives an empty host, which prepare() turns into "not checked".
  if (sep + 2 >= url.size() || url[sep] != ':' || url[sep + 1] != '/' || url[sep + 2] != '/') return {};
  std::size_t b = sep + 3;
  std::size_t e = b;
  while (e < url.size() && url[e] != '/' && url[e] != '?' && url[e] != '#') ++e;
  std::string_view auth = url.substr(b, e - b);
  if (auto at = auth.rfind('@'); at != std::string_view::npos) {
    b += at + 1;
    auth = url.substr(b, e - b);
  }
  std::size_t end = auth.size();
  // A bracketed IPv6 address contains colons of its own, so it must be cut at "]" and not at the
  // first colon: "[::1]:8080" gives "[::1]", brackets included.
  if (!auth.empty() && auth.front() == '[') {
    auto close = auth.find(']');
    end = close == std::string_view::npos ? auth.size() : close + 1;
  } else if (auto colon = auth.find(':'); colon != std::string_view::npos) {
    end = colon;
  }
  if (begin) *begin = b;
  return auth.substr(0, end);
}

bool is_ip(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;
  if (host.empty()) return false;
  for (char c : host)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.')) return false;
  return true;
}

// Second-level labels under which country domains register names
// ("example.co.uk"). A short built-in table stands in for the public
// suffix list: it decides only first- versus third-party and "name.*" entities.
bool generic_second_level(std::string_view label) {
  static constexpr std::string_view kLabels[] = {"co", "com", "net", "org", "gov", "edu", "ac", "or",
                                                 "ne", "go", "gob", "gouv", "mil", "ltd", "plc", "nic",
                                                 "sch", "nhs", "nom", "info", "biz", "gv", "in", "web"};
  return std::find(std::begin(kLabels), std::end(kLabels), label) != std::end(kLabels);
}

std::size_t public_suffix_start(std::string_view host) {
  auto last = host.rfind('.');
  if (last == std::string_view::npos) return 0;
  auto prev = host.rfind('.', last - 1);
  std::string_view second = host.substr(prev == std::string_view::npos ? 0 : prev + 1,
                                        last - (prev == std::string_view::npos ? 0 : prev + 1));
  if (host.size() - last - 1 == 2 && generic_second_level(second) && prev != std::string_view::npos)
    return prev + 1;
  return last + 1;
}

std::string_view registrable_domain(std::string_view host) {
  if (is_ip(host)) return host;
  std::size_t ps = public_suffix_start(host);
  if (ps == 0) return host;
  auto dot = host.rfind('.', ps - 2);
  return dot == std::string_view::npos ? host : host.substr(dot + 1);
}

// Hashes of every label suffix of host, and of "name.*" entities.
std::size_t host_hashes(std::string_view host, std::uint32_t* out) {
  // The caller's array must hold kMaxLabels * 2 values: the first loop writes at most kMaxLabels,
  // the second fills up to the full size.
  std::size_t n = 0;
  if (host.empty()) return 0;
  std::size_t pos = 0;
  while (n < kMaxLabels) {
    out[n++] = hash_bytes(host.substr(pos));
    auto dot = host.find('.', pos);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  if (is_ip(host)) return n;
  std::size_t ps = public_suffix_start(host);
  if (ps < 2) return n;
  std::string_view name = host.substr(0, ps - 1);
  pos = 0;
  while (n < kMaxLabels * 2) {
    std::uint32_t h = hash_bytes(name.substr(pos));
    // The hash runs byte by byte, so two more steps give the same value as hashing the name with
    // ".*" appended, without building that string.
    out[n++] = hash_step(hash_step(h, '.'), '*');
    auto dot = name.find('.', pos);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return n;
}

// What one request needs for all its rule tests, filled by prepare(). Lower-casing changes no
// lengths, so host_begin and host_end are valid in both raw and lower. The lower-case views point
// into the thread's buffer and hold only until the next prepare() on the same thread.
struct Ctx {
  std::string_view raw;    // the address as given
  std::string_view lower;  // the same, lower-cased
  std::size_t host_begin = 0, host_end = 0;
  std::uint32_t type = 0;
  bool third_party = false;
  std::uint32_t tokens[kMaxTokens];
  std::size_t n_tokens = 0;
  std::uint32_t source[kMaxLabels * 2];
  std::size_t n_source = 0;
  // The request host's hashes, only for the few rules with to= or
  // denyallow=: filled on first use.
  std::string_view lower_host;
  // Mutable because the rule tests take the context as const, yet the first one that needs these
  // hashes fills them in.
  mutable std::uint32_t host[kMaxLabels * 2];
  mutable std::size_t n_host = 0;
  mutable bool host_ready = false;
  void need_host() const {
    if (!host_ready) {
      n_host = host_hashes(lower_host, host);
      host_ready = true;
    }
  }
};

// Matches pattern against text with "*" and "^" ("^" also matches the end);
// a virtual "*" before and after unless anchored.
bool glob(std::string_view p, std::string_view t, bool anchored_start, bool anchored_end) {
  // Walks both texts once and, on a mismatch, goes back only to the latest "*". That is enough,
  // since an earlier "*" has already taken its shortest fit and left the most text for the rest.
  std::size_t pi = 0, ti = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  // An open start acts as a "*" before the pattern: a mismatch restarts the whole pattern one
  // character further on.
  if (!anchored_start) star_p = 0;
  for (;;) {
    // With an anchored end and text left over, this branch does not return; control drops to the
    // retry below, which may find a later fit that reaches the end.
    if (pi == p.size()) {
      if (!anchored_end || ti == t.size()) return true;
    } else if (p[pi] == '*') {
      star_p = ++pi;
      star_t = ti;
      continue;
    } else if (ti < t.size() && (p[pi] == '^' ? is_separator(t[ti]) : p[pi] == t[ti])) {
      ++pi;
      ++ti;
      // At the end of the text "^" matches without consuming anything, so "example.com^" fits an
      // address that stops right after the host.
      continue;
    } else if (ti == t.size() && p[pi] == '^') {
      ++pi;
      continue;
    }
    if (star_p == std::string_view::npos || star_t >= t.size()) return false;
    // Lets the latest "*" take one more character. For "a*c" on "abbc" the star first takes
    // nothing, then "b", then "bb", after which "c" fits.
    ti = ++star_t;
    pi = star_p;
  }
}

// Tests the address text alone; rule_matches() has already dealt with the options. Rules without
// the match-case flag are compared with the lower-case copy.
bool pattern_matches(const Engine::Data& d, const CompiledRule& r, const Ctx& c) {
  std::string_view text = (r.flags & kFlagMatchCase) ? c.raw : c.lower;
  if (r.flags & kFlagRegex) {
    GRegex* re = d.regexes[d.extra(r).regex]->get();
    // A regex that could not be compiled gives null here and the rule then matches nothing.
    return re && g_regex_match_full(re, text.data(), static_cast<gssize>(text.size()), 0,
                                    static_cast<GRegexMatchFlags>(0), nullptr, nullptr);
  }
  std::string_view p = d.text(r.pattern_off, r.pattern_len);
  bool right = r.flags & kFlagRight;
  if (r.flags & kFlagHost) {
    const char first = p.empty() ? '\0' : p[0];
    // A host-anchored pattern may begin at the host's start or after any dot in it: for
    // "cdn.ads.com" at "cdn", "ads" and "com". The compared text runs on to the end of the
    // address, so the pattern may reach into the path.
    for (std::size_t s = c.host_begin; s < c.host_end; ++s) {
      if (s != c.host_begin && text[s - 1] != '.') continue;
      // A quick look at the first character spares most full comparisons. "*" and "^" are exempt
      // because they do not stand for themselves.
      if (first != '*' && first != '^' && text[s] != first && !p.empty()) continue;
      std::string_view rest = text.substr(s);
      if (r.flags & kFlagPlain) {
        if (rest.starts_with(p) && (!right || rest.size() == p.size())) return true;
      } else if (glob(p, rest, true, right)) {
        return true;
      }
    }
    return false;
  }
  bool left = r.flags & kFlagLeft;
  if (r.flags & kFlagPlain) {
    if (left) return text.starts_with(p) && (!right || text.size() == p.size());
    if (right) return text.ends_with(p);
    return text.find(p) != std::string_view::npos;
  }
  return glob(p, text, left, right);
}

bool any_of(const std::uint32_t* set, std::size_t n, const std::uint32_t* hs, std::size_t nh) {
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < nh; ++j)
      if (set[i] == hs[j]) return true;
  return false;
}

// Runs the cheap tests first and leaves the pattern, the costliest, for last.
bool rule_matches(const Engine::Data& d, const CompiledRule& r, const Ctx& c) {
  if (!(r.types & c.type)) return false;
  if (!(r.flags & (c.third_party ? kFlagThirdParty : kFlagFirstParty))) return false;
  // The pointer walks the rule's hash groups in their stored order: domains, not_domains, to,
  // not_to, denyallow. Each step must advance by the group's count, or the later groups would be
  // read from the wrong place.
  const std::uint32_t* h = d.hashes.data() + r.hashes_off;
  if (r.n_domains && !any_of(h, r.n_domains, c.source, c.n_source)) return false;
  h += r.n_domains;
  if (r.n_not_domains && any_of(h, r.n_not_domains, c.source, c.n_source)) return false;
  h += r.n_not_domains;
  if (r.extra != kNoExtra) {
    const RuleExtra& x = d.extras[r.extra];
    if (x.n_to | x.n_not_to | x.n_denyallow) c.need_host();
    if (x.n_to && !any_of(h, x.n_to, c.host, c.n_host)) return false;
    h += x.n_to;
    if (x.n_not_to && any_of(h, x.n_not_to, c.host, c.n_host)) return false;
    h += x.n_not_to;
    if (x.n_denyallow && any_of(h, x.n_denyallow, c.host, c.n_host)) return false;
  }
  return pattern_matches(d, r, c);
}

// Calls f(rule id) for every rule of the index that the request may match
// by its keys; f returns true to stop.
template <class F>
bool visit(const RuleIndex& index, const Ctx& c, F&& f) {
  // for_key() cannot be interrupted, so the flag makes the remaining ids of a range pass unused. A
  // token that occurs twice in the address visits its rules twice; callbacks have to tolerate
  // repeats.
  bool stop = false;
  auto each = [&](std::uint32_t id) {
    if (!stop) stop = f(id);
  };
  for (std::size_t i = 0; i < c.n_tokens && !stop; ++i) index.for_key(c.tokens[i], each);
  for (std::size_t i = 0; i < c.n_source && !stop; ++i) index.for_key(c.source[i] ^ kDomainSalt, each);
  // The type's bit number selects the list: kTypeImage, bit 3, reads always[3]. Setting bit 11 as
  // well keeps the index within the twelve lists even when the type is 0, which then reads the
  // "other" list.
  const auto& always = index.always[std::countr_zero(c.type | (1u << 11))];
  for (std::size_t i = 0; i < always.size() && !stop; ++i) each(always[i]);
  return stop;
}

// "First" follows the order of the request's keys, not that of the lists, so it only serves where
// any match will do.
const CompiledRule* first_match(const Engine::Data& d, Category cat, const Ctx& c) {
  const CompiledRule* found = nullptr;
  visit(d.index[cat], c, [&](std::uint32_t id) {
    if (rule_matches(d, d.rules[id], c)) found = &d.rules[id];
    return found != nullptr;
  });
  return found;
}

// Kept per thread so that its capacity is reused from one check to the next. Each prepare()
// overwrites it.
thread_local std::string t_lower;

// Fills the context; false when the address is not one the engine checks.
bool prepare(const Request& req, Ctx& c) {
  if (req.url.size() > (1u << 20)) return false;
  std::size_t hb = 0;
  std::string_view host = host_of(req.url, &hb);
  if (host.empty()) return false;
  t_lower.assign(req.url);
  for (char& ch : t_lower) ch = lower_ascii(ch);
  c.raw = req.url;
  c.lower = t_lower;
  c.host_begin = hb;
  c.host_end = hb + host.size();
  std::string_view lhost = c.lower.substr(hb, host.size());
  c.type = req.type;
  // Tokens of the whole address.
  std::uint32_t h = kFnvBasis;
  std::size_t len = 0;
  for (std::size_t i = 0; i <= c.lower.size() && c.n_tokens < kMaxTokens; ++i) {
    if (i < c.lower.size() && token_char(c.lower[i])) {
      h = hash_step(h, c.lower[i]);
      ++len;
    } else {
      if (len >= 2) c.tokens[c.n_tokens++] = h;
      h = kFnvBasis;
      len = 0;
    }
  }
  c.lower_host = lhost;
  // The source page's host, lower-cased on the stack.
  char src_buf[256];
  std::string_view src = host_of(req.source_url);
  // Without a usable source page, and for a document, the request is its own source. It then
  // counts as first-party, and domain options are tested against its own host.
  if (src.empty() || req.type == kTypeDocument) src = host;
  // An overlong host loses its front, since the labels that decide the party and the parent
  // domains are at the end.
  if (src.size() > sizeof src_buf) src = src.substr(src.size() - sizeof src_buf);
  for (std::size_t i = 0; i < src.size(); ++i) src_buf[i] = lower_ascii(src[i]);
  std::string_view lsrc(src_buf, src.size());
  c.n_source = host_hashes(lsrc, c.source);
  c.third_party = registrable_domain(lhost) != registrable_domain(lsrc);
  return true;
}

}  // namespace

// Looks for blocking rules first and tests exceptions only once something would block, so a
// request that no rule hits never touches the exception index. An important rule returns before
// exceptions are considered.
CheckResult Engine::check(const Request& req) const {
  CheckResult out;
  Ctx c;
  if (!prepare(req, c)) return out;
  const Data& d = *d_;
  // One pass over the blocking rules: an important rule ends it; otherwise
  // the first redirect, redirect-rule and plain block are kept.
  const CompiledRule* important = nullptr;
  const CompiledRule* redirect = nullptr;
  const CompiledRule* redirect_rule = nullptr;
  const CompiledRule* block = nullptr;
  bool redirect_none = false;
  visit(d.index[kBlocking], c, [&](std::uint32_t id) {
    const CompiledRule& r = d.rules[id];
    if (r.flags & kFlagImportant) {
      if (rule_matches(d, r, c)) important = &r;
      return important != nullptr;
    }
    if (r.action == RuleAction::kBlock) {
      if (!block && rule_matches(d, r, c)) block = &r;
      return false;
    }
    if (!rule_matches(d, r, c)) return false;
    // A "none" value is only noted: it never becomes the hit, but it takes the redirect away from
    // a request that is blocked by another rule.
    if (d.value(r) == "none")
      redirect_none = true;
    else if (r.action == RuleAction::kRedirectRule) redirect_rule = redirect_rule ? redirect_rule : &r;
    else if (!redirect) redirect = &r;
    return false;
  });
  if (important) {
    out.match = out.important = true;
    return out;
  }
  const CompiledRule* hit = redirect;
  // A redirect-rule does not block by itself; it replaces a plain block that also matched. A
  // $redirect rule blocks on its own and goes before both.
  if (!hit) hit = block && redirect_rule ? redirect_rule : block;
  if (!hit) return out;
  if (first_match(d, kException, c)) {
    out.exception = true;
    return out;
  }
  out.match = true;
  if (hit->action == RuleAction::kRedirect || hit->action == RuleAction::kRedirectRule) {
    if (redirect_none) return out;
    std::string_view name = d.value(*hit);
    // Every permission bit of the resource must be present in the rule's mask. If the resource
    // needs 3 and the rule has 1, bit 2 is left over, so the request stays blocked but gets no
    // redirect.
    if (const Resource* res = find_resource(d.resources, name);
        res && (res->permission & ~d.extra(*hit).permission) == 0)
      out.redirect = res->name;
  }
  return out;
}

// Gathers the matching removal rules and their exceptions first, gives up early if nothing could
// be removed, and only then pays for the full check and for building the new address.
std::optional<std::string> Engine::rewrite(const Request& req) const {
  auto q = req.url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  auto hash = req.url.find('#', q);
  std::string_view query = req.url.substr(q + 1, hash == std::string_view::npos ? std::string_view::npos : hash - q - 1);
  if (query.empty()) return std::nullopt;
  Ctx c;
  if (!prepare(req, c)) return std::nullopt;
  const Data& d = *d_;
  // Query names as keys of the parameter index.
  std::uint32_t names[kMaxTokens];
  std::size_t n_names = 0;
  for (std::size_t p = 0; p <= query.size() && n_names < kMaxTokens;) {
    std::size_t amp = query.find('&', p);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(p, amp - p);
    std::string_view name = pair.substr(0, pair.find('='));
    // Names are hashed as written in the address, without decoding, and salted to fall among the
    // parameter keys.
    if (!name.empty()) names[n_names++] = hash_bytes(name) ^ kParamSalt;
    p = amp + 1;
  }
  const CompiledRule* found[kMaxMatches];
  std::size_t n_found = 0;
  bool global_exception = false;
  auto consider = [&](std::uint32_t id) {
    const CompiledRule& r = d.rules[id];
    if (n_found < kMaxMatches && rule_matches(d, r, c)) {
      // An exception without a value switches off removal for the whole request, so it is kept as
      // a flag and not in the list.
      if ((r.flags & kFlagException) && d.value(r).empty() && !(r.flags & kFlagValueInverse))
        global_exception = true;
      else if (std::find(found, found + n_found, &r) == found + n_found) found[n_found++] = &r;
    }
    return false;
  };
  visit(d.index[kRemoveParam], c, consider);
  for (std::size_t i = 0; i < n_names; ++i) d.index[kRemoveParam].for_key(names[i], consider);
  bool any_removal = false;
  // Exceptions alone change nothing; at least one real removal rule is needed to go on.
  for (std::size_t i = 0; i < n_found; ++i) any_removal = any_removal || !(found[i]->flags & kFlagException);
  if (!any_removal || global_exception) return std::nullopt;
  // A blocked request is not rewritten; an allowing exception stops removals too.
  if (check(req).match) return std::nullopt;
  Ctx again;  // check() reused the thread's buffer that c points into
  if (!prepare(req, again) || first_match(d, kException, again)) return std::nullopt;

  // Decides whether a rule's value covers one parameter. A regex is run on "name=value", an
  // inverse rule takes every name but its own, and an empty value takes them all.
  auto removed_by = [&](const CompiledRule& r, const std::string& name, const std::string& value) {
    std::string_view v = d.value(r);
    if (r.flags & kFlagValueRegex) {
      GRegex* re = d.regexes[d.extra(r).regex]->get();
      if (!re) return false;
      std::string nv = name + "=" + value;
      return static_cast<bool>(g_regex_match_full(re, nv.data(), static_cast<gssize>(nv.size()), 0,
                                                  static_cast<GRegexMatchFlags>(0), nullptr, nullptr));
    }
    if (r.flags & kFlagValueInverse) return name != v;
    return v.empty() || name == v;
  };
  // Pairs that stay keep their exact bytes: only removed pairs leave the text.
  std::string kept;
  bool changed = false;
  for (std::size_t p = 0; p <= query.size();) {
    std::size_t amp = query.find('&', p);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view segment = query.substr(p, amp - p);
    p = amp + 1;
    // Empty segments, as in "a=1&&b=2", are left out of the kept text but do not count as a
    // change, so they vanish only when some pair is removed too.
    if (segment.empty()) continue;
    // Decoding serves the comparison only; what is kept is the original segment.
    auto decoded = url::parse_form(segment);
    bool drop = false;
    if (!decoded.empty()) {
      const std::string& name = decoded.front().first;
      const std::string& value = decoded.front().second;
      for (std::size_t i = 0; i < n_found && !drop; ++i) {
        const CompiledRule& r = *found[i];
        if ((r.flags & kFlagException) || !removed_by(r, name, value)) continue;
        // An exception for the same value, or naming this parameter, keeps it.
        bool excepted = false;
        for (std::size_t j = 0; j < n_found && !excepted; ++j) {
          const CompiledRule& e = *found[j];
          if (!(e.flags & kFlagException)) continue;
          std::string_view ev = d.value(e);
          // If a removal regex hits "utm_source" and "utm_medium", an exception naming
          // "utm_source" keeps that one while "utm_medium" still goes. An exception with the same
          // value and the same inversion cancels the rule for every parameter.
          excepted = ((e.flags & kFlagValueInverse) == (r.flags & kFlagValueInverse) && ev == d.value(r)) ||
                     (!(e.flags & (kFlagValueRegex | kFlagValueInverse)) && ev == name);
        }
        drop = !excepted;
      }
    }
    if (drop) {
      changed = true;
    } else {
      if (!kept.empty()) kept += '&';
      kept += segment;
    }
  }
  if (!changed) return std::nullopt;
  std::string out(req.url.substr(0, q));
  if (!kept.empty()) {
    out += '?';
    out += kept;
  }
  if (hash != std::string_view::npos) out += req.url.substr(hash);
  return out;
}

}  // namespace vb::shields
