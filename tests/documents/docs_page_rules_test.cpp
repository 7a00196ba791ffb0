// The display-free rules of document windows and their page commands: the
// bytes a raw-body command carries, header values, the name, version and
// link rules of a record, the order of the page's answers, the page calls,
// the probe back-off, the wait-page data, the document script's values,
// the navigation filter, and reading a local file at the size limit.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/build_config.h"
#include "documents/doc_command_rules.h"
#include "documents/doc_wait_rules.h"
#include "documents/local_bytes.h"
#include "platform/json_strict.h"

namespace vb {
namespace {

using nlohmann::json;

// Copies by iterators, so NUL bytes are kept and the result can be compared with a string of
// explicit length.
std::string bytes_text(const ipc::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(DocPageRules, DataArgumentForms) {
  struct Case {
    const char* what;
    // Either the raw body of a request or a JSON value. The rows below go through both forms.
    ipc::Payload payload;
    std::optional<std::string> bytes;  // nothing: fails with `error`
    const char* error;
  };
  // Strings with NUL bytes are given with their length, or they would end early. In the
  // non-canonical row three letters carry 18 bits and two bytes use only 16. The two left over
  // must be zero, but the last letter, "t" (45, binary 101101), ends in 01.
  const Case cases[] = {
      {"raw body", ipc::Bytes{1, 2, 0}, std::string("\x01\x02\x00", 3), ""},
      {"empty raw body", ipc::Bytes{}, std::string(), ""},
      {"array of 0 and 255", json::parse("[0, 255]"), std::string("\x00\xff", 2), ""},
      {"whole number written as float", json::parse("[7.0]"), std::string("\x07"), ""},
      {"empty array", json::parse("[]"), std::string(), ""},
      {"256", json::parse("[256]"), std::nullopt, "expected bytes"},
      {"1.5", json::parse("[1.5]"), std::nullopt, "expected bytes"},
      {"negative", json::parse("[-1]"), std::nullopt, "expected bytes"},
      {"text element", json::parse(R"(["1"])"), std::nullopt, "expected bytes"},
      {"base64 data", json::parse(R"({"data": "UEsDBA=="})"), std::string("PK\x03\x04"), ""},
      {"missing padding", json::parse(R"({"data": "UEsDBA"})"), std::nullopt, "bad base64"},
      {"not base64", json::parse(R"({"data": "UE!DBA=="})"), std::nullopt, "bad base64"},
      {"non-canonical tail", json::parse(R"({"data": "UEt="})"), std::nullopt, "bad base64"},
      {"data not text", json::parse(R"({"data": [1]})"), std::nullopt, "expected bytes"},
      {"object without data", json::parse(R"({"bytes": "UEsDBA=="})"), std::nullopt, "expected bytes"},
      {"text", json::parse(R"("UEsDBA==")"), std::nullopt, "expected bytes"},
      {"null", json(nullptr), std::nullopt, "expected bytes"},
  };
  for (const auto& c : cases) {
    // A refusal has to carry the exact error word: "expected bytes" for a wrong form, "bad base64"
    // for text that does not decode.
    auto got = decode_data_arg(c.payload);
    if (c.bytes) {
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      EXPECT_EQ(bytes_text(*got), *c.bytes) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
    }
  }
}

TEST(DocPageRules, HeaderTextKeepsOnlyVisibleAsciiAndTabs) {
  // Space to "~" and the tab are accepted. One other byte makes the whole header count as absent
  // instead of being cut out, and an empty header stays distinct from a missing one.
  const std::map<std::string, std::string> headers{{"plain", "abc 123 ~"},   {"tab", "a\tb"},
                                                   {"del", "a\x7f"},         {"nl", "a\nb"},
                                                   {"latin", "caf\xc3\xa9"}, {"empty", ""}};
  EXPECT_EQ(header_text(headers, "plain"), "abc 123 ~");
  EXPECT_EQ(header_text(headers, "tab"), "a\tb");
  EXPECT_EQ(header_text(headers, "empty"), "");
  for (const char* absent : {"del", "nl", "latin", "missing"})
    EXPECT_FALSE(header_text(headers, absent)) << absent;
}

TEST(DocPageRules, NameAndVersionRules) {
  DocWindow office;
  office.target = OfficeTarget{std::string(32, 'a')};
  office.name = "Old.docx";
  office.ext = "docx";
  office.version = 5;
  // Copied after the name, extension and version were set, so the two records differ only in their
  // target.
  DocWindow local = office;
  local.target = LocalTarget{"/tmp/Old.docx"};

  struct Case {
    const char* what;
    std::string name;
    std::string office_name, office_ext;
  };
  // If nothing is left after cleaning, the old name and extension stay. The literal with \x9f is
  // split in two because the "B" after it is a hex digit and would be read as part of the escape.
  const Case cases[] = {
      {"slash and backslash dropped", "a/b\\c", "abc", ""},
      {"extension follows", "Budget 2027.XLSX", "Budget 2027.XLSX", "xlsx"},
      {"first 160 of 200", std::string(200, 'x'), std::string(160, 'x'), ""},
      {"controls and blanks only", std::string("\x01\x1f \t") + "\xc2\x85" + "\x7f", "Old.docx", "docx"},
      {"C1 controls dropped",
       "A\xc2\x9f"
       "B.odt",
       "AB.odt", "odt"},
  };
  for (const auto& c : cases) {
    // Fresh copies for each row, so one name cannot carry over into the next.
    DocWindow o = office, l = local;
    apply_doc_state(o, {.name = c.name});
    apply_doc_state(l, {.name = c.name});
    EXPECT_EQ(o.name, c.office_name) << c.what;
    EXPECT_EQ(o.ext, c.office_ext) << c.what;
    // A local document keeps its name whatever the page sends.
    EXPECT_EQ(l.name, "Old.docx") << c.what;
  }
  // 160 characters, not bytes.
  EXPECT_EQ(clean_doc_name(std::string(100, 'x') + std::string(35, '\0')), std::string(100, 'x'));
  std::string wide;
  // 170 letters of two bytes each. The cut must leave 160 characters, which is 320 bytes, and not
  // 160 bytes.
  for (int i = 0; i < 170; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(g_utf8_strlen(clean_doc_name(wide).c_str(), -1), 160);

  DocWindow d = office;
  // The record starts at version 5, so the 3 is ignored while the flags beside it still take
  // effect. The 9 sent next raises it.
  apply_doc_state(d, {.loaded = true, .modified = true, .online = false, .can_write = false, .version = 3});
  EXPECT_TRUE(d.loaded && d.modified && !d.online && !d.can_write);
  EXPECT_EQ(d.version, 5u) << "a version is never lowered";
  apply_doc_state(d, {.version = 9});
  EXPECT_EQ(d.version, 9u);
  apply_doc_state(d, {.modified = false});
  EXPECT_TRUE(d.loaded && !d.modified && !d.can_write) << "flags not given stay";

  // Linking ties the record to a server file whose numbering is its own, so 2 replaces the 9
  // reached above and also becomes the disk version.
  link_doc(d, std::string(32, 'f'), 2);
  EXPECT_EQ(d.server_id, std::string(32, 'f'));
  EXPECT_EQ(d.version, 2u) << "a link sets the version even when lower";
  EXPECT_EQ(d.disk_version, 2u);

  // Upper case, one character short, one too long, a letter outside hex, and empty.
  for (const std::string& bad : {std::string(32, 'A'), std::string(31, 'a'), std::string(33, 'a'),
                                 std::string(31, 'a') + "g", std::string()})
    EXPECT_FALSE(is_server_file_id(bad)) << bad;
  EXPECT_TRUE(is_server_file_id("0123456789abcdef0123456789abcdef"));
}

// A page's diagnostics land on standard error as one line each, whatever
// the page puts into them.
TEST(DocPageRules, PageDiagnosticsStayOneLine) {
  struct Case {
    std::string action, name;
    // Nothing means that the action is no diagnostic at all. The prefix is "debug: " with its
    // blank, so "debug:no space" does not count.
    std::optional<std::string> line;
  };
  const std::string long_text(400, 'x');
  // In the text each control character becomes one blank, so an escape sequence loses its escape
  // and leaves a harmless "[2J". In the name a slash is dropped instead. The text is cut to 300
  // characters, and invalid UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {"debug: write-back: Disk full", "Plan.docx", "\u201cPlan.docx\u201d: write-back: Disk full"},
      {"debug: a\nb\rc\x1b[2Jd\x7f", "Q3/Plan", "\u201cQ3Plan\u201d: a b c [2Jd "},
      {"debug: " + long_text, "", "\u201c\u201d: " + long_text.substr(0, 300)},
      {"debug: caf\xc3\xa9 \xff", "x", "\u201cx\u201d: caf\u00e9 \ufffd"},
      {"debug:no space", "x", std::nullopt},
      {"save", "x", std::nullopt},
      {"", "x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(page_diagnostic(c.action, c.name), c.line) << c.action;
}

TEST(DocPageRules, AnswersAndPageCallsInTheirOrder) {
  DocWindow d;
  d.target = VaultTarget{"V-1"};
  d.name = "Plan.pptx";
  d.ext = "pptx";
  d.can_write = false;
  // The largest unsigned 64-bit number. A double cannot hold it exactly, so the digits expected
  // below show that it is written as an integer.
  d.disk_version = 18446744073709551615ull;
  // The answer keeps a fixed order of fields, beginning with kind and id. A vault document gives
  // its id, while the local one further down gives null and does not reveal its path.
  EXPECT_EQ(
      dump_json(describe_doc(d)),
      R"({"kind":"vault","id":"V-1","name":"Plan.pptx","ext":"pptx","server_id":null,"can_write":false,)"
      R"("disk_version":18446744073709551615})");
  d.target = LocalTarget{"/x/Plan.pptx"};
  d.server_id = std::string(32, '1');
  EXPECT_EQ(
      dump_json(describe_doc(d)),
      R"({"kind":"local","id":null,"name":"Plan.pptx","ext":"pptx","server_id":"11111111111111111111111111111111",)"
      R"("can_write":false,"disk_version":18446744073709551615})");

  // The && makes the call do nothing while the page has not defined its object yet.
  EXPECT_EQ(doc_cmd_script(notice_message("info", "Saved")),
            R"(window.__LUMODOC__&&window.__LUMODOC__.cmd({"level":"info","op":"notice","text":"Saved"});)");
  // Unlike the answers above, commands come out sorted by key: given as op, req, fmt, they are
  // written as fmt, op, req.
  EXPECT_EQ(doc_cmd_script({{"op", "export"}, {"req", 3}, {"fmt", "pdf"}}),
            R"(window.__LUMODOC__&&window.__LUMODOC__.cmd({"fmt":"pdf","op":"export","req":3});)");
  // A text cannot end the call early.
  EXPECT_EQ(
      doc_cmd_script(notice_message("error", "\");alert(1);//")),
      R"(window.__LUMODOC__&&window.__LUMODOC__.cmd({"level":"error","op":"notice","text":"\");alert(1);//"});)");

  EXPECT_EQ(engine_page_call(offline_message(false, 16)),
            R"(window.__vbEngine&&window.__vbEngine({"pack":false,"retry_s":16,"route":"offline"});)");
  // The quotes in the name are escaped, so it stays one string. The port given, 0 here, goes into
  // the local address unchanged.
  EXPECT_EQ(docwait_script("Q3 \"plan\"", true, "server", local_doc_page_url(0)),
            R"(window.__VELBORA_DOCWAIT__={"name":"Q3 \"plan\"","local":true,"route":"server",)"
            R"("local_url":"http://127.0.0.1:0/desktop/doc"};)");
}

TEST(DocPageRules, BackoffDoublesToThirty) {
  std::vector<unsigned> seen{kFirstBackoffSeconds};
  while (seen.size() < 8) seen.push_back(next_backoff(seen.back()));
  // Each step doubles the one before, but 16 would become 32 and is held at 30, where it stays.
  EXPECT_EQ(seen, (std::vector<unsigned>{2, 4, 8, 16, 30, 30, 30, 30}));
}

TEST(DocPageRules, RoutesAndScriptValues) {
  const DocTarget local = LocalTarget{"/a.docx"}, cloud = OfficeTarget{std::string(32, 'a')};
  EXPECT_EQ(choose_route(local, "local"), DocRoute::Local);
  // "ask" is a route of its own inside the program, but the word for it is "wait", as the next
  // line shows.
  EXPECT_EQ(choose_route(local, "ask"), DocRoute::Ask);
  EXPECT_EQ(route_word(DocRoute::Ask), "wait");
  EXPECT_EQ(choose_route(local, ""), DocRoute::Server);
  // The setting concerns documents that are not in the cloud: an office document goes to the
  // server even when it says "local".
  EXPECT_EQ(choose_route(cloud, "local"), DocRoute::Server);
  EXPECT_EQ(choose_route(NewTarget{}, "wait"), DocRoute::Wait);

  // The caller supplies the test for sealed offline copies. Such a copy has a local target too,
  // but does not count as a local file.
  const auto is_copy = [](std::string_view p) { return p.ends_with(".vbcache"); };
  EXPECT_TRUE(is_local_file_target(local, is_copy));
  EXPECT_FALSE(is_local_file_target(LocalTarget{"/d/cloud/x.vbcache"}, is_copy));
  EXPECT_FALSE(is_local_file_target(NewTarget{}, is_copy));
  EXPECT_FALSE(is_local_file_target(cloud, is_copy));

  // Every occurrence of a placeholder is replaced, not just the first. The assistant part is put
  // in unchanged, so the __HANDLE__ inside it survives into the expected text.
  const std::string script = fill_doc_host_script(
      "h=__HANDLE__;h2=__HANDLE__;p=__PLATFORM__;o=__LOCAL_ORIGIN__;s=__SERVICE_ORIGIN__;/*__ASSISTANT__*/",
      "0123", 4312, "a='__HANDLE__';");
  EXPECT_EQ(script, "h=0123;h2=0123;p=linux;o=http://127.0.0.1:4312;s=" + std::string(build::kServiceOrigin) +
                        ";a='__HANDLE__';");
}

TEST(DocPageRules, NavigationFilter) {
  DocNavInputs in;
  // The slash after the port ends the match there, so an address on port 40001 would not pass as
  // one on 4000.
  in.is_local_host_url = [](const std::string& u) { return u.starts_with("http://127.0.0.1:4000/"); };
  in.classify = [](const std::string& u) {
    if (u.starts_with("mailto:")) return NavKind::External;
    if (u.starts_with("javascript:")) return NavKind::Block;
    return NavKind::Internal;
  };
  in.is_app_origin = [](const std::string& u) { return u.starts_with("https://velbora.com/"); };
  struct Case {
    const char* url;
    bool allowed;
  };
  // The wait page is allowed in both spellings of the app scheme, but only at exactly that path:
  // index.html and a longer path are refused. A neighbouring port is refused as well.
  const Case cases[] = {
      {"http://127.0.0.1:4000/desktop/doc", true},
      {"https://velbora.com/desktop/doc", true},
      {"about:blank", true},
      {"blob:https://velbora.com/5f0c", true},
      {"vbapp://localhost/docwait.html", true},
      {"http://vbapp.localhost/docwait.html", true},
      {"vbapp://localhost/index.html", false},
      {"vbapp://localhost/docwait.html/x", false},
      {"https://example.com/", false},
      {"mailto:a@b.c", false},
      {"javascript:alert(1)", false},
      {"http://127.0.0.1:4001/desktop/doc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(doc_nav_allowed(c.url, in), c.allowed) << c.url;
  // With the hooks left empty, even an address that was allowed above is refused.
  EXPECT_FALSE(doc_nav_allowed("https://velbora.com/desktop/doc", {})) << "no policy: nothing loads";
}

TEST(DocPageRules, LocalFileAtTheSizeLimit) {
  char* d = g_dir_make_tmp("vbbytes-XXXXXX", nullptr);
  const std::string dir = d;
  g_free(d);
  struct Case {
    const char* name;
    off_t size;
    bool ok;
  };
  // Sparse files: the sizes cost no disk.
  const Case cases[] = {
      {"exact.docx", 52'428'800, true}, {"over.docx", 52'428'801, false}, {"empty.docx", 0, true}};
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    ASSERT_TRUE(g_file_set_contents(path.c_str(), "", 0, nullptr));
    // Sets the length of the file just created empty. 52'428'800 bytes is the last size that is
    // read, and an empty file is read too.
    ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    auto got = read_local_document(path);
    if (c.ok) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(got->bytes.size(), static_cast<std::size_t>(c.size));
      EXPECT_EQ(got->stamp.size, static_cast<std::uint64_t>(c.size));
      // The stamp has to describe the very bytes returned, so its digest is compared with one
      // computed from them.
      EXPECT_EQ(got->stamp.sha256, sha256_of(got->bytes));
      EXPECT_TRUE(got->stamp.modified.has_value());
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), "too_large");
    }
    // Each file is removed as soon as it is done with, because g_rmdir at the end only removes an
    // empty directory.
    g_unlink(path.c_str());
  }
  auto missing = read_local_document(dir + "/gone.docx");
  ASSERT_FALSE(missing);
  // Failures of the system come back in its own words, while the size limit has the fixed word
  // "too_large".
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto folder = read_local_document(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory");
  // A path that became a pipe is refused at once, not read (which would wait
  // for a writer that never comes).
  const std::string pipe = dir + "/pipe.docx";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  auto piped = read_local_document(pipe);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error(), kNotARegularFile);
  g_unlink(pipe.c_str());
  // A caller's own limit (a sealed copy is longer than the document in it).
  const std::string sealed = dir + "/copy.vbcache";
  ASSERT_TRUE(g_file_set_contents(sealed.c_str(), "", 0, nullptr));
  // 32 bytes over the usual limit, so it can be read only with a limit passed in. That limit is
  // inclusive: the exact size passes and one byte less gives "too_large".
  ASSERT_EQ(truncate(sealed.c_str(), 52'428'832), 0);
  EXPECT_TRUE(read_local_document(sealed, 52'428'832));
  EXPECT_EQ(read_local_document(sealed, 52'428'831).error(), "too_large");
  g_unlink(sealed.c_str());
  g_rmdir(dir.c_str());

  // The digest is SHA-256 itself.
  EXPECT_EQ(sha256_of("abc")[0], 0xba);
  // The digest has 32 bytes, so index 31 is the last. The well-known SHA-256 of "abc" begins with
  // ba and ends with ad.
  EXPECT_EQ(sha256_of("abc")[31], 0xad);
}

}  // namespace
}  // namespace vb
