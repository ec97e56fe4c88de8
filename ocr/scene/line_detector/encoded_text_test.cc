/*
 * Checks the codecs, the code pages and the EncodedText operations, with glibc's iconv as an
 * independent reference for the standard encodings and written-out values for the rest. Plain
 * tests cover the functions that need no storage, while the TextTest fixture supplies an arena to
 * those that build strings. Such a string usually starts empty from Make, is filled by appending a
 * borrowed View and is read back through Bytes. Two tests bring their own storage or a small arena
 * instead, to reach the refusals.
 */
#include "ocr/scene/line_detector/encoded_text.h"

#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {
namespace {

// Converts `in` with glibc iconv; empty when iconv refuses.
std::string Iconv(const char* from, const char* to, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  // Eight output bytes for each input byte, plus a reserve, is ample for the conversions used
  // here, so a failure means refused input rather than a full buffer.
  std::string out(in.size() * 8 + 16, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = &out[0];
  size_t ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "";
  // iconv lowers ol by what it writes, so the difference is the length of the result.
  out.resize(out.size() - ol);
  return out;
}

// Gives 0 when iconv has no character for the byte. Naming the byte order in "UTF-32LE" keeps a
// byte order mark out of the output, so exactly 4 bytes are expected; the memcpy then needs a
// little-endian machine.
uint32_t IconvCodePoint(const char* from, uint8_t byte) {
  std::string u = Iconv(from, "UTF-32LE", std::string(1, static_cast<char>(byte)));
  if (u.size() != 4) return 0;
  uint32_t cp;
  std::memcpy(&cp, u.data(), 4);
  return cp;
}

class TextTest : public ::testing::Test {
 protected:
  TextTest() : stack_(1 << 20) {}
  // The string has no storage until its first append, which takes it from stack_, so it must not
  // be used after the fixture is gone.
  EncodedText Make(int32_t encoding) {
    EncodedText t;
    t.encoding = encoding;
    t.arena = MemStackRef{&stack_, 0};
    return t;
  }
  // Borrows s and measures it with strlen, so it suits only text in one-byte units without inner
  // zeros.
  static TextView View(const char* s, int32_t encoding) {
    TextView v;
    v.Set(reinterpret_cast<const uint8_t*>(s), encoding, std::strlen(s));
    return v;
  }
  // Goes by size, so the terminator is left out and zero bytes inside the text would show up in a
  // comparison.
  static std::string Bytes(const EncodedText& t) {
    return std::string(reinterpret_cast<const char*>(t.data), t.size);
  }
  MemStack stack_;
};

// Covers exactly the range that ToUnicodeCodePoint hands to the two ISO functions, including the
// positions they treat as exceptions.
TEST(CodePageTest, HighHalvesFollowTheIsoPages) {
  for (int b = 160; b <= 255; ++b) {
    EXPECT_EQ(ToUnicodeCodePoint(kEncodingLatin8, b), IconvCodePoint("ISO-8859-15", b)) << b;
    EXPECT_EQ(ToUnicodeCodePoint(kEncodingCyrillic8, b), IconvCodePoint("ISO-8859-5", b)) << b;
  }
}

// Probes both ends of each range and the bytes just outside, where an off-by-one in the table
// index would show. Latin8 byte 140 is the small letter whose table entry is the dotted capital I.
TEST(CodePageTest, OwnRangesAndGaps) {
  EXPECT_EQ(ToUnicodeCodePoint(kEncodingLatin8, 1), 0x0102u);
  EXPECT_EQ(ToUnicodeCodePoint(kEncodingLatin8, 30), 0x0154u);
  EXPECT_EQ(ToUnicodeCodePoint(kEncodingLatin8, 129), 0x0103u);
  EXPECT_EQ(ToUnicodeCodePoint(kEncodingLatin8, 140), 0x0131u);
  EXPECT_EQ(ToUnicodeCodePoint(kEncodingLatin8, 158), 0x0155u);
  for (uint32_t b : {0u, 31u, 127u, 128u, 159u, 256u}) {
    EXPECT_EQ(ToUnicodeCodePoint(kEncodingLatin8, b), kReplacementCodePoint) << b;
  }
  EXPECT_EQ(ToUnicodeCodePoint(kEncodingCyrillic8, 128), 0x0462u);
  EXPECT_EQ(ToUnicodeCodePoint(kEncodingCyrillic8, 135), 0x0490u);
  EXPECT_EQ(ToUnicodeCodePoint(kEncodingCyrillic8, 144), 0x0463u);
  EXPECT_EQ(ToUnicodeCodePoint(kEncodingCyrillic8, 151), 0x0491u);
  for (uint32_t b : {0u, 31u, 127u, 136u, 143u, 152u, 159u}) {
    EXPECT_EQ(ToUnicodeCodePoint(kEncodingCyrillic8, b), kReplacementCodePoint) << b;
  }
  EXPECT_EQ(ToUnicodeCodePoint(kEncodingAscii, 'A'), uint32_t{'A'});
  EXPECT_EQ(ToUnicodeCodePoint(kEncodingAscii, 200), kReplacementCodePoint);
  EXPECT_EQ(ToUnicodeCodePoint(kEncodingUtf8, 0x20AC), 0x20ACu);
}

TEST(CodecTableTest, SortedAndLookedUp) {
  for (int i = 1; i < kTextEncodingCount; ++i) {
    EXPECT_LT(kKyroTextCodecs[i - 1].encoding, kKyroTextCodecs[i].encoding);
  }
  EXPECT_EQ(GetTextCodec(kEncodingUtf16)->unit_size, 2);
  EXPECT_EQ(GetTextCodec(kEncodingUtf32Alt)->unit_size, 4);
  // Compares pointers: both identifiers lead to the same codec object, since the page plays no
  // part in storing bytes.
  EXPECT_EQ(GetTextCodec(kEncodingLatin8), GetTextCodec(kEncodingAscii));
  // An unknown identifier gets the none codec: length 0, nothing written.
  const TextCodec* none = GetTextCodec(7);
  EXPECT_EQ(none, GetTextCodec(kEncodingNone));
  const uint8_t text[] = "abc";
  EXPECT_EQ(none->length(text), 0u);
  EXPECT_EQ(TextByteLength(text, kEncodingLatin8, true), 4u);
  const uint16_t wide[] = {'a', 'b', 0};
  EXPECT_EQ(TextByteLength(reinterpret_cast<const uint8_t*>(wide), kEncodingUtf16, false), 4u);
  EXPECT_EQ(TextByteLength(nullptr, kEncodingUtf8, false), 0u);
}

TEST(Utf8Test, EncodeAgreesWithIconv) {
  std::vector<uint32_t> cps;
  for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not valid in UTF-32, and a single one would make iconv refuse the entire
    // input.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    cps.push_back(cp);
  }
  std::string utf32(reinterpret_cast<const char*>(cps.data()), cps.size() * 4);
  std::string expected = Iconv("UTF-32LE", "UTF-8", utf32);
  ASSERT_FALSE(expected.empty());
  std::string ours;
  uint8_t buf[4];
  for (uint32_t cp : cps) ours.append(reinterpret_cast<char*>(buf), Utf8Encode(cp, buf));
  // Compared as a bool, so a mismatch does not print megabytes of text.
  EXPECT_TRUE(ours == expected);
  // The last value of the two-byte form: 0xC0 | 0x1F is DF and 0x80 | 0x3F is BF. 0x10000 below is
  // the first that needs four bytes.
  EXPECT_EQ(Utf8Encode(0x7FF, buf), 2);
  EXPECT_EQ(buf[0], 0xDF);
  EXPECT_EQ(buf[1], 0xBF);
  ASSERT_EQ(Utf8Encode(0x10000, buf), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "\xF0\x90\x80\x80");
}

// Checks the value and also how far the pointer moved. The case that begins with 80 pins down that
// such a byte is read as the start of four: 0, 1, 2 and 3 combine to 0x1083.
TEST(Utf8Test, Decode) {
  struct Case {
    const char* bytes;
    uint32_t cp;
    int consumed;
  } cases[] = {
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\x80\x81\x82\x83", 0x00 << 18 | 1 << 12 | 2 << 6 | 3, 4},
      {"A", 'A', 1},
      // Cut short by the terminator: stop there with U+FFFD.
      {"\xE2\x82", kReplacementCodePoint, 2},
      {"\xF0", kReplacementCodePoint, 1},
  };
  for (const Case& c : cases) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(c.bytes);
    EXPECT_EQ(Utf8Decode(&p), c.cp) << c.bytes;
    EXPECT_EQ(p - reinterpret_cast<const uint8_t*>(c.bytes), c.consumed) << c.bytes;
  }
}

