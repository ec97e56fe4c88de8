// Reading codeword streams bit by bit, and the small bit routines that
// compare code words.
#ifndef BARCODE_COMMON_BIT_STREAM_READER_H_
#define BARCODE_COMMON_BIT_STREAM_READER_H_

#include <cstdint>
#include <vector>

namespace barcode {

// Reads a byte vector most significant bit first. The vector is borrowed
// and must outlive the reader.
class BitStreamReader {
 public:
  explicit BitStreamReader(const std::vector<uint8_t>& bytes);

  // The next n bits (1 <= n <= 32) as an unsigned value in an int32 (n = 32
  // may give a negative value). A read of more bits than are left returns 0
  // and leaves BitsLeft() negative; every later read returns 0.
  int32_t ReadBits(int32_t n);
  // Bits left; negative once a read went past the end.
  int32_t BitsLeft() const { return available_; }

 private:
  const std::vector<uint8_t>& bytes_;
  int32_t byte_offset_ = 0;
  int32_t bit_offset_ = 0;
  int32_t available_;
};

// Number of set bits.
int32_t PopCount32(uint32_t v);
// Number of differing bits.
inline int32_t HammingDistance(uint32_t a, uint32_t b) { return PopCount32(a ^ b); }
// The low 15 bits in reverse order (bit i -> bit 14-i); higher bits dropped.
uint32_t Reverse15Bits(uint32_t v);

// A growable vector of single bits: bit i in word i/64 at position i mod 64.
struct BitVector {
  std::vector<uint64_t> words;
  int32_t size = 0;
  void Append(bool bit);
  bool Get(int32_t i) const { return (words[i >> 6] >> (i & 63)) & 1; }
};

// Bits start .. start+n-1 (1 <= n <= 32), the first most significant. Needs
// start + n <= bits.size.
int32_t ReadBitsFromBitVector(const BitVector& bits, int32_t start, int32_t n);
// Bounded form: false (nothing changed) when fewer than n bits follow
// *cursor; else stores the value, advances the cursor and returns true.
bool ReadBitsFromBitVector(const BitVector& bits, int32_t* cursor, int32_t n, int32_t* value);

}  // namespace barcode

#endif  // BARCODE_COMMON_BIT_STREAM_READER_H_
