/*
 * Checks the native decoder against ICU one byte at a time, then on a short mixed string.
 */
#include "barcode/iso8859_10.h"

#include <string>

#include "barcode/charset.h"
#include "barcode/icu_string_factory.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

// Every byte, against ICU's converter.
TEST(Iso8859_10Test, MatchesIcu) {
  IcuStringFactory icu;
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(Iso8859_10ToUtf8(byte), icu.Convert(byte, kCharsetIso8859_10)) << b;
  }
  // The explicit lengths keep the zero byte, which would otherwise end each literal.
  const std::string text("a\0\xbd\xff", 4);
  EXPECT_EQ(Iso8859_10ToUtf8(text), std::string("a\0\xe2\x80\x95\xc4\xb8", 7));
}

}  // namespace
}  // namespace barcode
