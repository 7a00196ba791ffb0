// The parser against the reference URL implementation of the installed
// JavaScript runtime, over a large generated and real corpus, in one run of
// that runtime.

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/url.h"
#include "url_corpus.h"

namespace vb::url {
namespace {

using nlohmann::json;

constexpr std::size_t kCorpusSize = 120000;
constexpr std::uint64_t kSeed = 20260417;

std::string find_node() {
  for (const char* name : {"node", "nodejs"}) {
    gchar* path = g_find_program_in_path(name);
    if (path) {
      std::string p(path);
      g_free(path);
      return p;
    }
  }
  return {};
}

// Runs the oracle over JSON lines of cases; one parsed result per case.
std::vector<json> run_oracle(const std::vector<json>& cases) {
  std::string node = find_node();
  if (node.empty()) {
    ADD_FAILURE() << "node was not found on PATH: the URL differential test needs it (package nodejs)";
    return {};
  }
  gchar* dir_c = g_dir_make_tmp("vb-url-XXXXXX", nullptr);
  std::string dir(dir_c);
  g_free(dir_c);
  std::string in_path = dir + "/cases.jsonl", out_path = dir + "/results.jsonl";
  {
    std::ofstream in(in_path, std::ios::binary);
    for (const auto& c : cases) in << c.dump(-1, ' ', false, json::error_handler_t::strict) << '\n';
  }
  std::string script = VB_SOURCE_DIR "/tests/platform/url_oracle.js";
  const gchar* argv[] = {node.c_str(), script.c_str(), in_path.c_str(), out_path.c_str(), nullptr};
  gint status = 0;
  gchar* err_text = nullptr;
  GError* error = nullptr;
  gboolean spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT,
                                  nullptr, nullptr, nullptr, &err_text, &status, &error);
  std::vector<json> results;
  if (!spawned) {
    ADD_FAILURE() << "could not run node: " << error->message;
    g_error_free(error);
  } else if (!g_spawn_check_wait_status(status, nullptr)) {
    ADD_FAILURE() << "node failed: " << (err_text ? err_text : "");
  } else {
    std::ifstream out(out_path, std::ios::binary);
    for (std::string line; std::getline(out, line);)
      if (!line.empty()) results.push_back(json::parse(line));
  }
  g_free(err_text);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  g_rmdir(dir.c_str());
  return results;
}

json fields_of(const Url& u) {
  return json{{"href", u.href()},
              {"origin", u.origin()},
              {"protocol", u.scheme + ":"},
              {"username", u.username},
              {"password", u.password},
              {"host", u.host_port()},
              {"hostname", u.host.value_or("")},
              {"port", u.port ? std::to_string(*u.port) : ""},
              {"pathname", u.pathname()},
              {"search", u.search()},
              {"hash", u.fragment && !u.fragment->empty() ? "#" + *u.fragment : ""}};
}

// Also finds the label inside an origin ("https://xn--…").
bool has_ace_label(const std::string& host) {
  return host.starts_with("xn--") || host.find(".xn--") != std::string::npos ||
         host.find("/xn--") != std::string::npos;
}

// Right-to-left letters, the four deviation characters (sharp s, final
// sigma, ZWNJ, ZWJ) or combining marks.
bool has_idna_residual_text(const std::string& s) {
  for (std::string_view d : {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"})
    if (s.find(d) != std::string::npos) return true;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]), c1 = static_cast<unsigned char>(s[i + 1]);
    if (c >= 0xD6 && c <= 0xDF) return true;               // U+0580..U+07FF: Hebrew, Arabic, ...
    if (c == 0xCC || (c == 0xCD && c1 <= 0xAF)) return true;  // U+0300..U+036F
  }
  return false;
}

// A label "xn--…-": Punycode with no encoded part, i.e. ASCII alone.
bool has_ascii_only_ace_label(const std::string& host) {
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t end = host.find('.', start);
    if (end == std::string::npos) end = host.size();
    std::string_view label(host.data() + start, end - start);
    if (label.starts_with("xn--") && label.ends_with('-')) return true;
    start = end + 1;
  }
  return false;
}

// A "." or ".." segment, which a hierarchical path never keeps.
bool has_dot_segment(const std::string& path) {
  for (const char* seg : {"/./", "/../"})
    if (path.find(seg) != std::string::npos) return true;
  return path.ends_with("/.") || path.ends_with("/..");
}

