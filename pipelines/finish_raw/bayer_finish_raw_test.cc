#include "pipelines/finish_raw/bayer_finish_raw.h"

#include <functional>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "finish_raw/finish_raw/lib_osk/osk_finish_pipelines.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pipelines/finish_raw/bayer_gain_map.h"
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"
#include "pipelines/finish_raw/testing/counting_raw_hdr_stage.h"
#include "pipelines/ipu_twin/testing/halide_error_log.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"

namespace {

using finish_raw::testing::CountingRawHdrStage;
using ipu_twin::RecordingTwinRuntime;
using ::testing::HasSubstr;
template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

// The server's Bayer road takes the entry through the shared pointer type.
[[maybe_unused]] constexpr tavik::FinishPipelineFn kBayerRoad = &ZavAroredOraZozevi;
[[maybe_unused]] constexpr tavik::FinishPipelineFn kRgbRoad = &IpuFinishRawRgbHalide;

// One Bayer request's arguments for a w x h output: four planes of w/2 x h/2.
struct Args {
  Args(int w, int h)
      : width(w),
        height(h),
        raw(w / 2, h / 2, 4),
        black(4),
        gains(4),
        gain_map(5, 4, 4),
        shot(4),
        read(4),
        luma(3),
        chroma(3),
        revert(3),
        sharpen(4, 3, 2),
        ccm(3, 3),
        tone(4096, 2),
        weight(4096, 2),
        sat(4096),
        sat_inverse(4096),
        lerp(w, h),
        lut(5, 9, 9, 2),
        dithered(Buffer<uint8_t>::make_interleaved(w, h, 3)) {
    raw.fill(1000);
    black.fill(64);
    gains.fill(1.0f);
    gain_map.fill(1.0f);
    shot.fill(0.001f);
    read.fill(0.5f);
    luma.fill(1.0f);
    chroma.fill(1.0f);
    revert.fill(0.0f);
    sharpen.fill(0.0f);
    ccm.fill(0.0f);
    for (int i = 0; i < 3; ++i) ccm(i, i) = 1.0f;
    tone.fill(0);
    weight.fill(0);
    for (int i = 0; i < 4096; ++i) sat(i) = sat_inverse(i) = static_cast<int16_t>(i);
    lerp.fill(0);
    lut.set_min({0, -4, -4, 0});
    lut.fill(0.0f);
  }
  int Run() {
    auto b = [](auto& buffer) { return buffer.raw_buffer(); };
    return ZavAroredOraZozevi(nullptr, raw_null ? nullptr : (raw_override ? raw_override : b(raw)),
                              2, 4095, 0.01f, b(black), b(gains), b(gain_map), b(shot), b(read),
                              b(luma), b(chroma), b(revert), b(sharpen),
                              ccm_null ? nullptr : b(ccm), b(tone), b(weight), b(sat),
                              b(sat_inverse), b(lerp), use_bgu, ca_radius, 0.1f, 0.1f, 1.0f, b(lut),
                              1.0f, 1.0f, 5000.0f, width, height, b(dithered));
  }
  int width, height;
  bool use_bgu = false;
  int ca_radius = 5;
  bool raw_null = false, ccm_null = false;
  halide_buffer_t* raw_override = nullptr;
  Buffer<uint16_t> raw, black;
  Buffer<float> gains, gain_map, shot, read, luma, chroma, revert, sharpen, ccm;
  Buffer<int16_t> tone, weight, sat, sat_inverse;
  Buffer<uint8_t> lerp;
  Buffer<float> lut;
  Buffer<uint8_t> dithered;
};

bool Allocated(const RecordingTwinRuntime& runtime) {
  for (const char* entry :
       {"halide_malloc", "halide_device_malloc", "halide_device_and_host_malloc"}) {
    if (!runtime.Calls(entry).empty()) return true;
  }
  return false;
}

TEST(ZavAroredOraZozeviTest, RefusalsTouchNeitherTheIpuNorTheExternStage) {
  const char* kRadius = "Only ca_radius_ == kDefaultIpuCaRadius(6) is supported on IPU";
  const struct {
    const char* what;
    std::function<void(Args&)> change;
    int code;
    const char* message;
    int queries;
  } cases[] = {
      {"ca_radius_ 5", [](Args&) {}, -31, kRadius, 2},
      {"ca_radius_ 7 with use_bgu_",
       [](Args& a) {
         a.ca_radius = 7;
         a.use_bgu = true;
       },
       -31, kRadius, 2},
      {"raw_ and ccm_ null: the later name in byte order",
       [](Args& a) { a.raw_null = a.ccm_null = true; }, -12, "Buffer argument raw_ is nullptr", 0},
      {"raw_sat_curve_ of 4095 entries", [](Args& a) { a.sat = Buffer<int16_t>(4095); }, -4,
       "Input buffer raw_sat_curve_ is accessed at 4095, which is beyond the max (4094)", 2},
      {"chroma_lut_ dimension 1 from -3",
       [](Args& a) {
         a.lut.set_min({0, -3, -4, 0});
       },
       -4,
       "Input buffer chroma_lut_ is accessed at -4, which is before the min (-3) in dimension 1",
       2},
      {"chroma_lut_ of 3 in dimension 3",
       [](Args& a) {
         a.lut = Buffer<float>(5, 9, 9, 3);
         a.lut.set_min({0, -4, -4, 0});
       },
       -8, "Constraint violated: chroma_lut_.extent.3 (3) == 2 (2)", 2},
      {"chroma_lut_ of 4 in dimension 0",
       [](Args& a) {
         a.lut = Buffer<float>(4, 9, 9, 2);
         a.lut.set_min({0, -4, -4, 0});
       },
       -4, "Input buffer chroma_lut_ is accessed at 4, which is beyond the max (3) in dimension 0",
       2},
      {"dithered planar", [](Args& a) { a.dithered = Buffer<uint8_t>(64, 32, 3); }, -8,
       "Constraint violated: dithered.stride.0 (1) == 3 (3)", 2},
      {"dithered 1022 wide",
       [](Args& a) { a.dithered = Buffer<uint8_t>::make_interleaved(1022, 8, 3); }, -8,
       "Constraint violated: dithered.extent.0 (1022) == ((dithered.extent.0/4)*4) (1020)", 2},
      {"raw_ of three planes", [](Args& a) { a.raw = Buffer<uint16_t>(32, 16, 3); }, -4,
       "Input buffer raw_ is accessed at 3, which is beyond the max (2) in dimension 2", 2},
      {"raw_ planes from 1",
       [](Args& a) {
         a.raw.set_min({0, 0, 1});
       },
       -4, "Input buffer raw_ is accessed at 0, which is before the min (1) in dimension 2", 2},
      {"raw_ with x stride 2",
       [](Args& a) {
         static Buffer<uint16_t> wide(64, 16, 4);
         static halide_buffer_t strided;
         static halide_dimension_t dims[3];
         strided = *wide.raw_buffer();
         for (int d = 0; d < 3; ++d) dims[d] = wide.raw_buffer()->dim[d];
         dims[0].extent = 32;
         dims[0].stride = 2;
         strided.dim = dims;
         a.raw_override = &strided;
       },
       -8, "Constraint violated: raw_.stride.0 (2) == 1 (1)", 2},
      {"three black levels", [](Args& a) { a.black = Buffer<uint16_t>(3); }, -4,
       "Input buffer black_levels_ is accessed at 3, which is beyond the max (2)", 2},
      {"three channel gains", [](Args& a) { a.gains = Buffer<float>(3); }, -4,
       "Input buffer channel_gains_ is accessed at 3", 2},
      {"three shot-noise factors", [](Args& a) { a.shot = Buffer<float>(3); }, -4,
       "Input buffer shot_noise_factor_ is accessed at 3", 2},
      {"three read-noise variances", [](Args& a) { a.read = Buffer<float>(3); }, -4,
       "Input buffer var_read_noise_ is accessed at 3", 2},
      {"gain map of three planes", [](Args& a) { a.gain_map = Buffer<float>(5, 4, 3); }, -4,
       "Input buffer gain_map_ is accessed at 3, which is beyond the max (2) in dimension 2", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CountingRawHdrStage stage;
    RecordingTwinRuntime runtime;
    ipu_twin::HalideErrorLog log;
    Args a(64, 32);
    c.change(a);
    EXPECT_EQ(a.Run(), c.code);
    EXPECT_THAT(log.text(), HasSubstr(c.message));
    EXPECT_EQ(stage.queries(), c.queries);
    EXPECT_EQ(stage.real_calls(), 0);
    EXPECT_FALSE(Allocated(runtime));
    EXPECT_TRUE(runtime.Calls("halide_ipu_cluster_begin").empty());
    EXPECT_TRUE(runtime.Calls("halide_copy_to_device").empty());
    ASSERT_FALSE(runtime.calls().empty());
    EXPECT_EQ(runtime.calls().front().entry, "halide_ipu_pipeline_begin");
    EXPECT_EQ(runtime.calls().front().name, "ZavAroredOraZozevi");
    EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
    EXPECT_EQ(runtime.live_allocations(), 0);
    // The constant buffers lose their device side at every exit.
    const auto frees = runtime.Calls("halide_device_free");
    ASSERT_EQ(frees.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(frees[i].value, reinterpret_cast<uint64_t>(finish_raw::ConstantBuffer(i)));
    }
  }
}

// The supported radius computes the host tables through cluster 0's, with
// four planes, the pattern and the green-imbalance threshold, then stops.
TEST(ZavAroredOraZozeviTest, SupportedRadiusComputesTheBayerTablesThenStops) {
  CountingRawHdrStage stage;
  RecordingTwinRuntime runtime;
  ipu_twin::HalideErrorLog log;
  Args a(64, 32);
  a.ca_radius = 6;
  EXPECT_EQ(a.Run(), -1);
  EXPECT_THAT(log.text(), HasSubstr("ZavAroredOraZozevi: the IPU clusters are not built"));
  std::vector<uint64_t> copied;
  for (const auto& c : runtime.Calls("halide_copy_to_host")) copied.push_back(c.value);
  auto address = [](auto& b) { return reinterpret_cast<uint64_t>(b.raw_buffer()); };
  EXPECT_EQ(copied, (std::vector<uint64_t>{address(a.sharpen), address(a.sat), address(a.ccm),
                                           address(a.gain_map), address(a.black), address(a.gains),
                                           address(a.shot), address(a.read)}));
  // Two saturations, three sharpening tables, the curve, the matrix, the
  // gain rows, then cluster 0's: late_bayer_pattern, lambda_0,
  // ceil_log2_gain, fractional_gain (four planes) and computer_rooter.
  const auto tables = runtime.Calls("halide_device_and_host_malloc");
  ASSERT_EQ(tables.size(), 13u);
  const int expected_extent0[13] = {1, 1, 3, 3, 3, 256, 3, 64, 1, 4, 4, 4, 1};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(tables[i].buffer.dim[0].extent, expected_extent0[i]) << i;
  EXPECT_EQ(tables[8].buffer.type, halide_type_t(halide_type_int, 32));
  EXPECT_EQ(tables[9].buffer.type, halide_type_t(halide_type_int, 16));
  EXPECT_EQ(tables[10].buffer.type, halide_type_t(halide_type_uint, 16));
  EXPECT_EQ(tables[12].buffer.type, halide_type_t(halide_type_int, 16));
  EXPECT_EQ(runtime.Calls("halide_device_and_host_free").size(), 13u);
  EXPECT_EQ(stage.real_calls(), 0);
  EXPECT_TRUE(runtime.Calls("halide_ipu_cluster_begin").empty());
  EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
  EXPECT_EQ(runtime.live_allocations(), 0);
}

TEST(ZavAroredOraZozeviTest, BoundsQueryAsksForHalfResolutionPlanes) {
  CountingRawHdrStage stage;
  RecordingTwinRuntime runtime;
  Args a(64, 32);
  halide_dimension_t raw_dims[3] = {};
  halide_buffer_t raw_q{};
  raw_q.dimensions = 3;
  raw_q.dim = raw_dims;
  a.raw_override = &raw_q;
  ASSERT_EQ(a.Run(), 0);
  // `yuv` spans x -56..119 and y -24..55: cells -28..59 and -12..27, with
  // the demosaic's reach of 16 cells before and 11 after.
  const int expected[3][3] = {{-44, 115, 1}, {-28, 67, 115}, {0, 4, 115 * 67}};
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(raw_dims[d].min, expected[d][0]) << d;
    EXPECT_EQ(raw_dims[d].extent, expected[d][1]) << d;
    EXPECT_EQ(raw_dims[d].stride, expected[d][2]) << d;
  }
  EXPECT_EQ(raw_q.type, halide_type_t(halide_type_uint, 16));
  EXPECT_EQ(stage.queries(), 2);
  EXPECT_FALSE(Allocated(runtime));
}

TEST(BayerGainMapTest, GreensAreAveragedAsTheyAreQuantised) {
  Buffer<float> map(2, 1, 4);
  const float values[2][4] = {{1.0f, 0.5f, 1.5f, 2.0f}, {NAN, 1.0f, 1.0f / 4096, 100.0f}};
  for (int x = 0; x < 2; ++x)
    for (int p = 0; p < 4; ++p) map(x, 0, p) = values[x][p];
  const halide_buffer_t* b = map.raw_buffer();
  const finish_raw::GainMapView view{
      map.data(), {0, 0, 0}, {2, 1, 4}, {b->dim[0].stride, b->dim[1].stride, b->dim[2].stride}};
  uint16_t data[6] = {};
  const finish_raw::Planes out{data, 0, 2, 0, 1};
  finish_raw::QuantizeBayerGainMap(view, out);
  // (0.5 + 1.5) / 2 = 1.0; (1 + 1/4096) / 2 * 4096 + 0.5 = 2049.
  const uint16_t expected[2][3] = {{4096, 4096, 8192}, {0, 2049, 65535}};
  for (int x = 0; x < 2; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out.at(x, 0, c), expected[x][c]) << x << " " << c;
}

}  // namespace
