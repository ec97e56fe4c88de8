/*
 * Runs IpuFinishRawRgbHalide on small frames with a recording runtime in place of cluster
 * execution, then checks the return code, the error text and the order of the recorded runtime
 * calls. Tests that run the pipeline put a StageSwap and a RecordingTwinRuntime in scope first,
 * build an Args, spoil or adjust one part of it, and call Args::Run. The stage counters are
 * globals shared with the swapped-in stage function, so a StageSwap must be alive for the counts
 * to mean anything. No pixel values are compared: what is pinned down is when the call fails, what
 * it binds to the clusters and what it releases.
 */
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"

#include <functional>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "finish_raw/finish_raw/finish_raw_externs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pipelines/ipu_twin/testing/halide_error_log.h"
#include "pipelines/ipu_twin/testing/recording_twin_runtime.h"

namespace {

using ipu_twin::RecordingTwinRuntime;
using ::testing::HasSubstr;
template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

// The raw HDR stage seen by the pipeline: bounds queries go to the real
// stage (which writes the shapes it reads), real calls are only counted.
int g_queries = 0, g_real_calls = 0;
// Has the signature of the real stage, so it can be installed through SetRawHdrStage. It tells the
// two kinds of call apart by looking at `input` only.
int32_t CountingRawHdr(void* user_context, int32_t use_ipu, int32_t use_bgu, halide_buffer_t* input,
                       int32_t width, int32_t height, int32_t curve_count,
                       halide_buffer_t* tonemap_curves, halide_buffer_t* weight_curves,
                       halide_buffer_t* inverse, halide_buffer_t* lcf_lerp_map, int32_t lerp_width,
                       int32_t lerp_height, halide_buffer_t* output) {
  // Halide's convention for a bounds query is a buffer with neither host memory nor a device
  // allocation. Such a call must reach the real stage, since the pipeline goes on to use the
  // shapes written into the other buffers.
  if (input->host == nullptr && input->device == 0) {
    ++g_queries;
    return tavik::ApplyRawHDR(user_context, use_ipu, use_bgu, input, width, height, curve_count,
                              tonemap_curves, weight_curves, inverse, lcf_lerp_map, lerp_width,
                              lerp_height, output);
  }
  // Reporting success without touching `output` lets the pipeline go on to the clusters after the
  // stage. The contents of `output` are therefore meaningless here and must not be tested.
  ++g_real_calls;
  return 0;
}

// Scoped replacement of the process-wide stage. Declare one per run: the counts start again from
// zero at construction, and the destructor puts back whatever stage was installed before, even
// when an ASSERT leaves the test early.
class StageSwap {
 public:
  StageSwap() : previous_(finish_raw::SetRawHdrStage(CountingRawHdr)) {
    g_queries = g_real_calls = 0;
  }
  ~StageSwap() { finish_raw::SetRawHdrStage(previous_); }

