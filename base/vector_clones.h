// Second forms of hot loops for wider x86-64 processors. A function marked
// with one of these is built twice, for the x86-64 baseline and for the named
// extension, and the loader picks the form the processor can run (GCC's
// function multiversioning). Elsewhere the marks are empty and one form is
// built. Only loops whose results do not depend on the form belong here:
// integer work, or float work without fused multiply-adds (AVX2), or work
// that rounds once per multiply-add in both forms (FMA, through std::fma).
#ifndef BASE_VECTOR_CLONES_H_
#define BASE_VECTOR_CLONES_H_

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define CALYRA_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#define CALYRA_FMA_CLONES __attribute__((target_clones("fma", "default")))
#else
#define CALYRA_AVX2_CLONES
#define CALYRA_FMA_CLONES
#endif

#endif  // BASE_VECTOR_CLONES_H_
