/*
 * Sorts one line of a filter list into a kind and breaks it into the fields of a rule. parse_line
 * tries the forms in a fixed order: empty, comment, hosts-file line, cosmetic rule, HTML filter,
 * and last a network rule through parse_network, which splits off and reads the options before it
 * touches the pattern. The caller's ParsedLine is refilled rather than rebuilt, so out.kind must
 * be read first: it tells which parts belong to the current line. An option name that is not known
 * makes the line kSkipped. Separately, evaluate_condition runs a small recursive-descent parser
 * over "!#if" expressions.
 */
#include "shields/filter_parse.h"

#include <algorithm>
#include <cctype>

#include "shields/filter_engine.h"

namespace vb::shields {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text and is valid only as long as that text. '\r' is
// dropped at the end alone, for lists with CRLF line ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && (is_space(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// --- "!#if" conditions ---------------------------------------------------

struct CondParser {
  // The three levels call each other from loosest to tightest, so "a || b && c" groups as a || (b
  // && c). i only moves forward, and once ok is false the returned values mean nothing.
  std::string_view s;
  std::size_t i = 0;
  int depth = 0;
  bool ok = true;

  void skip() {
    while (i < s.size() && is_space(s[i])) ++i;
  }
  bool primary() {
    skip();
    // Each "!" and each "(" enters primary again, so this bounds the recursion: the 33rd nested
    // level fails the whole condition. The early return leaves depth raised, which no longer
    // matters once ok is false.
    if (++depth > 32) {
      ok = false;
      return false;
    }
    bool v = false;
    if (i < s.size() && s[i] == '!') {
      ++i;
      v = !primary();
    } else if (i < s.size() && s[i] == '(') {
      ++i;
      v = disjunction();
      skip();
      if (i < s.size() && s[i] == ')') ++i;
      else ok = false;
    } else {
      // An empty word, as after the operator in "true &&", is an error. A word other than "true"
      // is valid and simply false.
      std::size_t b = i;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
      if (b == i) ok = false;
      v = s.substr(b, i - b) == "true";
    }
    --depth;
    return v;
  }
  bool conjunction() {
    bool v = primary();
    for (;;) {
      skip();
      // i never passes s.size(), so substr cannot throw; near the end it gives a shorter view that
      // fails the comparison.
      if (!ok || s.substr(i, 2) != "&&") return v;
      i += 2;
      // The right side is parsed even when v is already false, because its text has to be
      // consumed: in "false && x || true" the "||" is reached only after x has been read.
      bool r = primary();
      v = v && r;
    }
  }
  bool disjunction() {
    bool v = conjunction();
    for (;;) {
      skip();
      if (!ok || s.substr(i, 2) != "||") return v;
      i += 2;
      bool r = conjunction();
      v = v || r;
    }
  }
};

// --- network rule options -------------------------------------------------

struct TypeName {
  std::string_view name;
  std::uint32_t mask;
};
constexpr TypeName kTypeNames[] = {
    {"document", kTypeDocument},       {"doc", kTypeDocument},
    {"subdocument", kTypeSubdocument}, {"frame", kTypeSubdocument},
    {"script", kTypeScript},           {"image", kTypeImage},
    {"stylesheet", kTypeStylesheet},   {"css", kTypeStylesheet},
    {"xmlhttprequest", kTypeXhr},      {"xhr", kTypeXhr},
    {"font", kTypeFont},               {"media", kTypeMedia},
    {"object", kTypeObject},           {"object-subrequest", kTypeObject},
    {"ping", kTypePing},               {"beacon", kTypePing},
    {"websocket", kTypeWebsocket},     {"other", kTypeOther},
    {"all", kTypeAny},
};

// Options that only concern other layers (page scripts, element hiding,
// pop-ups): the rule is kept but never matches a network request.
constexpr std::string_view kOtherLayerOptions[] = {
    "popup", "popunder", "generichide", "ghide", "elemhide", "ehide", "specifichide", "shide",
    "genericblock", "inline-script", "inline-font", "webrtc", "cname", "content", "extension", "jsinject",
    "urlblock", "stealth", "cookie"};

// Options that rewrite responses or headers: not supported here.
constexpr std::string_view kUnsupportedOptions[] = {"csp", "permissions", "header", "replace", "urltransform",
                                                     "uritransform", "urlskip", "rewrite", "hls", "jsonprune",
                                                     "xmlprune", "responseheader"};

// Appends to the lists without clearing them, so a repeated option adds to the earlier one.
// "a.com|~B.com" puts "a.com" in yes and "b.com" in no. A faulty item sets bad and the loop goes
// on; bad is never set back to false here.
void split_domains(std::string_view list, char sep, std::vector<std::string>& yes, std::vector<std::string>& no,
                   bool& bad) {
  std::size_t pos = 0;
  // "<=" lets an empty last item be seen: "a.com|" takes a second turn with an empty d and is
  // marked bad, as is an empty list.
  while (pos <= list.size()) {
    std::size_t e = list.find(sep, pos);
    if (e == std::string_view::npos) e = list.size();
    std::string_view d = list.substr(pos, e - pos);
    pos = e + 1;
    bool neg = !d.empty() && d.front() == '~';
    if (neg) d.remove_prefix(1);
    if (d.empty() || contains_any(d, "/ ")) {
      bad = true;
    } else {
      (neg ? no : yes).push_back(lower(d));
    }
    if (e == list.size()) break;
  }
}

// Splits the options text at commas, keeping a "/regex/" value whole.
const std::vector<std::string_view>& split_options(std::string_view opts) {
  // The next call on the same thread overwrites the result, so a caller must be done with it by
  // then. The views point into opts.
  thread_local std::vector<std::string_view> out;  // reused: no allocation per line
  out.clear();
  std::size_t start = 0, i = 0;
  while (i <= opts.size()) {
    if (i == opts.size() || opts[i] == ',') {
      std::string_view part = opts.substr(start, i - start);
      auto eq = part.find('=');
      // A regex value runs to its closing slash, commas included.
      if (eq != std::string_view::npos && eq + 1 < part.size() && part[eq + 1] == '/') {
        // Looks for an unescaped slash followed by a comma or the end of the text; if none is
        // found, the last unescaped slash seen is taken.
        std::size_t close = std::string_view::npos;
        for (std::size_t j = start + eq + 2; j < opts.size(); ++j) {
          if (opts[j] == '\\') {
            ++j;
            continue;
          }
          if (opts[j] == '/') close = j;
          if (close != std::string_view::npos && (j + 1 == opts.size() || opts[j + 1] == ',') && opts[j] == '/')
            break;
        }
        // True only when the regex runs past the comma at i. In "removeparam=/a,b/,script" the
        // first comma is inside the regex, so the part grows to "removeparam=/a,b/"; for
        // "removeparam=/a/,script" the part is already whole.
        if (close != std::string_view::npos && close + 1 > i) {
          i = close + 1;
          while (i < opts.size() && opts[i] != ',') ++i;
          part = opts.substr(start, i - start);
        }
      }
      out.push_back(part);
      start = i + 1;
    }
    ++i;
  }
  return out;
}

// Fills r from the option list and appends the normalised options to r.key. On false, r is only
// partly filled and must not be used.
bool parse_options(std::string_view opts, NetworkRule& r) {
  std::uint32_t positive = 0, negative = 0;
  bool other_layer = false;
  bool bad = false;
  std::vector<std::string_view> kept;  // for the badfilter key
  for (std::string_view opt : split_options(opts)) {
    // A stray comma, as in "script,,image" or "script,", rejects the rule.
    if (opt.empty()) return false;
    std::string_view name = opt, value;
    bool has_value = false;
    if (auto eq = opt.find('='); eq != std::string_view::npos) {
      name = opt.substr(0, eq);
      value = opt.substr(eq + 1);
      has_value = true;
    }
    bool neg = !name.empty() && name.front() == '~';
    if (neg) name.remove_prefix(1);
    std::string lname = lower(name);
    // Kept as written, with case and "~", since the key is compared as text.
    if (lname != "badfilter") kept.push_back(opt);

    bool type_found = false;
    for (const auto& t : kTypeNames) {
      // Types take no value: "script=1" does not match here and ends in the final "return false".
      if (lname == t.name && !has_value) {
        (neg ? negative : positive) |= t.mask;
        type_found = true;
        break;
      }
    }
    if (type_found) continue;
    if (std::find(std::begin(kOtherLayerOptions), std::end(kOtherLayerOptions), lname) !=
        std::end(kOtherLayerOptions)) {
      // Only noted here and applied after the loop, because the redirect options further down
      // demand that the action is still kBlock.
      if (!neg) other_layer = true;
      continue;
    }
    if (std::find(std::begin(kUnsupportedOptions), std::end(kUnsupportedOptions), lname) !=
        std::end(kUnsupportedOptions))
      return false;
    // Each party option works by clearing the opposite flag: "third-party" forbids first-party
    // requests, and "~third-party" forbids third-party ones.
    if (lname == "third-party" || lname == "3p" || lname == "strict3p") {
      if (neg) r.third_party = false;
      else r.first_party = false;
    } else if (lname == "first-party" || lname == "1p" || lname == "strict1p") {
      if (neg) r.first_party = false;
      else r.third_party = false;
    } else if (lname == "domain" || lname == "from") {
      if (!has_value || neg) return false;
      split_domains(value, '|', r.domains, r.not_domains, bad);
    } else if (lname == "to") {
      if (!has_value || neg) return false;
      split_domains(value, '|', r.to, r.not_to, bad);
    } else if (lname == "denyallow") {
      if (!has_value || neg) return false;
      std::vector<std::string> no;
      split_domains(value, '|', r.denyallow, no, bad);
      // denyallow has no negated form, so "~" on one of its items rejects the rule.
      if (!no.empty()) return false;
    } else if (lname == "important") {
      r.important = true;
    } else if (lname == "match-case") {
      r.match_case = true;
    } else if (lname == "badfilter") {
      r.badfilter = true;
    } else if (lname == "redirect" || lname == "redirect-rule") {
      // The kBlock test also allows just one action per rule: "redirect=a,removeparam=b" is
      // rejected at the second option.
      if (!has_value || value.empty() || neg || r.action != RuleAction::kBlock) return false;
      std::string_view res = value.substr(0, value.find(':'));  // drop a ":priority"
      r.value.assign(res);
      r.action = lname == "redirect" ? RuleAction::kRedirect : RuleAction::kRedirectRule;
    } else if (lname == "empty" || lname == "mp4") {
      // Short forms of a redirect with a fixed resource name, so they end up with the same action
      // as "redirect=".
      if (neg || r.action != RuleAction::kBlock) return false;
      r.value = lname == "empty" ? "empty" : "noopmp4-1s";
      r.action = RuleAction::kRedirect;
    } else if (lname == "removeparam" || lname == "queryprune") {
      if (neg || r.action != RuleAction::kBlock) return false;
      // Unlike a redirect, an empty value is accepted here, so a bare "removeparam" is a valid
      // rule.
      r.value.assign(value);
      r.action = RuleAction::kRemoveParam;
    } else if (lname == "method") {
      // Requests checked here are GET: a rule limited to other methods never applies.
      bool get = false, any_positive = false;
      std::size_t p = 0;
      while (p <= value.size()) {
        auto e = value.find('|', p);
        if (e == std::string_view::npos) e = value.size();
        auto m = lower(value.substr(p, e - p));
        bool mneg = !m.empty() && m[0] == '~';
        if (!mneg) any_positive = true;
        if (m == "get") get = true;
        if (m == "~get") get = false;
        p = e + 1;
      }
      // With a positive method listed, get must be among them: "method=post" gives !get and the
      // rule is set aside, while "method=post|get" stays. With only negated methods, as in
      // "method=~post", it stays unless "~get" is there.
      if (any_positive ? !get : value.find("~get") != std::string_view::npos) other_layer = true;
    } else if (lname == "ipaddress" || lname == "reason" || lname == "_" || lname.find_first_not_of('_') == std::string::npos) {
      // Annotations and address checks that a URL check cannot see.
    } else {
      return false;
    }
  }
  if (bad) return false;
  // Without a positive type the rule starts from all types, so "~script" means all but script.
  // With "script,image,~image" only script is left.
  if (positive == 0) r.types = kTypeAny & ~negative;
  else r.types = positive & ~negative;
  // Only a rule that is still a plain block becomes kNone; a redirect or removeparam keeps its
  // action.
  if (other_layer && r.action == RuleAction::kBlock) r.action = RuleAction::kNone;
  if (r.action == RuleAction::kRemoveParam && !r.value.empty() && r.value.front() == '/') {
    // A regex value keeps its flags; only case folding "/i" is known.
    auto close = r.value.rfind('/');
    // The last slash is also the first, so the regex is never closed. In "/^utm_/i" the last slash
    // is at 6 and the flags are "i".
    if (close == 0) return false;
    std::string_view flags = std::string_view(r.value).substr(close + 1);
    if (!flags.empty() && flags != "i") return false;
  }
  std::string key;
  for (auto k : kept) {
    if (!key.empty()) key += ',';
    key += k;
  }
  // parse_network has already stored the text up to and including "$", so this completes the key.
  // For "||x.com^$script,badfilter" it becomes "||x.com^$script", the same as that of the rule it
  // cancels.
  r.key += key;
  return true;
}

// The "$" that starts the options: the last one not inside a "/regex/"
// pattern and not followed by "/" (as in "/ads$/").
std::size_t options_start(std::string_view line) {
  // Walks back from the end one "$" at a time and returns a position in line, or npos when there
  // are no options.
  std::size_t pos = line.size();
  while (pos > 0) {
    std::size_t d = line.rfind('$', pos - 1);
    if (d == std::string_view::npos) return std::string_view::npos;
    // A "$" at the very end, before "/" or after a backslash belongs to the pattern. In "/ads$/"
    // the only "$" is passed over and npos results.
    if (d + 1 < line.size() && line[d + 1] != '/' && (d == 0 || line[d - 1] != '\\')) {
      // A removeparam regex may hold "$": prefer the earliest "$" whose options still parse.
      std::size_t earlier = d > 0 ? line.rfind('$', d - 1) : std::string_view::npos;
      while (earlier != std::string_view::npos) {
        std::string_view between = line.substr(earlier + 1, d - earlier - 1);
        if (between.find("removeparam=/") == std::string_view::npos &&
            between.find("queryprune=/") == std::string_view::npos)
          break;
        // In "||x^$removeparam=/a$b/" the last "$" is at 19, but the text between it and the one
        // at 4 holds "removeparam=/", so 4 is returned.
        d = earlier;
        earlier = d > 0 ? line.rfind('$', d - 1) : std::string_view::npos;
      }
      return d;
    }
    pos = d;
  }
  return std::string_view::npos;
}

// Puts a reused rule back to its defaults; clear() lets strings and vectors keep their capacity. A
// new field of NetworkRule has to be added here, or its value would carry over from the previous
// line.
void reset(NetworkRule& r) {
  r.exception = r.important = r.match_case = r.badfilter = false;
  r.left_anchor = r.hostname_anchor = r.right_anchor = r.is_regex = false;
  r.first_party = r.third_party = true;
  r.types = 0;
  r.action = RuleAction::kBlock;
  r.pattern.clear();
  r.value.clear();
  r.domains.clear();
  r.not_domains.clear();
  r.to.clear();
  r.not_to.clear();
  r.denyallow.clear();
  r.key.clear();
}

bool parse_network(std::string_view line, NetworkRule& r) {
  reset(r);
  std::string_view body = line;
  if (body.starts_with("@@")) {
    r.exception = true;
    body.remove_prefix(2);
  }
  std::size_t opt = options_start(body);
  std::string_view pattern = body;
  r.types = kTypeAny;
  if (opt != std::string_view::npos) {
    pattern = body.substr(0, opt);
    // The size difference is the length of a removed "@@", so an exception and a block rule with
    // the same pattern get different keys.
    r.key.assign(line.substr(0, line.size() - body.size() + opt + 1));
    if (!parse_options(body.substr(opt + 1), r)) return false;
    // With badfilter as the only option nothing follows the "$". Dropping it makes
    // "||x.com^$badfilter" pair with the plain rule "||x.com^".
    if (r.key.ends_with('$')) r.key.pop_back();
  } else {
    r.key.assign(line);
  }
  // A regex leaves before the anchor, wildcard and case steps below, which would change its
  // meaning. "//" has no expression and is refused.
  if (pattern.size() >= 2 && pattern.front() == '/' && pattern.back() == '/') {
    r.is_regex = true;
    r.pattern.assign(pattern.substr(1, pattern.size() - 2));
    return !r.pattern.empty();
  }
  if (pattern.starts_with("||")) {
    r.hostname_anchor = true;
    pattern.remove_prefix(2);
  } else if (pattern.starts_with("|")) {
    r.left_anchor = true;
    pattern.remove_prefix(1);
  }
  // A pipe escaped as "\|" is a literal character and not an anchor.
  if (pattern.ends_with("|") && !pattern.ends_with("\\|")) {
    r.right_anchor = true;
    pattern.remove_suffix(1);
  }
  // Leading and trailing wildcards add nothing.
  while (!pattern.empty() && pattern.front() == '*' && !r.hostname_anchor) {
    pattern.remove_prefix(1);
    r.left_anchor = false;
  }
  // A wildcard next to an anchor cancels it: "ads*|" first sets right_anchor, then loses the star
  // and the anchor, which leaves "ads". The pattern may end up empty, as with "*$script", and is
  // still accepted.
  while (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    r.right_anchor = false;
  }
  // A blank inside a plain pattern means the line is not an address rule. Regexes have returned by
  // now and may hold blanks.
  if (contains_any(pattern, " \t")) return false;
  // Folding has to wait until the options are read, since match_case comes from them.
  r.pattern.assign(pattern);
  if (!r.match_case)
    for (char& c : r.pattern) c = ascii_lower(c);
  return true;
}

// Compares whole strings, so a line that starts with some other address is not taken for a
// hosts-file line.
bool is_ip_prefix(std::string_view s) {
  return s == "0.0.0.0" || s == "127.0.0.1" || s == "::" || s == "::1" || s == "0" || s == "255.255.255.255" ||
         s == "fe80::1%lo0" || s == "ff00::0" || s == "ff02::1" || s == "ff02::2";
}

bool looks_like_host(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  // The cast matters: std::isalnum is undefined for negative values, which bytes above 127 can be
  // where char is signed.
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

// Finds a cosmetic marker: "##", "#@#", "#?#", "#@?#", "#$#", "#@$#",
// "#%#", "#@%#", "#$?#", "#@$?#"; returns its position and length.
bool find_cosmetic_marker(std::string_view line, std::size_t& at, std::size_t& len) {
  static constexpr std::string_view kMarkers[] = {"#@$?#", "#@?#", "#@$#", "#@%#", "#$?#",
                                                  "#@#",   "#?#",  "#$#",  "#%#",  "##"};
  // Tries the markers at each "#" from the left and stops at the first hit. "a.com###id" gives
  // position 5 and length 2, which leaves "#id" as the body.
  std::size_t p = line.find('#');
  while (p != std::string_view::npos) {
    for (auto m : kMarkers) {
      if (line.substr(p, m.size()) == m) {
        at = p;
        len = m.size();
        return true;
      }
    }
    p = line.find('#', p + 1);
  }
  return false;
}

}  // namespace

bool evaluate_condition(std::string_view expression) {
  CondParser p{trim(expression)};
  bool v = p.disjunction();
  p.skip();
  // Text left over after a complete expression, as in "true false", makes the condition false, as
  // does a parse error.
  if (!p.ok || p.i != p.s.size()) return false;
  return v;
}

void parse_line(std::string_view raw, ParsedLine& out) {
  // Only hosts is emptied here. network and cosmetic may still hold an earlier line's data when
  // this line is of another kind.
  out.hosts.clear();
  std::string_view line = trim(raw);
  if (line.empty()) {
    out.kind = LineKind::kEmpty;
    return;
  }
  if (line.front() == '!' || line.front() == '[' || (line.front() == '#' && (line.size() == 1 || line[1] == ' ' ||
                                                                             line[1] == '#' || line[1] == '!'))) {
    // "#" comments of hosts files; "##.ad" is a generic cosmetic rule.
    if (!(line.starts_with("##") && line.size() > 2 && line[2] != '#' && line[2] != ' ')) {
      out.kind = LineKind::kComment;
      return;
    }
  }
  // Hosts-file line: an address, then host names.
  {
    std::size_t sp = 0;
    while (sp < line.size() && line[sp] != ' ' && line[sp] != '\t') ++sp;
    if (sp < line.size() && sp <= 15 && is_ip_prefix(line.substr(0, sp))) {
      std::string_view rest = line.substr(sp);
      if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
      std::size_t p = 0;
      while (p < rest.size()) {
        while (p < rest.size() && is_space(rest[p])) ++p;
        std::size_t b = p;
        while (p < rest.size() && !is_space(rest[p])) ++p;
        std::string_view h = rest.substr(b, p - b);
        if (h.empty()) continue;
        if (h == "localhost" || h == "localhost.localdomain" || h == "local" || h == "broadcasthost" ||
            h == "0.0.0.0" || h == "ip6-localhost" || h == "ip6-loopback")
          continue;
        // One unusable name drops the whole line. Names found before it remain in out.hosts, so
        // kind has to be checked before hosts is used.
        if (!looks_like_host(h)) {
          out.kind = LineKind::kSkipped;
          return;
        }
        out.hosts.push_back(lower(h));
      }
      out.kind = out.hosts.empty() ? LineKind::kComment : LineKind::kHosts;
      return;
    }
  }
  std::size_t at = 0, len = 0;
  if (!line.starts_with("@@") && find_cosmetic_marker(line, at, len)) {
    std::string_view domains = line.substr(0, at);
    // These characters do not occur in a domain list, so a marker after one of them is part of an
    // address pattern and the line goes on to the network parser.
    if (!contains_any(domains, "/|$^")) {
      CosmeticRule& c = out.cosmetic;
      c.domains.assign(domains);
      c.marker.assign(line.substr(at, len));
      c.exception = c.marker.find('@') != std::string::npos;
      c.body.assign(line.substr(at + len));
      c.scriptlet = c.body.starts_with("+js(") || c.marker.find('%') != std::string::npos;
      out.kind = c.body.empty() ? LineKind::kSkipped : LineKind::kCosmetic;
      return;
    }
  }
  if (auto hf = line.find("$$"); hf != std::string_view::npos && line.substr(0, hf).find('/') == std::string_view::npos) {
    out.kind = LineKind::kSkipped;  // HTML filtering needs the response body
    return;
  }
  out.kind = parse_network(line, out.network) ? LineKind::kNetwork : LineKind::kSkipped;
}

}  // namespace vb::shields
