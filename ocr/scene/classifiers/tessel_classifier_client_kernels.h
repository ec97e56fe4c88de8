// The kernels of the classifier client's dense layers. The integer ones of
// its sixteen-bit layers have a wider x86 form chosen at run time; every form
// gives the bits of the plain loops (the ...Plain functions, kept for
// comparison). The float product gives the bits of Eigen's.
#ifndef OCR_SCENE_CLASSIFIERS_TESSEL_CLASSIFIER_CLIENT_KERNELS_H_
#define OCR_SCENE_CLASSIFIERS_TESSEL_CLASSIFIER_CLIENT_KERNELS_H_

#include <stddef.h>
#include <stdint.h>

#include <utility>

#include "absl/container/inlined_vector.h"

namespace ocr {
namespace scene {
namespace dense_internal {

// acc[r] = sum over i < n of x[i] * w[r][i], each product and the sum
// wrapping modulo 2^32 (so extreme weights are defined). The four rows may
// be the same row.
void Int16Dots4(const int16_t* x, const int16_t* const w[4], int32_t n, uint32_t acc[4]);
void Int16Dots4Plain(const int16_t* x, const int16_t* const w[4], int32_t n, uint32_t acc[4]);

// out[i] = in[i] * 256 truncated toward zero and saturated to int16; NaN
// becomes 0.
void ToInt16(const float* in, size_t n, int16_t* out);
void ToInt16Plain(const float* in, size_t n, int16_t* out);

// out (n rows of out_dim, row-major) = in (n rows of in_dim) times the
// transpose of w (out_dim rows of in_dim): the value
// `Map<RowMatrix>(out) = Map<RowMatrix>(in) * Map<RowMatrix>(w).transpose()`
// leaves through Eigen, formed faster where a kernel of the same order of
// sums serves the shape. No operand may overlap out.
void FloatDense(const float* in, int32_t n, const float* w, int32_t in_dim, int32_t out_dim,
                float* out);

// A sample's scores as (score, class) pairs, in class order.
using ScorePairs = absl::InlinedVector<std::pair<float, int32_t>, 16>;

// Appends to `out` the pairs of the classes whose score passes `threshold`
// (exceeds it when `strict`, else reaches it), in class order. When
// `keep_top` and no class from `first_class` on passed, the best of those
// classes (the first of equal ones; (-1, -1) when there are none) is
// appended after them. Returns whether it was.
bool AppendSparse(const float* values, int32_t num_classes, float threshold, bool strict,
                  bool keep_top, int32_t first_class, ScorePairs* out);

}  // namespace dense_internal
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_CLASSIFIERS_TESSEL_CLASSIFIER_CLIENT_KERNELS_H_
