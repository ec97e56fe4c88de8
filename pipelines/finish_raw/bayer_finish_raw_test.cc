/*
 * Exercises the Bayer finishing entry `ZavAroredOraZozevi` on the host and compares what it does
 * with literal expectations. `Args` builds one request and passes it on in `Run`, while a
 * recording runtime and a counting stage, created before the call, note the runtime calls and the
 * extern stage's queries and real calls. One test makes requests that must be refused, one follows
 * a supported request through its six clusters, and one performs a bounds query. The last two look
 * at the order of the registered programs and at the gain map quantiser, without running the
 * pipeline.
 */
#include "pipelines/finish_raw/bayer_finish_raw.h"

#include <functional>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "finish_raw/finish_raw/lib_osk/osk_finish_pipelines.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "pipelines/finish_raw/bayer_gain_map.h"
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"
#include "pipelines/finish_raw/testing/counting_raw_hdr_stage.h"
#include "pipelines/ipu_twin/testing/halide_error_log.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"

extern "C" {
// The tests use just the addresses of these arrays, so their lengths can stay open. C linkage
// keeps the symbol names unmangled.
extern const unsigned char cluster_program_ZavAroredOraZozevi_cluster0[];
extern const unsigned char cluster_program_ZavAroredOraZozevi_cluster1[];
extern const unsigned char cluster_program_ZavAroredOraZozevi_cluster2[];
extern const unsigned char cluster_program_ZavAroredOraZozevi_cluster3[];
extern const unsigned char cluster_program_ZavAroredOraZozevi_cluster4[];
extern const unsigned char cluster_program_ZavAroredOraZozevi_cluster5[];
extern const unsigned char cluster_program_IpuFinishRawRgbHalide_cluster0[];
}

namespace {

using finish_raw::testing::CountingRawHdrStage;
using ipu_twin::RecordingTwinRuntime;
using ::testing::HasSubstr;
template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

// The server's Bayer road takes the entry through the shared pointer type.
[[maybe_unused]] constexpr tavik::FinishPipelineFn kBayerRoad = &ZavAroredOraZozevi;
// Neither pointer is read: initialising them makes the compiler check both entries against the
// shared pointer type, so a changed signature fails the build.
[[maybe_unused]] constexpr tavik::FinishPipelineFn kRgbRoad = &IpuFinishRawRgbHalide;

// One Bayer request's arguments for a w x h output: four planes of w/2 x h/2.
struct Args {
  // Builds a request that passes the buffer checks but still has the refused radius 5. A 64 x 32
  // output gets four raw planes of 32 x 16. `dithered` is interleaved because the entry demands an
  // x stride of 3.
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
    // Both saturation curves are the identity over 0..4095, one entry for each value up to the
    // 4095 that `Run` passes.
    for (int i = 0; i < 4096; ++i) sat(i) = sat_inverse(i) = static_cast<int16_t>(i);
    lerp.fill(0);
    // Dimensions 1 and 2 have 9 entries each, so a min of -4 makes them span -4..4. The entry
    // reads at -4, which a table starting at 0 would not cover.
    lut.set_min({0, -4, -4, 0});
    lut.fill(0.0f);
  }
  // Passes pointers to the `halide_buffer_t` inside each member, so tests can later recognise a
  // buffer by its address. `raw_null` wins over `raw_override`, which wins over `raw`. `width` and
  // `height` go in separately and do not follow a test that replaces `dithered`.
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
  // The default is a refused value, so a test that wants the clusters to run must set 6 itself.
  int ca_radius = 5;
  bool raw_null = false, ccm_null = false;
  // Not owned: whatever it points to must outlive the call to `Run`.
  halide_buffer_t* raw_override = nullptr;
  Buffer<uint16_t> raw, black;
  Buffer<float> gains, gain_map, shot, read, luma, chroma, revert, sharpen, ccm;
  Buffer<int16_t> tone, weight, sat, sat_inverse;
  Buffer<uint8_t> lerp;
  Buffer<float> lut;
  Buffer<uint8_t> dithered;
};

// True once one of the three allocation entries has been recorded, even if the memory was freed
// again; `live_allocations()` answers the other question, whether something is still held.
bool Allocated(const RecordingTwinRuntime& runtime) {
  for (const char* entry :
       {"halide_malloc", "halide_device_malloc", "halide_device_and_host_malloc"}) {
    if (!runtime.Calls(entry).empty()) return true;
  }
  return false;
}

