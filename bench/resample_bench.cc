// libscalix against named references: Lanczos 4032x3024 -> 1008x756 (RGB and
// luma) against OpenCV's cv::resize (INTER_LANCZOS4, INTER_AREA; all threads
// and one thread) and the plain scalar Lanczos code; power-of-two downsampling against memcpy of
// the same source bytes.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "HalideRuntime.h"
#include "bench/paired_timing.h"
#include "bench/repeated_pairs.h"
#include "benchmark/benchmark.h"
#include "image_proc/resample/lanczos_reference.h"
#include "image_proc/resample/resample.h"

namespace {

// Times image downscaling on synthetic pixels: each benchmark builds its input before the timed
// part, then wraps it in the views or cv::Mat headers that the library expects. The Lanczos cases
// shrink by exactly 4 in each direction, while the power-of-two cases use a slightly shorter NV12
// image whose byte count the memcpy case matches. Where throughput is reported it counts source
// bytes, so results for the same channel count compare directly. OpenCV's thread count is
// process-wide state, so a benchmark that changes it affects whatever runs next unless it puts the
// old value back.
constexpr int kInW = 4032, kInH = 3024, kOutW = 1008, kOutH = 756;

// CALYRA_BENCH_NO_AVX512=1 makes the pipelines' run-time choice refuse their
// AVX-512 forms, as on a processor without it (run OpenCV the same way with
// OPENCV_CPU_DISABLE=AVX512_SKX,AVX512_ICL,...).
int WithoutAvx512(int count, const uint64_t* features) {
  // Feature ids are bit positions in an array of 64-bit words, and the range is inclusive at both
  // ends, so it relies on the runtime numbering the AVX-512 features consecutively.
  for (int f = halide_target_feature_avx512; f <= halide_target_feature_avx512_sapphirerapids;
       ++f) {
    // Id 70, for example, would be bit 6 of word 1. The count test comes first so that a shorter
    // array is not read past its end. One required AVX-512 bit is enough to refuse the variant.
    if (f / 64 < count && (features[f / 64] >> (f % 64) & 1) != 0) return 0;
  }
  return halide_default_can_use_target_features(count, features);
}
// The initialiser runs for its side effect: the handler is in place before a benchmark body calls
// a pipeline. An unset variable, or any value other than exactly "1", leaves the default handler.
const bool kWithoutAvx512 = [] {
  const char* v = std::getenv("CALYRA_BENCH_NO_AVX512");
  const bool off = v != nullptr && std::strcmp(v, "1") == 0;
  if (off) halide_set_custom_can_use_target_features(WithoutAvx512);
  return off;
}();

// Alternates 97-byte runs of a smooth ramp and of pseudo-random bytes: indices 0 to 96 give 0 to
// 96, 97 to 193 give noise, and 194 resumes the ramp at 194. The fixed seed gives every benchmark
// the same bytes for the same n.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t s = 12345;
  for (size_t i = 0; i < n; ++i) {
    // The generator steps on ramp bytes too, so the noise depends on position alone. Unsigned
    // wrap-around is its modulus, and the top byte is taken because the low bits of such a
    // generator repeat quickly.
    s = s * 1664525u + 1013904223u;
    v[i] = static_cast<uint8_t>(((i / 97) % 2) ? (s >> 24) : (i % 251));
  }
  return v;
}

