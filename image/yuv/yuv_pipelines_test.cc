// The two generated pipelines called directly: the documented values, a
// scalar model of the formulas over every vector and remainder path, and the
// argument checks that must refuse before writing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pipelines/halide_error_handler.h"
#include "platform/android/log.h"
#include "rgb8_to_yuv420_halide.h"
#include "yuv420_to_rgb8_halide.h"

namespace {

using Halide::Runtime::Buffer;

// Rows give Y, then the two chroma bytes in output order, from R, G and B, in units of 1/4096. The
// first row sums to 4096 and the other two to 0, so a grey input keeps its value as luma and gives
// chroma 128.
constexpr int16_t kForward[9] = {1232, 2400, 464, -688, -1360, 2048, 2048, -1712, -336};
// Rows give R, G and B from luma and the two chroma bytes less 128, again in units of 1/4096. Luma
// weighs 4096, that is 1, in all three rows, so neutral chroma turns luma v into grey v.
constexpr int16_t kInverse[9] = {4096, 12, 5733, 4096, -1410, -2938, 4096, 7260, -25};

// Turns row-major weights into the order the pipelines read: dimension 0 is the column and
// dimension 1 the row, so rows[5] (row 1, column 2) lands at m(2, 1). Swapping the indices would
// feed the pipeline the transposed matrix.
Buffer<int16_t> Matrix(const int16_t (&rows)[9]) {
  Buffer<int16_t> m(3, 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(c, r) = rows[r * 3 + c];
  return m;
}

// Interleaved RGB (or RGBA with 3 channels in the buffer) over `bytes`.
Buffer<uint8_t> Interleaved(std::vector<uint8_t>* bytes, int w, int h, int pixel, int channels) {
  // The returned buffer only points into the vector, so the vector must outlive it and must not
  // grow while the buffer is in use. With pixel 4 and 3 channels the buffer cannot reach the
  // fourth byte of a pixel, but the vector still holds it for tests to inspect.
  bytes->resize(static_cast<size_t>(w) * h * pixel);
  // Each entry is min, extent, stride, flags. For w = 4 and pixel = 3 a step in x moves 3 bytes, a
  // step in y 12 and a step in channel 1.
  halide_dimension_t dims[3] = {{0, w, pixel, 0}, {0, h, w * pixel, 0}, {0, channels, 1, 0}};
  return Buffer<uint8_t>(bytes->data(), 3, dims);
}

// Saturates as the pipelines must: 256 becomes 255 and any negative value 0. A bare cast would
// wrap 256 to 0.
uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::min(std::max(v, 0), 255)); }

// A linear congruential step modulo 2^32, relying on unsigned wraparound. The top byte is returned
// because the low bits of such a generator repeat with short periods. From seed 1 the state
// becomes 1015568748 and the result is 60, so every run sees the same pixels.
uint32_t Next(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s >> 24;
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log records outlive a single test, so they are cleared here; otherwise HalideLog could
    // match a message left by an earlier one.
    android_log::SetEcho(false);
    android_log::Clear();
    // Halide's default error handler aborts the process. The refusal tests need a failed check to
    // come back as a nonzero result instead.
    pipelines::InstallHalideErrorHandler();
  }
  static std::string HalideLog() {
    std::string all;
    for (const auto& r : android_log::Records()) {
      if (r.tag == "halide") all += r.text + "\n";
    }
    return all;
  }
};

// Output planes for one RGB frame. Chroma sides round down, so a 7 x 6 frame gets 3 x 3 chroma
// pairs. Every sample starts at 7, which lets the refusal test see any write.
struct YuvOut {
  Buffer<uint8_t> luma, chroma;
  YuvOut(int w, int h) : luma(w, h), chroma(Buffer<uint8_t>::make_interleaved(w / 2, h / 2, 2)) {
    luma.fill(7);
    chroma.fill(7);
  }
};

