/*
 * Tests the buffer adapter, the Lanczos and downsampling drivers and the generated pipelines
 * behind them. Pixels are compared byte for byte with a scalar reference or with block means
 * computed here, while refusals are checked through the return value, the captured log and
 * destination bytes that must stay as they were. TakeLog empties the log as it reads it, so table
 * loops can check the reports of one case at a time. The two Lanczos case tables are used twice:
 * in the ordinary tests and in a child process that refuses AVX-512 before its first pipeline
 * call.
 */
#include "image_proc/resample/resample.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "HalideRuntime.h"
#include "downsample_1_channel_1_bit_halide.h"
#include "downsample_multi_channel_1_bit_halide.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image/tavik/t_image_utils.h"
#include "image/testing/failure_reports.h"
#include "image/testing/test_views.h"
#include "image_proc/resample/halide_buffer_adapter.h"
#include "image_proc/resample/lanczos_reference.h"
#include "image_proc/resample/resample_test_util.h"
#include "platform/android/log.h"
#include "resample_luma_halide.h"

namespace tavik {
namespace {

using testing::FieldsOf;
using ::testing::HasSubstr;
using testing::Image;
using testing::TakeLog;
using testing::ViewFields;

using ResampleTest = testing::FailureReportTest;

// ---------------------------------------------------------------- adapter

TEST_F(ResampleTest, AdapterDescribesTheViewInPlace) {
  struct Case {
    const char* name;
    ViewFields view;
    // Expected strides of Halide dimensions 0, 1 and 2, which are x, y and channel.
    int32_t stride0, stride1, stride2;
  };
  static uint8_t pixels[64 * 64 * 3];
  // The view values run width, height, channels, x stride, y stride, channel stride, base. Ten
  // interleaved pixels of 3 channels give a 30-byte row; in the planar case one plane is 10 * 4 =
  // 40 bytes, which is its channel stride.
  const Case cases[] = {
      {"interleaved", {10, 4, 3, 3, 30, 1, pixels}, 3, 30, 1},
      {"planar", {10, 4, 3, 1, 10, 40, pixels}, 1, 10, 40},
      {"padded rows", {10, 4, 1, 1, 64, 1, pixels}, 1, 64, 1},
  };
  for (const Case& c : cases) {
    Halide::Runtime::Buffer<uint8_t> b;
    ASSERT_TRUE(ToHalideBuffer(c.view, &b)) << c.name;
    const halide_buffer_t* raw = b.raw_buffer();
    // Equality with the array itself shows that the pixels were wrapped and not copied.
    EXPECT_EQ(raw->host, pixels) << c.name;
    EXPECT_EQ(raw->dimensions, 3) << c.name;
    EXPECT_EQ(raw->type, halide_type_of<uint8_t>()) << c.name;
    EXPECT_EQ(raw->flags, 0u) << c.name;
    EXPECT_EQ(raw->device, 0u) << c.name;
    EXPECT_EQ(raw->device_interface, nullptr) << c.name;
    const int32_t extents[3] = {c.view.width, c.view.height, c.view.channels};
    const int32_t strides[3] = {c.stride0, c.stride1, c.stride2};
    for (int d = 0; d < 3; ++d) {
      EXPECT_EQ(raw->dim[d].min, 0) << c.name;
      EXPECT_EQ(raw->dim[d].extent, extents[d]) << c.name;
      EXPECT_EQ(raw->dim[d].stride, strides[d]) << c.name;
      EXPECT_EQ(raw->dim[d].flags, 0u) << c.name;
    }
  }
  EXPECT_TRUE(TakeLog().empty());
}

// The adapter lets a null base through as a null host, which Halide reads as a bounds query.
// Refusing such planes is therefore the duty of the drivers, which test the base before they call
// a pipeline.
TEST_F(ResampleTest, AdapterGivesNullHostWithoutReport) {
  Halide::Runtime::Buffer<uint8_t> b;
  ASSERT_TRUE(ToHalideBuffer(ViewFields{8, 8, 1, 1, 8, 1, nullptr}.ro(), &b));
  EXPECT_EQ(b.raw_buffer()->host, nullptr);
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(ResampleTest, AdapterRefusesStridesBeyond32Bits) {
  static uint8_t pixels[16];
  // 2^32 has zero low bits, so adding it to a valid stride gives a value that a cast to 32 bits
  // would turn back into the valid one.
  const int64_t big = int64_t{1} << 32;
  const ViewFields cases[] = {
      {16, 16, 1, 1, big + 16, 1, pixels},        // low 32 bits look like 16
      {16, 16, 1, 1, -big + 16, 1, pixels},       // same, negative
      {2, 2, 1, 1, int64_t{1} << 31, 1, pixels},  // just past int32
      {70000, 70000, 1, 1, 70000, 1, pixels},     // extent * stride past int32
      {16, 16, 3, big + 3, 48, 1, pixels},        // x stride
      {16, 16, 3, 3, 48, big + 1, pixels},        // channel stride
  };
  for (const auto& v : cases) {
    Halide::Runtime::Buffer<uint8_t> b;
    EXPECT_FALSE(ToHalideBuffer(v.ro(), &b)) << v.y_stride;
    const auto log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(log[0], HasSubstr("]: ToHalideBuffer: image view strides"));
  }
}

// ------------------------------------------------------- failure report

TEST_F(ResampleTest, FailureReportHasTheDocumentedForms) {
  // One failure is written in two forms: standard output gets the function name and the message,
  // the Android log also gets the file and line. The function name appears twice because the
  // message text itself begins with it.
  Image src(4, 4, 3);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(ResampleLanczosImpl(src.ro(), nullptr, nullptr, 0.0f));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "ERROR: ResampleLanczosImpl: ResampleLanczosImpl: src_map or dst_map failed basic "
            "sanity checks.\n");
  EXPECT_THAT(TakeLog(), ::testing::ElementsAre(
                             "[resample.cc:41]: ResampleLanczosImpl: ResampleLanczosImpl: src_map "
                             "or dst_map failed basic sanity checks."));
}

// ------------------------------------------------- Lanczos driver checks

TEST_F(ResampleTest, LanczosRefusesBadViewsWithTheirMessage) {
  const char kSanity[] = "ResampleLanczosImpl: src_map or dst_map failed basic sanity checks.";
  const char kChannels[] =
      "ResampleLanczosImpl: src_map and dst_map have differing number of channels.";
  struct Case {
    const char* name;
    ViewFields src;
    ViewFields dst;
    const char* message;
  };
  // Views with a negative stride start at their last row or column, so their addresses stay inside
  // these arrays and the sign of the stride is what gets them refused.
  static uint8_t a[64 * 64 * 5], b[64 * 64 * 5];
  const Case cases[] = {
      {"5 channels", {32, 32, 5, 5, 160, 1, a}, {16, 16, 5, 5, 80, 1, b}, kSanity},
      {"width 0", {0, 32, 1, 1, 32, 1, a}, {16, 16, 1, 1, 16, 1, b}, kSanity},
      {"null source base", {32, 32, 1, 1, 32, 1, nullptr}, {16, 16, 1, 1, 16, 1, b}, kSanity},
      {"short dst rows", {32, 32, 3, 3, 96, 1, a}, {16, 16, 3, 3, 47, 1, b}, kSanity},
      {"negative src y stride",
       {32, 32, 1, 1, -32, 1, a + 31 * 32},
       {16, 16, 1, 1, 16, 1, b},
       kSanity},
      {"negative dst x stride", {32, 32, 1, 1, 32, 1, a}, {16, 16, 1, -1, 16, 1, b + 15}, kSanity},
      // width * channels wraps to 0 in 32 bits, so a tiny y stride would pass.
      {"32-bit product wraps", {1 << 30, 1, 4, 4, 1, 1, a}, {16, 16, 4, 4, 64, 1, b}, kSanity},
      {"3 to 1 channels", {32, 32, 3, 3, 96, 1, a}, {16, 16, 1, 1, 16, 1, b}, kChannels},
  };
  for (const Case& c : cases) {
    // The conversion gives a write view over the case's own memory, which the driver needs as a
    // non-const pointer.
    InterleavedWriteViewU8 dst = c.dst;
    EXPECT_FALSE(ResampleLanczosImpl(c.src.ro(), nullptr, &dst, 0.5f)) << c.name;
    // ElementsAre with a single matcher also requires that there is exactly one report.
    EXPECT_THAT(TakeLog(), ::testing::ElementsAre(HasSubstr(c.message))) << c.name;
  }
  // A null destination is the sanity message even where a copy would apply.
  Image src(16, 16, 1);
  EXPECT_FALSE(ResampleLanczosImpl(src.ro(), nullptr, nullptr, 0.0f));
  EXPECT_THAT(TakeLog(), ::testing::ElementsAre(HasSubstr(kSanity)));
}

TEST_F(ResampleTest, EqualSizesAndZeroStrengthCopy) {
  // Both zeros must take the copy path, because the driver compares the strength with == and -0.0f
  // equals 0.0f.
  for (float zero : {0.0f, -0.0f}) {
    Image src(64, 48, 3);
    testing::FillPattern(&src, 1);
    Image dst(64, 48, 3);
    auto v = dst.rw();
    ASSERT_TRUE(ResampleLanczosImpl(src.ro(), nullptr, &v, zero));
    EXPECT_EQ(dst.bytes, src.bytes);
  }
}

TEST_F(ResampleTest, CopyContentsStridedLeavesPaddingAlone) {
  // A row holds 20 * 3 = 60 pixel bytes and 16 bytes of padding, 76 in all. Dense() gives the
  // pixels without the padding, which is what a copy into an unpadded image must produce.
  Image src(20, 10, 3, /*row_pad=*/16, 0);
  testing::FillPattern(&src, 2);
  Image dense(20, 10, 3);
  auto v = dense.rw();
  ASSERT_TRUE(CopyContents(src.ro(), &v));
  EXPECT_EQ(dense.bytes, src.Dense());

  Image padded_dst(20, 10, 3, /*row_pad=*/16, 0xAB);
  auto pv = padded_dst.rw();
  ASSERT_TRUE(CopyContents(dense.ro(), &pv));
  EXPECT_EQ(padded_dst.Dense(), dense.bytes);
  for (int y = 0; y < 10; ++y) {
    // Bytes 60 to 75 of a row are the padding; a copy that moved whole strides would overwrite the
    // 0xAB filler.
    for (int i = 60; i < 76; ++i) EXPECT_EQ(padded_dst.bytes[y * 76 + i], 0xAB);
  }
}

TEST_F(ResampleTest, CopyContentsRefusals) {
  // The images differ by one row, 8 x 8 against 8 x 9, which is enough for the refusal; the 72
  // bytes checked at the end are the whole of the second image.
  Image a(8, 8, 1), b(8, 9, 1);
  auto bv = b.rw();
  InterleavedWriteViewU8 empty = ViewFields{8, 8, 1, 1, 8, 1, nullptr};
  EXPECT_FALSE(CopyContents(a.ro(), nullptr));
  EXPECT_FALSE(CopyContents(a.ro(), &empty));
  EXPECT_FALSE(CopyContents(a.ro(), &bv));
  EXPECT_THAT(TakeLog(),
              ::testing::ElementsAre(
                  "[t_image_utils.cc:251]: CopyContents: CopyContents received dst == nullptr.",
                  "[t_image_utils.cc:255]: CopyContents: CopyContents received empty src or dst.",
                  "[t_image_utils.cc:259]: CopyContents: CopyContents received src and dst of "
                  "differing extents."));
  EXPECT_EQ(b.bytes, std::vector<uint8_t>(72, 0));
}

TEST_F(ResampleTest, DestinationStrideBeyond32BitsIsRefusedUnwritten) {
  Image src(64, 64, 1);
  testing::FillPattern(&src, 3);
  Image dst(32, 32, 1);
  ViewFields f = FieldsOf(dst.rw());
  f.y_stride += int64_t{1} << 32;  // truncated, it would look like a dense 32
  InterleavedWriteViewU8 v = f;
  // The huge stride satisfies the driver's lower bound on the y stride, and the differing sizes
  // rule out the copy. The refusal thus comes from the adapter, whose name the report must carry.
  EXPECT_FALSE(ResampleLanczosImpl(src.ro(), nullptr, &v, 0.0f));
  EXPECT_THAT(TakeLog(), ::testing::ElementsAre(HasSubstr("ToHalideBuffer")));
  EXPECT_EQ(dst.bytes, std::vector<uint8_t>(32 * 32, 0));
}

// --------------------------------------------------------- Lanczos values

struct LanczosCase {
  int in_w, in_h, out_w, out_h, channels;
  float strength;
  // Extra bytes at the end of a row, applied to source and destination alike.
  int row_pad;
};

// Resamples a pattern and compares every byte with the scalar oracle; the
// padding at each row's end stays untouched.
void ExpectLanczosMatchesOracle(const LanczosCase& c) {
  Image src(c.in_w, c.in_h, c.channels, c.row_pad);
  testing::FillPattern(&src, c.in_w + c.out_h);
  // The filler is nonzero so that a stray write of zeros into the padding would show as well.
  Image dst(c.out_w, c.out_h, c.channels, c.row_pad, 0x5A);
  auto v = dst.rw();
  ASSERT_TRUE(ResampleLanczosImpl(src.ro(), nullptr, &v, c.strength))
      << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h;
  // The oracle works on unpadded pixels, so both sides are compared in dense form, whatever the
  // row padding.
  const auto want =
      reference::Resample(src.Dense(), c.in_w, c.in_h, c.channels, c.out_w, c.out_h, c.strength);
  EXPECT_EQ(dst.Dense(), want) << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h;
  if (c.row_pad > 0) {
    // Only the last byte of a row is looked at, the one furthest from the pixels.
    for (int y = 0; y < c.out_h; ++y) EXPECT_EQ(dst.bytes[y * dst.row() + dst.row() - 1], 0x5A);
  }
}

// The paths of the schedule (see the tests below).
const LanczosCase kOracleCases[] = {
    {100, 100, 50, 25, 1, 0.0f, 0},       // rates 0.5 and 0.25
    {64, 48, 128, 96, 3, 0.0f, 5},        // upsampling by 2, padded rows
    {90, 60, 30, 20, 2, 0.25f, 0},        // downsampling by 3
    {40, 40, 40, 40, 3, 0.25f, 0},        // equal sizes, sharpened
    {12, 30, 20, 16, 1, 0.0f, 0},         // input narrower than 16
    {300, 280, 200, 150, 3, 0.0f, 0},     // parallel, ragged tiles
    {260, 300, 390, 130, 1, 0.5f, 0},     // parallel, mixed rates
    {256, 256, 256, 256, 2, 0.3f, 0},     // parallel, nine-tap body
    {500, 400, 131, 129, 3, -0.2f, 3},    // parallel, narrow last tile
    {129, 131, 64, 200, 3, 0.25f, 0},     // odd sides, serial
    {4033, 97, 1009, 300, 3, -0.3f, 0},   // odd sides, tiles cut across columns
    {4033, 20, 999, 17, 1, 0.0f, 0},      // wide and short, serial
    {60, 4033, 17, 129, 2, 0.25f, 0},     // tall and narrow
    {4032, 3024, 1008, 756, 3, 0.0f, 0},  // a full 12 MP frame
};

// Narrow and odd inputs (see the test below).
const LanczosCase kNarrowCases[] = {
    {9, 40, 16, 20, 3, 0.0f, 0},        {9, 40, 16, 20, 2, 0.25f, 1},
    {11, 33, 17, 16, 3, 0.0f, 0},       {13, 200, 130, 150, 3, -0.2f, 2},
    {15, 9, 23, 18, 2, 0.0f, 0},        {129, 9, 33, 16, 3, 0.3f, 0},
    {129, 300, 131, 128, 3, 0.0f, 1},   {4033, 9, 1009, 16, 3, 0.0f, 0},
    {4033, 130, 4033, 129, 3, 0.0f, 0}, {4033, 150, 1007, 149, 2, 0.1f, 3},
};

// Serial (a side below 128) and parallel (both sides >= 128, sides that are
// not multiples of 128) paths both against the scalar oracle, byte for byte.
TEST_F(ResampleTest, LanczosMatchesTheScalarOracle) {
  for (const LanczosCase& c : kOracleCases) {
    ExpectLanczosMatchesOracle(c);
    // An ASSERT inside the helper returns from the helper only, so the loop has to ask whether one
    // failed before it goes on.
    if (HasFatalFailure()) return;
  }
}

// The multi-channel vertical pass runs along the interleaved bytes of a row:
// the narrowest inputs the kernel accepts (9 columns when upsampling, where
// the radius is 4), rows shorter than one vector and widths that end
// mid-vector, for two and three channels.
TEST_F(ResampleTest, LanczosNarrowAndOddInputsMatchTheScalarOracle) {
  for (const LanczosCase& c : kNarrowCases) {
    ExpectLanczosMatchesOracle(c);
    if (HasFatalFailure()) return;
  }
}

// Weights are integers in which 1 << 20 = 1048576 stands for 1.0. A row must add up to exactly
// that value, or a flat image would change brightness when resampled.
TEST_F(ResampleTest, KernelRowsSumToOneInQ20) {
  struct Case {
    float rate;
    int radius;
  };
  // The expected radii equal 3 divided by the rate, with the rate capped at 1, plus 1. Rate 0.5
  // gives 6 + 1 = 7, rate 0.25 gives 12 + 1 = 13, and upsampling by 2 stays at 3 + 1 = 4.
  const Case cases[] = {{2.0f, 4},         {1.0f, 4},   {0.75f, 5}, {0.5f, 7},
                        {1.0f / 3.0f, 10}, {0.25f, 13}, {0.1f, 31}};
  for (const Case& c : cases) {
    for (float s : {0.0f, 0.25f, -0.5f, 1.0f}) {
      const int out = 40;
      // The input size is rounded to the nearest integer: 40 outputs at rate 0.75 need 53.33
      // inputs, so 53 are used.
      const int in = static_cast<int>(out / c.rate + 0.5f);
      const auto k = reference::MakeAxisKernel(in, out, c.rate, s);
      EXPECT_EQ(k.radius, c.radius) << c.rate;
      int64_t positive_max = 0;
      for (const auto& row : k.weights) {
        // Positive and negative weights are added separately, because the worst sample pattern
        // puts 255 under the weights of one sign and 0 under the others.
        int64_t sum = 0, positive = 0, negative = 0;
        for (int32_t w : row) {
          sum += w;
          (w > 0 ? positive : negative) += w;
        }
        EXPECT_EQ(sum, 1 << 20) << c.rate << " " << s;
        positive_max = std::max(positive_max, std::max(positive, -negative));
      }
      // At the strength bound no 32-bit sum of a pass can overflow.
      EXPECT_LT(255 * positive_max + 524288, int64_t{1} << 31) << c.rate << " " << s;
    }
  }
  // Downsampling by 3: a centred tap carries the largest weight.
  const auto k = reference::MakeAxisKernel(300, 100, 1.0f / 3.0f, 0.0f);
  // With radius 10, index 10 is the middle tap. Output 50 falls on input (50 + 0.5) * 3 - 0.5 =
  // 151 exactly, so the window is centred on a sample. Index 13 lies three inputs away, one output
  // step, where the Lanczos function is zero; index 14 is already in its negative lobe.
  const auto& row = k.weights[50];
  EXPECT_NEAR(row[10] / 1048576.0, 0.334, 0.002);
  EXPECT_NEAR(row[11] / 1048576.0, 0.271, 0.002);
  EXPECT_NEAR(row[12] / 1048576.0, 0.127, 0.002);
  EXPECT_EQ(row[13], 0);
  EXPECT_NEAR(row[14] / 1048576.0, -0.049, 0.002);
}

TEST_F(ResampleTest, NanStrengthPicksTheWindowCentre) {
  // The first case has equal sizes and still needs the pipeline, since NaN is not equal to 0 and
  // does not take the copy. The second shrinks by 3 in x and by 2 in y.
  for (auto [in_w, in_h, out_w, out_h] :
       {std::array<int, 4>{40, 30, 40, 30}, std::array<int, 4>{60, 50, 20, 25}}) {
    Image src(in_w, in_h, 1);
    testing::FillPattern(&src, 9);
    Image dst(out_w, out_h, 1);
    auto v = dst.rw();
    ASSERT_TRUE(ResampleLanczosImpl(src.ro(), nullptr, &v, std::nanf("")));
    // The kernels are built with strength 0 because only their positions are used here: first[x]
    // and first[y] name the source sample that output pixel must equal.
    const auto kx = reference::MakeAxisKernel(in_w, out_w, float(out_w) / in_w, 0.0f);
    const auto ky = reference::MakeAxisKernel(in_h, out_h, float(out_h) / in_h, 0.0f);
    for (int y = 0; y < out_h; ++y) {
      for (int x = 0; x < out_w; ++x) {
        ASSERT_EQ(dst.at(x, y, 0), src.at(kx.first[x], ky.first[y], 0)) << x << "," << y;
      }
    }
  }
}

// Strengths past the bound would overflow the 32-bit sums; they act as the
// bound, which the 64-bit oracle confirms on a worst-case checkerboard.
TEST_F(ResampleTest, HugeStrengthsAreBoundedWithoutOverflow) {
  Image src(200, 160, 1);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 200; ++x) src.at(x, y, 0) = ((x + y) % 2) ? 255 : 0;
  // The list covers both signs, infinity and a moderate value past the bound. The Java export
  // refuses infinity, but a direct C++ call like this one hands it to the pipeline.
  for (float s : {1e9f, -1e9f, std::numeric_limits<float>::infinity(), 3.0f}) {
    Image dst(150, 40, 1);
    auto v = dst.rw();
    ASSERT_TRUE(ResampleLanczosImpl(src.ro(), nullptr, &v, s)) << s;
    // The reference receives the strength already limited, so equal bytes show that the pipeline
    // applied the same limit by itself.
    const float bounded = reference::BoundedStrength(s);
    EXPECT_EQ(dst.bytes, reference::Resample(src.bytes, 200, 160, 1, 150, 40, bounded, true)) << s;
  }
}

TEST_F(ResampleTest, PipelineRefusalsAreFalseWithoutDriverReport) {
  struct Case {
    const char* name;
    int in_w, in_h, out_w, out_h, channels;
  };
  // The smallest inputs follow from the kernel radius as 2 * radius + 1: radius 4 needs 9 samples,
  // radius 7 at rate 0.5 needs 15. These views pass the driver's own checks, so the refusal comes
  // from the pipeline and leaves no driver report. Four channels go to the one-channel pipeline
  // through the default branch.
  const Case cases[] = {
      {"output narrower than 16", 64, 64, 15, 32, 1},
      {"input narrower than 9 at rate >= 1", 8, 64, 16, 64, 1},
      {"input shorter than 15 at rate 0.5", 64, 14, 32, 7, 1},
      {"four channels", 100, 100, 50, 50, 4},
  };
  for (const Case& c : cases) {
    Image src(c.in_w, c.in_h, c.channels);
    Image dst(c.out_w, c.out_h, c.channels, 0, 0x11);
    auto v = dst.rw();
    EXPECT_FALSE(ResampleLanczosImpl(src.ro(), nullptr, &v, 0.1f)) << c.name;
    EXPECT_TRUE(TakeLog().empty()) << c.name;
    EXPECT_EQ(dst.bytes, std::vector<uint8_t>(dst.bytes.size(), 0x11)) << c.name;
  }
}

TEST_F(ResampleTest, PipelineErrorCodes) {
  Image src(64, 64, 1), dst(32, 32, 1);
  // Calls the luma pipeline directly, because the driver folds its codes into a plain false. In
  // Halide's numbering -4 is an access out of bounds, -8 a violated buffer constraint and -12 a
  // null buffer argument.
  auto call = [](const InterleavedReadViewU8& in, const InterleavedReadViewU8& out) {
    Halide::Runtime::Buffer<uint8_t> a, b;
    EXPECT_TRUE(ToHalideBuffer(in, &a));
    EXPECT_TRUE(ToHalideBuffer(out, &b));
    return ResampleLumaHalide(nullptr, a.raw_buffer(), 0.5f, 0.5f, 0.0f, b.raw_buffer());
  };
  EXPECT_EQ(call(src.ro(), dst.rw()), 0);
  ViewFields strided = FieldsOf(src.ro());
  // Halving the width along with doubling the x stride keeps the view inside its 64-byte rows, so
  // the stride is the one thing wrong with it.
  strided.x_stride = 2;
  strided.width = 32;
  EXPECT_EQ(call(strided.ro(), dst.rw()), -8);  // input.stride.0
  ViewFields four = FieldsOf(src.ro());
  four.channels = 4;
  four.width = 16;
  // An x stride of 1 satisfies the stride constraint, which leaves the channel count as the reason
  // for the refusal.
  four.x_stride = 1;
  EXPECT_EQ(call(four.ro(), dst.rw()), -8);  // input.extent.2
  ViewFields narrow = FieldsOf(dst.rw());
  narrow.width = 15;
  EXPECT_EQ(call(src.ro(), narrow.ro()), -4);
  ViewFields no_host = FieldsOf(src.ro());
  // This is why success alone proves nothing about the pixels, and why the drivers turn away a
  // null base beforehand.
  no_host.base = nullptr;  // a bounds query: answered, nothing computed
  EXPECT_EQ(call(no_host.ro(), dst.rw()), 0);
  EXPECT_EQ(ResampleLumaHalide(nullptr, nullptr, 0.5f, 0.5f, 0.0f, nullptr), -12);
}

// ------------------------------------------------------------- downsample

// Block mean rounded half up, the definition of every factor.
std::vector<uint8_t> BlockMeans(const Image& im, int f) {
  // Reads through row(), so source padding is skipped, and appends pixels without padding in the
  // order row, column, channel. This matches Dense().
  std::vector<uint8_t> out;
  for (int y = 0; y < im.h / f; ++y)
    for (int x = 0; x < im.w / f; ++x)
      for (int c = 0; c < im.c; ++c) {
        int sum = 0;
        for (int j = 0; j < f; ++j)
          for (int i = 0; i < f; ++i)
            sum += im.bytes[(y * f + j) * im.row() + (x * f + i) * im.c + c];
        // Adding half the block area before the integer division rounds halves up. The largest
        // sum, 256 samples of 255 for factor 16, is 65280 and fits an int easily.
        out.push_back(static_cast<uint8_t>((sum + f * f / 2) / (f * f)));
      }
  return out;
}

TEST_F(ResampleTest, DownsamplePlaneMatchesBlockMeans) {
  struct Case {
    int out_w, out_h, channels, pad;
  };
  // Parallel and vector paths with moved last strips and vectors (20 x 37),
  // the serial paths (7 x 100, 100 x 15) and chroma planes.
  const Case cases[] = {{20, 37, 1, 0}, {7, 100, 1, 3}, {100, 15, 1, 0},
                        {20, 37, 2, 0}, {9, 5, 2, 1},   {33, 16, 2, 0}};
  for (const Case& c : cases) {
    for (int bits = 1; bits <= 4; ++bits) {
      const int f = 1 << bits;
      // The source is built from the output size times the factor, as DownsamplePlane accepts
      // exact multiples only.
      Image src(c.out_w * f, c.out_h * f, c.channels, c.pad);
      testing::FillPattern(&src, bits * 31 + c.out_w);
      Image dst(c.out_w, c.out_h, c.channels, c.pad);
      auto v = dst.rw();
      ASSERT_TRUE(DownsamplePlane(src.ro(), bits, nullptr, &v)) << c.out_w << "x" << c.out_h;
      EXPECT_EQ(dst.Dense(), BlockMeans(src, f))
          << c.out_w << "x" << c.out_h << "x" << c.channels << " bits " << bits;
    }
  }
}

TEST_F(ResampleTest, DownsampleRoundingEdges) {
  struct Case {
    int bits;
    std::vector<uint8_t> block;  // row by row; empty: all 255 but the first
    uint8_t want;
  };
  // With factor 2 the sums plus 2 are 12, 4 and 3, which divided by 4 give 3, 1 and 0. The factor
  // 16 block holds 255 samples of 255 and one 0: 65025 + 128 = 65153, and divided by 256 this is
  // 254.
  const Case cases[] = {
      {1, {1, 2, 3, 4}, 3}, {1, {0, 0, 0, 2}, 1}, {1, {0, 0, 0, 1}, 0}, {4, {}, 254}};
  for (const Case& c : cases) {
    const int f = 1 << c.bits;
    Image src(f, f, 1, 0, 255);
    if (c.block.empty()) {
      src.bytes[0] = 0;
    } else {
      src.bytes = c.block;
    }
    Image dst(1, 1, 1);
    auto v = dst.rw();
    ASSERT_TRUE(DownsamplePlane(src.ro(), c.bits, nullptr, &v));
    EXPECT_EQ(dst.bytes[0], c.want) << c.bits;
  }
}

// A plane without memory must not pass: the pipeline would take it for a
// bounds query and succeed without computing anything.
TEST_F(ResampleTest, DownsamplePlaneRefusesPlanesWithoutMemory) {
  // One and two channels go through the two separate branches of DownsamplePlane, the sliced and
  // the unsliced one.
  for (int channels : {1, 2}) {
    // The source is filled with 9, so its block means would be 9 and any computed output would
    // differ from the zeros in the destination.
    Image src(16, 16, channels, 0, 9), dst(8, 8, channels);
    ViewFields no_src = FieldsOf(src.ro());
    no_src.base = nullptr;
    auto out = dst.rw();
    EXPECT_FALSE(DownsamplePlane(no_src.ro(), 1, nullptr, &out)) << channels;
    EXPECT_EQ(dst.bytes, std::vector<uint8_t>(dst.bytes.size(), 0)) << channels;
    ViewFields no_dst = FieldsOf(dst.ro());
    no_dst.base = nullptr;
    InterleavedWriteViewU8 null_out = no_dst.rw();
    EXPECT_FALSE(DownsamplePlane(src.ro(), 1, nullptr, &null_out)) << channels;
  }
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(ResampleTest, DownsamplePipelineErrorCodes) {
  Image src(64, 64, 3), dst(32, 32, 3);
  Halide::Runtime::Buffer<uint8_t> a, b;
  ViewFields in = FieldsOf(src.ro());
  auto out = dst.rw();
  // The x stride stays 3 while the channel stride becomes 3 as well, so the channels are no longer
  // adjacent bytes and the pipeline's constraint fails.
  in.c_stride = 3;
  in.num_samples = 0;  // unrecorded: the pipeline's own refusal is under test
  ASSERT_TRUE(ToHalideBuffer(in.ro(), &a));
  ASSERT_TRUE(ToHalideBuffer(out, &b));
  EXPECT_EQ(DownsampleMultiChannel1BitHalide(nullptr, a.raw_buffer(), b.raw_buffer()), -8);

  // 32 output rows read 64 input rows, one more than the 63 present. DownsamplePlane would refuse
  // these sizes before the call, so the pipeline is called directly.
  Image luma(64, 63, 1), small(32, 32, 1);
  ASSERT_TRUE(ToHalideBuffer(luma.ro(), &a));
  ASSERT_TRUE(ToHalideBuffer(small.rw(), &b));
  auto a2 = a.sliced(2, 0), b2 = b.sliced(2, 0);
  EXPECT_EQ(Downsample1Channel1BitHalide(nullptr, a2.raw_buffer(), b2.raw_buffer()), -4);
  // The image is 128 wide so that 64 columns at an x stride of 2 still lie inside its rows.
  Image wide(128, 64, 1);
  ViewFields strided = FieldsOf(wide.ro());
  strided.x_stride = 2;
  strided.width = 64;
  ASSERT_TRUE(ToHalideBuffer(strided.ro(), &a));
  a2 = a.sliced(2, 0);
  EXPECT_EQ(Downsample1Channel1BitHalide(nullptr, a2.raw_buffer(), b2.raw_buffer()), -8);
  EXPECT_EQ(small.bytes, std::vector<uint8_t>(32 * 32, 0));
}

// A YUV image that owns its two planes, with a view pointing into them. The view is declared last
// because members are initialised in declaration order and it needs both planes to exist. Copying
// the struct would leave the new view pointing at the planes of the old one.
struct Yuv {
  Image luma, chroma;
  YuvWriteView view;
  Yuv(int w, int h, int cw, int ch, int format)
      : luma(w, h, 1),
        chroma(cw, ch, 2),
        view(luma.rw(), chroma.rw(), static_cast<YuvFormat>(format)) {}
};

TEST_F(ResampleTest, DownsampleDriverCases) {
  struct Case {
    const char* name;
    // Source luma and chroma sizes come first, then the bits, then the destination luma and chroma
    // sizes. Chroma sizes are given separately so that one plane can fail while the other
    // succeeds.
    int sw, sh, scw, sch, bits, dw, dh, dcw, dch;
    // The written and copied flags are separate from ok because a call that answers false may
    // still have filled one plane and copied the format code.
    bool ok, luma_written, chroma_written, format_copied;
    const char* message;
  };
  // Downsample compares luma sizes only. In the second case luma fits, 3024 / 16 = 189, but chroma
  // does not: 94 * 16 = 1504 and not 1512, so luma is written before the call fails. Bits 5
  // matches the expected 20 x 15 and is refused per plane; bits 0 passes the size checks and finds
  // no pipeline.
  const Case cases[] = {
      {"bits 1", 640, 480, 320, 240, 1, 320, 240, 160, 120, true, true, true, true, nullptr},
      {"chroma height not a multiple", 4032, 3024, 2016, 1512, 4, 252, 189, 126, 94, false, true,
       false, true, nullptr},
      {"odd source width", 641, 480, 320, 240, 1, 320, 240, 160, 120, false, false, true, true,
       nullptr},
      {"wrong destination", 640, 480, 320, 240, 1, 321, 240, 160, 120, false, false, false, false,
       "Downsample expected extents (320, 240) but received a destination buffer with extents "
       "(321, 240)."},
      {"bits 5", 640, 480, 320, 240, 5, 20, 15, 10, 7, false, false, false, true, nullptr},
      {"bits 0", 64, 48, 32, 24, 0, 64, 48, 32, 24, false, false, false, true, nullptr},
  };
  for (const Case& c : cases) {
    // The source carries format code 1 and the destination starts with 0, so the code found
    // afterwards tells whether it was copied.
    Yuv src(c.sw, c.sh, c.scw, c.sch, 1);
    testing::FillPattern(&src.luma, 4);
    testing::FillPattern(&src.chroma, 5);
    Yuv dst(c.dw, c.dh, c.dcw, c.dch, 0);
    EXPECT_EQ(Downsample(src.view, c.bits, nullptr, &dst.view), c.ok) << c.name;
    // Destinations start as zeros and the sources hold a pattern, so any nonzero byte means that
    // the plane was computed.
    const bool luma_written = dst.luma.bytes != std::vector<uint8_t>(dst.luma.bytes.size(), 0);
    const bool chroma_written =
        dst.chroma.bytes != std::vector<uint8_t>(dst.chroma.bytes.size(), 0);
    EXPECT_EQ(luma_written, c.luma_written) << c.name;
    EXPECT_EQ(chroma_written, c.chroma_written) << c.name;
    EXPECT_EQ(dst.view.yuv_format(), c.format_copied ? 1 : 0) << c.name;
    const auto log = TakeLog();
    if (c.message == nullptr) {
      EXPECT_TRUE(log.empty()) << c.name;
    } else {
      EXPECT_THAT(
          log, ::testing::ElementsAre("[resample.cc:287]: Downsample: " + std::string(c.message)))
          << c.name;
    }
    if (c.luma_written && c.ok) {
      EXPECT_EQ(dst.luma.bytes, BlockMeans(src.luma, 1 << c.bits));
    }
  }
}

// The pipelines also carry an AVX2 form for processors without AVX-512; the
// form is picked on the first call, so a fresh process refuses AVX-512, as
// such a processor does, and holds every case above again.
int avx512_refusals = 0;

// Halide calls this hook with a bit set of the CPU features that a compiled form needs, in 64-bit
// words; returning 0 makes it pass over that form. The loop relies on the AVX-512 features being
// consecutive in Halide's enum.
int RefuseAvx512(int count, const uint64_t* features) {
  for (int f = halide_target_feature_avx512; f <= halide_target_feature_avx512_sapphirerapids;
       ++f) {
    // Feature f sits in word f / 64 at bit f % 64, so feature 70 would be bit 6 of word 1. The
    // comparison with count keeps the read inside the words given.
    if (f / 64 < count && (features[f / 64] >> (f % 64) & 1) != 0) {
      ++avx512_refusals;
      return 0;
    }
  }
  // A form without AVX-512 is still judged by the real processor, so AVX2 code does not run where
  // it is not supported.
  return halide_default_can_use_target_features(count, features);
}

[[noreturn]] void CheckAvx2FormAndExit() {
  // The hook has to be in place before any pipeline runs in this process, since a form once picked
  // is kept.
  halide_set_custom_can_use_target_features(RefuseAvx512);
  for (const LanczosCase& c : kOracleCases) ExpectLanczosMatchesOracle(c);
  for (const LanczosCase& c : kNarrowCases) ExpectLanczosMatchesOracle(c);
  for (int channels : {1, 2}) {
    for (int bits = 1; bits <= 4; ++bits) {
      const int f = 1 << bits;
      Image src(37 * f, 20 * f, channels);
      testing::FillPattern(&src, bits + 7 * channels);
      Image dst(37, 20, channels);
      auto v = dst.rw();
      EXPECT_TRUE(DownsamplePlane(src.ro(), bits, nullptr, &v));
      EXPECT_EQ(dst.Dense(), BlockMeans(src, f)) << channels << " channels, bits " << bits;
    }
  }
  // Exit code 1 means that a comparison failed. Code 3 means that the results matched but no
  // AVX-512 form was ever turned down, so the run would prove nothing about the AVX2 form.
  std::exit(::testing::Test::HasFailure() ? 1 : avx512_refusals > 0 ? 0 : 3);
}

TEST(ResampleAvx2FormDeathTest, MatchesTheScalarOracle) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "only x86-64 builds carry two forms";
#endif
  // The threadsafe style starts the test program anew for the child. A plain fork would inherit
  // the form already picked by tests that ran earlier in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only exit code 0 passes, so both a wrong pixel and a run without refusals fail the test.
  EXPECT_EXIT(CheckAvx2FormAndExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavik
