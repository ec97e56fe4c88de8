// Exposure fusion of a 4048 x 3036 frame with three exposures: each pipeline
// at each pyramid level, the whole driver, and the raw HDR stage through its
// one-eighth copy; the reference is memcpy of the int16 frame (bytes
// processed are the frame's bytes everywhere, so the rates compare directly).
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "BeginExposureFusionHalide.h"
#include "CollapseLaplacianPyramidHalide.h"
#include "ContinueExposureFusionHalide.h"
#include "EndExposureFusionHalide.h"
#include "FuseExposuresHalide.h"
#include "HalideBuffer.h"
#include "PartialFuseExposuresHalide.h"
#include "bench/exposure_fusion_frame.h"
#include "benchmark/benchmark.h"
#include "finish_raw/finish_raw/finish_raw_externs.h"
#include "tonemap/hdr_level_plan.h"
#include "tonemap/hdr_raw.h"

namespace {

using Halide::Runtime::Buffer;

constexpr int kWidth = 4048, kHeight = 3036, kExposures = 3;
// With three exposures this is 2 * 3 - 1 = 5 channels for each gaussian level and for partial,
// while the full-size input has 3.
constexpr int kChannels = 2 * kExposures - 1;

// The frame, its curves and every level of its pyramid, made once.
struct Pyramid {
  // Every level extent and array length below follows from this plan. The 40000 is also the last
  // argument of the RunHdrAndLcaRaw call, so change both together to keep the single-level timings
  // comparable with the whole driver.
  tavik::HdrLevelPlan plan = tavik::PlanHdrLevels(kWidth, kHeight, 40000);
  Buffer<int16_t> input{kWidth, kHeight, 3}, tone{4096, kExposures}, weights{4096, kExposures - 1},
      inverse{4096}, output{kWidth, kHeight, 3};
  Buffer<uint8_t> lerp{64, 48};
  // For n levels, gaussian and collapsed hold n + 1 entries and band holds n. gaussian[0] stays
  // empty because input plays that part.
  std::vector<Buffer<int16_t>> gaussian, band, collapsed;
  std::vector<tavik::HostImage<uint8_t>> lerps;
  std::vector<tavik::HdrLevelOptions> options;
  Buffer<int16_t> partial, top;

  int W(int level) const { return tavik::HdrLevelExtent(kWidth, level); }
  int H(int level) const { return tavik::HdrLevelExtent(kHeight, level); }

  Pyramid() {
    bench::FillFusionImage(input);
    bench::FillFusionCurves(tone, weights);
    // The integer division keeps the curve within 0 to 4095, so it fits int16_t: entry 2048
    // becomes 4194304 / 4095 = 1024, and entry 4095 stays 4095.
    for (int i = 0; i < 4096; ++i) inverse(i) = static_cast<int16_t>(i * i / 4095);
    lerp.fill(100);
    const int levels = plan.level_count;
    gaussian.resize(levels + 1);
    band.resize(levels);
    collapsed.resize(levels + 1);
    lerps.resize(levels);
    for (int i = 0; i < levels; ++i) {
      band[i] = Buffer<int16_t>(W(i), H(i));
      gaussian[i + 1] = Buffer<int16_t>(W(i + 1), H(i + 1), kChannels);
      collapsed[i] = Buffer<int16_t>(W(i), H(i));
      options.push_back(tavik::OptionsForHdrLevel(std::max(W(i), H(i))));
      // Level 0 takes input because gaussian[0] is empty. For later levels the previous turn has
      // allocated gaussian[i], but no pipeline has computed its pixels yet.
      tavik::ResizeLcfLerpMap(lerp, i == 0 ? input : gaussian[i], options[i].apply_lcf, false,
                              &lerps[i]);
    }
    BeginExposureFusionHalide(nullptr, input, tone, weights, options[0].apply_lcf,
                              lerps[0].buffer(), options[0].apply_dhs, band[0], gaussian[1]);
    partial = Buffer<int16_t>(W(levels - 1), H(levels - 1), kChannels);
    // Levels must run upwards: step i reads gaussian[i] and writes gaussian[i + 1], which the next
    // step reads.
    for (int i = 1; i < levels; ++i) {
      // Copying a Halide Buffer shares its pixels, and assigning partial to this copy only rebinds
      // it. gaussian[i] therefore keeps its own data, which BM_PartialFuseLevel9 reads later.
      Buffer<int16_t> level = gaussian[i];
      if (i == levels - 1) {
        PartialFuseExposuresHalide(nullptr, level, kExposures, 1.0f - plan.fraction, partial);
        level = partial;
      }
      Continue(i, level);
    }
    top = Buffer<int16_t>(W(levels), H(levels));
    FuseExposuresHalide(nullptr, gaussian[levels], kExposures, top);
    // This shares storage with top, so when BM_FuseTop writes p.top it also refreshes the input of
    // the coarsest collapse.
    collapsed[levels] = top;
    // Collapsing runs downwards because level k needs collapsed[k + 1]. It stops at 1, since
    // EndExposureFusionHalide combines collapsed[1] with band[0] itself.
    for (int k = levels - 1; k >= 1; --k) Collapse(k);
  }