// Expected values follow from kForward with rounding. For pure red, luma is (1232 * 255 + 2048) >>
// 12 = 77, the first chroma byte is (-688 * 255 + 526336) >> 12 = 85, and the second is (2048 *
// 255 + 526336) >> 12 = 256, which saturates to 255.
TEST_F(PipelineTest, RgbToYuvDocumentedColours) {
  struct Case {
    uint8_t r, g, b;
    uint8_t y, u, v;
  } cases[] = {
      {255, 255, 255, 255, 128, 128}, {0, 0, 0, 0, 128, 128},
      {255, 0, 0, 77, 85, 255},  // V 256 clamps
      {0, 255, 0, 149, 43, 21},       {0, 0, 255, 29, 255, 107},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Every grey level must survive exactly: (4096 * v + 2048) >> 12 is v, and the zero-sum chroma
  // rows leave 526336 >> 12 = 128.
  for (int v = 0; v < 256; ++v) {
    all.push_back({uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(v), 128, 128});
  }
  for (const Case& c : all) {
    std::vector<uint8_t> bytes;
    Buffer<uint8_t> rgb = Interleaved(&bytes, 4, 2, 3, 3);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) rgb(x, y, 0) = c.r, rgb(x, y, 1) = c.g, rgb(x, y, 2) = c.b;
    YuvOut out(4, 2);
    ASSERT_EQ(Rgb8ToYuv420Halide(nullptr, rgb, Matrix(kForward), out.luma, out.chroma), 0);
    // Reads the second luma row, so a conversion that fills just the first row of the pair fails
    // here.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out.luma(x, 1), c.y) << int(c.r) << "," << int(c.g);
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(out.chroma(x, 0, 0), c.u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
      EXPECT_EQ(out.chroma(x, 0, 1), c.v) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
  }
}

// A matrix whose chroma rows pass R through shows the block mean itself.
TEST_F(PipelineTest, BlockMeansRoundHalvesUp) {
  // Rows 0 and 1 copy R with weight 1 and row 2 is all zero. The first chroma byte is then the
  // block mean plus 128, and the second stays at 128.
  const int16_t pass_r[9] = {4096, 0, 0, 4096, 0, 0, 0, 0, 0};
  struct Case {
    uint8_t r[4];
    // The mean is (sum + 2) >> 2. R values 0, 0, 1, 1 give 4 >> 2 = 1, so a half goes up, while 0,
    // 0, 0, 1 give 3 >> 2 = 0. In the last case the mean of 255 plus 128 also saturates the chroma
    // byte.
    int mean;
  } cases[] = {{{0, 1, 1, 1}, 1},
               {{1, 1, 2, 2}, 2},
               {{0, 0, 0, 1}, 0},
               {{0, 0, 1, 1}, 1},
               {{255, 255, 255, 254}, 255}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    Buffer<uint8_t> rgb = Interleaved(&bytes, 2, 2, 3, 3);
    rgb.fill(0);
    rgb(0, 0, 0) = c.r[0], rgb(1, 0, 0) = c.r[1], rgb(0, 1, 0) = c.r[2], rgb(1, 1, 0) = c.r[3];
    YuvOut out(2, 2);
    ASSERT_EQ(Rgb8ToYuv420Halide(nullptr, rgb, Matrix(pass_r), out.luma, out.chroma), 0);
    EXPECT_EQ(out.chroma(0, 0, 0), Clamp8(c.mean + 128)) << c.mean;
    EXPECT_EQ(out.chroma(0, 0, 1), 128);
  }
}

// Converts a w x h frame of pseudo-random pixels and checks every sample
// against the formulas.
void ExpectRgbToYuvMatchesFormulas(const int16_t (&matrix)[9], int w, int h, uint32_t* seed) {
  std::vector<uint8_t> bytes;
  Buffer<uint8_t> rgb = Interleaved(&bytes, w, h, 3, 3);
  rgb.for_each_value([&](uint8_t& v) { v = static_cast<uint8_t>(Next(seed)); });
  YuvOut out(w, h);
  // ASSERT macros return from this helper alone, so a caller that loops over sizes has to test
  // HasFatalFailure itself to stop.
  ASSERT_EQ(Rgb8ToYuv420Halide(nullptr, rgb, Matrix(matrix), out.luma, out.chroma), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // 2048 is half of 4096, so the shift by 12 rounds to nearest.
      const int sum =
          matrix[0] * rgb(x, y, 0) + matrix[1] * rgb(x, y, 1) + matrix[2] * rgb(x, y, 2) + 2048;
      ASSERT_EQ(out.luma(x, y), Clamp8(sum >> 12)) << w << "x" << h << " at " << x << "," << y;
    }
  }
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      int mean[3];
      for (int c = 0; c < 3; ++c) {
        // The mean is rounded to a whole number before the weights apply. Weighting the four-pixel
        // sum and rounding once would give different bytes for some blocks, so the order here is
        // part of what is checked.
        mean[c] = (rgb(2 * x, 2 * y, c) + rgb(2 * x + 1, 2 * y, c) + rgb(2 * x, 2 * y + 1, c) +
                   rgb(2 * x + 1, 2 * y + 1, c) + 2) >>
                  2;
      }
      for (int k = 0; k < 2; ++k) {
        const int16_t* row = &matrix[3 * (1 + k)];
        // 526336 is 128 * 4096 + 2048: the chroma offset and the rounding half in one constant.
        const int sum = row[0] * mean[0] + row[1] * mean[1] + row[2] * mean[2] + 526336;
        ASSERT_EQ(out.chroma(x, y, k), Clamp8(sum >> 12))
            << w << "x" << h << " at " << x << "," << y << "," << k;
      }
    }
  }
}

