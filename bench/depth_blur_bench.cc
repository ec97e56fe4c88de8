// Portrait depth blur of a 12-megapixel synthetic portrait on the CPU: each
// pipeline on its own and the whole driver. Reference: memcpy of the same RGB
// picture; every case reports its throughput over the picture's bytes, so the
// ratio to the reference is bytes_per_second / memcpy's.
#include <cstring>
#include <vector>

#include "DepthBlurBandAcceleratedHalideFxp.h"
#include "DepthBlurBandBruteForceHalideFxp.h"
#include "DepthBlurFinishHalideFxp.h"
#include "DepthBlurPreambleHalideFxp.h"
#include "benchmark/benchmark.h"
#include "finish_raw/portrait_mode/data/embedded_noise_patches.h"
#include "finish_raw/portrait_mode/rendering/ipu/portrait_depth_blur.h"
#include "finish_raw/portrait_mode/rendering/ipu/synthetic_portrait.h"
#include "finish_raw/portrait_mode/rendering/ipu/transfer_curves.h"
#include "image_io/image_helper.h"

namespace {

using Halide::Runtime::Buffer;
namespace db = lumiform::depth_blur;

// Both sides are even, so the half-size buffers in Stages are exactly 2016 x 1512 with no row or
// column dropped by the division.
constexpr int kWidth = 4032, kHeight = 3024;
constexpr int kFocus = 200;
constexpr float kPerCode = 0.08f;  // background radii of 9 to 14 pixels

// Inputs and intermediates of one blur, made once.
struct Stages {
  // The order of the body matters: the lookup tables must be filled before the Preamble() call at
  // the end, which reads preblur and radius_lut.
  Stages()
      : portrait(db::MakeSyntheticPortrait(kWidth, kHeight)),
        radii(db::RadiiAroundFocus(kFocus, kPerCode)),
        preblur(db::kPreblurLutSize),
        postblur(db::kPostblurLutSize),
        radius_lut(256),
        linear(kWidth / 2, kHeight / 2, 3),
        effective(kWidth / 2, kHeight / 2),
        augmented(kWidth, kHeight),
        kernels(31, 31, 256),
        envelopes(31, 256, 2),
        weights(256),
        min_max(2),
        background(kWidth / 2, kHeight / 2, 4),
        foreground(kWidth / 2, kHeight / 2, 4),
        output(Buffer<uint8_t>::make_interleaved(kWidth, kHeight, 3)) {
    db::MakePreblurLut(preblur.data());
    db::MakePostblurLut(postblur.data());
    // Caps the radius at 15, the limit also passed to the pipelines, so that a kernel fits in 2 *
    // 15 + 1 = 31 taps: a radius of 16 is stored as 15. The vector radii must hold at least 256
    // entries and stays uncapped for the whole driver.
    for (int i = 0; i < 256; ++i) radius_lut(i) = std::min(radii[i], 15.0f);
    // Moves the origin so that tap coordinates run from -15 to 15 with the centre at 0. The
    // dimensions not named here, such as the 256 kernels, still start at 0.
    kernels.set_min(-15, -15);
    envelopes.set_min(-15);
    // A new Halide buffer holds undefined values. The band cases later write to background, while
    // foreground is only ever handed to BM_Finish and so keeps these zeros.
    background.fill(0);
    foreground.fill(0);
    for (size_t i = 0; i < db::kNumNoiseImages; ++i) {
      const db::EmbeddedFile& f = db::embedded_noise_patch_images()[i];
      const tavik::InterleavedReadViewU8 v = tavik::ReadPpmFromMemory(f.data, f.size);
      // A Buffer made from a pointer neither copies nor owns the pixels, so the embedded data must
      // outlive Stages. It also takes the rows as packed, one byte per pixel. BM_Finish uses
      // patches 0 to 2, so at least three images are needed.
      patches[i] = Buffer<const uint8_t>(v.base(), v.width(), v.height());
    }
    // Fills linear, effective and augmented once, so the band and finish cases have their inputs
    // even when a benchmark filter leaves BM_Preamble out.
    Preamble();
  }

  // Returns the pipeline's error code, 0 on success. Running it again rewrites the same buffers
  // from unchanged inputs, so BM_Preamble does not disturb the cases after it.
  int Preamble() {
    return DepthBlurPreambleHalideFxp(
        nullptr, portrait.image.raw_buffer(), portrait.disparity.raw_buffer(),
        portrait.mask.raw_buffer(), preblur.raw_buffer(), radius_lut.raw_buffer(), 195, 198, 202,
        205, 15, linear.raw_buffer(), effective.raw_buffer(), augmented.raw_buffer(),
        kernels.raw_buffer(), envelopes.raw_buffer(), weights.raw_buffer(), min_max.raw_buffer());
  }