// Equal but for the named fields.
bool equal_except(json a, json b, std::initializer_list<const char*> fields) {
  for (const char* f : fields) {
    a.erase(f);
    b.erase(f);
  }
  return a == b;
}

bool contains_dot_dot(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s.find("..") != std::string::npos || s.find("%2e") != std::string::npos;
}

bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// True when `longer` is `shorter` with one `inserted` character added.
bool differs_by_one_char(const std::string& longer, const std::string& shorter, char inserted) {
  if (longer.size() != shorter.size() + 1) return false;
  std::size_t i = 0;
  while (i < shorter.size() && longer[i] == shorter[i]) ++i;
  return longer[i] == inserted && longer.compare(i + 1, std::string::npos, shorter, i) == 0;
}

// The documented differences, by reason; empty when the difference is not
// explained.
std::string explain(const std::string& input, const std::optional<std::string>& base_text,
                    const Url* base, const json& ours, const json& theirs) {
  // Internationalized labels are judged by libidn2. It applies the
  // bidirectional rule, which the reference skips altogether (it accepts
  // "googleم.com"), and a few of its IDNA2008 refusals remain where UTS #46
  // admits the label: right-to-left labels with symbols, a symbol beside
  // one of the characters transitional processing maps differently, a
  // combining mark after a hyphen. Only inputs holding such text qualify.
  bool idna_suspect = has_idna_residual_text(input) || (base_text && has_idna_residual_text(*base_text));
  if (idna_suspect && ours.contains("failure") && theirs.contains("hostname") &&
      has_ace_label(theirs["hostname"].get<std::string>()))
    return "idna: bidi rule and libidn2 residue";
  if (idna_suspect && ours.contains("basefailure") && theirs.contains("href"))
    return "idna: bidi rule and libidn2 residue";
  // The same for the host inside a blob URL, which only shows in the origin.
  if (idna_suspect && ours.contains("origin") && theirs.contains("origin") && ours["origin"] == "null" &&
      has_ace_label(theirs["origin"].get<std::string>()) && equal_except(ours, theirs, {"origin"}))
    return "idna: bidi rule and libidn2 residue";
  // The reference drops the empty query of a base ("https://a/b?") when it
  // resolves "" or "#s" against it; the standard keeps it ("https://a/b?#s").
  if (base && base->query && base->query->empty() && ours.contains("href") &&
      theirs.contains("href") && differs_by_one_char(ours["href"], theirs["href"], '?') &&
      equal_except(ours, theirs, {"href"}))
    return "reference bug: empty base query dropped";
  // An A-label that decodes to ASCII alone ("xn--abc-") is refused by the
  // current UTS #46; the reference still keeps it.
  if (ours.contains("failure") && theirs.contains("hostname") &&
      has_ascii_only_ace_label(theirs["hostname"].get<std::string>()))
    return "idna: A-label of ASCII alone";
  // The reference resolves "x#y" against a base with an opaque path
  // ("mailto:a") by appending a segment; the standard fails every
  // reference but a lone fragment there.
  if (base && base->has_opaque_path && ours.contains("failure") && theirs.contains("href") &&
      input.find('#') != std::string::npos)
    return "reference bug: relative reference against an opaque path";
  // The reference leaves a non-special URL with a host an empty path when
  // ".." removes its last segment ("sc://h/a/.." gives "sc://h"); the
  // standard keeps one empty segment ("sc://h/").
  if (ours.contains("href") && theirs.contains("href") && ours["pathname"] == "/" &&
      theirs["pathname"] == "" && contains_dot_dot(input)) {
    if (equal_except(ours, theirs, {"pathname", "href"}) &&
        differs_by_one_char(ours["href"], theirs["href"], '/'))
      return "reference bug: \"..\" empties a non-special path";
  }
  // The reference keeps the dot segments after one such as ".~." or ".]."
  // ("https://a/b/.~./../x" stays as it is), where the standard removes
  // them from every hierarchical path ("https://a/b/x").
  if (ours.contains("href") && theirs.contains("href") &&
      ours["pathname"].get<std::string>().starts_with("/") && has_dot_segment(theirs["pathname"]) &&
      !has_dot_segment(ours["pathname"]) && equal_except(ours, theirs, {"pathname", "href"}))
    return "reference bug: dot segments kept after \".~.\" and the like";
  return {};
}