// The chroma rows drive sums past both ends of the byte range. The last row with R = 0, G = 255, B
// = 0 gives (-1044480 + 526336) >> 12 = -127, which must clamp to 0; with R = 255, G = 0, B = 255
// it gives 427, which must clamp to 255.
constexpr int16_t kLargeWeights[9] = {1232, 2400, 464, -3000, 1500, 4096, 4096, -4096, 700};

// Widths around the vector sizes and odd band heights: every sample against
// the formulas, with a matrix that has large and negative weights.
TEST_F(PipelineTest, RgbToYuvMatchesTheFormulasOnEveryPath) {
  // Odd widths (a lone luma column past the last chroma block) and a full
  // 12-megapixel frame as well. (One column would leave the chroma buffer
  // empty, which Halide takes for a bounds query.)
  const int sizes[][2] = {{2, 2},   {6, 10}, {16, 8},   {30, 18},  {32, 2},     {34, 34},
                          {96, 70}, {7, 6},  {129, 10}, {4033, 4}, {4032, 3024}};
  // One seed runs on through all sizes, so each frame gets different pixels while the whole
  // sequence stays repeatable.
  uint32_t seed = 1;
  for (const auto& s : sizes) {
    ExpectRgbToYuvMatchesFormulas(kLargeWeights, s[0], s[1], &seed);
    if (HasFatalFailure()) return;
  }
}

// Luma and chroma are computed band by band in one loop: odd heights (a luma
// row with no chroma row, a last band holding fewer chroma rows than luma
// rows would need) and heights one below and above a band.
TEST_F(PipelineTest, RgbToYuvOddHeightsAndPartialBands) {
  // The pipeline itself takes odd sides and drops the last column or row from chroma. In the 2 x 3
  // frame, luma row 2 belongs to no chroma block and must still be written. Refusing odd images is
  // left to tavik::RgbToYuv.
  const int sizes[][2] = {{2, 3},   {7, 9},    {33, 7},   {64, 15},    {129, 17},
                          {31, 23}, {4033, 5}, {4033, 3}, {4031, 3023}};
  uint32_t seed = 7;
  for (const auto& s : sizes) {
    ExpectRgbToYuvMatchesFormulas(kLargeWeights, s[0], s[1], &seed);
    if (HasFatalFailure()) return;
  }
}