// Each case starts from a fresh request and applies one change. Apart from the second, the cases
// keep radius 5, which would be refused by itself; that they report their own error instead shows
// that null, bounds and constraint checks come before the radius check.
TEST(ZavAroredOraZozeviTest, RefusalsTouchNeitherTheIpuNorTheExternStage) {
  const char* kRadius = "Only ca_radius_ == kDefaultIpuCaRadius(6) is supported on IPU";
  // `message` need only be a part of the logged text. `queries` is 0 when the entry gives up on a
  // null argument before asking the extern stage for its bounds, and 2 when it gets past that.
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
         // A radius above the supported one, now with `use_bgu_` set, must meet the same refusal
         // as radius 5 without it.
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
         // The 9 entries now span -3..5, so the read at -4 falls one short of the start.
         a.lut.set_min({0, -3, -4, 0});
       },
       -4,
       "Input buffer chroma_lut_ is accessed at -4, which is before the min (-3) in dimension 1",
       2},
      {"chroma_lut_ of 3 in dimension 3",
       [](Args& a) {
         // A new buffer starts at 0 in each dimension. Restoring the mins leaves the extent of 3
         // as the one thing wrong; otherwise dimensions 1 and 2 would be out of range as well.
         a.lut = Buffer<float>(5, 9, 9, 3);
         a.lut.set_min({0, -4, -4, 0});
       },
       -8, "Constraint violated: chroma_lut_.extent.3 (3) == 2 (2)", 2},
      {"chroma_lut_ of 4 in dimension 0",
       [](Args& a) {
         // Four entries end at index 3 while the entry reads index 4. The mins are restored so
         // that dimension 0 is the only one out of range.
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
         // Four planes are still there, but numbered 1..4, so plane 0 is missing. The count alone
         // is not enough to be accepted.
         a.raw.set_min({0, 0, 1});
       },
       -4, "Input buffer raw_ is accessed at 0, which is before the min (1) in dimension 2", 2},
      {"raw_ with x stride 2",
       [](Args& a) {
         // `raw_override` keeps a bare pointer and `Run` is called after this lambda has returned,
         // so the buffer, its header and its dimensions are static.
         static Buffer<uint16_t> wide(64, 16, 4);
         static halide_buffer_t strided;
         static halide_dimension_t dims[3];
         strided = *wide.raw_buffer();
         // The dimensions are copied so that the edits below do not alter `wide` itself.
         for (int d = 0; d < 3; ++d) dims[d] = wide.raw_buffer()->dim[d];
         // 32 samples at stride 2 reach offset 62, which stays inside a row of 64.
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
  // The recorders are built anew for each case, so counts and calls cannot leak from one case into
  // the next. They exist before `Run` because nothing hands them to the call.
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
    // The stage may be asked for its bounds in a refused request, but it must not process pixels.
    EXPECT_EQ(stage.real_calls(), 0);
    EXPECT_FALSE(Allocated(runtime));
    EXPECT_TRUE(runtime.Calls("halide_ipu_cluster_begin").empty());
    EXPECT_TRUE(runtime.Calls("halide_copy_to_device").empty());
    // Stops here when nothing was recorded, because `front()` and `back()` on an empty vector are
    // undefined. Even the null-argument case has to open and close the pipeline, so begin and end
    // stay paired.
    ASSERT_FALSE(runtime.calls().empty());
    EXPECT_EQ(runtime.calls().front().entry, "halide_ipu_pipeline_begin");
    EXPECT_EQ(runtime.calls().front().name, "ZavAroredOraZozevi");
    EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
    EXPECT_EQ(runtime.live_allocations(), 0);
    // The constant buffers lose their device side at every exit.
    const auto frees = runtime.Calls("halide_device_free");
    // The count must hold before the loop indexes `frees`. The order matters too: constant buffer
    // 0 is released first and 2 last.
    ASSERT_EQ(frees.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(frees[i].value, reinterpret_cast<uint64_t>(finish_raw::ConstantBuffer(i)));
    }
  }
}