// 3 is raised to the minimum of 8, and 9 no longer fits there, so it goes to 16.
TEST_F(TextTest, ReserveRoundsToPowersOfTwo) {
  EncodedText t = Make(kEncodingUtf8);
  ASSERT_TRUE(t.Reserve(3));
  EXPECT_EQ(t.capacity, 8u);
  ASSERT_TRUE(t.Reserve(9));
  EXPECT_EQ(t.capacity, 16u);
}

TEST_F(TextTest, AppendConverts) {
  EncodedText utf8 = Make(kEncodingUtf8);
  const char euro[] = "\xA4";
  // Latin8 A4 is the euro sign, 0x20AC, which takes three bytes in UTF-8; one byte in becomes
  // three out.
  EXPECT_EQ(utf8.Append(View(euro, kEncodingLatin8)), kTextOk);
  EXPECT_EQ(Bytes(utf8), "\xE2\x82\xAC");
  EXPECT_EQ(utf8.data[utf8.size], 0);

  EncodedText latin = Make(kEncodingLatin8);
  latin.Append(View("ab", kEncodingLatin8));
  const char e_acute[] = "\xC3\xA9";
  TextView v = View(e_acute, kEncodingUtf8);
  EXPECT_EQ(latin.AppendRange({v.data, v.encoding}, {v.data + v.size, v.encoding}), kTextRefused);
  EXPECT_EQ(latin.Append(v), kTextOk);  // the refusal is not passed on
  EXPECT_EQ(Bytes(latin), "ab");

  const char high[] = "\xC8";  // 200
  // An ASCII source is passed into an 8-bit page without a check, so 200 survives. Into UTF-8 the
  // same byte becomes U+FFFD, that is EF BF BD.
  EXPECT_EQ(latin.Append(View(high, kEncodingAscii)), kTextOk);
  EXPECT_EQ(Bytes(latin), "ab\xC8");
  EncodedText utf8b = Make(kEncodingUtf8);
  utf8b.Append(View(high, kEncodingAscii));
  EXPECT_EQ(Bytes(utf8b), "\xEF\xBF\xBD");
}