TEST_F(PipelineTest, RgbToYuvRefusesBeforeWriting) {
  std::vector<uint8_t> bytes;
  // Pixel stride 4.
  Buffer<uint8_t> rgba = Interleaved(&bytes, 8, 8, 4, 3);
  YuvOut out(8, 8);
  EXPECT_NE(Rgb8ToYuv420Halide(nullptr, rgba, Matrix(kForward), out.luma, out.chroma), 0);
  // Chroma wider, or taller, than half of the RGB image.
  Buffer<uint8_t> rgb = Interleaved(&bytes, 8, 8, 3, 3);
  // Chroma column 4 would average RGB columns 8 and 9, outside the image's 0 to 7. The tall buffer
  // asks the same of the rows.
  Buffer<uint8_t> wide = Buffer<uint8_t>::make_interleaved(5, 4, 2);
  Buffer<uint8_t> tall = Buffer<uint8_t>::make_interleaved(4, 5, 2);
  wide.fill(7), tall.fill(7);
  EXPECT_NE(Rgb8ToYuv420Halide(nullptr, rgb, Matrix(kForward), out.luma, wide), 0);
  EXPECT_NE(Rgb8ToYuv420Halide(nullptr, rgb, Matrix(kForward), out.luma, tall), 0);
  // Planar chroma.
  Buffer<uint8_t> planar(4, 4, 2);
  planar.fill(7);
  EXPECT_NE(Rgb8ToYuv420Halide(nullptr, rgb, Matrix(kForward), out.luma, planar), 0);
  for (const Buffer<uint8_t>* b : {&out.luma, &out.chroma, &wide, &tall, &planar}) {
    // The ASSERT returns from the lambda for one sample, so the walk goes on and reports each
    // changed sample.
    b->for_each_value([](uint8_t v) { ASSERT_EQ(v, 7); });
  }
  EXPECT_THAT(HalideLog(), ::testing::HasSubstr("Error: "));
}

// For bytes 0, 128, 255 the offsets are 0 and 127, so R is (5733 * 127 + 2048) >> 12 = 178, while
// G and B come out negative and clamp to 0.
TEST_F(PipelineTest, YuvToRgbDocumentedColours) {
  struct Case {
    uint8_t y, c0, c1;
    uint8_t r, g, b;
  } cases[] = {{0, 128, 255, 178, 0, 0},
               {77, 85, 255, 255, 1, 0},
               {0, 0, 0, 0, 136, 0},
               {255, 128, 128, 255, 255, 255}};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (int v = 0; v < 256; ++v)
    all.push_back({uint8_t(v), 128, 128, uint8_t(v), uint8_t(v), uint8_t(v)});
  for (int pixel : {3, 4}) {
    for (const Case& c : all) {
      Buffer<uint8_t> luma(2, 2), chroma = Buffer<uint8_t>::make_interleaved(1, 1, 2);
      luma.fill(c.y);
      chroma(0, 0, 0) = c.c0, chroma(0, 0, 1) = c.c1;
      std::vector<uint8_t> bytes;
      Buffer<uint8_t> rgb = Interleaved(&bytes, 2, 2, pixel, 3);
      // Presets the fourth bytes to 255, the value the stride 4 pass expects to find unchanged.
      std::fill(bytes.begin(), bytes.end(), 255);
      ASSERT_EQ(Yuv420ToRgb8Halide(nullptr, luma, chroma, Matrix(kInverse), rgb), 0);
      for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
          EXPECT_EQ(rgb(x, y, 0), c.r) << int(c.y) << " stride " << pixel;
          EXPECT_EQ(rgb(x, y, 1), c.g) << int(c.y) << " stride " << pixel;
          EXPECT_EQ(rgb(x, y, 2), c.b) << int(c.y) << " stride " << pixel;
          if (pixel == 4) {
            EXPECT_EQ(bytes[(y * 2 + x) * 4 + 3], 255);
          }
        }
      }
    }
  }
}