// Each set_parameter row of `cluster` as "name kind type bits stripe tag"
// (kind 0 scalar, 1 in, 2 out; type 0 signed, 1 unsigned; tag 1 inout,
// 3 histogram, 4 const, 5 lut, 6 block), and the scalars' values.
std::vector<std::string> Rows(const RecordingTwinRuntime& runtime, int cluster,
                              std::vector<int64_t>* scalar_values = nullptr) {
  std::vector<std::string> rows;
  for (const auto& c : runtime.Calls("halide_ipu_set_parameter")) {
    if (c.ints[0] != cluster) continue;
    std::string row = c.name;
    // Integer 1 is left out of the row, and integer 5 is checked to be 0 below instead of being
    // printed. For example, kind 2, type 0, 16 bits, stripe 2048 and tag 1 turn `yuv.buffer` into
    // "yuv.buffer 2 0 16 2048 1".
    for (int i : {2, 3, 4, 6, 7}) row += " " + std::to_string(c.ints[i]);
    EXPECT_EQ(c.ints[5], 0) << "early flag of " << c.name;
    if (scalar_values != nullptr && c.ints[2] == 0) {
      // The scalars are 32-bit signed values, so the cast restores the sign before widening: a
      // recorded bit pattern for -56 comes back as -56 and not as a large positive number.
      scalar_values->push_back(static_cast<int32_t>(c.value));
    }
    rows.push_back(row);
  }
  return rows;
}