TEST_F(TextTest, StringWithoutArenaRefusesToGrow) {
  uint8_t storage[8] = {};
  EncodedText t;
  t.encoding = kEncodingLatin8;
  t.data = storage;
  t.capacity = 8;
  // Needs 0 + 3 + 4 = 7 bytes of the 8. The next append would need 3 + 7 + 4 = 14.
  EXPECT_EQ(t.Append(View("abc", kEncodingLatin8)), kTextOk);  // fits
  EXPECT_EQ(t.Append(View("defghij", kEncodingLatin8)), kTextRefused);
  EXPECT_EQ(Bytes(t), "abc");
  // Goes through the converting loop, which asks for 3 + 8 = 11 bytes before its first character
  // and so stops with nothing written. The check of the raw storage confirms that.
  EXPECT_EQ(t.AppendRange({reinterpret_cast<const uint8_t*>("xyzxyzxyz"), kEncodingAscii},
                          {reinterpret_cast<const uint8_t*>("xyzxyzxyz") + 9, kEncodingAscii}),
            kTextRefused);
  EXPECT_EQ(Bytes(t), "abc");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(storage), 8), std::string("abc\0\0\0\0\0", 8));
}

TEST_F(TextTest, FullArenaLeavesTheStringUnchanged) {
  MemStack tiny(64);
  EncodedText t;
  t.encoding = kEncodingUtf8;
  t.arena = MemStackRef{&tiny, 0};
  ASSERT_EQ(t.Append(View("0123456789", kEncodingUtf8)), kTextOk);
  std::string big(200, 'x');
  // Same encoding, so the room for all 200 bytes is asked for at once. The Latin8 append after it
  // converts one character at a time, can run out of room midway and then has to take back what it
  // wrote.
  EXPECT_EQ(t.Append(View(big.c_str(), kEncodingUtf8)), kTextRefused);
  EXPECT_EQ(t.Append(View(big.c_str(), kEncodingLatin8)), kTextRefused);
  EXPECT_EQ(Bytes(t), "0123456789");
}