TEST_F(PipelineTest, YuvToRgbMatchesTheFormulasAndKeepsFourthBytes) {
  // The last row reaches sums far outside the byte range in both directions, so B tests clamping
  // at 0 and at 255.
  const int16_t matrix[9] = {4096, 12, 5733, 4096, -1410, -2938, 3000, 9000, -7000};
  const int sizes[][2] = {{2, 2}, {8, 6}, {10, 18}, {32, 8}, {34, 16}, {40, 2}, {66, 34}};
  uint32_t seed = 2;
  for (int pixel : {3, 4}) {
    for (const auto& s : sizes) {
      const int w = s[0], h = s[1];
      Buffer<uint8_t> luma(w, h), chroma = Buffer<uint8_t>::make_interleaved(w / 2, h / 2, 2);
      luma.for_each_value([&](uint8_t& v) { v = static_cast<uint8_t>(Next(&seed)); });
      chroma.for_each_value([&](uint8_t& v) { v = static_cast<uint8_t>(Next(&seed)); });
      std::vector<uint8_t> bytes;
      Buffer<uint8_t> rgb = Interleaved(&bytes, w, h, pixel, 3);
      // Fourth bytes get varying values (39, then 91 for the first two pixels), so a pipeline that
      // wrote a constant alpha would be caught.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
      const std::vector<uint8_t> before = bytes;
      ASSERT_EQ(Yuv420ToRgb8Halide(nullptr, luma, chroma, Matrix(matrix), rgb), 0);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // Each chroma pair serves a 2 x 2 block without interpolation: pixels 4 and 5 both read
          // chroma column 2.
          const int c0 = chroma(x / 2, y / 2, 0) - 128, c1 = chroma(x / 2, y / 2, 1) - 128;
          for (int r = 0; r < 3; ++r) {
            const int sum =
                matrix[r * 3] * luma(x, y) + matrix[r * 3 + 1] * c0 + matrix[r * 3 + 2] * c1 + 2048;
            ASSERT_EQ(rgb(x, y, r), Clamp8(sum >> 12))
                << w << "x" << h << " stride " << pixel << " at " << x << "," << y;
          }
          if (pixel == 4) {
            const size_t fourth = (static_cast<size_t>(y) * w + x) * 4 + 3;
            ASSERT_EQ(bytes[fourth], before[fourth]) << w << "x" << h << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST_F(PipelineTest, YuvToRgbRefusesBeforeWriting) {
  struct Case {
    const char* name;
    int w, h, min_x, pixel, chroma_w, chroma_h;
    const char* message;
  } cases[] = {
      {"odd width", 7, 4, 0, 3, 4, 2, nullptr},
      {"odd height", 8, 5, 0, 3, 4, 3, nullptr},
      {"odd min", 8, 4, 1, 3, 5, 2, nullptr},
      {"pixel stride 6", 8, 4, 0, 6, 4, 2, "YuvToRgb requires a tightly packed RGB or RGBA buffer"},
      {"chroma narrower than half", 8, 4, 0, 3, 3, 2, nullptr},
      {"chroma shorter than half", 8, 4, 0, 3, 4, 1, nullptr},
  };
  for (const Case& c : cases) {
    android_log::Clear();
    // For the odd min the RGB region spans columns 1 to 8, so luma is made 9 wide to cover it.
    Buffer<uint8_t> luma(c.min_x + c.w, c.h);
    Buffer<uint8_t> chroma = Buffer<uint8_t>::make_interleaved(c.chroma_w, c.chroma_h, 2);
    luma.fill(100), chroma.fill(100);
    std::vector<uint8_t> bytes(static_cast<size_t>(c.w) * c.h * c.pixel, 7);
    halide_dimension_t dims[3] = {
        {c.min_x, c.w, c.pixel, 0}, {0, c.h, c.w * c.pixel, 0}, {0, 3, 1, 0}};
    Buffer<uint8_t> rgb(bytes.data(), 3, dims);
    EXPECT_NE(Yuv420ToRgb8Halide(nullptr, luma, chroma, Matrix(kInverse), rgb), 0) << c.name;
    EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 7)) << c.name;
    if (c.message != nullptr) {
      EXPECT_THAT(HalideLog(), ::testing::HasSubstr(c.message)) << c.name;
    }
  }
}

// Refuses every feature set that includes AVX-512, so that the pipelines run
// the AVX2 form they carry for other processors; counts the refusals.
int avx512_refusals = 0;
int RefuseAvx512(int count, const uint64_t* features) {
  const int bit = halide_target_feature_avx512;
  // The feature set is a bit array of `count` 64-bit words. The word index is checked first, so a
  // shorter array is not read past its end.
  if (bit / 64 < count && ((features[bit / 64] >> (bit % 64)) & 1) != 0) {
    ++avx512_refusals;
    return 0;
  }
  return halide_default_can_use_target_features(count, features);
}

// YUV -> RGB of pseudo-random planes against the formulas, without asserting
// (for the child process below).
bool YuvToRgbMatchesFormulas(int w, int h) {
  // Seeding from the size makes each frame repeatable without a seed passed in by the caller.
  uint32_t seed = static_cast<uint32_t>(w + h);
  Buffer<uint8_t> luma(w, h), chroma = Buffer<uint8_t>::make_interleaved(w / 2, h / 2, 2);
  luma.for_each_value([&](uint8_t& v) { v = static_cast<uint8_t>(Next(&seed)); });
  chroma.for_each_value([&](uint8_t& v) { v = static_cast<uint8_t>(Next(&seed)); });
  for (int pixel : {3, 4}) {
    std::vector<uint8_t> bytes;
    Buffer<uint8_t> rgb = Interleaved(&bytes, w, h, pixel, 3);
    if (Yuv420ToRgb8Halide(nullptr, luma, chroma, Matrix(kInverse), rgb) != 0) return false;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          const int sum = kInverse[3 * c] * luma(x, y) +
                          kInverse[3 * c + 1] * (chroma(x / 2, y / 2, 0) - 128) +
                          kInverse[3 * c + 2] * (chroma(x / 2, y / 2, 1) - 128) + 2048;
          if (rgb(x, y, c) != Clamp8(sum >> 12)) return false;
        }
      }
    }
  }
  return true;
}