 private:
  finish_raw::RawHdrStage previous_;
};

// One request's arguments for a w x h frame.
struct Args {
  // Builds arguments that are acceptable except for the chromatic radius, so that a test can break
  // exactly one thing and know which check answered. Shapes that follow the frame use w and h; the
  // rest are fixed.
  Args(int w, int h)
      : width(w),
        height(h),
        raw(w, h, 3),
        black(3),
        gains(3),
        gain_map(5, 4, 3),
        shot(3),
        read(3),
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
    black.fill(0);
    gains.fill(1.0f);
    gain_map.fill(1.0f);
    shot.fill(0.001f);
    read.fill(0.5f);
    luma.fill(1.0f);
    chroma.fill(1.0f);
    revert.fill(0.0f);
    sharpen.fill(0.0f);
    ccm.fill(0.0f);
    // Ones on a zeroed diagonal give the identity matrix.
    for (int i = 0; i < 3; ++i) ccm(i, i) = 1.0f;
    tone.fill(0);
    weight.fill(0);
    // Both curves are the identity, entry i holding i. The largest value, 4095, fits in int16.
    for (int i = 0; i < 4096; ++i) sat(i) = sat_inverse(i) = static_cast<int16_t>(i);
    lerp.fill(0);
    // The two middle dimensions are addressed around zero: a minimum of -4 with an extent of 9
    // covers -4 to 4. The cases that replace or shift this table depend on that range.
    lut.set_min({0, -4, -4, 0});
    lut.fill(0.0f);
  }
  // Takes the buffer pointers at call time, so members replaced or shifted after construction are
  // what the pipeline sees. A non-null override stands in for its member. The return value is the
  // pipeline's own code, 0 on success.
  int Run() {
    auto b = [](auto& buffer) { return buffer.raw_buffer(); };
    return IpuFinishRawRgbHalide(
        nullptr, raw_override ? raw_override : b(raw), 0, 1023, 1.0f, b(black),
        gains_override ? gains_override : b(gains), b(gain_map), b(shot),
        weight_null ? nullptr : b(read), b(luma), b(chroma), b(revert), b(sharpen), b(ccm),
        tone_override ? tone_override : b(tone), weight_null ? nullptr : b(weight), b(sat),
        b(sat_inverse), b(lerp), use_bgu, ca_radius, 0.1f, 0.1f, 1.0f, b(lut), 1.0f, 1.0f, 5000.0f,
        width, height, b(dithered));
  }
  int width, height;
  bool use_bgu = false;
  // The default is a radius the pipeline refuses with -31, so tests that want clusters to run must
  // set 6. In the failure table it also shows precedence: a case expecting another code proves
  // that its check answers before the radius check does.
  int ca_radius = 5;
  // Nulls two arguments at once, `read` and `weight`, to show which of them the error names.
  bool weight_null = false;
  // The overrides are borrowed pointers. Whatever they point at, including its dimension records,
  // has to outlive the call to Run.
  halide_buffer_t* raw_override = nullptr;
  halide_buffer_t* gains_override = nullptr;
  halide_buffer_t* tone_override = nullptr;
  Buffer<uint16_t> raw, black;
  Buffer<float> gains, gain_map, shot, read, luma, chroma, revert, sharpen, ccm;
  Buffer<int16_t> tone, weight, sat, sat_inverse;
  Buffer<uint8_t> lerp;
  Buffer<float> lut;
  Buffer<uint8_t> dithered;
};

// Looks for allocation calls in the record and not at what is still live: a live count of zero
// would also result from memory that was allocated and then freed.
bool Allocated(const RecordingTwinRuntime& runtime) {
  for (const char* entry :
       {"halide_malloc", "halide_device_malloc", "halide_device_and_host_malloc"}) {
    if (!runtime.Calls(entry).empty()) return true;
  }
  return false;
}

