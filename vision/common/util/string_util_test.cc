/*
 * Tests the ASCII rewriter and NormalizeUtf8, using ICU as the reference for both. The rewriter's
 * private table is recovered through its public method by rewriting single code points, then
 * compared with the Latin-ASCII transform and a list of intended differences. NormalizeUtf8 is
 * checked on chosen strings, and the data item it registers is compared with the built-in nfkc_cf
 * code point by code point. Normalisation data loads once per process, so the tests share that
 * state, while each rewriter test fills its own table.
 */
#include "vision/common/util/string_util.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "i18n/utf8/strutil.h"
#include "platform/android/log.h"
#include "unicode/normalizer2.h"
#include "unicode/translit.h"
#include "unicode/unistr.h"

namespace {

std::string Utf8(int32_t c) { return i18n::utf8::CodepointsToUTF8(&c, 1); }

// The table as the rewriter shows it: every code point that a plain rewrite
// changes, with its replacement.
std::map<int32_t, std::string> TableEntries(const AsciiRewriter& rewriter) {
  std::map<int32_t, std::string> entries;
  // ASCII is left out, so an entry below 0x80 would not show up here. Surrogates are skipped
  // because they have no well-formed UTF-8 encoding.
  for (int32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string in = Utf8(c), out;
    // `replace_unknown` must be off: otherwise every code point without an entry would come back
    // as "?" and look like an entry.
    rewriter.RewriteToAscii(in, false, false, false, &out);
    if (out != in) entries[c] = out;
  }
  return entries;
}

struct Case {
  const char* in;
  bool replace_unknown;
  bool normalize;
  bool first_char_only;
  const char* out;
};

TEST(AsciiRewriterTest, Table) {
  // In the row with U+FF21, the accented letters become "ETE", the fullwidth A has no entry and
  // stays, and NormalizeUtf8 then folds the whole to "ete a". The byte 0xFF decodes to U+FFFD,
  // which has no entry, hence the "?".
  const Case kCases[] = {
      {"", true, false, true, ""},
      {"\u00C6r\u00F8", true, false, true, "Aro"},
      {"\u00C6r\u00F8", true, false, false, "AEro"},
      {"\u00E9", false, false, false, "e"},
      {"\u20AC", true, false, false, "?"},
      {"\u20AC", false, false, false, "\u20AC"},
      {"\u013A\u0138\u0149", false, false, false, "Ikn"},
      {"\u0186\u018D\u0190", false, false, false, "\u0186\u018D\u0190"},
      {"\u00DF\u00AB\u01C1", true, false, true, "s<|"},
      {"Hello World", false, false, false, "Hello World"},
      {"Hello World", true, true, false, "hello world"},
      {"\u00C9T\u00C9 \uFF21", false, true, false, "ete a"},
      {"\xff", true, false, true, "?"},
  };
  AsciiRewriter rewriter;
  rewriter.Init();
  for (const Case& c : kCases) {
    // Old content shows that the output is replaced and not appended to, for the empty input too.
    std::string out = "stale";
    rewriter.RewriteToAscii(c.in, c.replace_unknown, c.normalize, c.first_char_only, &out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(AsciiRewriterTest, TableFacts) {
  AsciiRewriter rewriter;
  rewriter.Init();
  std::map<int32_t, std::string> entries = TableEntries(rewriter);
  // Checked before the lookups with [] below, which would add an empty entry for a missing key.
  EXPECT_EQ(entries.size(), 371u);
  for (const auto& e : entries) {
    EXPECT_TRUE((e.first >= 0xA2 && e.first <= 0x24F) || e.first == 0x30FC) << std::hex << e.first;
    for (char ch : e.second) EXPECT_LT(static_cast<unsigned char>(ch), 0x80u) << e.first;
  }
  EXPECT_EQ(entries[0x13A], "I");
  EXPECT_EQ(entries[0x138], "k");
  EXPECT_EQ(entries[0x149], "n");
  // These have no entry. count() is used because it does not insert the key it looks for.
  for (int32_t c : {0x186, 0x18D, 0x18E, 0x18F, 0x190, 0x194, 0x195, 0x196}) {
    EXPECT_EQ(entries.count(c), 0u) << std::hex << c;
  }
}

// Every entry against ICU's Latin-ASCII transform, in process and through
// uconv as a user would run it; the two must agree with each other, and the
// table with them except where it deliberately differs.
TEST(AsciiRewriterTest, AgreesWithLatinAsciiTransliterator) {
  AsciiRewriter rewriter;
  rewriter.Init();
  std::map<int32_t, std::string> entries = TableEntries(rewriter);

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> latin_ascii(
      icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);

  std::string keys;
  // One key per line in the map's ascending order, so that line n of uconv's output belongs to
  // entry n.
  for (const auto& e : entries) keys += Utf8(e.first) + "\n";
  std::string keys_path = ::testing::TempDir() + "/latin_ascii_keys_XXXXXX";
  // mkstemp overwrites the XXXXXX in place, which is why it gets a pointer into the string's own
  // buffer.
  int fd = mkstemp(&keys_path[0]);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  fwrite(keys.data(), 1, keys.size(), f);
  // Flushes the keys to disk and closes `fd` as well; uconv must not start before this.
  fclose(f);
  std::string command = std::string(UCONV_PATH) + " -f utf-8 -t utf-8 -x Latin-ASCII " + keys_path;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> uconv_lines;
  std::string line;
  // `ch` is an int so that EOF stays distinct from every byte value.
  for (int ch; (ch = fgetc(p)) != EOF;) {
    if (ch == '\n') {
      uconv_lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(ch));
    }
  }
  // pclose waits for uconv and returns its status, so a failed run is not mistaken for a
  // difference in the text.
  ASSERT_EQ(pclose(p), 0);
  unlink(keys_path.c_str());
  // Has to be an ASSERT: the loop below indexes `uconv_lines` by entry number without a bounds
  // check.
  ASSERT_EQ(uconv_lines.size(), entries.size());

  // Where our table deliberately differs: letters ICU keeps or spells out,
  // the copyright/registered/degree signs as letters, the prolonged sound
  // mark as a dash, and a few lookalikes chosen for recognised text.
  const std::set<int32_t> kDeliberate = {
      0x00A2, 0x00A3, 0x00A5, 0x00A6, 0x00A7, 0x00A9, 0x00AA, 0x00AC, 0x00AE, 0x00B0, 0x00B4,
      0x00D7, 0x00DE, 0x00FE, 0x0134, 0x0138, 0x013A, 0x0149, 0x017F, 0x0182, 0x0184, 0x0185,
      0x018B, 0x01A4, 0x01BB, 0x01BC, 0x01BD, 0x01C0, 0x01C1, 0x01C3, 0x024A, 0x024B, 0x30FC};
  std::set<int32_t> differing;
  size_t i = 0;
  for (const auto& e : entries) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(Utf8(e.first));
    latin_ascii->transliterate(u);
    std::string icu_out;
    u.toUTF8String(icu_out);
    EXPECT_EQ(uconv_lines[i++], icu_out) << std::hex << e.first;
    if (icu_out != e.second) differing.insert(e.first);
  }
  // The list is checked in both directions. A new difference must be added to `kDeliberate`, and a
  // listed code point must still differ, so one that starts to agree or loses its entry fails too.
  // The messages show code points in decimal.
  std::string unexpected;
  for (int32_t c : differing) {
    if (kDeliberate.count(c) == 0) unexpected += " " + std::to_string(c);
  }
  std::string agreeing;
  for (int32_t c : kDeliberate) {
    if (differing.count(c) == 0) agreeing += " " + std::to_string(c);
  }
  EXPECT_EQ(unexpected, "") << "entries that differ from Latin-ASCII without being listed";
  EXPECT_EQ(agreeing, "") << "listed differences that agree with Latin-ASCII";
}

TEST(AsciiRewriterTest, EmptyInputLogsNothing) {
  AsciiRewriter rewriter;
  rewriter.Init();
  // Cleared after Init() so that only records from the rewrite itself count.
  android_log::Clear();
  std::string out;
  rewriter.RewriteToAscii("", true, true, true, &out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(android_log::Records().empty());
}

// Each call breaks one precondition alone: first a valid output with an unfilled table, then a
// filled table with a null output. The expected message therefore identifies which check fired.
TEST(AsciiRewriterDeathTest, NotInitialisedOrNoOutput) {
  AsciiRewriter rewriter;
  std::string out;
  EXPECT_DEATH(rewriter.RewriteToAscii("a", false, false, false, &out),
               "Check failed: initialized_");
  rewriter.Init();
  EXPECT_DEATH(rewriter.RewriteToAscii("a", false, false, false, nullptr),
               "Check failed: s_out != nullptr");
}

// Reference result straight from ICU. The sink appends to `out` as the normalizer produces text,
// with no options and no edit record.
std::string BuiltInNfkcCf(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(status);
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  n->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                   nullptr, status);
  return out;
}

TEST(NormalizeUtf8Test, StringsAsTheBuiltInNfkcCf) {
  android_log::Clear();
  // In the U+0341 U+0344 row, the first mark maps to U+0301 and the second to U+0308 U+0301. All
  // three have the same combining class, so their order stays. In the Hangul row the finished
  // syllable is kept, while U+1100 U+1161 compose to U+AC00.
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"\uFF21\uFF22\uFF23 Stra\u00DFe", "abc strasse"},
      {"", ""},
      {"ABC", "abc"},
      {"A\u0300", "\u00E0"},  // composes
      {"\u1E9E", "ss"},       // capital sharp s folds
      {"\uFB01", "fi"},       // ligature
      {"\u00AD", ""},         // soft hyphen removed
      {"\u2460", "1"},        // circled digit
      {"\u3300", "\u30A2\u30D1\u30FC\u30C8"},
      {"\uD55C\u1100\u1161", "\uD55C\uAC00"},  // Hangul by algorithm
      {"\u0341\u0344", "\u0301\u0308\u0301"},  // one-way, reordered marks
      {"\xC3", "\xC3"},                        // ill-formed bytes pass through
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(NormalizeUtf8(c.in), c.out) << c.in;
    EXPECT_EQ(NormalizeUtf8(c.in), BuiltInNfkcCf(c.in)) << c.in;
  }
  // The embedded item loaded: no fallback line.
  for (const auto& r : android_log::Records()) EXPECT_NE(r.priority, ANDROID_LOG_ERROR) << r.text;
}

