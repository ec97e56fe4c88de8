// libquilt against named references on a 4032x3024 frame: RGB -> YUV 4:2:0
// against libyuv's RAWToJ420, YUV -> RGB against libyuv's NV12ToRAWMatrix with
// the full-range BT.601 constants, and CopyContents (one block, and a crop
// copied sample by sample) against memcpy of the same bytes.
#include <libyuv.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/paired_timing.h"
#include "bench/repeated_pairs.h"
#include "benchmark/benchmark.h"
#include "image/tavik/t_image_utils.h"
#include "image/yuv/yuv_utils.h"

namespace {

// Both sides are even, so the half-size chroma planes divide exactly. One frame has 12,192,768
// pixels and 36,578,304 bytes of RGB.
constexpr int kW = 4032, kH = 3024;

// Runs of 97 bytes alternate between a ramp (i % 251) and pseudo-random bytes: indices 0 to 96
// hold 0 to 96, 97 to 193 hold generator output, and 194 resumes the ramp with 194. The seed is
// fixed, so equal sizes give equal contents in every run and both sides of a comparison see the
// same input.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t s = 12345;
  for (size_t i = 0; i < n; ++i) {
    // The state advances on ramp bytes too, and its unsigned overflow is defined wrap-around. The
    // top byte is taken because the low bits of such a generator repeat with short periods.
    s = s * 1664525u + 1013904223u;
    v[i] = static_cast<uint8_t>(((i / 97) % 2) ? (s >> 24) : (i % 251));
  }
  return v;
}

// Buffers shared by the full-size benchmarks. Members are initialised in declaration order and
// `yuv` points into `luma` and `chroma`, so it has to stay below them; a copied Frame would still
// view the buffers of the first one. `chroma` holds interleaved pairs for NV12, while `u` and `v`
// take the separate planes that RAWToJ420 writes.
struct Frame {
  std::vector<uint8_t> rgb = Pattern(size_t{kW} * kH * 3);
  std::vector<uint8_t> luma = std::vector<uint8_t>(size_t{kW} * kH);
  std::vector<uint8_t> chroma = std::vector<uint8_t>(size_t{kW} * kH / 2);
  std::vector<uint8_t> u = std::vector<uint8_t>(size_t{kW} * kH / 4);
  std::vector<uint8_t> v = std::vector<uint8_t>(size_t{kW} * kH / 4);
  // Chroma has kW / 2 pairs of two bytes per row, so its rows are kW bytes long, just like those
  // of luma. That is why the libyuv calls pass kW as the stride of both planes.
  tavik::YuvWriteView yuv{tavik::InterleavedWriteViewU8(luma.data(), kW, kH, 1),
                          tavik::InterleavedWriteViewU8(chroma.data(), kW / 2, kH / 2, 2),
                          tavik::kYuvFormatNv12};
};

// Built once on the first call and never deleted, so references to it stay valid until the process
// ends. The conversion here fills luma and chroma, which lets a YUV to RGB benchmark run alone
// under a filter. Later RGB to YUV runs overwrite these planes in place.
Frame& TheFrame() {
  static Frame* frame = [] {
    auto* f = new Frame;
    const tavik::InterleavedReadViewU8 rgb(f->rgb.data(), kW, kH, 3);
    tavik::RgbToYuv(&rgb, &f->yuv);
    return f;
  }();
  return *frame;
}

void BM_QuiltRgbToYuv(benchmark::State& state) {
  Frame& f = TheFrame();
  const tavik::InterleavedReadViewU8 rgb(f.rgb.data(), kW, kH, 3);
  for (auto _ : state) {
    if (!tavik::RgbToYuv(&rgb, &f.yuv)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(f.luma.data());
  }
  // The rate counts RGB bytes, the larger side of the conversion, in both directions and for both
  // libraries, so the rows compare directly.
  state.SetBytesProcessed(int64_t{state.iterations()} * f.rgb.size());
}

void BM_LibyuvRawToJ420(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    // RAW is libyuv's name for R, G, B byte order in memory. Luma goes to the plane that the quilt
    // conversion also writes, while chroma goes to `u` and `v` with rows of kW / 2 bytes, leaving
    // the NV12 chroma untouched.
    libyuv::RAWToJ420(f.rgb.data(), kW * 3, f.luma.data(), kW, f.u.data(), kW / 2, f.v.data(),
                      kW / 2, kW, kH);
    benchmark::DoNotOptimize(f.luma.data());
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * f.rgb.size());
}

