/*
 * Packs and unpacks bit fields in byte arrays and 64-bit words, and reverses byte order. WriteBits
 * and ReadBits walk a field byte by byte from its lowest bits, so one reads back what the other
 * stored, while the other functions mask and shift a whole word.
 */
#include "base/bits.h"

#include <algorithm>

#include "base/logging.h"

namespace base {

void WriteBits(uint8_t* bytes, int64_t offset, int width, uint64_t value) {
  CHECK_GE(offset, 0);
  CHECK_LE(width, 32);
  // A negative width writes nothing and has no bound to compare against.
  if (width >= 0) CHECK_LT(value, 1ull << width);
  if (width <= 0) return;
  uint8_t* p = bytes + offset / 8;
  int shift = static_cast<int>(offset % 8);
  while (width > 0) {
    const int n = std::min(8 - shift, width);
    if (n == 8) {
      *p = static_cast<uint8_t>(value);
    } else {
      // Writing 0xAB at offset 4 takes two rounds: mask 0xF0 puts 0xB in the top of byte 0, then
      // mask 0x0F puts 0xA in the bottom of byte 1.
      const uint8_t mask = static_cast<uint8_t>(((1u << n) - 1) << shift);
      *p = static_cast<uint8_t>((*p & ~mask) | ((value << shift) & mask));
    }
    value >>= n;
    width -= n;
    shift = 0;
    ++p;
  }
}

uint32_t ReadBits(const uint8_t* bytes, int64_t offset, int width) {
  CHECK_GE(offset, 0);
  CHECK_LE(width, 32);
  if (width <= 0) return 0;
  const uint8_t* p = bytes + offset / 8;
  int shift = static_cast<int>(offset % 8);
  uint64_t result = 0;
  int collected = 0;
  while (collected < width) {
    const int n = std::min(8 - shift, width - collected);
    const uint64_t part = (static_cast<uint64_t>(*p) >> shift) & ((1u << n) - 1);
    result |= part << collected;
    collected += n;
    shift = 0;
    ++p;
  }
  return static_cast<uint32_t>(result);
}

void SetBitField(uint64_t* word, int offset, int length, int64_t value) {
  CHECK_GE(value, 0);
  // A 63- or 64-bit field holds every non-negative value; the shift below
  // would overflow for those lengths.
  if (length < 63) CHECK_LT(value, 1ll << length);
  CHECK_LE(offset + length, 64);
  if (length <= 0) return;
  // Shifting a 64-bit value by 64 is undefined, hence the separate full mask.
  const uint64_t field = length >= 64 ? ~0ull : (1ull << length) - 1;
  *word = (*word & ~(field << offset)) | ((static_cast<uint64_t>(value) & field) << offset);
}

uint64_t SwapBytes(uint64_t value, int width) {
  CHECK(width % 8 == 0);
  const uint64_t reversed = __builtin_bswap64(value);
  if (width == 0 || width == 64) return reversed;
  // After the full swap the wanted bytes sit at the top: 0x1234 becomes 0x3412 followed by six
  // zero bytes, and a shift by 48 brings it down.
  return reversed >> (64 - width);
}

uint64_t SwapBytesInHalfWords(uint64_t value, int width) {
  CHECK(width % 16 == 0);
  const uint64_t kept = width >= 64 ? value : value & ((1ull << width) - 1);
  return ((kept & 0x00ff00ff00ff00ffull) << 8) | ((kept >> 8) & 0x00ff00ff00ff00ffull);
}

}  // namespace base
