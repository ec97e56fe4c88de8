#ifndef TOOLS_OCR_MAKE_GLYPH_CLASSIFIER_ORDERED_PRODUCT_H_
#define TOOLS_OCR_MAKE_GLYPH_CLASSIFIER_ORDERED_PRODUCT_H_

#include <cstdint>

namespace ocr {
namespace glyphs {

// The two large float products of a training step (a batch times the hidden
// weights, and the hidden gradient times the batch) on sixteen lanes, each
// sum taken exactly as Eigen's float product of this build takes it: from
// zero, in the order of the inner index, over Eigen's blocks along that
// index, the blocks' sums added in turn. A model trained with it has the
// bits of one trained with Eigen's product.

// Whether this machine runs the wide product (AVX-512).
bool OrderedProductAvailable();

// Whether OrderedProduct gives Eigen's sums for an m x n result over
// `depth` terms: the machine runs it, n is a whole number of lanes and m a
// multiple of 8. Eigen sums a result's rows in blocks of 8 in order and the
// rest of them by other paths; which dimension it takes as rows depends on
// the result's storage (a row-major result is taken as its transpose, a
// product inside an expression lands in a column-major temporary), so both
// must be whole blocks. A single row or column Eigen takes by other paths.
bool OrderedProductFits(int64_t m, int64_t n, int64_t depth);

// c (m x n, row-major, leading dimension n) = P Q over `depth` terms, where
// P(i, k) = p[i * p_row + k * p_col] and Q (depth x n) is row-major with
// leading dimension n. Call only where OrderedProductFits(m, n, depth).
void OrderedProduct(const float* p, int64_t p_row, int64_t p_col, const float* q, int64_t m,
                    int64_t n, int64_t depth, float* c);

}  // namespace glyphs
}  // namespace ocr

#endif  // TOOLS_OCR_MAKE_GLYPH_CLASSIFIER_ORDERED_PRODUCT_H_