// Both pipelines also carry an AVX2 form for processors without AVX-512; the
// form is picked on the first call, so a fresh process forces the AVX2 one
// and checks it against the formulas on odd widths and a full frame.
[[noreturn]] void CheckAvx2FormAndExit() {
  android_log::SetEcho(false);
  // Has to come before the first pipeline call, since the choice of form is kept from then on.
  halide_set_custom_can_use_target_features(RefuseAvx512);
  const int sizes[][2] = {{2, 2}, {7, 6}, {33, 9}, {129, 10}, {4033, 4}, {4032, 3024}};
  uint32_t seed = 3;
  for (const auto& s : sizes) {
    ExpectRgbToYuvMatchesFormulas(kLargeWeights, s[0], s[1], &seed);
    // The inverse pipeline refuses odd sides, so they are rounded down to even: 33 x 9 becomes 32
    // x 8.
    if (!YuvToRgbMatchesFormulas(s[0] / 2 * 2, s[1] / 2 * 2)) std::exit(2);
  }
  // The exit code tells the parent what happened: 0 for a pass, 1 for a mismatch in RGB to YUV, 2
  // for one in YUV to RGB, and 3 when no AVX-512 set was ever refused, in which case the run would
  // not show that the hook had any effect.
  std::exit(::testing::Test::HasFailure() ? 1 : avx512_refusals > 0 ? 0 : 3);
}

TEST(PipelineAvx2FormDeathTest, MatchesTheFormulas) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "only x86-64 builds carry two forms";
#endif
  // The threadsafe style starts the test binary again for the child. A plain fork would inherit a
  // form already picked by earlier tests in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckAvx2FormAndExit(), ::testing::ExitedWithCode(0), "");
}

TEST_F(PipelineTest, BufferWithoutMemoryIsABoundsQuery) {
  Buffer<uint8_t> luma(8, 4), chroma = Buffer<uint8_t>::make_interleaved(4, 2, 2);
  halide_dimension_t dims[3] = {{0, 8, 3, 0}, {0, 4, 24, 0}, {0, 3, 1, 0}};
  // Zero initialisation leaves host and device empty, which is how Halide recognises a bounds
  // query. The call then writes the region it needs into query_dims, returns 0 and computes no
  // pixels.
  halide_buffer_t query = {};
  halide_dimension_t query_dims[2] = {};
  query.type = halide_type_of<uint8_t>();
  query.dimensions = 2;
  query.dim = query_dims;
  std::vector<uint8_t> out(8 * 4 * 3);
  Buffer<uint8_t> real(out.data(), 3, dims);
  EXPECT_EQ(Yuv420ToRgb8Halide(nullptr, &query, chroma, Matrix(kInverse), real), 0);
  EXPECT_EQ(query_dims[0].extent, 8);  // luma must cover the RGB region
  EXPECT_EQ(query_dims[1].extent, 4);
  // Success with an untouched output is why RgbToYuv and YuvToRgb refuse null sample pointers
  // before they call a pipeline.
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
}

}  // namespace