// Bad arguments have to be refused before anything is allocated, any cluster begins or the extern
// stage does real work, yet still between a matching pipeline begin and end. The expected query
// count dates the failure: null pointers are caught before the stage is asked for shapes (0
// queries), the other cases after it (2).
TEST(IpuFinishRawRgbTest, FailuresOfTheArgumentSide) {
  // Declared outside the table because its case captures it by reference and leaves its address in
  // Args until Run has returned.
  halide_buffer_t no_host_gains{};
  const struct {
    const char* what;
    std::function<void(Args&)> change;
    int code;
    const char* message;
    int queries;
  } cases[] = {
      {"ca_radius_ 5", [](Args&) {}, -31,
       "Only ca_radius_ == kDefaultIpuCaRadius(6) is supported on IPU", 2},
      {"ca_radius_ 7", [](Args& a) { a.ca_radius = 7; }, -31,
       "Only ca_radius_ == kDefaultIpuCaRadius(6) is supported on IPU", 2},
      {"ca_radius_ 5 with use_bgu_", [](Args& a) { a.use_bgu = true; }, -31,
       "Only ca_radius_ == kDefaultIpuCaRadius(6) is supported on IPU", 2},
      {"dithered from x 2",
       [](Args& a) {
         // The minimum must be a multiple of 4. Integer division gives 2 / 4 * 4 = 0, which
         // differs from 2.
         a.dithered.set_min({2, 0, 0});
       },
       -8, "Constraint violated: dithered.min.0 (2) == ((dithered.min.0/4)*4) (0)", 2},
      {"dithered 1022 wide",
       [](Args& a) { a.dithered = Buffer<uint8_t>::make_interleaved(1022, 8, 3); }, -8,
       "Constraint violated: dithered.extent.0 (1022) == ((dithered.extent.0/4)*4) (1020)", 2},
      {"dithered from x 4",
       [](Args& a) {
         // 4 / 4 * 4 = 4 passes the multiple-of-4 constraint, so the next check answers: a frame
         // 64 wide starting at 4 needs columns 4 to 67, and the explicit bound only offers 0 to 3.
         a.dithered.set_min({4, 0, 0});
       },
       -2,
       "Bounds given for x in dithered (from 0 to 3) do not cover required region (from 4 to 67)",
       2},
      {"raw_sat_curve_ of 4095 entries", [](Args& a) { a.sat = Buffer<int16_t>(4095); }, -4,
       "Input buffer raw_sat_curve_ is accessed at 4095, which is beyond the max (4094) in "
       "dimension 0",
       2},
      {"chroma_lut_ dimension 1 from -3",
       [](Args& a) {
         // Keeping the extent of 9 while starting at -3 covers -3 to 5, so the first entry needed,
         // -4, is missing.
         a.lut.set_min({0, -3, -4, 0});
       },
       -4,
       "Input buffer chroma_lut_ is accessed at -4, which is before the min (-3) in dimension 1",
       2},
      {"chroma_lut_ of 6 in dimension 0",
       [](Args& a) {
         // A new buffer starts at 0 in all dimensions. The minimums are set again so that the
         // extent of 6 is the only thing wrong with it.
         a.lut = Buffer<float>(6, 9, 9, 2);
         a.lut.set_min({0, -4, -4, 0});
       },
       -8, "Constraint violated: chroma_lut_.extent.0 (6) == 5 (5)", 2},
      {"two null buffers", [](Args& a) { a.weight_null = true; }, -12,
       "Buffer argument weight_curves_ is nullptr", 0},
      {"raw_ of int16",
       [](Args& a) {
         // Static, because only its raw pointer is kept and the lambda has returned by the time
         // Run uses it. The shape matches the 64 x 32 frame, leaving the element type as the only
         // mismatch.
         static Buffer<int16_t> wrong(64, 32, 3);
         a.raw_override = wrong.raw_buffer();
       },
       -3, "Input buffer raw_ has type uint16 but type of the buffer passed in is int16", 2},
      {"raw_ channels from 1",
       [](Args& a) {
         // Three channels starting at 1 are channels 1 to 3, so channel 0 cannot be read.
         a.raw.set_min({0, 0, 1});
       },
       -4, "Input buffer raw_ is accessed at 0, which is before the min (1) in dimension 2", 2},
      {"ccm_ of 3 dimensions", [](Args& a) { a.ccm = Buffer<float>(3, 3, 1); }, -43,
       "Input buffer ccm_ requires a buffer of exactly 2 dimensions, but the buffer passed in has "
       "3",
       2},
      {"sharpen_curves_ of 3 points", [](Args& a) { a.sharpen = Buffer<float>(3, 3, 2); }, -4,
       "Input buffer sharpen_curves_ is accessed at 3, which is beyond the max (2)", 2},
      {"gain map without channel 2", [](Args& a) { a.gain_map = Buffer<float>(5, 4, 2); }, -4,
       "Input buffer gain_map_ is accessed at 2, which is beyond the max (1) in dimension 2", 2},
      {"one tone curve fewer than the weights",
       [](Args& a) { a.weight = Buffer<int16_t>(4096, 1); }, -4,
       "Input buffer weight_curves_ is accessed at 1, which is beyond the max (0) in dimension 1",
       2},
      {"channel_gains_ without host memory",
       [&no_host_gains](Args& a) {
         // A shallow copy of the descriptor: its `dim` pointer still refers to the records inside
         // a.gains, so the shape is valid as long as `a` lives.
         no_host_gains = *a.gains.raw_buffer();
         no_host_gains.host = nullptr;
         no_host_gains.device = 1;  // A device allocation: not a bounds query.
         a.gains_override = &no_host_gains;
       },
       -34, "channel_gains_", 2},
      {"negative output width", [](Args& a) { a.width = -1; }, -28, "corrected", 2},
  };
  // The stage, runtime, log and arguments are built anew for each case, so counts, recorded calls
  // and error text cannot leak from one case into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StageSwap stage;
    RecordingTwinRuntime runtime;
    ipu_twin::HalideErrorLog log;
    Args a(64, 32);
    c.change(a);
    EXPECT_EQ(a.Run(), c.code);
    EXPECT_THAT(log.text(), HasSubstr(c.message));
    EXPECT_EQ(g_queries, c.queries);
    EXPECT_EQ(g_real_calls, 0);
    EXPECT_FALSE(Allocated(runtime));
    EXPECT_TRUE(runtime.Calls("halide_ipu_cluster_begin").empty());
    // Guards the front() and back() accesses that follow, which are undefined on an empty list.
    ASSERT_FALSE(runtime.calls().empty());
    EXPECT_EQ(runtime.calls().front().entry, "halide_ipu_pipeline_begin");
    EXPECT_EQ(runtime.calls().front().name, "IpuFinishRawRgbHalide");
    EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
    EXPECT_EQ(runtime.live_allocations(), 0);
    // The constant buffers lose their device side at every exit.
    const auto frees = runtime.Calls("halide_device_free");
    // A fatal check, since the loop indexes three entries. Comparing by position also fixes the
    // order in which the constants are released: 0, 1, 2.
    ASSERT_EQ(frees.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(frees[i].value, reinterpret_cast<uint64_t>(finish_raw::ConstantBuffer(i)));
    }
  }
}

