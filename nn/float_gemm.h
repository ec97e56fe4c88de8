// The float product of the inference library's matrix products with the
// bits of Eigen's: c = L^T R, where Eigen's blocked kernel sums every result
// one multiply and one add at a time along the depth, within each of its
// depth blocks, and adds each block's sum to the result. This kernel takes
// the same blocks (asking Eigen for them) and the same sequence per result,
// eight results per AVX register (sixteen with AVX-512), and serves only the
// shapes on which Eigen takes that sequence for every result. On 64-bit ARM
// Eigen fuses each multiply and add, and one of its row panels alternates
// two partial sums: the Advanced SIMD form follows both, four results per
// register.
#ifndef NN_FLOAT_GEMM_H_
#define NN_FLOAT_GEMM_H_

#include <stdint.h>

namespace norvane {
namespace tessel {

// With l column-major k x n (column p is pixel p's k values), r column-major
// k x m, and c row-major n x m with rows ldc >= m floats apart: if the shape
// is one this kernel serves (AVX present or 64-bit ARM, n >= 2, m a
// multiple of eight, n + m + k at least Eigen's threshold for its blocked
// product, and Eigen's row blocks multiples of eight, of four on 64-bit
// ARM), writes c[p * ldc + o] = the value `c = L^T * R` leaves through
// Eigen, and returns true. Otherwise writes
// nothing and returns false. The operands must not overlap c.
bool EigenOrderFloatProduct(const float* l, const float* r, float* c, int32_t k, int32_t n,
                            int32_t m, int32_t ldc);

// True when this machine runs the kernel at all (AVX on x86-64, Advanced
// SIMD on 64-bit ARM): only then is a packed copy of a right operand worth
// keeping.
bool PackedFloatProductAvailable();
// Whether the kernel can take a product of n left columns over a k x m
// right operand at all: two or more rows, whole registers of channels, on a
// machine that runs it. (Eigen's blocking may still leave it to Eigen.)
bool PackedFloatProductTakes(int32_t k, int32_t n, int32_t m);

// The right operand r (column-major k x m) as the kernel reads it, depth by
// depth: packed[d * m + o] = r[o * k + d]. `packed` holds k * m floats and
// must not overlap r. A caller whose right operand stays the same for many
// products (a layer's weights) packs it once and passes the copy to
// EigenOrderFloatProductPacked.
void PackFloatProductWeights(const float* r, int32_t k, int32_t m, float* packed);

// EigenOrderFloatProduct over a right operand packed by
// PackFloatProductWeights: `packed` points at column 0 of this product's
// right columns within a packed operand of ldp >= m columns (rows ldp floats
// apart), so that a product over a run of an operand's columns reads its
// packed copy in place. Serves the same shapes and writes the same bits as
// EigenOrderFloatProduct on the unpacked columns; false, writing nothing,
// otherwise.
bool EigenOrderFloatProductPacked(const float* l, const float* packed, int32_t ldp, float* c,
                                  int32_t k, int32_t n, int32_t m, int32_t ldc);

}  // namespace tessel
}  // namespace norvane

#endif  // NN_FLOAT_GEMM_H_
