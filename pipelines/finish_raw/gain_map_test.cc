#include "pipelines/finish_raw/gain_map.h"

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "HalideRuntime.h"
#include "gtest/gtest.h"

namespace finish_raw {
namespace {

constexpr float kGainNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kGainInf = std::numeric_limits<float>::infinity();

TEST(GainMapGeometryTest, Frames) {
  struct Case {
    int32_t width, height;
    int32_t x_first, x_last, y_first, y_last, out_width, row_stride, tasks;
  } cases[] = {
      {4000, 3000, 0, 250, 0, 188, 4000, 4032, 12}, {4001, 3000, 0, 251, 0, 188, 4016, 4032, 12},
      {4032, 3024, 0, 252, 0, 189, 4032, 4032, 12}, {200, 200, 0, 13, -2, 13, 208, 256, 1},
      {32, 16, -1, 2, -14, 1, 32, 64, 1},
  };
  for (const Case& c : cases) {
    const GainMapGeometry g = GainMapGeometryFor(c.width - 1, c.height - 1);
    EXPECT_EQ(g.x_first, c.x_first) << c.width;
    EXPECT_EQ(g.x_last, c.x_last) << c.width;
    EXPECT_EQ(g.y_first, c.y_first) << c.height;
    EXPECT_EQ(g.y_last, c.y_last) << c.height;
    EXPECT_EQ(g.out_width, c.out_width) << c.width;
    EXPECT_EQ(g.row_stride, c.row_stride) << c.width;
    EXPECT_EQ(g.tasks, c.tasks) << c.height;
  }
}

TEST(ResampleStepTest, SixteenPointSixteenPerCoarseSample) {
  struct Case {
    int32_t map_extent, output_extent;
    uint32_t step;
  } cases[] = {
      {5, 4000, 1048},         // 4 / 4000 * 2^20
      {2, 16, 65536},          // one map sample per 16 pixels
      {1, 4000, 0},            // a single sample: no step
      {1, 0, 0},               // 0 / 0 is NaN: step 0 keeps the reads in bounds
      {2, 0, 0xFFFFFFFFu},     // 1 / 0 is infinite
      {8193, 2, 0xFFFFFFFFu},  // ratio 4096
      {5, -4000, 0},           // negative ratios clamp to 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResampleStep(c.map_extent, c.output_extent), c.step)
        << c.map_extent << " / " << c.output_extent;
  }
}

TEST(QuantizeGainMapTest, OneIs4096AndBadValuesAreDefined) {
  const float values[] = {1.0f, 0.0f, 2.5f, 16.0f, 100.0f, -1.0f, kGainNan, kGainInf, -kGainInf};
  const uint16_t expected[] = {4096, 0, 10240, 65535, 65535, 0, 0, 65535, 0};
  constexpr int n = sizeof(values) / sizeof(values[0]);
  // n × 1 × 3, channel stride n, with the map's x starting at 7.
  std::vector<float> host(3 * n);
  for (int c = 0; c < 3; ++c)
    for (int x = 0; x < n; ++x) host[x + n * c] = values[x];
  GainMapView map{host.data(), {7, 3, 0}, {n, 1, 3}, {1, n, n}};
  std::vector<uint16_t> q(3 * n);
  const Planes out{q.data(), 7, n, 3, 1};
  QuantizeGainMap(map, out);
  for (int c = 0; c < 3; ++c)
    for (int x = 0; x < n; ++x) EXPECT_EQ(out.at(7 + x, 3, c), expected[x]) << values[x];
}

TEST(ResampleGainMapTest, WeightsSumTo65535AndClampIntoTheMap) {
  // q: two columns 0 and 65535, and a flat 4096 plane.
  std::vector<uint16_t> qdata = {0, 65535, 4096, 4096, 1000, 1000};
  const Planes q{qdata.data(), 0, 2, 0, 1};
  std::vector<uint16_t> xdata(3 * 5);
  const Planes x{xdata.data(), -1, 5, 0, 1};  // columns -1 … 3
  ResampleGainMapX(q, 0x8000, x);             // half a map sample per column
  const uint16_t expected[5] = {0, 0, 32768, 65535, 65535};
  for (int j = -1; j <= 3; ++j) {
    EXPECT_EQ(x.at(j, 0, 0), expected[j + 1]) << j;
    EXPECT_EQ(x.at(j, 0, 1), 4096) << j;
    EXPECT_EQ(x.at(j, 0, 2), 1000) << j;
  }
  // f = 0 returns the sample itself for every value.
  for (uint32_t a : {0u, 1u, 4095u, 4096u, 32768u, 65534u, 65535u}) {
    std::vector<uint16_t> one = {static_cast<uint16_t>(a), 0, 0, 0, 0, 0};
    std::vector<uint16_t> r(3);
    ResampleGainMapX(Planes{one.data(), 0, 2, 0, 1}, 0, Planes{r.data(), 0, 1, 0, 1});
    EXPECT_EQ(r[0], a);
  }
  // The y pass over rows -2 … 1 of a two-row map: step 0x10000, one map row
  // per coarse row, clamped above and below.
  std::vector<uint16_t> ydata = {10, 20, 10, 20, 10, 20};  // 1 column, 2 rows, 3 planes
  const Planes in{ydata.data(), 0, 1, 0, 2};
  std::vector<uint16_t> outdata(3 * 4);
  const Planes out{outdata.data(), 0, 1, -2, 4};
  ResampleGainMapY(in, 0x10000, out);
  const uint16_t rows[4] = {10, 10, 10, 20};
  for (int r = -2; r <= 1; ++r) EXPECT_EQ(out.at(0, r, 0), rows[r + 2]) << r;
}

// Records the parallel loop and runs its tasks in order on this thread:
// all of them, or only task `only` when it is 0 or more.
struct ParFor {
  int min = -1, size = -1;
  int only = -1;
};
ParFor* g_recorded = nullptr;
int RecordParFor(void* user_context, halide_task_t task, int min, int size, uint8_t* closure) {
  g_recorded->min = min;
  g_recorded->size = size;
  for (int i = min; i < min + size; ++i) {
    if (g_recorded->only >= 0 && i != g_recorded->only) continue;
    if (int e = task(user_context, i, closure)) return e;
  }
  return 0;
}

class UpsampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_recorded = &recorded_;
    previous_ = halide_set_custom_do_par_for(RecordParFor);
  }
  void TearDown() override {
    halide_set_custom_do_par_for(previous_);
    g_recorded = nullptr;
  }
  ParFor recorded_;
  halide_do_par_for_t previous_ = nullptr;
};

