// The sixteen-fold gain-map upsampling along x (`gain_map_resampled_x`) for
// a 4032 x 3024 frame, its strips of 16 coarse rows run by halide_do_par_for,
// against memcpy of the same output bytes from one heap block to another.
// The ratio of the two times is the stage's cost over writing its output.
#include <cstring>
#include <vector>

#include "benchmark/benchmark.h"
#include "pipelines/finish_raw/gain_map.h"

namespace {

constexpr int32_t kWidth = 4032, kHeight = 3024;

struct Frame {
  Frame() : geometry(finish_raw::GainMapGeometryFor(kWidth - 1, kHeight - 1)) {
    cols = geometry.x_last - geometry.x_first + 1;
    rows = geometry.y_last - geometry.y_first + 1;
    source.resize(size_t(cols) * rows * 3);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint16_t>(4096 + i % 977);
    channel_stride = int64_t{geometry.row_stride} * rows;
    dest.resize(size_t(channel_stride) * 3);
  }
  finish_raw::Planes planes() {
    return {source.data(), geometry.x_first, cols, geometry.y_first, rows};
  }
  finish_raw::GainMapGeometry geometry;
  int32_t cols, rows;
  int64_t channel_stride;
  std::vector<uint16_t> source, dest;
};

void BM_GainMapUpsampleX16(benchmark::State& state) {
  Frame f;
  for (auto _ : state) {
    if (finish_raw::UpsampleGainMapX(nullptr, f.planes(), kWidth - 1, kHeight - 1, f.dest.data(),
                                     f.channel_stride) != 0) {
      state.SkipWithError("upsampling failed");
      break;
    }
    benchmark::DoNotOptimize(f.dest.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.dest.size()) * 2);
}
BENCHMARK(BM_GainMapUpsampleX16)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Reference: memcpy of the output's bytes.
void BM_MemcpyOfTheOutput(benchmark::State& state) {
  Frame f;
  std::vector<uint16_t> from(f.dest.size(), 4096);
  for (auto _ : state) {
    std::memcpy(f.dest.data(), from.data(), f.dest.size() * 2);
    benchmark::DoNotOptimize(f.dest.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.dest.size()) * 2);
}
BENCHMARK(BM_MemcpyOfTheOutput)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