void BM_QuiltYuvToRgb(benchmark::State& state) {
  Frame& f = TheFrame();
  // A separate output keeps f.rgb intact as the source of the other benchmarks. The vector's zero
  // fill writes every byte before the timed loop starts.
  std::vector<uint8_t> out(f.rgb.size());
  tavik::InterleavedWriteViewU8 rgb(out.data(), kW, kH, 3);
  for (auto _ : state) {
    if (!tavik::YuvToRgb(&f.yuv, &rgb)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * out.size());
}

void BM_LibyuvNv12ToRaw(benchmark::State& state) {
  Frame& f = TheFrame();
  std::vector<uint8_t> out(f.rgb.size());
  for (auto _ : state) {
    libyuv::NV12ToRAWMatrix(f.luma.data(), kW, f.chroma.data(), kW, out.data(), kW * 3,
                            &libyuv::kYuvJPEGConstants, kW, kH);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * out.size());
}

// range(0): 0 copies two dense frames (one block), 1 copies a crop of a wider
// frame into a dense one (sample by sample).
void BM_CopyContents(benchmark::State& state) {
  const bool crop = state.range(0) == 1;
  // The crop's source rows are 4096 * 3 = 12,288 bytes against 12,096 in the destination, so 192
  // bytes are stepped over after each row and the frame cannot be copied as one block.
  const int64_t src_row = crop ? int64_t{kW + 64} * 3 : int64_t{kW} * 3;
  std::vector<uint8_t> src = Pattern(static_cast<size_t>(src_row) * kH);
  std::vector<uint8_t> dst(size_t{kW} * kH * 3);
  // Both cases view kW x kH pixels; only the row stride src_row differs. The last argument equals
  // the size of `src`.
  const tavik::InterleavedReadViewU8 from(src.data(), kW, kH, 3, 3, src_row, 1, src_row * kH);
  tavik::InterleavedWriteViewU8 to(dst.data(), kW, kH, 3);
  for (auto _ : state) {
    if (!tavik::CopyContents(from, &to)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(dst.data());
  }
  // Counts the bytes written, not the skipped ones, so both cases and BM_Memcpy report the same
  // amount per iteration.
  state.SetBytesProcessed(int64_t{state.iterations()} * dst.size());
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> src = Pattern(size_t{kW} * kH * 3), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    // Nothing else reads `dst`, so without this use the compiler would be free to drop the memcpy.
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * dst.size());
}

// Ours and libyuv alternately in one loop (libyuv runs on one thread: the
// goal is reached when the ratio of a run with HL_NUM_THREADS=1 is <= 1).
void BM_PairedRgbToYuv(benchmark::State& state) {
  Frame& f = TheFrame();
  const tavik::InterleavedReadViewU8 rgb(f.rgb.data(), kW, kH, 3);
  // Stays false after the first failure. The conversion stands to the left of && in the lambda, so
  // it still runs in every pass and a failure does not shorten the timed work.
  bool ok = true;
  bench::TimePaired(
      state, [&] { ok = tavik::RgbToYuv(&rgb, &f.yuv) && ok; },
      [&] {
        libyuv::RAWToJ420(f.rgb.data(), kW * 3, f.luma.data(), kW, f.u.data(), kW / 2, f.v.data(),
                          kW / 2, kW, kH);
      });
  if (!ok) state.SkipWithError("failed");
}

// The same pair on a frame small enough to stay in a core's cache between
// passes (range(0) x range(1)): the conversions' arithmetic alone, without
// the stream from memory that the 12 MP rows time as well.
void BM_PairedRgbToYuvCached(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  // The leading size_t operand makes the products 64-bit where size_t is. For 320 x 240 the
  // buffers take 230,400 (rgb), 76,800 (luma), 38,400 (chroma) and twice 19,200 bytes, 384,000
  // together; 640 x 160 needs 512,000. Width and height must be even for the halved planes to fit.
  std::vector<uint8_t> rgb = Pattern(size_t{3} * w * h), luma(size_t{1} * w * h);
  std::vector<uint8_t> chroma(luma.size() / 2), u(luma.size() / 4), v(luma.size() / 4);
  const tavik::InterleavedReadViewU8 from(rgb.data(), w, h, 3);
  tavik::YuvWriteView yuv{tavik::InterleavedWriteViewU8(luma.data(), w, h, 1),
                          tavik::InterleavedWriteViewU8(chroma.data(), w / 2, h / 2, 2),
                          tavik::kYuvFormatNv12};
  bool ok = true;
  bench::TimePaired(
      state, [&] { ok = tavik::RgbToYuv(&from, &yuv) && ok; },
      [&] {
        libyuv::RAWToJ420(rgb.data(), w * 3, luma.data(), w, u.data(), w / 2, v.data(), w / 2, w,
                          h);
      });
  if (!ok) state.SkipWithError("failed");
}

void BM_PairedYuvToRgb(benchmark::State& state) {
  Frame& f = TheFrame();
  // Each library writes its own output here, unlike the RGB to YUV pair, where both write the same
  // luma.
  std::vector<uint8_t> ours(f.rgb.size()), peer(f.rgb.size());
  tavik::InterleavedWriteViewU8 rgb(ours.data(), kW, kH, 3);
  bool ok = true;
  bench::TimePaired(
      state, [&] { ok = tavik::YuvToRgb(&f.yuv, &rgb) && ok; },
      [&] {
        libyuv::NV12ToRAWMatrix(f.luma.data(), kW, f.chroma.data(), kW, peer.data(), kW * 3,
                                &libyuv::kYuvJPEGConstants, kW, kH);
      });
  if (!ok) state.SkipWithError("failed");
}

// The pair to RGB on a frame that stays in a core's cache, as for RGB to YUV.
void BM_PairedYuvToRgbCached(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  // Luma and chroma are patterns of their own, not a converted image, so some samples lie outside
  // the RGB range and exercise clamping. The first pixel has Y 0, U 0, V 1, which gives a red of
  // about 1.402 * (1 - 128) = -178, clamped to 0.
  std::vector<uint8_t> luma = Pattern(size_t{1} * w * h), chroma = Pattern(luma.size() / 2);
  std::vector<uint8_t> ours(luma.size() * 3), peer(luma.size() * 3);
  const tavik::YuvReadView yuv{tavik::InterleavedReadViewU8(luma.data(), w, h, 1),
                               tavik::InterleavedReadViewU8(chroma.data(), w / 2, h / 2, 2),
                               tavik::kYuvFormatNv12};
  tavik::InterleavedWriteViewU8 rgb(ours.data(), w, h, 3);
  bool ok = true;
  bench::TimePaired(
      state, [&] { ok = tavik::YuvToRgb(&yuv, &rgb) && ok; },
      [&] {
        libyuv::NV12ToRAWMatrix(luma.data(), w, chroma.data(), w, peer.data(), w * 3,
                                &libyuv::kYuvJPEGConstants, w, h);
      });
  if (!ok) state.SkipWithError("failed");
}

// Wall time is needed because the default, the CPU time of the calling thread, would miss work
// done on pool threads.
BENCHMARK(BM_PairedRgbToYuv)->Unit(benchmark::kMillisecond)->UseRealTime();
// The arguments are width, then height.
BENCHMARK(BM_PairedRgbToYuvCached)
    ->Args({320, 240})
    ->Args({640, 160})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_PairedYuvToRgb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PairedYuvToRgbCached)
    ->Args({320, 240})
    ->Args({640, 160})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_QuiltRgbToYuv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibyuvRawToJ420)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuiltYuvToRgb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibyuvNv12ToRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyContents)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The BM_Paired* pairs a fixed number of times (bench/repeated_pairs.h).