// The supported radius runs the six Bayer clusters, the extern stage
// between clusters 3 and 4: every header, parameter row and clamping record
// as the programs bind them, and nothing left allocated.
TEST(ZavAroredOraZozeviTest, SupportedRadiusRunsTheSixClusters) {
  CountingRawHdrStage stage;
  RecordingTwinRuntime runtime;
  ipu_twin::HalideErrorLog log;
  Args a(64, 32);
  a.ca_radius = 6;
  ASSERT_EQ(a.Run(), 0) << log.text();
  EXPECT_EQ(stage.real_calls(), 1);

  // The parameter count is the number of rows expected further down, such as 16 scalars and 7
  // buffers making 23 for cluster 0. The clamp counts add up to 4, the number of clamping records.
  // Change these tables together.
  const struct {
    int parameters, clamps;
    const char* functions;
  } headers[6] = {
      {23, 1, "demosaic,g_b,g_gb,g_gr,g_r,gained,min_max_3x3,yuv,"},
      {12, 1, "blf_luma,blf_luma_in_next_y,downsample_x,"},
      {26, 0, "blf_chroma,blf_chroma$1,blf_luma$1,blf_luma$2,downsample_x$1,next_yuv,"},
      {10, 0, "corrected,gained$1,lambda_7,rgb,"},
      {6, 1, "histogram$2,"},
      {37, 1,
       "chroma,dithered,interpolated,luma,pyr_i$1,pyr_i$2,repeat_edge$3,sharpened,stats,"
       "stats_x,suppressed,tonemapped_luma,uv_us,yuv$1,"},
  };
  const auto begins = runtime.Calls("halide_ipu_cluster_begin");
  const auto irs = runtime.Calls("halide_ipu_add_pipeline_ir");
  const auto jobs = runtime.Calls("halide_ipu_create_cluster_job");
  // The three sizes are asserted first because the loop indexes all three vectors up to 5.
  ASSERT_EQ(begins.size(), 6u);
  ASSERT_EQ(irs.size(), 6u);
  ASSERT_EQ(jobs.size(), 6u);
  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(begins[n].ints,
              (std::vector<int64_t>{n, 256, headers[n].parameters, headers[n].clamps, 1}));
    EXPECT_EQ(begins[n].name, headers[n].functions);
    EXPECT_EQ(irs[n].ints[0], n);
    EXPECT_EQ(irs[n].ints[1], 6);
    // The third integer is only required to be positive, so the test does not pin its exact value.
    EXPECT_GT(irs[n].ints[2], 0);
    EXPECT_EQ(jobs[n].name, "ZavAroredOraZozevi_cluster" + std::to_string(n));
  }

  // Gives each name the row of a plain scalar: kind 0, signed, 32 bits, no stripe and no tag.
  auto scalars = [](std::initializer_list<const char*> names) {
    std::vector<std::string> rows;
    for (const char* n : names) rows.push_back(std::string(n) + " 0 0 32 0 0");
    return rows;
  };
  // `a` is taken by value and extended, which puts the scalars ahead of the buffers, the order in
  // which the rows are expected.
  auto join = [](std::vector<std::string> a, std::initializer_list<const char*> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Within the scalars and within the buffers the names are in byte order, hence
  // `computer_rooter$10` before `computer_rooter$2` and `lines$1.0` before `lines.0`. The
  // comparison is ordered, so a new row must go in its sorted place.
  const std::vector<std::string> rows[6] = {
      join(scalars({"raw_.min.0", "raw_.min.1", "t14641", "t14642", "t14643", "t14644", "t14645",
                    "t14648", "t14649", "t14651", "t14652", "t14653", "t14654", "t14665", "t14666",
                    "t14670"}),
           {"ceil_log2_gain.buffer 1 1 16 0 4", "computer_rooter.buffer 1 0 16 0 4",
            "fractional_gain.buffer 1 1 16 0 4", "lambda_0.buffer 1 0 16 0 4",
            "late_bayer_pattern.buffer 1 0 32 0 4", "raw_.buffer 1 1 16 0 1",
            "yuv.buffer 2 0 16 2048 1"}),
      join(scalars({"t14686", "t14687", "t14688", "t14689", "t14690"}),
           {"blf_luma_in_next_y.buffer 2 0 16 2560 1", "computer_rooter$3.buffer 1 0 16 0 4",
            "computer_rooter$4.buffer 1 0 32 0 4", "div_lut.buffer 1 1 16 0 5",
            "downsample_x.buffer 2 0 16 1280 1", "luma_revert_factor_q16.buffer 1 1 16 0 4",
            "yuv.buffer 1 0 16 2048 1"}),
      join(scalars({"t14703", "t14708", "t14712", "t14720", "t14721", "t14723", "t14724", "t14725",
                    "t14726"}),
           {"computer_rooter$1.buffer 1 1 16 0 4", "computer_rooter$10.buffer 1 0 32 0 4",
            "computer_rooter$11.buffer 1 0 16 0 4", "computer_rooter$12.buffer 1 0 32 0 4",
            "computer_rooter$13.buffer 1 0 16 0 4", "computer_rooter$14.buffer 1 0 32 0 4",
            "computer_rooter$2.buffer 1 1 16 0 4", "computer_rooter$7.buffer 1 0 16 0 4",
            "computer_rooter$8.buffer 1 0 32 0 4", "computer_rooter$9.buffer 1 0 16 0 4",
            "div_lut$1.buffer 1 1 16 0 5", "div_lut$2.buffer 1 1 16 0 5",
            "div_lut$3.buffer 1 1 16 0 5", "div_lut$4.buffer 1 1 16 0 5",
            "downsample_x.buffer 1 0 16 1280 1", "luma_revert_factor_q16.buffer 1 1 16 0 4",
            "next_yuv.buffer 2 0 16 1024 1"}),
      join(scalars({"t14731", "t14732", "t14737", "t14738"}),
           {"blf_luma_in_next_y.buffer 1 0 16 2560 1", "ccm_q.reduced.buffer 1 0 16 0 4",
            "corrected.buffer 2 0 16 1024 1", "downsample_x.buffer 1 0 16 1280 1",
            "gain_map_resampled_x.buffer 1 1 16 0 1", "next_yuv.buffer 1 0 16 1024 1"}),
      join(scalars({"t14739", "t14740", "t14743", "t14744"}),
           {"hdr.buffer 1 0 16 0 1", "histogram$2.buffer 2 1 32 1280 3"}),
      join(scalars({"t14759", "t14760", "t14761", "t14762", "t14764", "t14765", "t14780", "t14782",
                    "t14784", "t14786", "t14787", "t14789", "t14790", "t14791", "t14792"}),
           {"b2.buffer 1 1 8 0 6",
            "computer_rooter$15.buffer 1 0 16 0 4",
            "computer_rooter$16.buffer 1 0 16 0 4",
            "computer_rooter$17.buffer 1 1 16 0 4",
            "computer_rooter$18.buffer 1 0 16 0 4",
            "computer_rooter$19.buffer 1 0 16 0 4",
            "computer_rooter$20.buffer 1 0 16 0 4",
            "computer_rooter$21.buffer 1 0 16 0 4",
            "dithered.buffer 2 1 8 832 1",
            "hdr.buffer 1 0 16 0 1",
            "lines$1.0.buffer 1 0 16 0 4",
            "lines$1.1.buffer 1 0 16 0 4",
            "lines$1.2.buffer 1 0 16 0 4",
            "lines$2.0.buffer 1 0 16 0 4",
            "lines$2.1.buffer 1 0 16 0 4",
            "lines$2.2.buffer 1 0 16 0 4",
            "lines.0.buffer 1 0 16 0 4",
            "lines.1.buffer 1 0 16 0 4",
            "lines.2.buffer 1 0 16 0 4",
            "lut_q.reduced.normalized.buffer 1 0 16 0 5",
            "raw_sat_curve__im_downsampled.buffer 1 0 16 0 5",
            "scale_curve_q_downsampled.buffer 1 0 16 0 5"}),
  };
  std::vector<int64_t> values[6];
  // One call yields both the rows and the scalar values. The extents in the values follow from
  // inclusive bounds: 119 - (-56) + 1 = 176 and 55 - (-24) + 1 = 80.
  for (int n = 0; n < 6; ++n) EXPECT_EQ(Rows(runtime, n, &values[n]), rows[n]) << "cluster " << n;
  // Cluster 0: raw_ 0..31 x 0..15, yuv -56..119 x -24..55, its cells, the
  // yuv and raw_ extents. Cluster 4: the sizes less 1 and rounded down to
  // 4; cluster 5's third and fourth: the sizes less 1.
  EXPECT_EQ(values[0], (std::vector<int64_t>{0, 0, 31, 15, -56, -24, 119, 55, -28, -12, 59, 27, 176,
                                             80, 32, 16}));
  // For the 64 x 32 request these are 64 - 1, 32 - 1, and 64 and 32 themselves, which are already
  // multiples of 4.
  EXPECT_EQ(values[4], (std::vector<int64_t>{63, 31, 64, 32}));
  EXPECT_EQ(values[5][2], 63);
  EXPECT_EQ(values[5][3], 31);

  // Clamping records: cluster, index, padding type, value, x, y bounds.
  std::vector<std::vector<int64_t>> records;
  std::vector<std::string> record_names;
  for (const auto& c : runtime.Calls("halide_ipu_set_clamping_bounds")) {
    records.push_back(c.ints);
    record_names.push_back(c.name);
  }
  EXPECT_EQ(record_names, (std::vector<std::string>{"raw_", "yuv", "hdr", "hdr"}));
  // The bounds are inclusive, written as x min, x max, y min, y max. `hdr` has the same box in
  // clusters 4 and 5 but padding type 1 in the first and 0 in the second. Clusters 2 and 3 have no
  // record, in line with their clamp count of 0.
  EXPECT_EQ(records, (std::vector<std::vector<int64_t>>{{0, 0, 0, 0, 0, 31, 0, 15},
                                                        {1, 0, 1, 0, -56, 119, -24, 55},
                                                        {4, 0, 1, 0, 0, 63, 0, 31},
                                                        {5, 0, 0, 0, 0, 63, 0, 31}}));

  // The host reads: the tables of step 5 and the gain map, cluster 0's four
  // planes, then the noise model.
  std::vector<uint64_t> copied;
  for (const auto& c : runtime.Calls("halide_copy_to_host")) copied.push_back(c.value);
  auto address = [](auto& b) { return reinterpret_cast<uint64_t>(b.raw_buffer()); };
  // Guards the range below, which would run past the end with fewer than eight copies. Later
  // copies are allowed and not checked.
  ASSERT_GE(copied.size(), 8u);
  EXPECT_EQ(std::vector<uint64_t>(copied.begin(), copied.begin() + 8),
            (std::vector<uint64_t>{address(a.sharpen), address(a.sat), address(a.ccm),
                                   address(a.gain_map), address(a.black), address(a.gains),
                                   address(a.shot), address(a.read)}));
  // Cluster 0's constants reach the IPU before it runs, with raw_, which
  // loses its device side right after it.
  std::vector<std::string> order;
  // Reduces the log to three kinds of event and stops where cluster 1 begins, so later runs are
  // not counted. Comparing the whole list also catches a second copy, run or free of `raw_`.
  for (const auto& c : runtime.calls()) {
    if (c.entry == "halide_ipu_cluster_begin" && c.ints[0] == 1) break;
    if (c.entry == "halide_copy_to_device" && c.value == address(a.raw)) order.push_back("raw_ in");
    if (c.entry == "halide_ipu_run_cluster") order.push_back("run");
    if (c.entry == "halide_device_free" && c.value == address(a.raw)) order.push_back("raw_ out");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"raw_ in", "run", "raw_ out"}));
  EXPECT_EQ(runtime.Calls("halide_ipu_set_packed_type").size(), 2u);
  EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
  EXPECT_EQ(runtime.live_allocations(), 0);
}