// The item the library registered, opened by name, against the built-in data
// on every code point: the same mapping, combining class and inertness.
TEST(NormalizeUtf8Test, N4mEqualsNfkcCfOnEveryCodePoint) {
  // The result is unimportant: the first call registers the package, which must happen before
  // getInstance asks for it by name.
  NormalizeUtf8("load");
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n4m =
      icu::Normalizer2::getInstance(kNormalizationDataPackage, "n4m", UNORM2_COMPOSE, status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  const icu::Normalizer2* nfkc_cf = icu::Normalizer2::getNFKCCasefoldInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  // Distinct objects, so the loop does not compare the built-in data with itself.
  ASSERT_NE(n4m, nfkc_cf);
  int differences = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    icu::UnicodeString in(c);
    // A fresh status for each code point, because ICU functions do nothing when handed a failed
    // one, and a single error would spoil all later comparisons.
    UErrorCode s = U_ZERO_ERROR;
    bool same = n4m->normalize(in, s) == nfkc_cf->normalize(in, s) &&
                n4m->getCombiningClass(c) == nfkc_cf->getCombiningClass(c) &&
                n4m->isInert(c) == nfkc_cf->isInert(c) &&
                n4m->hasBoundaryBefore(c) == nfkc_cf->hasBoundaryBefore(c);
    // The counter moves only on a mismatch. The first ten are reported one by one, the rest only
    // through the total below.
    if (!same && ++differences <= 10) ADD_FAILURE() << "differs at U+" << std::hex << c;
  }
  EXPECT_EQ(differences, 0);
  // Case-folding data starts at U+0041.
  EXPECT_TRUE(n4m->isInert(0x40));
  // "A" folds to "a", so it cannot be inert, unlike the "@" just before it.
  EXPECT_FALSE(n4m->isInert(0x41));
}

// Only checks that the file named by N4M_NRM can be opened; its contents are not read here.
TEST(NormalizeUtf8Test, BuiltItemIsOnDisk) {
  FILE* f = fopen(N4M_NRM, "rb");
  ASSERT_NE(f, nullptr) << N4M_NRM;
  fclose(f);
}

}  // namespace
