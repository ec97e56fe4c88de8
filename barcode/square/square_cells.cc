/*
 * Turns places in a symbol's reference plane into corrected words. SampleCells maps cell centres
 * into the image and reads one bit for each, and CorrectBlock cuts such bits into words and runs
 * Reed-Solomon correction on them. MapCorners sends the outline through the same transform for
 * reporting. The functions share no state, and the order of the cells passed in fixes the order of
 * bits and words.
 */
#include "barcode/square/square_cells.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "barcode/common/reed_solomon_decoder.h"

namespace barcode {

BitVector SampleCells(const RunLengthImage& image, const PerspectiveTransform& transform,
                      const CellPoint* cells, int32_t count) {
  std::vector<float> points(2 * static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    points[2 * k] = static_cast<float>(cells[k].x);
    points[2 * k + 1] = static_cast<float>(cells[k].y);
  }
  // If the mapping fails as a whole, the loop below still appends `count` light bits, so the block
  // keeps its length.
  const bool mapped = transform.MapPoints(&points);
  BitVector bits;
  for (int32_t k = 0; k < count; ++k) {
    bool dark = false;
    if (mapped) {
      const float fx = points[2 * k], fy = points[2 * k + 1];
      // Compare before converting: a far-off or NaN point would not fit an
      // int32. Truncation toward zero keeps (-1, 0) on pixel 0.
      if (fx > -1.0f && fy > -1.0f && fx < static_cast<float>(image.width) &&
          fy < static_cast<float>(image.height)) {
        dark = image.Get(static_cast<int32_t>(fx), static_cast<int32_t>(fy));
      }
    }
    bits.Append(dark);
  }
  return bits;
}

bool MapCorners(const PerspectiveTransform& transform, const CellPoint corners[4],
                std::vector<BarcodePoint>* points) {
  // Filled aside first, so a failure at a later corner leaves `points` untouched.
  std::vector<BarcodePoint> mapped(4);
  for (int32_t k = 0; k < 4; ++k) {
    float x = static_cast<float>(corners[k].x), y = static_cast<float>(corners[k].y);
    if (!transform.MapPoint(&x, &y) || !std::isfinite(x) || !std::isfinite(y)) return false;
    mapped[k] = BarcodePoint{x, y};
  }
  *points = std::move(mapped);
  return true;
}

std::vector<int32_t> UnpackBitWords(const BitVector& bits, int32_t count, int32_t word_bits) {
  std::vector<int32_t> words(count, 0);
  for (int32_t w = 0; w < count; ++w) {
    for (int32_t b = 0; b < word_bits; ++b) {
      const int32_t i = w * word_bits + b;
      // "10000111" cut into two words of 4 bits gives 1 and 14, since bit b of a word weighs 1 <<
      // b.
      if (i < bits.size && bits.Get(i)) words[w] |= 1 << b;
    }
  }
  return words;
}

// `words` is overwritten before decoding, so on failure its former content is gone. `word_bits`
// must suit `field`, as 4 bits do for Field16 and 6 for Field64.
bool CorrectBlock(const BitVector& bits, const GaloisField& field, int32_t count, int32_t word_bits,
                  int32_t check_words, std::vector<int32_t>* words) {
  *words = UnpackBitWords(bits, count, word_bits);
  return ReedSolomonDecoder::Decode(field, check_words, words);
}

}  // namespace barcode