void BM_ScalixLanczos(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  const auto in = Pattern(static_cast<size_t>(kInW) * kInH * c);
  std::vector<uint8_t> out(static_cast<size_t>(kOutW) * kOutH * c);
  tavik::InterleavedReadViewU8 src(in.data(), kInW, kInH, c);
  tavik::InterleavedWriteViewU8 dst(out.data(), kOutW, kOutH, c);
  for (auto _ : state) {
    if (!tavik::ResampleLanczosImpl(src, nullptr, &dst, 0.0f)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out.data());
  }
  // For RGB one iteration counts 4032 * 3024 * 3 = 36,578,304 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * in.size());
}
// Wall time is used because work done on pool threads would not show in the main thread's CPU
// time.
BENCHMARK(BM_ScalixLanczos)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvResize(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  const int interpolation = static_cast<int>(state.range(1));
  auto in = Pattern(static_cast<size_t>(kInW) * kInH * c);
  // The Mat is a header over the vector's memory and does not own it, so the vector must outlive
  // it and must not be resized.
  cv::Mat src(kInH, kInW, CV_8UC(c), in.data());
  // Allocated at the final size and type, so cv::resize finds a matching destination and does not
  // allocate inside the loop.
  cv::Mat dst(kOutH, kOutW, CV_8UC(c));
  for (auto _ : state) {
    cv::resize(src, dst, dst.size(), 0, 0, interpolation);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * in.size());
}
// The two filters do different work: INTER_LANCZOS4 reads a fixed 8 x 8 neighbourhood whatever the
// scale, while INTER_AREA averages the covered source pixels, 4 x 4 here.
BENCHMARK(BM_OpenCvResize)
    ->ArgNames({"channels", "interp"})
    ->Args({3, cv::INTER_LANCZOS4})
    ->Args({1, cv::INTER_LANCZOS4})
    ->Args({3, cv::INTER_AREA})
    ->Args({1, cv::INTER_AREA})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// OpenCV held to one thread, the peer of a run with HL_NUM_THREADS=1.