// Each set_parameter row as "name kind type bits stripe tag".
std::vector<std::string> Rows(const RecordingTwinRuntime& runtime, int cluster) {
  // Rows keep the order of the calls, so comparing the whole vector catches a moved, missing or
  // extra parameter as well as a changed one. The bound value itself is not part of a row.
  std::vector<std::string> rows;
  for (const auto& c : runtime.Calls("halide_ipu_set_parameter")) {
    if (c.ints[0] != cluster) continue;
    std::string row = c.name;
    // The recorded integers are cluster, index, kind, type, bits, early flag, stripe and tag. For
    // example, "yuv.buffer 2 0 16 1024 1" is a signed 16-bit output with stripe 1024 and tag 1.
    // The early flag is left out because it is checked separately to be 0.
    for (int i : {2, 3, 4, 6, 7}) row += " " + std::to_string(c.ints[i]);
    EXPECT_EQ(c.ints[5], 0) << "early flag of " << c.name;
    rows.push_back(row);
  }
  return rows;
}

// The index of the first recorded call of `entry` from `from` on.
size_t IndexOf(const RecordingTwinRuntime& runtime, const std::string& entry, size_t from = 0) {
  // When nothing is found the result is the number of calls, which is larger than any real index.
  // An "A before B" check would then pass with B missing, so callers must assert the expected
  // number of calls first.
  const auto& calls = runtime.calls();
  for (size_t i = from; i < calls.size(); ++i) {
    if (calls[i].entry == entry) return i;
  }
  return calls.size();
}