  // The level is a parameter rather than always gaussian[i] so that the last level can be given
  // partial instead.
  int Continue(int i, Buffer<int16_t> level) {
    return ContinueExposureFusionHalide(nullptr, level, tone, weights, options[i].apply_lcf,
                                        lerps[i].buffer(), options[i].apply_dhs, band[i],
                                        gaussian[i + 1]);
  }
  int Collapse(int k) {
    return CollapseLaplacianPyramidHalide(nullptr, collapsed[k + 1], band[k], collapsed[k]);
  }
};

// The first benchmark to call this builds the whole pyramid, before its timed loop starts. The
// object is never deleted and every benchmark shares its buffers.
Pyramid& Frame() {
  static Pyramid* pyramid = new Pyramid();
  return *pyramid;
}

// Starting from int64_t keeps the product in 64 bits: 4048 * 3036 * 3 * 2 = 73738368 bytes.
constexpr int64_t kFrameBytes = int64_t{kWidth} * kHeight * 3 * 2;

void Finish(benchmark::State& state, bool ok) {
  if (!ok) state.SkipWithError("pipeline failed");
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void BM_MemcpyFrame(benchmark::State& state) {
  // Both vectors are written when constructed, so the timed copies don't pay for first touching
  // their pages.
  std::vector<char> src(kFrameBytes, 1), dst(kFrameBytes);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), kFrameBytes);
    benchmark::ClobberMemory();
  }
  Finish(state, true);
}
// UseRealTime bases the rates on wall time, so work that a pipeline hands to other threads still
// counts.
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BeginLevel0(benchmark::State& state) {
  Pyramid& p = Frame();
  // Halide pipelines return 0 on success. Or-ing the results keeps a failure from any iteration
  // until Finish checks it after the loop.
  int result = 0;
  for (auto _ : state)
    result |= BeginExposureFusionHalide(nullptr, p.input, p.tone, p.weights, p.options[0].apply_lcf,
                                        p.lerps[0].buffer(), p.options[0].apply_dhs, p.band[0],
                                        p.gaussian[1]);
  Finish(state, result == 0);
}
BENCHMARK(BM_BeginLevel0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The last level reads partial, as in the constructor, and the others read their gaussian level.
void BM_ContinueLevel(benchmark::State& state) {
  Pyramid& p = Frame();
  const int i = static_cast<int>(state.range(0));
  int result = 0;
  for (auto _ : state)
    result |= p.Continue(i, i == p.plan.level_count - 1 ? p.partial : p.gaussian[i]);
  Finish(state, result == 0);
}
// The range 1 to 9 covers the levels after 0 when the plan has ten. If a new frame size changes
// level_count, adjust it here and in BM_CollapseLevel.
BENCHMARK(BM_ContinueLevel)->DenseRange(1, 9)->Unit(benchmark::kMillisecond)->UseRealTime();

// The output takes the extents of partial, which belong to level level_count - 1, so the fixed
// index 9 fits only a ten-level plan. It has a buffer of its own, leaving the partial that
// BM_ContinueLevel reads untouched.
void BM_PartialFuseLevel9(benchmark::State& state) {
  Pyramid& p = Frame();
  Buffer<int16_t> out(p.partial.width(), p.partial.height(), kChannels);
  int result = 0;
  for (auto _ : state)
    result |= PartialFuseExposuresHalide(nullptr, p.gaussian[9], kExposures, 0.725f, out);
  Finish(state, result == 0);
}
BENCHMARK(BM_PartialFuseLevel9)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FuseTop(benchmark::State& state) {
  Pyramid& p = Frame();
  int result = 0;
  for (auto _ : state)
    result |= FuseExposuresHalide(nullptr, p.gaussian[p.plan.level_count], kExposures, p.top);
  Finish(state, result == 0);
}
BENCHMARK(BM_FuseTop)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The constructor has already filled every collapsed level from 1 up, so any level can be timed
// alone or in any order.
void BM_CollapseLevel(benchmark::State& state) {
  Pyramid& p = Frame();
  int result = 0;
  for (auto _ : state) result |= p.Collapse(static_cast<int>(state.range(0)));
  Finish(state, result == 0);
}
BENCHMARK(BM_CollapseLevel)->DenseRange(1, 9)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EndLevel0(benchmark::State& state) {
  Pyramid& p = Frame();
  int result = 0;
  for (auto _ : state)
    result |=
        EndExposureFusionHalide(nullptr, p.input, p.collapsed[1], p.band[0], p.inverse, p.output);
  Finish(state, result == 0);
}
BENCHMARK(BM_EndLevel0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunHdrAndLcaRaw(benchmark::State& state) {
  Pyramid& p = Frame();
  bool ok = true;
  for (auto _ : state)
    ok &= tavik::RunHdrAndLcaRaw(false, p.input, p.tone, p.weights, p.inverse, p.lerp, nullptr,
                                 nullptr, nullptr, p.output, 40000);
  Finish(state, ok);
}
BENCHMARK(BM_RunHdrAndLcaRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 64 and 48 are the extents of lerp and must change with it.
void BM_ApplyRawHdrSmallCopy(benchmark::State& state) {
  Pyramid& p = Frame();
  int result = 0;
  for (auto _ : state)
    result |= tavik::ApplyRawHDR(nullptr, 0, 1, p.input, kWidth, kHeight, kExposures, p.tone,
                                 p.weights, p.inverse, p.lerp, 64, 48, p.output);
  Finish(state, result == 0);
}
BENCHMARK(BM_ApplyRawHdrSmallCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
