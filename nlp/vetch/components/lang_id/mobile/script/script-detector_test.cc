/*
 * Checks both script detectors through the registry, and the range table behind the approximate
 * one directly. The sample test registers the detectors, creates them by name and compares their
 * numbers for the same bytes. The table tests check the order that binary search relies on, then
 * compare the table with ICU code point by code point. The registry is shared by the whole
 * process, so a registration made in one test is still there in the next.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <memory>
#include <string>
#include <vector>

#include "nlp/vetch/components/lang_id/mobile/script/approx-script.h"
#include "nlp/vetch/components/lang_id/mobile/script/tiny-script-detector.h"
#include "util/utf8/unilib.h"

namespace nlp_vetch {
namespace mobile {
namespace {

using approx_script_internal::kNumScriptRanges;
using approx_script_internal::kScriptRanges;

TEST(ScriptDetectorTest, BothDetectorsOnSampleCharacters) {
  // Registering can be repeated, so this test need not know whether the names are already in the
  // registry.
  RegisterApproxScriptDetector();
  lang_id::RegisterTinyScriptDetector();
  std::unique_ptr<ScriptDetector> approx(ScriptDetector::Create("approx-unicode-script-detector"));
  std::unique_ptr<ScriptDetector> tiny(ScriptDetector::Create("tiny-script-detector"));
  ASSERT_NE(approx, nullptr);
  ASSERT_NE(tiny, nullptr);
  const struct {
    const char* bytes;
    int length;
    int approx_script;  // -1: not asked
    int tiny_script;    // -1: not asked
  } kCases[] = {
      {"A", 1, 25, 1},
      {"7", 1, 103, 1},
      {"\xC3\x9F", 2, 25, 2},          // ß
      {"\xD0\xB6", 2, 8, 6},           // ж
      {"\xCE\xB1", 2, 14, 5},          // α
      {"\xD7\x90", 2, 19, 7},          // א
      {"\xD8\xA8", 2, 2, 8},           // ب
      {"\xE3\x81\x82", 3, 20, 10},     // あ
      {"\xE3\x82\xA2", 3, 22, 11},     // ア
      {"\xED\x95\x9C", 3, 18, 3},      // 한
      {"\xE1\x84\x80", 3, 18, 9},      // U+1100 Hangul Jamo
      {"\xF0\xA0\x80\x80", 4, 17, 4},  // U+20000
      {"\xCD\xB4", 2, 103, 5},         // U+0374, between ranges
      {"", 0, 103, 0},
      {"\x41\x41\x41\x41\x41", 5, 103, 0},
  };
  // The two numberings are unrelated, so a case carries both: CD B4 is U+0374, which lies in no
  // table range and gives 103, while the tiny detector finds it above 0x36F and gives 5.
  for (const auto& c : kCases) {
    EXPECT_EQ(approx->GetScript(c.bytes, c.length), c.approx_script) << c.bytes;
    EXPECT_EQ(tiny->GetScript(c.bytes, c.length), c.tiny_script) << c.bytes;
  }
  EXPECT_EQ(approx->GetMaxScript(), 184);
  EXPECT_EQ(tiny->GetMaxScript(), 11);
}

TEST(ScriptDetectorTest, RegistrationIsOnceAndUnknownNamesGiveNull) {
  EXPECT_TRUE(RegisterApproxScriptDetector());
  EXPECT_TRUE(RegisterApproxScriptDetector());  // remembered, not registered again
  // Needs the name to be present already; otherwise the null factory would be stored and the call
  // would return true.
  EXPECT_FALSE(ScriptDetector::Register("tiny-script-detector", nullptr));  // duplicate
  EXPECT_EQ(ScriptDetector::Create("no-such-detector"), nullptr);
}

TEST(ApproxScriptTableTest, SortedDisjointRanges) {
  ASSERT_EQ(kNumScriptRanges, 359);
  int max_script = 0;
  for (int i = 0; i < kNumScriptRanges; ++i) {
    EXPECT_LE(kScriptRanges[i].first, kScriptRanges[i].last) << i;
    // Strictly less also rules out a code point shared by two neighbours, so a search can match at
    // most one range.
    if (i > 0) {
      EXPECT_LT(kScriptRanges[i - 1].last, kScriptRanges[i].first) << i;
    }
    max_script = std::max<int>(max_script, kScriptRanges[i].script);
  }
  EXPECT_EQ(max_script, 184);
  EXPECT_EQ(kScriptRanges[0].first, 0x41);
  EXPECT_EQ(kScriptRanges[kNumScriptRanges - 1].last, 0x2FA1D);
}

// Every code point that Unicode 11 assigns to a real script has ICU's script
// number in the table, except those that Unicode has moved since (the table
// is of Unicode 11) and a few the table leaves to neighbouring scripts.
TEST(ApproxScriptTableTest, AgreesWithIcuOnUnicode11Scripts) {
  const std::vector<std::pair<int32_t, int32_t>> kExpectedDifferences = {
#include "nlp/vetch/components/lang_id/mobile/script/approx-script-icu-differences.inc"
  };
  auto expected = [&](int32_t c) {
    for (const auto& r : kExpectedDifferences) {
      if (r.first <= c && c <= r.second) return true;
    }
    return false;
  };
  const UVersionInfo kUnicode11 = {11, 0, 0, 0};
  int checked = 0;
  std::vector<int32_t> unexpected;
  for (int32_t c = 0; c <= 0x10FFFF; ++c) {
    UVersionInfo age;
    u_charAge(c, age);
    if (age[0] == 0 && age[1] == 0) continue;  // unassigned
    // Versions compare byte by byte from the major number: 12.1 is greater than 11.0 and is
    // skipped, while 11.0 itself compares equal and is checked.
    if (memcmp(age, kUnicode11, sizeof(age)) > 0) continue;
    UErrorCode error = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &error);
    ASSERT_TRUE(U_SUCCESS(error));
    if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN) {
      continue;
    }
    ++checked;
    const int ours = approx_script_internal::GetScriptOfCodepoint(c);
    if (ours != script && !expected(c)) unexpected.push_back(c);
  }
  // Guards against an empty pass: if nearly everything were skipped above, the list of differences
  // would be empty too.
  EXPECT_GT(checked, 129000);  // the scripts of Unicode 11
  std::string listed;
  // At most 40 differences are spelled out; the failure message still gives the full count.
  for (size_t i = 0; i < unexpected.size() && i < 40; ++i) {
    char buf[64];
    snprintf(buf, sizeof(buf), "U+%04X ours %d ICU %d\n", unexpected[i],
             approx_script_internal::GetScriptOfCodepoint(unexpected[i]),
             static_cast<int>(uscript_getScript(unexpected[i], nullptr)));
    listed += buf;
  }
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " differences:\n" << listed;
}

}  // namespace
}  // namespace mobile
}  // namespace nlp_vetch
