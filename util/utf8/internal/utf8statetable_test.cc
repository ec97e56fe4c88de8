// The state-table engines on small hand-made tables (every exit code a table
// can give) and on the generated validity table.
#include "util/utf8/internal/utf8statetable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/utf8/internal/utf8statetable_data.h"

namespace utf8_state_tables {
namespace {

// A replacement table with rows of 256: row 0 is the start row; the rows
// after it hold what the codes of its columns read.
struct HandTable {
  std::vector<uint8_t> entries;
  std::vector<uint8_t> records;
  std::vector<uint8_t> bytes;
  UTF8StateTable table;

  explicit HandTable(int rows) : entries(256 * rows, 0) {}
  uint8_t& at(int row, int col) { return entries[256 * row + col]; }
  const UTF8StateTable& Finish() {
    table = {0, 256, static_cast<uint32_t>(entries.size()), 0, 8, 1, 0x80808080u, 0,
             entries.data(), records.data(), bytes.data(), nullptr};
    return table;
  }
};

std::string RunReplace(const UTF8StateTable& t, const std::string& in, int dst_len, int* code,
                       int* consumed) {
  std::string out(dst_len, '\0');
  int filled = 0, changed = 0;
  *code = Replace(t, reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size()),
                  reinterpret_cast<uint8_t*>(&out[0]), dst_len, consumed, &filled, &changed);
  out.resize(filled);
  return out;
}

TEST(StateTableEngineTest, ReplacementCodes) {
  HandTable h(4);
  // 'a': overwrite the last byte from the next block ("b").
  h.at(0, 'a') = kExitReplace1;
  h.at(1, 'a') = 'b';
  // 'c': replace the last byte with the entry 256 places on ("d").
  h.at(0, 'c') = kExitReplace1S0;
  h.at(1, 'c') = 'd';
  // 'x' then 'y': a two-byte sequence whose second byte turns both into "z".
  h.at(0, 'x') = 2;  // state 2
  h.at(2, 'y') = kExitReplace21;
  h.at(3, 'y') = 'z';
  // 'r': replacement record 1 through a two-byte index (low byte in the next
  // block, high byte one further).
  h.at(0, 'r') = kExitReplaceOffset2;
  h.at(1, 'r') = 1;
  h.at(2, 'r') = 0;
  h.records = {1, 2, 0, 0, 1, 3, 2, 0};  // record 1: drop 1 byte, write 3 from offset 2
  h.bytes = {'?', '?', 'R', 'R', 'R'};
  // 'q': the caller's business.
  h.at(0, 'q') = kExitDoAgain;
  h.at(0, 0xFF) = kExitIllegalStructure;
  const UTF8StateTable& t = h.Finish();

  struct Case {
    std::string in;
    int dst_len;
    std::string out;
    int code;
    int consumed;
  } cases[] = {
      {"a-c", 8, "b-d", kExitOK, 3},
      {"xy!", 8, "z!", kExitOK, 3},
      {"xrx", 8, "xr", kExitIllegalStructure, 2},  // ends inside the second pair
      {"ar", 8, "bRRR", kExitOK, 2},
      {"ar", 3, "b", kExitDstSpaceFull, 1},  // the record's text does not fit
      {"abc", 2, "", kExitDstSpaceFull, 0},  // shorter than the input: at once
      {"aarr", 5, "bbRRR", kExitDstSpaceFull, 3},  // stops before what does not fit
      {"aq", 8, "b", kExitDoAgain, 1},
      {"a\xFF", 8, "b", kExitIllegalStructure, 1},
      {"ax", 8, "b", kExitIllegalStructure, 1},  // ends inside the pair
  };
  for (const Case& c : cases) {
    int code = 0, consumed = 0;
    std::string out = RunReplace(t, c.in, c.dst_len, &code, &consumed);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(code, c.code) << c.in;
    EXPECT_EQ(consumed, c.consumed) << c.in;
  }
  int code = 0, consumed = 0;
  EXPECT_DEATH(RunReplace(t, "q", 8, &code, &consumed),
               "Check failed: \\(e != kExitDoAgain\\) \\|\\| \\(\\*bytes_consumed > 0\\) "
               "Internal error: GenericReplace source pointer did not advance.");
}

TEST(StateTableEngineTest, ScanFastPathAndSlowPathAgree) {
  // Scanning tables built so every generated fast path can be checked
  // against the plain walk: the same table without its fast stop bytes.
  const UTF8StateTable* tables[] = {&kWhitespaceSpan, &kWhitespaceSpanNot, &kUpperSpan,
                                    &kLowerSpan, &kChineseSpanNot, &kStructurallyValid};
  const std::string texts[] = {
      "        \t  x", "ABCDEFGHIJKLMNOPQRSTUVWXYZ abc", "abcdefghijklmnopqrstuvwxyz0",
      "plain ascii text that goes on and on \xE4\xB8\xAD", "ABCDEFGH\xC3\x80" "BCDEFGHIJ",
      "        \xE3\x80\x80        x", "abcdefgh\xC0\x80", std::string(40, 'Q') + "q"};
  for (const UTF8StateTable* t : tables) {
    UTF8StateTable slow = *t;
    slow.fast_stop = nullptr;
    for (const std::string& text : texts) {
      for (size_t len = 0; len <= text.size(); ++len) {
        int fast_n = 0, slow_n = 0;
        int fast_code = Scan(*t, reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<int>(len), &fast_n);
        int slow_code = Scan(slow, reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<int>(len), &slow_n);
        ASSERT_EQ(fast_n, slow_n) << text << " " << len;
        ASSERT_EQ(fast_code, slow_code) << text << " " << len;
      }
    }
  }
}

TEST(StateTableEngineTest, ValidityScan) {
  struct Case {
    std::string bytes;
    int consumed;
    int code;
  } cases[] = {
      {"abc\xC0\x80", 3, kExitIllegalStructure},
      {"", 0, kExitOK},
      {"0123456789abcdef\xE2\x82\xAC", 19, kExitOK},
      {"0123456789abcdef\xE2\x82", 16, kExitIllegalStructure},  // ends inside
      {"\xED\xA0\x80", 0, kExitIllegalStructure},               // a surrogate
      {"\xF0\x9F\x98\x80z", 5, kExitOK},
      {"\xF4\x90\x80\x80", 0, kExitIllegalStructure},  // above U+10FFFF
      {"\xE0\x9F\xBF", 0, kExitIllegalStructure},      // overlong
  };
  for (const Case& c : cases) {
    int consumed = -1;
    int code = ScanValid(kStructurallyValid, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                         static_cast<int>(c.bytes.size()), &consumed);
    EXPECT_EQ(consumed, c.consumed) << c.bytes;
    EXPECT_EQ(code, c.code) << c.bytes;
  }
}

TEST(StateTableEngineTest, SixteenBitLookupAdvances) {
  // 'a' has value 0x1234 (low byte 0x34); the two-byte U+00E9 0x0101.
  std::vector<uint16_t> entries(256 * 2, 0);
  entries['a'] = 0x1234;
  entries[0xC3] = 1;
  entries[256 + 0xA9] = 0x0101;
  UTF8StateTable16 t = {0, 256, static_cast<uint32_t>(entries.size()), 0, 8, 2, 0, 0,
                        entries.data(), nullptr, nullptr, nullptr};
  const std::string text = "a\xC3\xA9" "b\xC3";
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  int remaining = static_cast<int>(text.size());
  EXPECT_EQ(LookupAndAdvance16(t, &p, &remaining), 0x34);
  EXPECT_EQ(LookupAndAdvance16(t, &p, &remaining), 0x01);
  EXPECT_EQ(remaining, 2);
  EXPECT_EQ(LookupAndAdvance16(t, &p, &remaining), 0);  // 'b'
  EXPECT_EQ(LookupAndAdvance16(t, &p, &remaining), 0);  // a cut-off lead: one byte on
  EXPECT_EQ(remaining, 0);
}

TEST(StateTableEngineTest, LookupNeverLeavesTheTable) {
  // A lead byte whose row does not exist: the walk stops, nothing is read
  // past the entries.
  std::vector<uint8_t> entries(256, 0);
  entries[0xE2] = 200;
  UTF8StateTable t = {0, 256, 256, 0, 8, 1, 0, 0, entries.data(), nullptr, nullptr, nullptr};
  const uint8_t text[] = {0xE2, 0x82, 0xAC};
  EXPECT_EQ(LookupChar(t, text, 3), 0);
  int consumed = 0;
  EXPECT_EQ(Scan(t, text, 3, &consumed), kExitIllegalStructure);
}

}  // namespace
}  // namespace utf8_state_tables
