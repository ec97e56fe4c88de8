// What the processor offers beyond the build's baseline, asked once per
// process. Only on x86-64 with GCC or Clang, where the kernels that ask sit
// behind the same guard.
#ifndef NN_CPU_FEATURES_H_
#define NN_CPU_FEATURES_H_

#if defined(__x86_64__) && defined(__GNUC__)
namespace norvane {
namespace tessel {

inline bool HasAvx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}

inline bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

inline bool HasAvx2Fma() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

inline bool HasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}

// The byte instructions of AVX-512 (BW) and its dot-product ones (VNNI).
inline bool HasAvx512Vnni() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vnni");
  return has;
}

}  // namespace tessel
}  // namespace norvane
#endif

#endif  // NN_CPU_FEATURES_H_
