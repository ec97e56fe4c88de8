// Rows of an 8-bit image as plain bytes and back. The image keeps four
// pixels to a 32-bit word, the first in the high byte, so on a
// little-endian machine each word is byte-swapped (a byte shuffle where the
// processor has one); pixel x of the row is byte x.
#ifndef OCR_SCENE_INTERNAL_GREY_ROW_BYTES_H_
#define OCR_SCENE_INTERNAL_GREY_ROW_BYTES_H_

#include <cstdint>

namespace ocr {
namespace scene {

// The bytes of `words` words of a row, all of them (row padding included).
void BytesOfRow(const uint32_t* __restrict row, int words, uint8_t* __restrict bytes);

// The inverse: `words` words of a row from 4 * words bytes.
void RowOfBytes(const uint8_t* __restrict bytes, int words, uint32_t* __restrict row);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_GREY_ROW_BYTES_H_
