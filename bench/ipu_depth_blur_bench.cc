// One far band of the portrait depth blur at 12 megapixels (radii 9 to 14
// pixels): the accelerated band's IPU twin on the emulated IPU, whose second
// cluster blurs by running sums, against the CPU accelerated band, whose
// splat extern stage adds every disk pixel by pixel (the reference). Both
// report the picture's bytes per second; the ratio is the twin's rate over
// the CPU band's.
#include "DepthBlurBandAcceleratedHalideFxp.h"
#include "DepthBlurPreambleHalideFxp.h"
#include "benchmark/benchmark.h"
#include "finish_raw/portrait_mode/rendering/ipu/synthetic_portrait.h"
#include "finish_raw/portrait_mode/rendering/ipu/transfer_curves.h"
#include "pipelines/depth_blur/ipu_depth_blur.h"
#include "pipelines/depth_blur/ipu_depth_blur_test_models.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"

namespace {

using Halide::Runtime::Buffer;
namespace db = lumiform::depth_blur;

constexpr int kWidth = 4032, kHeight = 3024;
constexpr int kFocus = 200;
constexpr float kPerCode = 0.08f;  // background radii of 9 to 14 pixels

struct Band {
  Band()
      : portrait(db::MakeSyntheticPortrait(kWidth, kHeight)),
        radii(db::RadiiAroundFocus(kFocus, kPerCode)),
        preblur(db::kPreblurLutSize),
        radius_lut(256),
        linear(kWidth / 2, kHeight / 2, 3),
        effective(kWidth / 2, kHeight / 2),
        augmented(kWidth, kHeight),
        kernels(31, 31, 256),
        envelopes(31, 256, 2),
        weights(256),
        min_max(2),
        result(kWidth / 2, kHeight / 2, 4) {
    db::MakePreblurLut(preblur.data());
    for (int i = 0; i < 256; ++i) radius_lut(i) = std::min(radii[i], 15.0f);
    kernels.set_min(-15, -15);
    envelopes.set_min(-15);
    DepthBlurPreambleHalideFxp(
        nullptr, portrait.image.raw_buffer(), portrait.disparity.raw_buffer(),
        portrait.mask.raw_buffer(), preblur.raw_buffer(), radius_lut.raw_buffer(), 195, 198, 202,
        205, 15, linear.raw_buffer(), effective.raw_buffer(), augmented.raw_buffer(),
        kernels.raw_buffer(), envelopes.raw_buffer(), weights.raw_buffer(), min_max.raw_buffer());
    result.fill(0);
  }
  // The emulated IPU's device handles mean nothing to the CPU pipelines.
  void Detach() {
    for (halide_buffer_t* b : {linear.raw_buffer(), effective.raw_buffer(), radius_lut.raw_buffer(),
                               result.raw_buffer()}) {
      b->device = 0;
      b->device_interface = nullptr;
      b->flags = 0;
    }
  }
  db::SyntheticPortrait portrait;
  std::vector<float> radii;
  Buffer<uint16_t> preblur;
  Buffer<float> radius_lut;
  Buffer<uint16_t> linear;
  Buffer<uint8_t> effective, augmented;
  Buffer<float> kernels;
  Buffer<int16_t> envelopes;
  Buffer<float> weights;
  Buffer<uint8_t> min_max;
  Buffer<uint32_t> result;
};

Band& Shared() {
  static Band* band = new Band;
  return *band;
}

void SetPictureBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 3);
}

void BM_CpuBandAcceleratedReference(benchmark::State& state) {
  Band& b = Shared();
  for (auto _ : state) {
    benchmark::DoNotOptimize(DepthBlurBandAcceleratedHalideFxp(
        nullptr, b.linear.raw_buffer(), b.effective.raw_buffer(), b.radius_lut.raw_buffer(), true,
        1, 0, 0, 60, 90, 15, b.result.raw_buffer(), b.result.raw_buffer()));
  }
  SetPictureBytes(state);
}

void BM_IpuBandAcceleratedEmulated(benchmark::State& state) {
  Band& b = Shared();
  ipu_twin::RecordingTwinRuntime runtime;
  depth_blur::InstallDepthBlurModels(runtime);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ipu_DepthBlurBandAcceleratedHalideFxp(
        nullptr, b.linear.raw_buffer(), b.effective.raw_buffer(), b.radius_lut.raw_buffer(), true,
        1, 0, 0, 60, 90, 15, b.result.raw_buffer(), b.result.raw_buffer()));
    state.PauseTiming();
    b.Detach();
    runtime.Clear();
    state.ResumeTiming();
  }
  SetPictureBytes(state);
}

BENCHMARK(BM_CpuBandAcceleratedReference)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IpuBandAcceleratedEmulated)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