// Passes a `raw_` header with neither host nor device memory, which Halide takes as a bounds
// query: the entry fills in the header and returns 0. The radius is still 5 here, so the query is
// answered without reaching the radius refusal.
TEST(ZavAroredOraZozeviTest, BoundsQueryAsksForHalfResolutionPlanes) {
  CountingRawHdrStage stage;
  RecordingTwinRuntime runtime;
  Args a(64, 32);
  // The entry writes through `dim`, so the caller supplies room for three dimensions. Zeroing the
  // header is what leaves both its host and device fields empty.
  halide_dimension_t raw_dims[3] = {};
  halide_buffer_t raw_q{};
  raw_q.dimensions = 3;
  raw_q.dim = raw_dims;
  a.raw_override = &raw_q;
  ASSERT_EQ(a.Run(), 0);
  // `yuv` spans x -56..119 and y -24..55: cells -28..59 and -12..27, with
  // the demosaic's reach of 16 cells before and 11 after.
  const int expected[3][3] = {{-44, 115, 1}, {-28, 67, 115}, {0, 4, 115 * 67}};
  // In x, -28 - 16 = -44 and 59 + 11 = 70 give 115 samples; in y, -12 - 16 = -28 and 27 + 11 = 38
  // give 67. The strides are those of densely packed planes. The box is larger than the 32 x 16
  // planes with which the supported request succeeds.
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(raw_dims[d].min, expected[d][0]) << d;
    EXPECT_EQ(raw_dims[d].extent, expected[d][1]) << d;
    EXPECT_EQ(raw_dims[d].stride, expected[d][2]) << d;
  }
  // The type was zero on entry, so the query must have set it too.
  EXPECT_EQ(raw_q.type, halide_type_t(halide_type_uint, 16));
  EXPECT_EQ(stage.queries(), 2);
  EXPECT_FALSE(Allocated(runtime));
}

