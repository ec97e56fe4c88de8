// Bit-field access on byte arrays and words. Bits are numbered from the least
// significant bit of byte 0 upwards (little-endian bit order). Every argument
// error is a fatal check.
#ifndef BASE_BITS_H_
#define BASE_BITS_H_

#include <cstdint>

namespace base {

// Writes the low `width` bits of `value` at bit `offset` of `bytes`, keeping
// every other bit. Needs offset >= 0, width <= 32 and value < 2^width; a width
// of 0 or less writes nothing. `bytes` must hold bit offset + width - 1.
void WriteBits(uint8_t* bytes, int64_t offset, int width, uint64_t value);

// Returns the `width`-bit field at bit `offset` of `bytes`; 0 for a width of 0
// or less. Needs offset >= 0 and width <= 32.
uint32_t ReadBits(const uint8_t* bytes, int64_t offset, int width);

// Replaces `length` bits of *word at `offset` by `value`. Needs
// 0 <= value < 2^length and offset + length <= 64.
void SetBitField(uint64_t* word, int offset, int length, int64_t value);

// Reverses the order of the low width/8 bytes of `value`; bytes above `width`
// are dropped. A width of 0 or 64 reverses all eight bytes. Needs width % 8 == 0.
uint64_t SwapBytes(uint64_t value, int width);

// Exchanges the two bytes of every 16-bit unit of the low `width` bits of
// `value`; bits above `width` are dropped. Needs width % 16 == 0.
uint64_t SwapBytesInHalfWords(uint64_t value, int width);

}  // namespace base

#endif  // BASE_BITS_H_