// Rows each task of a frame writes, found by running the tasks one by one.
TEST_F(UpsampleTest, StripsOfSixteenRowsTheLastShiftedUp) {
  struct Case {
    int32_t width, height;
    int tasks;
    int32_t last_first_row, last_last_row;
  } cases[] = {{4000, 3000, 12, 173, 188}, {200, 200, 1, -2, 13}, {64, 4096, 17, 241, 256}};
  for (const Case& c : cases) {
    const GainMapGeometry g = GainMapGeometryFor(c.width - 1, c.height - 1);
    const int32_t src_cols = g.x_last + 1, rows = g.y_last - g.y_first + 1;
    std::vector<uint16_t> src(size_t(src_cols) * rows * 3, 7);
    const Planes source{src.data(), 0, src_cols, g.y_first, rows};
    const int64_t channel_stride = int64_t{g.row_stride} * rows;
    std::vector<uint16_t> dest(size_t(channel_stride) * 3, 0);
    recorded_.only = c.tasks - 1;
    ASSERT_EQ(
        UpsampleGainMapX(nullptr, source, c.width - 1, c.height - 1, dest.data(), channel_stride),
        0);
    EXPECT_EQ(recorded_.min, 0);
    EXPECT_EQ(recorded_.size, c.tasks) << c.height;
    std::set<int32_t> written;
    for (int32_t r = 0; r < rows; ++r)
      for (int ch = 0; ch < 3; ++ch)
        if (dest[(r * g.row_stride) + ch * channel_stride + g.out_width - 1] == 7)
          written.insert(r + g.y_first);
    ASSERT_EQ(written.size(), 16u) << c.height;
    EXPECT_EQ(*written.begin(), c.last_first_row) << c.height;
    EXPECT_EQ(*written.rbegin(), c.last_last_row) << c.height;
    // Every task together covers every row, to the last column.
    recorded_.only = -1;
    ASSERT_EQ(
        UpsampleGainMapX(nullptr, source, c.width - 1, c.height - 1, dest.data(), channel_stride),
        0);
    for (int32_t r = 0; r < rows; ++r)
      for (int ch = 0; ch < 3; ++ch)
        for (int32_t x = 0; x < g.out_width; ++x)
          ASSERT_EQ(dest[(r * g.row_stride) + ch * channel_stride + x], 7) << r << " " << x;
    // The padding of the row stride stays untouched.
    if (g.row_stride > g.out_width) {
      EXPECT_EQ(dest[g.out_width], 0);
    }
  }
}

