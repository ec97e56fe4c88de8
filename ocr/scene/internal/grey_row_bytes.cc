/*
 * Turns rows of packed grey words into bytes in pixel order and back, one word at a time.
 */
#include "ocr/scene/internal/grey_row_bytes.h"

#include <cstring>

#include "base/vector_clones.h"

namespace ocr {
namespace scene {

CALYRA_AVX2_CLONES
void BytesOfRow(const uint32_t* __restrict row, int words, uint8_t* __restrict bytes) {
  for (int i = 0; i < words; ++i) {
    uint32_t v = row[i];
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The word 0x01020304 is stored as the bytes 01 02 03 04.
    v = __builtin_bswap32(v);
#endif
    std::memcpy(bytes + 4 * i, &v, 4);
  }
}

CALYRA_AVX2_CLONES
void RowOfBytes(const uint8_t* __restrict bytes, int words, uint32_t* __restrict row) {
  for (int i = 0; i < words; ++i) {
    uint32_t v;
    // memcpy because the byte buffer need not be aligned for 32-bit reads.
    std::memcpy(&v, bytes + 4 * i, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    row[i] = v;
  }
}

}  // namespace scene
}  // namespace ocr
