/*
 * Extracts values of up to 32 bits from bytes or packed 64-bit words, first bit most significant,
 * and counts or reverses bits. The reader checks its count of remaining bits before it touches a
 * byte, which keeps the two offsets inside the data.
 */
#include "barcode/common/bit_stream_reader.h"

namespace barcode {

BitStreamReader::BitStreamReader(const std::vector<uint8_t>& bytes)
    : bytes_(bytes), available_(static_cast<int32_t>(bytes.size() * 8)) {}

int32_t BitStreamReader::ReadBits(int32_t n) {
  if (n < 1 || n > 32) return 0;
  available_ -= n;
  if (available_ < 0) {
    // Pinned at -1 so that later reads also fail and the count cannot drift towards overflow.
    available_ = -1;
    return 0;
  }
  uint32_t result = 0;
  // Finishes a partly read byte first. With 0xA5 0x3C and four bits consumed, an 8-bit read takes
  // 5 here and 3 from the last step, giving 0x53.
  if (bit_offset_ > 0) {
    const int32_t left = 8 - bit_offset_;
    const int32_t take = n < left ? n : left;
    const int32_t shift = left - take;
    const uint32_t mask = (0xFFu >> (8 - take)) << shift;
    result = (bytes_[byte_offset_] & mask) >> shift;
    n -= take;
    bit_offset_ += take;
    if (bit_offset_ == 8) {
      bit_offset_ = 0;
      ++byte_offset_;
    }
  }
  while (n >= 8) {
    result = (result << 8) | bytes_[byte_offset_];
    ++byte_offset_;
    n -= 8;
  }
  if (n > 0) {
    const int32_t shift = 8 - n;
    const uint32_t mask = (0xFFu >> shift) << shift;
    result = (result << n) | ((bytes_[byte_offset_] & mask) >> shift);
    bit_offset_ += n;
  }
  return static_cast<int32_t>(result);
}

int32_t PopCount32(uint32_t v) {
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0Fu;
  return static_cast<int32_t>((v * 0x01010101u) >> 24);
}

uint32_t Reverse15Bits(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 15; ++i) {
    if (v & (1u << i)) r |= 1u << (14 - i);
  }
  return r;
}

void BitVector::Append(bool bit) {
  if ((size & 63) == 0) words.push_back(0);
  if (bit) words[size >> 6] |= uint64_t{1} << (size & 63);
  ++size;
}

int32_t ReadBitsFromBitVector(const BitVector& bits, int32_t start, int32_t n) {
  uint32_t v = 0;
  for (int32_t i = 0; i < n; ++i) v = (v << 1) | (bits.Get(start + i) ? 1u : 0u);
  return static_cast<int32_t>(v);
}

bool ReadBitsFromBitVector(const BitVector& bits, int32_t* cursor, int32_t n, int32_t* value) {
  // Subtracting the cursor avoids the overflow that *cursor + n could cause.
  if (n < 1 || n > 32 || *cursor < 0 || bits.size - *cursor < n) return false;
  *value = ReadBitsFromBitVector(bits, *cursor, n);
  *cursor += n;
  return true;
}

}  // namespace barcode