// The supported radius runs the six clusters with the extern stage between
// clusters 3 and 4: every header, parameter row and clamping record as the
// programs bind them, the packed layouts, and nothing left allocated.
TEST(IpuFinishRawRgbTest, SupportedRadiusRunsTheSixClusters) {
  StageSwap stage;
  RecordingTwinRuntime runtime;
  ipu_twin::HalideErrorLog log;
  Args a(64, 32);
  // The one radius that gets past the argument checks.
  a.ca_radius = 6;
  ASSERT_EQ(a.Run(), 0) << log.text();
  EXPECT_EQ(g_real_calls, 1);

  // The counts must agree with the tables below: cluster 0 declares 13 parameters and has 8 scalar
  // and 5 buffer rows. The clamp counts add up to the four clamping records. Function names are
  // comma-terminated, including the last.
  const struct {
    int parameters, clamps;
    const char* functions;
  } headers[6] = {
      {13, 1, "gained,yuv,"},
      {12, 1, "blf_luma,blf_luma_in_next_y,downsample_x,"},
      {26, 0, "blf_chroma,blf_chroma$1,blf_luma$1,blf_luma$2,downsample_x$1,next_yuv,"},
      {10, 0, "corrected,gained$1,lambda_7,rgb,"},
      {6, 1, "histogram$2,"},
      {37, 1,
       "chroma,dithered,interpolated,luma,pyr_i,pyr_i$1,repeat_edge$3,sharpened,stats,stats_x,"
       "suppressed,tonemapped_luma,uv_us,yuv$1,"},
  };
  const auto begins = runtime.Calls("halide_ipu_cluster_begin");
  ASSERT_EQ(begins.size(), 6u);
  const auto irs = runtime.Calls("halide_ipu_add_pipeline_ir");
  const auto jobs = runtime.Calls("halide_ipu_create_cluster_job");
  ASSERT_EQ(irs.size(), 6u);
  ASSERT_EQ(jobs.size(), 6u);
  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    // Cluster id, limit, parameter count, clamping record count and mode, in the order the runtime
    // entry takes them.
    EXPECT_EQ(begins[n].ints,
              (std::vector<int64_t>{n, 256, headers[n].parameters, headers[n].clamps, 1}));
    EXPECT_EQ(begins[n].name, headers[n].functions);
    EXPECT_EQ(irs[n].ints[0], n);
    EXPECT_EQ(irs[n].ints[1], 6);
    EXPECT_GT(irs[n].ints[2], 0);
    EXPECT_EQ(jobs[n].name, "IpuFinishRawRgbHalide_cluster" + std::to_string(n));
  }

  // Rows: "name kind type bits stripe tag" (kind 0 scalar, 1 in, 2 out;
  // type 0 signed, 1 unsigned; tag 1 inout, 3 histogram, 4 const, 5 lut,
  // 6 block).
  auto scalars = [](std::initializer_list<const char*> names) {
    std::vector<std::string> rows;
    for (const char* n : names) rows.push_back(std::string(n) + " 0 0 32 0 0");
    return rows;
  };
  // Takes `a` by value and appends to that copy. Scalars come before buffers in the programs'
  // parameter order, which is why they are joined this way round.
  auto join = [](std::vector<std::string> a, std::initializer_list<const char*> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // An image passed between clusters keeps its name, type and stripe, and only its kind changes
  // from 2 where it is written to 1 where it is read: `downsample_x` is written by cluster 1 with
  // stripe 1280 and read with the same stripe by clusters 2 and 3. Change producer and consumers
  // together.
  const std::vector<std::string> rows[6] = {
      join(scalars(
               {"raw_.min.0", "raw_.min.1", "t9771", "t9772", "t9776", "t9779", "t9780", "t9781"}),
           {"ceil_log2_gain.buffer 1 1 16 0 4", "fractional_gain.buffer 1 1 16 0 4",
            "lambda_0.buffer 1 0 16 0 4", "raw_.buffer 1 1 16 0 1", "yuv.buffer 2 0 16 1024 1"}),
      join(scalars({"t9784", "t9785", "t9786", "t9787", "t9788"}),
           {"blf_luma_in_next_y.buffer 2 0 16 2560 1", "computer_rooter$2.buffer 1 0 16 0 4",
            "computer_rooter$3.buffer 1 0 32 0 4", "div_lut.buffer 1 1 16 0 5",
            "downsample_x.buffer 2 0 16 1280 1", "luma_revert_factor_q16.buffer 1 1 16 0 4",
            "yuv.buffer 1 0 16 1024 1"}),
      join(scalars(
               {"t9801", "t9806", "t9810", "t9818", "t9819", "t9821", "t9822", "t9823", "t9824"}),
           {"computer_rooter$1.buffer 1 1 16 0 4", "computer_rooter$10.buffer 1 0 16 0 4",
            "computer_rooter$11.buffer 1 0 32 0 4", "computer_rooter$12.buffer 1 0 16 0 4",
            "computer_rooter$13.buffer 1 0 32 0 4", "computer_rooter$6.buffer 1 0 16 0 4",
            "computer_rooter$7.buffer 1 0 32 0 4", "computer_rooter$8.buffer 1 0 16 0 4",
            "computer_rooter$9.buffer 1 0 32 0 4", "computer_rooter.buffer 1 1 16 0 4",
            "div_lut$1.buffer 1 1 16 0 5", "div_lut$2.buffer 1 1 16 0 5",
            "div_lut$3.buffer 1 1 16 0 5", "div_lut$4.buffer 1 1 16 0 5",
            "downsample_x.buffer 1 0 16 1280 1", "luma_revert_factor_q16.buffer 1 1 16 0 4",
            "next_yuv.buffer 2 0 16 1024 1"}),
      join(scalars({"t9829", "t9830", "t9835", "t9836"}),
           {"blf_luma_in_next_y.buffer 1 0 16 2560 1", "ccm_q.reduced.buffer 1 0 16 0 4",
            "corrected.buffer 2 0 16 1024 1", "downsample_x.buffer 1 0 16 1280 1",
            "gain_map_resampled_x.buffer 1 1 16 0 1", "next_yuv.buffer 1 0 16 1024 1"}),
      join(scalars({"t9837", "t9838", "t9841", "t9842"}),
           {"hdr.buffer 1 0 16 0 1", "histogram$2.buffer 2 1 32 1280 3"}),
      join(scalars({"t9857", "t9858", "t9859", "t9860", "t9862", "t9863", "t9878", "t9880", "t9882",
                    "t9884", "t9885", "t9887", "t9888", "t9889", "t9890"}),
           {"b2.buffer 1 1 8 0 6",
            "computer_rooter$14.buffer 1 0 16 0 4",
            "computer_rooter$15.buffer 1 0 16 0 4",
            "computer_rooter$16.buffer 1 1 16 0 4",
            "computer_rooter$17.buffer 1 0 16 0 4",
            "computer_rooter$18.buffer 1 0 16 0 4",
            "computer_rooter$19.buffer 1 0 16 0 4",
            "computer_rooter$20.buffer 1 0 16 0 4",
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
  for (int n = 0; n < 6; ++n) EXPECT_EQ(Rows(runtime, n), rows[n]) << "cluster " << n;

  // Clamping records: cluster, index, padding type, value, x, y bounds.
  std::vector<std::vector<int64_t>> records;
  // Names are recorded apart from the integers, so the two lists are matched by position.
  std::vector<std::string> record_names;
  for (const auto& c : runtime.Calls("halide_ipu_set_clamping_bounds")) {
    records.push_back(c.ints);
    record_names.push_back(c.name);
  }
  EXPECT_EQ(record_names, (std::vector<std::string>{"raw_", "yuv", "hdr", "hdr"}));
  // Cluster 1 works on the frame plus the denoise margins of 56 columns and 24 rows on both sides:
  // columns -56 to 64 + 56 - 1 = 119, rows -24 to 32 + 24 - 1 = 55. The other three records cover
  // the plain 64 x 32 frame, 0 to 63 and 0 to 31.
  EXPECT_EQ(records, (std::vector<std::vector<int64_t>>{{0, 0, 0, 0, 0, 63, 0, 31},
                                                        {1, 0, 1, 0, -56, 119, -24, 55},
                                                        {4, 0, 1, 0, 0, 63, 0, 31},
                                                        {5, 0, 0, 0, 0, 63, 0, 31}}));

  // Packed layout 2: `corrected` before cluster 3, `hdr` after it and before
  // cluster 4 (the extern stage runs between them).
  const auto packed = runtime.Calls("halide_ipu_set_packed_type");
  ASSERT_EQ(packed.size(), 2u);
  const size_t first_packed = IndexOf(runtime, "halide_ipu_set_packed_type");
  // The search has to start one past the first hit, or it would find the same call again.
  const size_t second_packed = IndexOf(runtime, "halide_ipu_set_packed_type", first_packed + 1);
  size_t cluster_begin[6];
  for (int n = 0; n < 6; ++n) {
    // Resumes after the previous cluster's begin, so the six indices rise in call order.
    cluster_begin[n] =
        IndexOf(runtime, "halide_ipu_cluster_begin", n == 0 ? 0 : cluster_begin[n - 1] + 1);
  }
  EXPECT_LT(cluster_begin[2], first_packed);
  EXPECT_LT(first_packed, cluster_begin[3]);
  EXPECT_LT(cluster_begin[3], second_packed);
  EXPECT_LT(second_packed, cluster_begin[4]);
  for (const auto& p : packed) EXPECT_EQ(p.ints, (std::vector<int64_t>{2}));

  // The host reads, in the order the tables need them.
  std::vector<uint64_t> copied;
  for (const auto& c : runtime.Calls("halide_copy_to_host")) copied.push_back(c.value);
  // Takes its argument by reference: the address recorded is that of the descriptor inside Args,
  // and a copy would have another one.
  auto address = [](auto& b) { return reinterpret_cast<uint64_t>(b.raw_buffer()); };
  auto constant = [](int i) { return reinterpret_cast<uint64_t>(finish_raw::ConstantBuffer(i)); };
  ASSERT_EQ(copied.size(), 16u);
  // Only 14 of the 16 reads are compared here. Entry 14 is the histogram, a buffer of the
  // pipeline's own whose address the test does not have, and entry 15 is checked below. The gains
  // are expected twice in a row because they are read back twice.
  EXPECT_EQ(
      std::vector<uint64_t>(copied.begin(), copied.begin() + 14),
      (std::vector<uint64_t>{
          address(a.sharpen), address(a.sat), address(a.ccm), address(a.gain_map), address(a.black),
          address(a.gains), address(a.gains), constant(0), constant(1), address(a.shot),
          address(a.read), address(a.revert), address(a.luma), address(a.chroma)}));
  EXPECT_EQ(copied[15], address(a.lut)) << "the histogram comes between";
  // Three gain-map scratch blocks, each freed as soon as the next step has
  // read it.
  std::vector<std::string> scratch;
  for (const auto& c : runtime.calls()) {
    if (c.entry == "halide_malloc" || c.entry == "halide_free") scratch.push_back(c.entry);
  }
  // Live blocks go 1, 2, 1, 2, 1, 0, so no more than two exist at once.
  EXPECT_EQ(scratch, (std::vector<std::string>{"halide_malloc", "halide_malloc", "halide_free",
                                               "halide_malloc", "halide_free", "halide_free"}));
  // The six image-sized intermediates on the IPU only, each freed.
  EXPECT_EQ(runtime.Calls("halide_device_malloc").size(), 6u);
  EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
  EXPECT_EQ(runtime.live_allocations(), 0);
}

// With the output from x 4 the clusters up to 4 and the extern stage run,
// then the explicit bound of "x" stops the call before cluster 5.
TEST(IpuFinishRawRgbTest, OutputFromX4StopsBeforeCluster5) {
  // Unlike the same output offset in the failure table, the radius here is valid, so work has
  // already been done when the error appears. The point is the cleanup on that late exit: the
  // pipeline must still be ended and nothing may stay allocated.
  StageSwap stage;
  RecordingTwinRuntime runtime;
  ipu_twin::HalideErrorLog log;
  Args a(64, 32);
  a.ca_radius = 6;
  a.dithered.set_min({4, 0, 0});
  EXPECT_EQ(a.Run(), -2);
  EXPECT_THAT(log.text(), HasSubstr("Bounds given for x in dithered (from 0 to 3)"));
  EXPECT_EQ(g_real_calls, 1);
  std::vector<int64_t> ran;
  for (const auto& c : runtime.Calls("halide_ipu_run_cluster")) ran.push_back(c.ints[0]);
  EXPECT_EQ(ran, (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
  EXPECT_EQ(runtime.live_allocations(), 0);
}

// One query buffer among real ones is enough to turn the whole call into a bounds query. It
// succeeds even though the radius is still the unsupported 5, because it returns before that check
// and before any allocation or cluster.
TEST(IpuFinishRawRgbTest, BoundsQueryFillsEveryShape) {
  StageSwap stage;
  RecordingTwinRuntime runtime;
  Args a(64, 32);
  // The caller supplies the dimension records and the pipeline fills them in. They start zeroed,
  // so the non-zero values checked below must have been written by the call.
  halide_dimension_t raw_dims[3] = {}, tone_dims[2] = {};
  halide_buffer_t raw_q{}, tone_q{};
  raw_q.dimensions = 3;
  raw_q.dim = raw_dims;
  tone_q.dimensions = 2;
  tone_q.dim = tone_dims;
  a.raw_override = &raw_q;
  a.tone_override = &tone_q;
  ASSERT_EQ(a.Run(), 0);
  // raw_ with the denoise margins around the frame, dense.
  const int expected_raw[3][3] = {{-56, 64 + 112, 1}, {-24, 32 + 48, 176}, {0, 3, 176 * 80}};
  // Columns are min, extent and stride. In x, 56 on both sides of 64 gives 176; in y, 24 on both
  // sides of 32 gives 80. Strides are products of the extents before them: 1, 176 and 176 * 80 =
  // 14080.
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(raw_dims[d].min, expected_raw[d][0]) << d;
    EXPECT_EQ(raw_dims[d].extent, expected_raw[d][1]) << d;
    EXPECT_EQ(raw_dims[d].stride, expected_raw[d][2]) << d;
  }
  EXPECT_EQ(raw_q.type, halide_type_t(halide_type_uint, 16));
  // The tone curves as the extern stage reads them: 4096 entries of as many
  // curves as the query buffer declares (none).
  EXPECT_EQ(tone_dims[0].min, 0);
  EXPECT_EQ(tone_dims[0].extent, 4096);
  EXPECT_EQ(tone_dims[1].extent, 0);
  EXPECT_EQ(g_queries, 2);
  EXPECT_EQ(g_real_calls, 0);
  std::vector<std::string> entries;
  for (const auto& c : runtime.calls()) entries.push_back(c.entry);
  EXPECT_EQ(entries.front(), "halide_ipu_pipeline_begin");
  EXPECT_EQ(entries.back(), "halide_ipu_pipeline_end");
  EXPECT_TRUE(runtime.Calls("halide_ipu_cluster_begin").empty());
  EXPECT_FALSE(Allocated(runtime));
}

// A query normally writes one record per dimension. With room for only two, writing a third would
// run past the caller's array, so the call must fail with -43 and leave the declared count alone.
TEST(IpuFinishRawRgbTest, BoundsQueryWithTooFewDimensionRecordsIsRefused) {
  StageSwap stage;
  RecordingTwinRuntime runtime;
  ipu_twin::HalideErrorLog log;
  Args a(64, 32);
  halide_dimension_t raw_dims[2] = {};
  halide_buffer_t raw_q{};
  raw_q.dimensions = 2;  // raw_ has three
  raw_q.dim = raw_dims;
  a.raw_override = &raw_q;
  EXPECT_EQ(a.Run(), -43);
  EXPECT_THAT(log.text(), HasSubstr("raw_"));
  EXPECT_EQ(raw_q.dimensions, 2);
  EXPECT_EQ(runtime.calls().back().entry, "halide_ipu_pipeline_end");
}

// These are the same buffers whose device sides the failure cases expect to be released. The
// samples checked catch a change in layout or contents.
TEST(IpuFinishRawRgbTest, ConstantBuffers) {
  const halide_buffer_t* b0 = finish_raw::ConstantBuffer(0);
  const halide_buffer_t* b2 = finish_raw::ConstantBuffer(2);
  EXPECT_EQ(b0->dim[0].extent, 3);
  // Rows of three entries lie directly after one another, so m[1] is column 1 of row 0 and m[8] is
  // the last entry of the matrix.
  EXPECT_EQ(b0->dim[1].stride, 3);
  const float* m = reinterpret_cast<const float*>(b0->host);
  EXPECT_FLOAT_EQ(m[1], -6.29888821f);
  EXPECT_FLOAT_EQ(m[8], -7.42246151f);
  // Every threshold 0..15 occurs 16 times in the dither matrix.
  int counts[16] = {};
  // 16 values occurring 16 times account for all 256 bytes, so equal counts also show that no byte
  // lies outside 0 to 15.
  for (int i = 0; i < 256; ++i) ++counts[b2->host[i]];
  for (int v = 0; v < 16; ++v) EXPECT_EQ(counts[v], 16) << v;
  EXPECT_EQ(b2->host[0], 11);
  EXPECT_EQ(b2->host[255], 0);
  EXPECT_EQ(b2->dim[1].stride, 16);
}

}  // namespace