BENCH_REPEATED_PAIR("rgb_to_yuv420_12mp", [] {
  // The returned closures run after this lambda has ended. Capturing `f` by reference is valid
  // because it refers to the frame that is never deleted, not to a local object.
  Frame& f = TheFrame();
  return bench::RepeatedPair{[&f] {
                               const tavik::InterleavedReadViewU8 rgb(f.rgb.data(), kW, kH, 3);
                               // There is no benchmark::State here to report an error to, so a
                               // failed conversion ends the process.
                               if (!tavik::RgbToYuv(&rgb, &f.yuv)) std::abort();
                             },
                             [&f] {
                               libyuv::RAWToJ420(f.rgb.data(), kW * 3, f.luma.data(), kW,
                                                 f.u.data(), kW / 2, f.v.data(), kW / 2, kW, kH);
                             }};
});
BENCH_REPEATED_PAIR("yuv420_to_rgb_12mp", [] {
  Frame& f = TheFrame();
  // Static because the closures outlive this lambda; a local vector would be gone when they run.
  // Both sides write into this one buffer.
  static std::vector<uint8_t> out(f.rgb.size());
  return bench::RepeatedPair{[&f] {
                               tavik::InterleavedWriteViewU8 rgb(out.data(), kW, kH, 3);
                               if (!tavik::YuvToRgb(&f.yuv, &rgb)) std::abort();
                             },
                             [&f] {
                               libyuv::NV12ToRAWMatrix(f.luma.data(), kW, f.chroma.data(), kW,
                                                       out.data(), kW * 3,
                                                       &libyuv::kYuvJPEGConstants, kW, kH);
                             }};
});

}  // namespace

BENCH_MAIN_WITH_REPEATED_PAIRS()