void BM_OpenCvResizeOneThread(benchmark::State& state) {
  const int previous = cv::getNumThreads();
  cv::setNumThreads(1);
  // Runs the whole benchmark, including its timed loop, under the changed setting; it reads the
  // same two arguments from state.
  BM_OpenCvResize(state);
  cv::setNumThreads(previous);
}
BENCHMARK(BM_OpenCvResizeOneThread)
    ->ArgNames({"channels", "interp"})
    ->Args({3, cv::INTER_LANCZOS4})
    ->Args({1, cv::INTER_LANCZOS4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Ours and OpenCV's INTER_LANCZOS4 alternately in one loop: range(0) the
// channels, range(1) 1 holds OpenCV to one thread (the peer of a run with
// HL_NUM_THREADS=1), 0 leaves its default.
void BM_PairedLanczos(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  const auto in = Pattern(static_cast<size_t>(kInW) * kInH * c);
  std::vector<uint8_t> out(static_cast<size_t>(kOutW) * kOutH * c);
  tavik::InterleavedReadViewU8 src(in.data(), kInW, kInH, c);
  tavik::InterleavedWriteViewU8 dst(out.data(), kOutW, kOutH, c);
  // The constructor takes a non-const pointer, but cv::resize only reads its source, so the cast
  // does not lead to a write.
  cv::Mat cv_src(kInH, kInW, CV_8UC(c), const_cast<uint8_t*>(in.data()));
  cv::Mat cv_dst(kOutH, kOutW, CV_8UC(c));
  const int previous = cv::getNumThreads();
  if (state.range(1) == 1) cv::setNumThreads(1);
  bool ok = true;
  // The call stands to the left of && so that it still runs after an earlier failure. With the
  // operands swapped, one failure would short-circuit later calls and time an empty function.
  bench::TimePaired(
      state, [&] { ok = tavik::ResampleLanczosImpl(src, nullptr, &dst, 0.0f) && ok; },
      [&] { cv::resize(cv_src, cv_dst, cv_dst.size(), 0, 0, cv::INTER_LANCZOS4); });
  // Needed for the one-thread case; for the other it sets the count already in force.
  cv::setNumThreads(previous);
  if (!ok) state.SkipWithError("failed");
}
BENCHMARK(BM_PairedLanczos)
    ->ArgNames({"channels", "opencv_one_thread"})
    ->ArgsProduct({{3, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The straightforward separable scalar loop (per-pixel kernel windows,
// as Pillow-style code does it).
void BM_ScalarLanczos(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  const auto in = Pattern(static_cast<size_t>(kInW) * kInH * c);
  for (auto _ : state) {
    // Each iteration receives its result as a new object, whereas the other Lanczos benchmarks
    // reuse one output buffer.
    auto out = tavik::reference::Resample(in, kInW, kInH, c, kOutW, kOutH, 0.0f);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * in.size());
}
BENCHMARK(BM_ScalarLanczos)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 4032 x 3008: both planes divide by 16 (3024 rows would leave the chroma
// plane's 1512 rows indivisible at bits 4, which the driver refuses).
constexpr int kDownH = 3008;

void BM_ScalixDownsample(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  auto luma = Pattern(static_cast<size_t>(kInW) * kDownH);
  auto chroma = Pattern(static_cast<size_t>(kInW) * kDownH / 2);
  // At bits 4 this gives 252 x 188 luma and 126 x 94 chroma pairs, which is 23,688 chroma bytes,
  // or ow * oh / 2.
  const int ow = kInW >> bits, oh = kDownH >> bits;
  std::vector<uint8_t> dl(static_cast<size_t>(ow) * oh), dc(static_cast<size_t>(ow) * oh / 2 + 2);
  tavik::YuvReadView src(tavik::InterleavedReadViewU8(luma.data(), kInW, kDownH, 1),
                         tavik::InterleavedReadViewU8(chroma.data(), kInW / 2, kDownH / 2, 2),
                         tavik::kYuvFormatNv12);
  tavik::YuvWriteView dst(tavik::InterleavedWriteViewU8(dl.data(), ow, oh, 1),
                          tavik::InterleavedWriteViewU8(dc.data(), ow / 2, oh / 2, 2),
                          tavik::kYuvFormatInvalid);
  for (auto _ : state) {
    if (!tavik::Downsample(src, bits, nullptr, &dst)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(dl.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (luma.size() + chroma.size()));
}
BENCHMARK(BM_ScalixDownsample)->DenseRange(1, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpySameBytes(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(kInW) * kDownH * 3 / 2;
  // Filling both vectors here touches their pages before timing starts, so first-use page faults
  // stay out of the loop.
  std::vector<uint8_t> src(bytes, 1), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);  // the two planes' bytes
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Lanczos against INTER_LANCZOS4 on one thread, a fixed number of times
// (bench/repeated_pairs.h): channels.
bench::RepeatedPair LanczosPair(int c) {
  // The setting is process-wide and stays in force after this returns, which the closures rely on
  // when they run later.
  cv::setNumThreads(1);
  // The closures outlive this function, so they share ownership of the buffers instead of
  // referring to locals.
  auto in = std::make_shared<std::vector<uint8_t>>(Pattern(static_cast<size_t>(kInW) * kInH * c));
  auto out = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(kOutW) * kOutH * c);
  cv::Mat cv_src(kInH, kInW, CV_8UC(c), in->data());
  cv::Mat cv_dst(kOutH, kOutW, CV_8UC(c));
  return bench::RepeatedPair{[in, out, c] {
                               tavik::InterleavedReadViewU8 src(in->data(), kInW, kInH, c);
                               tavik::InterleavedWriteViewU8 dst(out->data(), kOutW, kOutH, c);
                               // There is no benchmark state here to carry an error, so a failed
                               // resample ends the process rather than yield a meaningless time.
                               if (!tavik::ResampleLanczosImpl(src, nullptr, &dst, 0.0f))
                                 std::abort();
                             },
                             [in, cv_src, cv_dst]() mutable {
                               // The closure captures the input vector as well, because cv_src
                               // does not keep that memory alive. It is mutable because cv::resize
                               // takes its destination by non-const reference.
                               cv::resize(cv_src, cv_dst, cv_dst.size(), 0, 0, cv::INTER_LANCZOS4);
                             }};
}
// The input has 12,192,768 pixels; the quarter is per side, so the output has a sixteenth of them.
BENCH_REPEATED_PAIR("lanczos_12mp_quarter_rgb", [] { return LanczosPair(3); });
BENCH_REPEATED_PAIR("lanczos_12mp_quarter_luma", [] { return LanczosPair(1); });

}  // namespace

BENCH_MAIN_WITH_REPEATED_PAIRS()
