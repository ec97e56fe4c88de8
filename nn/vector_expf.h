// expf over an array, many values at a time, with the bits of the C
// library's own expf. The recurrent cells take five exponentials per unit
// and step, and a call of the scalar function per value costs more than the
// rest of the cell's element-wise work together.
//
// On x86-64 with AVX2 and FMA (where glibc 2.36 picks its FMA form of expf),
// and in wider registers with AVX-512, values are computed in vectors by the same sequence of
// double operations as that form (the same table and polynomial, fused where it fuses), with its
// results for overflow, underflow, infinities and NaNs; errno is left alone where expf would set
// ERANGE. On 64-bit ARM, fours of values on the library's common path are computed two at a
// time in Advanced SIMD by the sequence of that architecture's expf (its rounding to an integer,
// the same table and fused polynomial); other values go to expf itself. A test holds every one of
// the 2^32 inputs to expf. Elsewhere expf is called per value.
#ifndef NN_VECTOR_EXPF_H_
#define NN_VECTOR_EXPF_H_

#include <stdint.h>

namespace norvane {
namespace tessel {

// v[i] = expf(v[i]) for i in [0, n). n <= 0 does nothing.
void ExpfInPlace(float* v, int64_t n);

// The widest vectors ExpfInPlace uses on this processor (512 or 256 on
// x86-64, 128 on 64-bit ARM), or 0 where it calls expf per value.
int ExpfInPlaceVectorBits();

// ExpfInPlace with vectors of at most `bits` (512, 256 or 128; less, or a
// width this processor lacks: the widest below it, else expf per value),
// for tests of each form.
void ExpfInPlaceAtWidth(int bits, float* v, int64_t n);

}  // namespace tessel
}  // namespace norvane

#endif  // NN_VECTOR_EXPF_H_