TEST(UrlDifferential, MatchesReferenceOverLargeCorpus) {
  auto real = testing::load_real_urls();
  ASSERT_GT(real.size(), 10000u) << "shared URL samples missing";
  auto corpus = testing::make_corpus(real, kCorpusSize, kSeed);
  ASSERT_GE(corpus.size(), 100000u);

  std::vector<json> cases;
  cases.reserve(corpus.size());
  for (const auto& c : corpus) {
    json j{{"input", c.input}};
    if (c.base) j["base"] = *c.base;
    cases.push_back(std::move(j));
  }
  auto results = run_oracle(cases);
  ASSERT_EQ(results.size(), corpus.size());

  std::map<std::string, int> explained;
  int unexplained = 0, compared = 0;
  std::ostringstream report;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const json& theirs = results[i];
    if (theirs.contains("basefailure")) continue;
    json ours;
    std::optional<Url> base;
    if (corpus[i].base) {
      auto b = parse(*corpus[i].base);
      if (!b.ok()) {
        ours = json{{"basefailure", true}};
      } else {
        base = *b;
      }
    }
    if (ours.is_null()) {
      auto r = parse(corpus[i].input, base ? &*base : nullptr);
      ours = r.ok() ? fields_of(*r) : json{{"failure", true}};
    }
    ++compared;
    if (ours == theirs) continue;
    std::string why = explain(corpus[i].input, corpus[i].base, base ? &*base : nullptr, ours, theirs);
    if (!why.empty()) {
      ++explained[why];
      continue;
    }
    if (++unexplained <= 25) {
      report << "input " << json(corpus[i].input).dump();
      if (corpus[i].base) report << " base " << json(*corpus[i].base).dump();
      report << "\n  ours:   " << ours.dump() << "\n  theirs: " << theirs.dump() << "\n";
    }
  }
  for (const auto& [why, n] : explained) std::printf("explained (%s): %d\n", why.c_str(), n);
  std::printf("compared %d inputs, %d unexplained differences\n", compared, unexplained);
  EXPECT_GE(compared, 100000);
  EXPECT_EQ(unexplained, 0) << report.str();
}

TEST(UrlDifferential, FormMatchesReference) {
  auto queries = testing::make_form_corpus(5000, kSeed);
  std::vector<json> cases;
  for (const auto& q : queries) cases.push_back(json{{"form", q}});
  auto results = run_oracle(cases);
  ASSERT_EQ(results.size(), queries.size());
  std::vector<json> serialize_cases;
  int failures = 0, explained = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    auto pairs = parse_form(queries[i]);
    json ours_pairs = json::array();
    for (const auto& [k, v] : pairs) ours_pairs.push_back(json::array({k, v}));
    std::string ours_serialized = serialize_form(pairs);
    if (ours_pairs != results[i]["pairs"] || ours_serialized != results[i]["serialized"]) {
      // The reference decodes a text holding a percent sign as if each
      // UTF-16 code unit were a byte, so raw non-ASCII characters beside
      // escapes come out mangled; the standard encodes them as UTF-8 first.
      if (queries[i].find('%') != std::string::npos && !is_ascii(queries[i]))
        ++explained;
      else if (++failures <= 10)
        ADD_FAILURE() << "query " << json(queries[i]).dump() << "\n ours " << ours_pairs.dump()
                      << " " << ours_serialized << "\n theirs " << results[i].dump();
    }
    // And the serializer alone, on the decoded pairs with the raw query as
    // an extra value full of characters to encode.
    json raw = ours_pairs;
    raw.push_back(json::array({queries[i], queries[i]}));
    serialize_cases.push_back(json{{"pairs", raw}});
  }
  auto serialized = run_oracle(serialize_cases);
  ASSERT_EQ(serialized.size(), serialize_cases.size());
  for (std::size_t i = 0; i < serialize_cases.size(); ++i) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& p : serialize_cases[i]["pairs"]) pairs.emplace_back(p[0], p[1]);
    if (serialize_form(pairs) != serialized[i]["serialized"] && ++failures <= 10)
      ADD_FAILURE() << "pairs " << serialize_cases[i].dump() << "\n ours " << serialize_form(pairs)
                    << "\n theirs " << serialized[i].dump();
  }
  std::printf("form: %d explained differences (reference bug: raw non-ASCII beside escapes)\n",
              explained);
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace vb::url
