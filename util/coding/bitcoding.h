// Bit-level writing and reading over byte buffers, with Elias-gamma codes for
// positive integers.
//
// Bits are packed from the least significant bit of each byte upwards. The
// gamma code of v >= 1, with n = floor(log2 v), is n one-bits, a zero-bit and
// the n low bits of v, least significant first: 1 -> 0, 2 -> 100, 3 -> 101,
// 4 -> 11000. At load time the module builds the codes of 1..255 and checks
// that they decode to themselves (a failure is fatal).
#ifndef UTIL_CODING_BITCODING_H_
#define UTIL_CODING_BITCODING_H_

#include <stddef.h>
#include <stdint.h>

#include "util/coding/coder.h"

namespace util {
namespace coding {

class BitEncoder {
 public:
  // Writes into `encoder` (not owned; must outlive this object). Whole
  // 64-bit words go to it as they complete; Flush() writes the rest.
  explicit BitEncoder(Encoder* encoder);
  BitEncoder(const BitEncoder&) = delete;
  BitEncoder& operator=(const BitEncoder&) = delete;

  // Appends the `n` low bits of `value` (n <= 64).
  void PutBits(uint64_t value, int n);
  // Appends k - 1 one-bits and a zero-bit (k >= 1; k = 0 appends nothing).
  void PutUnary(uint64_t k);
  // Appends the gamma code of v (v >= 1; v = 0 appends nothing).
  void PutGamma(uint64_t v);
  // Pads to a byte boundary with zero-bits (one-bits with pad_with_ones) and
  // writes the pending whole bytes.
  void Flush(bool pad_with_ones = false);

  // Bits written: 8 x the encoder's length plus the pending bits.
  uint64_t BitLength() const;
  // The bits not yet handed to the encoder (fewer than 64), lowest first.
  uint64_t pending_bits() const { return bits_; }

 private:
  Encoder* encoder_;
  uint64_t bits_;  // accumulator
  int count_;      // bits in it, 0..63
};

class BitDecoder {
 public:
  // Reads the `size` bytes at `data` (not owned; must outlive this object).
  BitDecoder(const void* data, size_t size);

  // Reads `n` bits (n <= 64) into *out, lowest first; false when the input
  // ends first.
  bool GetBits(int n, uint64_t* out);
  // Counts one-bits up to the next zero-bit; *out = their number + 1. False
  // when the input ends before the zero-bit.
  bool GetUnary(uint64_t* out);
  // Reads one gamma code. False when the input ends first, and for a code
  // whose value does not fit in 64 bits.
  bool GetGamma(uint64_t* out);

 private:
  // Loads the next up-to-64 input bits into an empty bit buffer; false at
  // the end of the input.
  bool Refill();

  const uint8_t* pos_;
  const uint8_t* end_;
  uint64_t bits_;
  int count_;
};

}  // namespace coding
}  // namespace util

#endif  // UTIL_CODING_BITCODING_H_