  db::SyntheticPortrait portrait;
  std::vector<float> radii;
  Buffer<uint16_t> preblur, postblur;
  Buffer<float> radius_lut;
  Buffer<uint16_t> linear;
  Buffer<uint8_t> effective, augmented;
  Buffer<float> kernels;
  Buffer<int16_t> envelopes;
  Buffer<float> weights;
  Buffer<uint8_t> min_max;
  Buffer<uint32_t> background, foreground;
  Buffer<const uint8_t> patches[db::kNumNoiseImages];
  Buffer<uint8_t> output;
};

// Built on the first call, which each case makes before its timed loop, so the set-up is not
// measured. It is never deleted and so needs no destruction order at exit.
Stages& Shared() {
  static Stages* stages = new Stages;
  return *stages;
}

void SetPictureBytes(benchmark::State& state) {
  // Counts 4032 * 3024 * 3 = 36,578,304 bytes per iteration, also for cases that work on half-size
  // images. The cast comes first because 59 iterations already overflow 32 bits.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 3);
}

void BM_MemcpyReference(benchmark::State& state) {
  // Both vectors are written when they are built, so their first page faults fall outside the
  // timed loop.
  std::vector<uint8_t> src(size_t{kWidth} * kHeight * 3, 1), dst(src.size());
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  SetPictureBytes(state);
}

void BM_Preamble(benchmark::State& state) {
  Stages& s = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(s.Preamble());
  SetPictureBytes(state);
}

// The in-focus band: small radii, the brute-force gather.
void BM_BandBruteForce(benchmark::State& state) {
  Stages& s = Shared();
  for (auto _ : state) {
    // The same background buffer is passed as both of the last two arguments, so each iteration
    // starts from what the previous one left there.
    benchmark::DoNotOptimize(DepthBlurBandBruteForceHalideFxp(
        nullptr, s.linear.raw_buffer(), s.effective.raw_buffer(), s.radius_lut.raw_buffer(), false,
        1, 150, 170, 230, 255, 15, s.background.raw_buffer(), s.background.raw_buffer()));
  }
  SetPictureBytes(state);
}

// A far band: radii of 9 to 14 pixels, the splat.
void BM_BandAccelerated(benchmark::State& state) {
  Stages& s = Shared();
  for (auto _ : state) {
    benchmark::DoNotOptimize(DepthBlurBandAcceleratedHalideFxp(
        nullptr, s.linear.raw_buffer(), s.effective.raw_buffer(), s.radius_lut.raw_buffer(), true,
        1, 0, 0, 60, 90, 15, s.background.raw_buffer(), s.background.raw_buffer()));
  }
  SetPictureBytes(state);
}

void BM_Finish(benchmark::State& state) {
  Stages& s = Shared();
  for (auto _ : state) {
    benchmark::DoNotOptimize(DepthBlurFinishHalideFxp(
        nullptr, s.background.raw_buffer(), s.portrait.image.raw_buffer(), s.augmented.raw_buffer(),
        s.foreground.raw_buffer(), s.preblur.raw_buffer(), s.postblur.raw_buffer(),
        const_cast<halide_buffer_t*>(s.patches[0].raw_buffer()), 1.0f,
        const_cast<halide_buffer_t*>(s.patches[1].raw_buffer()),
        const_cast<halide_buffer_t*>(s.patches[2].raw_buffer()), 40, true, s.output.raw_buffer()));
  }
  SetPictureBytes(state);
}

void BM_PortraitDepthBlur(benchmark::State& state) {
  Stages& s = Shared();
  for (auto _ : state) {
    // Takes only the portrait and the uncapped radii, none of the intermediates in Stages, so its
    // time covers the whole chain. It shares output with BM_Finish.
    benchmark::DoNotOptimize(db::ipu::PortraitDepthBlur(s.portrait.image, s.portrait.disparity,
                                                        s.portrait.mask, s.radii, 40, &s.output,
                                                        db::ipu::FxpCpu, nullptr, 1.0f));
  }
  SetPictureBytes(state);
}

BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Preamble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BandBruteForce)->Unit(benchmark::kMillisecond);
// A fixed count stops the library from repeating a slow case until its minimum time is reached.
// The whole driver below runs just once, so its figure is a single sample without averaging.
BENCHMARK(BM_BandAccelerated)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Finish)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortraitDepthBlur)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