TEST_F(TextTest, CompareText) {
  TextOrder o = CompareText(View("ab", kEncodingUtf8), View("abc", kEncodingUtf8));
  EXPECT_EQ(o.order, -1);
  EXPECT_FALSE(o.incomparable);
  EXPECT_EQ(CompareText(View("abc", kEncodingUtf8), View("ab", kEncodingUtf8)).order, 1);
  // The first differing character decides before the length does.
  EXPECT_EQ(CompareText(View("b", kEncodingUtf8), View("abc", kEncodingUtf8)).order, 1);
  EXPECT_EQ(CompareText(View("ab", kEncodingUtf8), View("ab", kEncodingUtf8)).order, 0);
  o = CompareText(View("ab", kEncodingUtf8), View("zz", kEncodingLatin8));
  EXPECT_EQ(o.order, 0);
  EXPECT_TRUE(o.incomparable);
}

TEST_F(TextTest, Uppercase) {
  EncodedText t = Make(kEncodingLatin8);
  // The literal is split because the hex escape would otherwise take the following e as another
  // digit.
  t.Append(View("stra\xDF" "e", kEncodingLatin8));
  ASSERT_TRUE(UppercaseText(false, true, &t));
  EXPECT_EQ(Bytes(t), "STRASSE");

  struct Case {
    bool turkish;
    const char* in;
    const char* out;
  } cases[] = {
      {true, "i", "\x0C"},   {false, "i", "I"},     {true, "\x8C", "I"},
      {false, "\x8C", "I"},  {false, "`", "'"},     {false, "\xFF", "\xBE"},
      {false, "\x81", "\x01"}, {false, "ABC", "ABC"},
  };
  for (const Case& c : cases) {
    EncodedText u = Make(kEncodingLatin8);
    u.Append(View(c.in, kEncodingLatin8));
    UppercaseText(c.turkish, true, &u);
    EXPECT_EQ(Bytes(u), c.out) << c.in;
  }
  // Turkish applies to Latin8 only; disabled changes nothing.
  EncodedText a = Make(kEncodingAscii);
  a.Append(View("i", kEncodingAscii));
  UppercaseText(true, true, &a);
  EXPECT_EQ(Bytes(a), "I");
  EncodedText off = Make(kEncodingLatin8);
  off.Append(View("abc", kEncodingLatin8));
  UppercaseText(false, false, &off);
  EXPECT_EQ(Bytes(off), "abc");
  EncodedText cyr = Make(kEncodingCyrillic8);
  // One letter from each group: 208 - 32 = 176 (B0), 144 - 16 = 128 (80) and 241 - 80 = 161 (A1).
  cyr.Append(View("\xD0\x90\xF1", kEncodingCyrillic8));
  UppercaseText(false, true, &cyr);
  EXPECT_EQ(Bytes(cyr), "\xB0\x80\xA1");
}

TEST_F(TextTest, CursorsWalkUtf16) {
  EncodedText t = Make(kEncodingUtf16);
  t.Append(View("h\xE9", kEncodingLatin8));
  ASSERT_EQ(t.size, 4u);
  TextCursor c = t.Begin();
  // Peek leaves the cursor where it is, so the Next after it must give the same character.
  EXPECT_EQ(c.Peek(), uint32_t{'h'});
  EXPECT_EQ(c.Next(), uint32_t{'h'});
  EXPECT_EQ(c.Next(), 0xE9u);
  // Two characters of 2 bytes each bring the cursor exactly to the end; equality also requires the
  // same encoding.
  EXPECT_TRUE(c == t.End());
}

}  // namespace
}  // namespace kyro
