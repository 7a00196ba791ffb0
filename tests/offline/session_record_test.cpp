/*
 * Checks the signed session record, a text made of a short hash of the cookie header, the end of
 * the grace period in milliseconds and a signature, joined by dots. Records are made and verified
 * by the program and also by a separate Python script, and the two must agree in both directions.
 * The later tests vary first the signed message and then only the spelling of the signature, so
 * each refusal has one cause.
 */
#include "offline/session_record.h"

#include <gtest/gtest.h>

#include "test_support.h"

using namespace vb;
using namespace vb::offline;

namespace {

OfflineKey key_of(std::uint8_t b) {
  OfflineKey k;
  k.fill(b);
  return k;
}

// Signs any message, even one that make_session_record would not produce, which lets the parse
// rules be tested behind a valid signature.
std::string py_sign(const OfflineKey& key, const std::string& message) {
  auto r = vbtest::python_check("sign " + vbtest::hex(key) + " " + vbtest::quote(message));
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

// Returns the script's answer as text, "valid" followed by the end or "invalid"; the exit status
// is not checked here.
std::string py_verify(const OfflineKey& key, const std::string& record, std::int64_t now) {
  return vbtest::python_check("verify " + vbtest::hex(key) + " " + vbtest::quote(record) + " " + std::to_string(now))
      .out;
}

TEST(SessionRecord, ShortHashIsFirstEightBytesInHex) {
  EXPECT_EQ(short_hash_hex(sha256("")), "e3b0c44298fc1c14");
  EXPECT_EQ(short_hash_hex(sha256("abc")), "ba7816bf8f01cfea");
}

TEST(SessionRecord, WrittenRecordVerifiesUntilItsEnd) {
  const auto key = key_of(7);
  const std::string rec = make_session_record(key, "qor_session=abc; theme=dark", 1'700'000'000'000);
  ASSERT_EQ(rec.substr(0, 16), short_hash_hex(sha256("qor_session=abc; theme=dark")));
  // 16 hash characters, 13 digits, 43 signature characters and two dots make 74. 43 characters are
  // 32 bytes in base64 without padding.
  EXPECT_EQ(rec.size(), 16 + 1 + 13 + 1 + 43u);
  auto ok = verify_session_record(key, rec, 1'699'999'999'999);
  EXPECT_TRUE(ok.valid);
  EXPECT_EQ(ok.grace_end_ms, 1'700'000'000'000);
  // The end itself is already too late: one millisecond earlier the record was valid.
  EXPECT_FALSE(verify_session_record(key, rec, 1'700'000'000'000).valid) << "equal to now";
  EXPECT_FALSE(verify_session_record(key_of(8), rec, 0).valid) << "another key";
  std::string hash_changed = rec;
  // Swaps one hash character for another hex digit, so the form stays right and only the signature
  // can reveal the change.
  hash_changed[0] = hash_changed[0] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(verify_session_record(key, hash_changed, 0).valid);
  // The independent check reads our record, and we write what it writes.
  EXPECT_EQ(py_verify(key, rec, 0), "valid 1700000000000");
  EXPECT_EQ(vbtest::python_check("record " + vbtest::hex(key) + " 'qor_session=abc; theme=dark' 1700000000000").out,
            rec);
}

// Every case is signed correctly by the independent signer, so what decides
// is the parse of the grace end and of the signature text.
TEST(SessionRecord, ParseRulesOfSignedRecords) {
  const auto key = key_of(3);
  struct Case {
    std::string message;
    std::int64_t now;
    bool valid;
    std::int64_t end;
  };
  // The end is whatever follows the last dot, so "a.b.77" gives 77. One sign is allowed, spaces
  // and trailing letters are not. The end must lie after now, which is why -5 passes at -10 but
  // not at -5, and why the smallest 64-bit value can never pass. One above the largest value is
  // refused, not clamped.
  const Case cases[] = {
      {"0123456789abcdef.4102444800000", 0, true, 4102444800000},
      {"0123456789abcdef.+123", 0, true, 123},
      {"0123456789abcdef.-5", -10, true, -5},
      {"0123456789abcdef.-5", -5, false, 0},
      {"0123456789abcdef.9223372036854775807", 0, true, INT64_MAX},
      {"0123456789abcdef.9223372036854775808", 0, false, 0},
      {"0123456789abcdef.-9223372036854775808", INT64_MIN, false, 0},
      {"0123456789abcdef.", 0, false, 0},
      {"0123456789abcdef.+", 0, false, 0},
      {"0123456789abcdef.-", 0, false, 0},
      {"0123456789abcdef.++1", 0, false, 0},
      {"0123456789abcdef. 12", 0, false, 0},
      {"0123456789abcdef.12a", 0, false, 0},
      {"4102444800000", 0, true, 4102444800000},  // no hash field: the whole message
      {"a.b.77", 0, true, 77},
  };
  for (const auto& c : cases) {
    const std::string rec = py_sign(key, c.message);
    auto got = verify_session_record(key, rec, c.now);
    EXPECT_EQ(got.valid, c.valid) << c.message;
    // The end is compared only for valid records; the zeros in the refused cases are fillers.
    if (c.valid) EXPECT_EQ(got.grace_end_ms, c.end) << c.message;
    EXPECT_EQ(py_verify(key, rec, c.now), c.valid ? "valid " + std::to_string(c.end) : "invalid") << c.message;
  }
}

TEST(SessionRecord, SignatureTextMustBeCanonicalUrlSafeBase64) {
  const auto key = key_of(5);
  // Find a signature that holds a URL-safe character, to spell it in the
  // standard alphabet.
  std::string rec;
  // Each new end gives another signature, so the loop tries ends until one contains "-" or "_".
  for (int end = 1; rec.empty() && end < 5000; ++end) {
    std::string r = make_session_record(key, "c", 4102444800000 + end);
    std::string sig = r.substr(r.rfind('.') + 1);
    if (sig.find_first_of("-_") != std::string::npos) rec = r;
  }
  ASSERT_FALSE(rec.empty());
  // The unchanged record must pass first; otherwise the refusals below would prove nothing about
  // spelling.
  ASSERT_TRUE(verify_session_record(key, rec, 0).valid);
  std::string standard = rec;
  for (std::size_t i = rec.rfind('.') + 1; i < standard.size(); ++i) {
    if (standard[i] == '-') standard[i] = '+';
    if (standard[i] == '_') standard[i] = '/';
  }
  std::string stray_bits = rec;
  char& last = stray_bits.back();
  // The last of the 43 characters has two unused low bits that are zero in a proper signature.
  // Moving to the next character, say from "Y" to "Z", sets one of them and leaves the decoded
  // bytes the same, so only a strict decoder refuses it.
  last = last == 'A' ? 'B' : static_cast<char>(last + 1);
  const std::string bad[] = {
      "no dot at all",
      rec + "=",
      standard,
      stray_bits,
      rec.substr(0, rec.size() - 1),
      rec + "A",
      rec.substr(0, rec.rfind('.') + 1),
  };
  for (const auto& r : bad) {
    EXPECT_FALSE(verify_session_record(key, r, 0).valid) << r;
    EXPECT_EQ(py_verify(key, r, 0), "invalid") << r;
  }
}

}  // namespace