TEST_F(UpsampleTest, SixteenWeightsPerSampleInterval) {
  struct Case {
    uint16_t a, b;
    uint16_t out[16];
  } cases[] = {
      {0,
       65535,
       {0, 4096, 8192, 12288, 16384, 20480, 24576, 28672, 32768, 36863, 40959, 45055, 49151, 53247,
        57343, 61439}},
      {100, 101, {100, 100, 100, 100, 100, 100, 100, 100, 101, 101, 101, 101, 101, 101, 101, 101}},
      {65535,
       65535,
       {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
        65535, 65535, 65535}},
  };
  for (const Case& c : cases) {
    // A 16-column frame: groups t = 0 only, reading source columns 0 and 1.
    const GainMapGeometry g = GainMapGeometryFor(15, 15);
    const int32_t rows = g.y_last - g.y_first + 1;
    std::vector<uint16_t> src(size_t(g.x_last - g.x_first + 1) * rows * 3);
    const Planes source{src.data(), g.x_first, g.x_last - g.x_first + 1, g.y_first, rows};
    for (int32_t y = g.y_first; y <= g.y_last; ++y)
      for (int ch = 0; ch < 3; ++ch) {
        source.at(0, y, ch) = c.a;
        source.at(1, y, ch) = c.b;
      }
    const int64_t channel_stride = int64_t{g.row_stride} * rows;
    std::vector<uint16_t> dest(size_t(channel_stride) * 3);
    ASSERT_EQ(UpsampleGainMapX(nullptr, source, 15, 15, dest.data(), channel_stride), 0);
    for (int ch = 0; ch < 3; ++ch)
      for (int k = 0; k < 16; ++k)
        EXPECT_EQ(dest[ch * channel_stride + 5 * g.row_stride + k], c.out[k]) << c.a << " " << k;
  }
}

TEST(UpsampleThreadPoolTest, FlatMapGives4096Everywhere) {
  // The whole chain on the real thread pool: a flat map of gain 1.0.
  const int32_t width = 1000, height = 700;
  const int32_t map_w = 9, map_h = 7;
  std::vector<float> map_host(map_w * map_h * 3, 1.0f);
  GainMapView map{map_host.data(), {0, 0, 0}, {map_w, map_h, 3}, {1, map_w, map_w * map_h}};
  std::vector<uint16_t> qdata(map_w * map_h * 3);
  const Planes q{qdata.data(), 0, map_w, 0, map_h};
  QuantizeGainMap(map, q);
  const GainMapGeometry g = GainMapGeometryFor(width - 1, height - 1);
  const int32_t cols = g.x_last - g.x_first + 1, rows = g.y_last - g.y_first + 1;
  std::vector<uint16_t> xdata(size_t(cols) * map_h * 3);
  const Planes x{xdata.data(), g.x_first, cols, 0, map_h};
  ResampleGainMapX(q, ResampleStep(map_w, width), x);
  std::vector<uint16_t> ydata(size_t(cols) * rows * 3);
  const Planes y{ydata.data(), g.x_first, cols, g.y_first, rows};
  ResampleGainMapY(x, ResampleStep(map_h, height), y);
  const int64_t channel_stride = int64_t{g.row_stride} * rows;
  std::vector<uint16_t> dest(size_t(channel_stride) * 3);
  ASSERT_EQ(UpsampleGainMapX(nullptr, y, width - 1, height - 1, dest.data(), channel_stride), 0);
  for (int ch = 0; ch < 3; ++ch)
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < g.out_width; ++c)
        ASSERT_EQ(dest[ch * channel_stride + r * g.row_stride + c], 4096) << r << " " << c;
}

}  // namespace
}  // namespace finish_raw