// The registrars ran before main: the six Bayer programs first, cluster 0
// first, then the non-Bayer ones.
TEST(ZavAroredOraZozeviTest, ProgramsAreRegisteredFirstInClusterOrder) {
  const void* const bayer[6] = {
      cluster_program_ZavAroredOraZozevi_cluster0, cluster_program_ZavAroredOraZozevi_cluster1,
      cluster_program_ZavAroredOraZozevi_cluster2, cluster_program_ZavAroredOraZozevi_cluster3,
      cluster_program_ZavAroredOraZozevi_cluster4, cluster_program_ZavAroredOraZozevi_cluster5};
  const std::vector<PipelineIrBlob>& blobs = BuiltInPipelineIrBlobs();
  // Looks a program up by address and gives its position, or -1 when it was not registered.
  auto index = [&](const void* address) {
    for (size_t i = 0; i < blobs.size(); ++i)
      if (blobs[i].address == address) return static_cast<int>(i);
    return -1;
  };
  int previous = -1;
  for (int n = 0; n < 6; ++n) {
    const int i = index(bayer[n]);
    // Starting from -1, a missing program cluster 0 fails here as well, since -1 is not greater
    // than -1. Positions must rise but need not be adjacent.
    EXPECT_GT(i, previous) << "cluster " << n;
    previous = i;
  }
  const int rgb = index(cluster_program_IpuFinishRawRgbHalide_cluster0);
  EXPECT_GT(rgb, previous);
}

TEST(BayerGainMapTest, GreensAreAveragedAsTheyAreQuantised) {
  Buffer<float> map(2, 1, 4);
  // The second cell holds the edge cases: NaN must become 0, the two greens differ widely, and 100
  // * 4096 = 409600 must stop at 65535.
  const float values[2][4] = {{1.0f, 0.5f, 1.5f, 2.0f}, {NAN, 1.0f, 1.0f / 4096, 100.0f}};
  for (int x = 0; x < 2; ++x)
    for (int p = 0; p < 4; ++p) map(x, 0, p) = values[x][p];
  const halide_buffer_t* b = map.raw_buffer();
  // The strides come from the buffer itself, so the view does not assume how `Buffer` lays out its
  // planes.
  const finish_raw::GainMapView view{
      map.data(), {0, 0, 0}, {2, 1, 4}, {b->dim[0].stride, b->dim[1].stride, b->dim[2].stride}};
  // Room for 2 x 1 cells in 3 channels. `out` does not own it, so it must outlive `out`.
  uint16_t data[6] = {};
  const finish_raw::Planes out{data, 0, 2, 0, 1};
  finish_raw::QuantizeBayerGainMap(view, out);
  // (0.5 + 1.5) / 2 = 1.0; (1 + 1/4096) / 2 * 4096 + 0.5 = 2049.
  const uint16_t expected[2][3] = {{4096, 4096, 8192}, {0, 2049, 65535}};
  for (int x = 0; x < 2; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out.at(x, 0, c), expected[x][c]) << x << " " << c;
}

}  // namespace
