#include "tone_mapper/pipelines.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "HalideRuntime.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace tone_mapper {
namespace {

// Plain scalar forms of the conversions, written from the arithmetic.
uint8_t ReferenceY(int r, int g, int b) {
  uint32_t sum = 19712u * r + 38400u * g + 7424u * b;
  return static_cast<uint8_t>(std::min<uint32_t>(sum >> 16, 255));
}

int FloorShift16(int32_t v) {
  // Floor division by 65536 without relying on the shift of a negative value.
  return v >= 0 ? v / 65536 : -((-v + 65535) / 65536);
}

uint8_t ReferenceU(int r, int g, int b) {
  return static_cast<uint8_t>(
      std::clamp(128 + FloorShift16(-11008 * r - 21760 * g + 32768 * b), 0, 255));
}

uint8_t ReferenceV(int r, int g, int b) {
  return static_cast<uint8_t>(
      std::clamp(128 + FloorShift16(32768 * r - 27392 * g - 5376 * b), 0, 255));
}

// An RGBA image with rows of `row_bytes` (padding filled with noise too).
struct Rgba {
  int width;
  int height;
  int row_bytes;
  std::vector<uint8_t> bytes;

  Rgba(int w, int h, int pad, uint32_t seed) : width(w), height(h), row_bytes(w * 4 + pad) {
    std::mt19937 rng(seed);
    bytes.resize(static_cast<size_t>(row_bytes) * h);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  }
  const uint8_t* at(int x, int y) const { return &bytes[y * row_bytes + x * 4]; }
  void set(int x, int y, int r, int g, int b) {
    uint8_t* p = &bytes[y * row_bytes + x * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
  buffer_t Buffer() {
    return DescribeHost(bytes.data(), 1, {{4, 1}, {width, 4}, {height, row_bytes}});
  }
};

buffer_t PlaneBuffer(std::vector<uint8_t>* plane, int width, int height) {
  return DescribeHost(plane->data(), 1, {{width, 1}, {height, width}});
}

struct Size {
  int width;
  int height;
  int pad;
};

// Odd sizes put the shifted last vector and the dropped last column and
// row of the chroma to work; padding checks the row stride is used.
const Size kSizes[] = {{8, 8, 0}, {9, 7, 0},   {13, 5, 12},  {64, 33, 4},    {641, 11, 0},
                       {7, 3, 0}, {129, 9, 0}, {4033, 5, 8}, {4032, 3024, 0}};

TEST(RgbaToYHalideTest, MatchesScalarLoop) {
  for (const Size& size : kSizes) {
    Rgba image(size.width, size.height, size.pad, size.width * 31 + size.height);
    std::vector<uint8_t> y(size.width * size.height, 0xEE);
    buffer_t in = image.Buffer();
    buffer_t out = PlaneBuffer(&y, size.width, size.height);
    ASSERT_EQ(RgbaToYHalide(&in, &out), 0) << size.width << "x" << size.height;
    for (int j = 0; j < size.height; ++j) {
      for (int i = 0; i < size.width; ++i) {
        const uint8_t* p = image.at(i, j);
        ASSERT_EQ(y[j * size.width + i], ReferenceY(p[0], p[1], p[2]))
            << size.width << "x" << size.height << " at " << i << "," << j;
      }
    }
  }
}

TEST(RgbaToUvHalideTest, MatchesScalarLoop) {
  for (const Size& size : kSizes) {
    int cw = size.width / 2, ch = size.height / 2;
    // Chroma rows narrower than one vector are outside the pipeline's bounds.
    if (cw < 4) continue;
    Rgba image(size.width, size.height, size.pad, size.width * 17 + size.height);
    std::vector<uint8_t> u(cw * ch, 0xEE), v(cw * ch, 0xEE);
    buffer_t in = image.Buffer();
    buffer_t out_u = PlaneBuffer(&u, cw, ch);
    buffer_t out_v = PlaneBuffer(&v, cw, ch);
    ASSERT_EQ(RgbaToUvHalide(&in, &out_u, &out_v), 0) << size.width << "x" << size.height;
    for (int j = 0; j < ch; ++j) {
      for (int i = 0; i < cw; ++i) {
        const uint8_t* p = image.at(2 * i, 2 * j);
        ASSERT_EQ(u[j * cw + i], ReferenceU(p[0], p[1], p[2])) << i << "," << j;
        ASSERT_EQ(v[j * cw + i], ReferenceV(p[0], p[1], p[2])) << i << "," << j;
      }
    }
  }
}

// Every one of the 2^24 colours through both pipelines against the scalar
// loops: the first colour that differs ("" when none does). Each red level
// is a 256 x 256 luma image (column b, row g) and a 512 x 512 chroma image
// whose blocks' top-left pixels hold (r, g = block row, b = block column).
std::string FirstColourUnlikeScalarLoops() {
  Rgba luma_image(256, 256, 0, 1), chroma_image(512, 512, 0, 2);
  std::vector<uint8_t> y(256 * 256), u(256 * 256), v(256 * 256);
  buffer_t luma_in = luma_image.Buffer(), chroma_in = chroma_image.Buffer();
  buffer_t out_y = PlaneBuffer(&y, 256, 256);
  buffer_t out_u = PlaneBuffer(&u, 256, 256), out_v = PlaneBuffer(&v, 256, 256);
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        luma_image.set(b, g, r, g, b);
        chroma_image.set(2 * b, 2 * g, r, g, b);
      }
    }
    if (RgbaToYHalide(&luma_in, &out_y) != 0) return "luma refused";
    if (RgbaToUvHalide(&chroma_in, &out_u, &out_v) != 0) return "chroma refused";
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const int i = g * 256 + b;
        if (y[i] != ReferenceY(r, g, b) || u[i] != ReferenceU(r, g, b) ||
            v[i] != ReferenceV(r, g, b)) {
          return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
        }
      }
    }
  }
  return "";
}

TEST(RgbaToYuvHalideTest, EveryColourMatchesScalarLoops) {
  EXPECT_EQ(FirstColourUnlikeScalarLoops(), "");
}

TEST(RgbaToYuvHalideTest, KnownColours) {
  struct Case {
    int r, g, b;
    int y, u, v;
  };
  const Case kCases[] = {
      {255, 0, 0, 76, 85, 255},
      {255, 255, 255, 255, 128, 128},
      {0, 0, 0, 0, 128, 128},
      {0, 0, 255, 28, 255, 107},
  };
  for (const Case& k : kCases) {
    Rgba image(8, 2, 0, 1);
    for (int x = 0; x < 8; ++x) {
      image.set(x, 0, k.r, k.g, k.b);
      image.set(x, 1, k.r, k.g, k.b);
    }
    std::vector<uint8_t> y(16), u(4), v(4);
    buffer_t in = image.Buffer();
    buffer_t by = PlaneBuffer(&y, 8, 2), bu = PlaneBuffer(&u, 4, 1), bv = PlaneBuffer(&v, 4, 1);
    ASSERT_EQ(RgbaToYHalide(&in, &by), 0);
    ASSERT_EQ(RgbaToUvHalide(&in, &bu, &bv), 0);
    EXPECT_EQ(y[5], k.y) << k.r << "," << k.g << "," << k.b;
    EXPECT_EQ(u[2], k.u) << k.r << "," << k.g << "," << k.b;
    EXPECT_EQ(v[2], k.v) << k.r << "," << k.g << "," << k.b;
  }
}

TEST(RgbaToUvHalideTest, OnlyTheTopLeftPixelOfEachBlockCounts) {
  Rgba image(8, 2, 0, 2);
  for (int yy = 0; yy < 2; ++yy) {
    for (int x = 0; x < 8; ++x) image.set(x, yy, 255, 255, 255);
  }
  image.set(0, 0, 0, 0, 0);
  image.set(2, 0, 255, 0, 0);
  std::vector<uint8_t> u(4), v(4);
  buffer_t in = image.Buffer();
  buffer_t bu = PlaneBuffer(&u, 4, 1), bv = PlaneBuffer(&v, 4, 1);
  ASSERT_EQ(RgbaToUvHalide(&in, &bu, &bv), 0);
  EXPECT_EQ(u, (std::vector<uint8_t>{128, 85, 128, 128}));
  EXPECT_EQ(v, (std::vector<uint8_t>{128, 255, 128, 128}));
}

// Each case spoils one buffer description; the pipeline must return an
// error, log a message naming the buffer, and leave every output as it was.
struct Refusal {
  const char* what;
  const char* message;  // part of the runtime's text
  void (*spoil)(buffer_t* in, buffer_t* out0, buffer_t* out1);
  bool null_in;
  bool null_out;
};

const Refusal kRefusals[] = {
    {"null input", "rgba", nullptr, true, false},
    {"null output", "output", nullptr, false, true},
    {"16-bit elements", "type", [](buffer_t* in, buffer_t*, buffer_t*) { in->elem_size = 2; }},
    {"two-dimensional input", "dimensions",
     [](buffer_t* in, buffer_t*, buffer_t*) { in->extent[2] = 0; }},
    {"negative extent", "output",
     [](buffer_t*, buffer_t* out0, buffer_t*) { out0->extent[1] = -2; }},
    {"channel stride 2", "stride", [](buffer_t* in, buffer_t*, buffer_t*) { in->stride[0] = 2; }},
    {"output x stride 2", "stride",
     [](buffer_t*, buffer_t* out0, buffer_t*) { out0->stride[0] = 2; }},
    {"input one row short", "rgba", [](buffer_t* in, buffer_t*, buffer_t*) { in->extent[2] -= 2; }},
    {"input without colour channels", "rgba",
     [](buffer_t* in, buffer_t*, buffer_t*) { in->extent[0] = 2; }},
    {"outputs 3 pixels wide", "accessed at -",
     [](buffer_t*, buffer_t* out0, buffer_t* out1) { out0->extent[0] = out1->extent[0] = 3; }},
    {"input without host memory", "rgba",
     [](buffer_t* in, buffer_t*, buffer_t*) { in->host = nullptr; }},
    {"input above 2^31-1 bytes", "rgba",
     [](buffer_t* in, buffer_t*, buffer_t*) {
       in->extent[2] = 1 << 20;
       in->stride[2] = 1 << 12;
     }},
};

std::string HalideErrors() {
  std::string all;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.tag == "halide") all += r.text + "\n";
  }
  return all;
}

TEST(TonePipelinesTest, RefusedBuffersWriteNothing) {
  android_log::SetEcho(false);
  for (const Refusal& k : kRefusals) {
    for (bool chroma : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (chroma ? " (chroma)" : " (luma)"));
      Rgba image(16, 8, 0, 3);
      int w = chroma ? 8 : 16, h = chroma ? 4 : 8;
      std::vector<uint8_t> a(w * h, 0xEE), b(w * h, 0xEE);
      buffer_t in = image.Buffer();
      buffer_t out0 = PlaneBuffer(&a, w, h), out1 = PlaneBuffer(&b, w, h);
      if (k.spoil != nullptr) k.spoil(&in, &out0, &out1);
      buffer_t* pin = k.null_in ? nullptr : &in;
      buffer_t* pout = k.null_out ? nullptr : &out0;
      android_log::Clear();
      int result = chroma ? RgbaToUvHalide(pin, pout, &out1) : RgbaToYHalide(pin, pout);
      EXPECT_NE(result, 0);
      EXPECT_EQ(a, std::vector<uint8_t>(w * h, 0xEE));
      EXPECT_EQ(b, std::vector<uint8_t>(w * h, 0xEE));
      EXPECT_NE(HalideErrors().find(k.message), std::string::npos) << HalideErrors();
    }
  }
}

TEST(RgbaToUvHalideTest, ChromaOutputsMustCoverOneRegion) {
  android_log::SetEcho(false);
  Rgba image(16, 8, 0, 4);
  std::vector<uint8_t> u(8 * 4, 0xEE), v(8 * 4, 0xEE);
  struct Case {
    const char* what;
    int v_width, v_height, v_min_x;
  };
  const Case kCases[] = {{"narrower", 7, 4, 0}, {"shorter", 8, 3, 0}, {"shifted", 8, 4, 1}};
  for (const Case& k : kCases) {
    buffer_t in = image.Buffer();
    buffer_t bu = PlaneBuffer(&u, 8, 4), bv = PlaneBuffer(&v, k.v_width, k.v_height);
    bv.min[0] = k.v_min_x;
    android_log::Clear();
    EXPECT_NE(RgbaToUvHalide(&in, &bu, &bv), 0) << k.what;
    EXPECT_EQ(u, std::vector<uint8_t>(8 * 4, 0xEE)) << k.what;
    EXPECT_EQ(v, std::vector<uint8_t>(8 * 4, 0xEE)) << k.what;
    EXPECT_NE(HalideErrors().find("output_uv.1"), std::string::npos) << HalideErrors();
  }
}

// The AVX2 form, built after the AVX-512 one, has its names made unique
// ("output_uv$1.1"); the log names them as the other form does.
TEST(RgbaToUvHalideTest, ErrorsNameBuffersAlikeOnEveryProcessor) {
  android_log::SetEcho(false);
  Rgba image(16, 8, 0, 4);
  std::vector<uint8_t> u(8 * 4), v(8 * 4);
  buffer_t in = image.Buffer(), bu = PlaneBuffer(&u, 8, 4), bv = PlaneBuffer(&v, 8, 4);
  ASSERT_EQ(RgbaToUvHalide(&in, &bu, &bv), 0);  // the handler is in place
  const struct {
    const char* message;
    const char* logged;
  } kCases[] = {
      {"Output buffer output_uv$1.1 is accessed at 3",
       "Error: Output buffer output_uv.1 is accessed at 3"},
      {"a$12b$ and $x cost $5", "Error: ab$ and $x cost "},
      {"", "Error: "},
  };
  for (const auto& k : kCases) {
    android_log::Clear();
    halide_error(nullptr, k.message);
    EXPECT_EQ(HalideErrors(), std::string(k.logged) + "\n") << k.message;
  }
}

struct PlanarCase {
  int width, height, channels, row_pad, pixel_pad;
};

// Widths below and above the block and step sizes, channel counts with and
// without a dedicated schedule, and pixels with a spare byte (which must stay
// as it was).
const PlanarCase kPlanarCases[] = {{5, 3, 1, 0, 0},  {40, 3, 1, 3, 0}, {7, 4, 3, 0, 0},
                                   {33, 5, 3, 2, 0}, {9, 2, 4, 1, 0},  {20, 3, 2, 0, 0},
                                   {40, 2, 3, 0, 1}, {36, 2, 1, 0, 2}};

void ExpectPlanarToPixelMatchesScalarLoop(const PlanarCase& k) {
  SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + "x" +
               std::to_string(k.channels) + " pixel pad " + std::to_string(k.pixel_pad));
  int y_stride = k.width + k.row_pad;
  int c_stride = y_stride * k.height + 5;
  std::vector<uint8_t> planar(c_stride * k.channels);
  std::mt19937 rng(k.width * 7 + k.channels);
  for (uint8_t& b : planar) b = static_cast<uint8_t>(rng());
  int pixel = k.channels + k.pixel_pad;
  std::vector<uint8_t> interleaved(k.width * k.height * pixel, 0xEE);

  buffer_t in =
      DescribeHost(planar.data(), 1, {{k.width, 1}, {k.height, y_stride}, {k.channels, c_stride}});
  buffer_t out = DescribeHost(interleaved.data(), 1,
                              {{k.channels, 1}, {k.width, pixel}, {k.height, pixel * k.width}});
  ASSERT_EQ(PlanarToPixelHalide(&in, &out), 0);
  for (int y = 0; y < k.height; ++y) {
    for (int x = 0; x < k.width; ++x) {
      const uint8_t* p = &interleaved[(y * k.width + x) * pixel];
      for (int c = 0; c < k.channels; ++c) {
        ASSERT_EQ(p[c], planar[c * c_stride + y * y_stride + x]) << x << "," << y << "," << c;
      }
      for (int c = k.channels; c < pixel; ++c) ASSERT_EQ(p[c], 0xEE) << x << "," << y;
    }
  }
}

TEST(PlanarToPixelHalideTest, MatchesScalarLoop) {
  for (const PlanarCase& k : kPlanarCases) ExpectPlanarToPixelMatchesScalarLoop(k);
}

// Refuses every feature set that includes AVX-512, so that the pipelines run
// the AVX2 form they carry for other processors; counts the refusals.
int avx512_refusals = 0;
int RefuseAvx512(int count, const uint64_t* features) {
  const int bit = halide_target_feature_avx512;
  if (bit / 64 < count && ((features[bit / 64] >> (bit % 64)) & 1) != 0) {
    ++avx512_refusals;
    return 0;
  }
  return halide_default_can_use_target_features(count, features);
}

// Y, U and V of one image against the scalar loops, without asserting (for
// the child process below).
bool RgbaToYuvMatchesScalarLoops(const Size& size) {
  Rgba image(size.width, size.height, size.pad, size.width * 7 + size.height);
  const int cw = size.width / 2, ch = size.height / 2;
  std::vector<uint8_t> y(size.width * size.height), u(cw * ch), v(cw * ch);
  buffer_t in = image.Buffer();
  buffer_t out_y = PlaneBuffer(&y, size.width, size.height);
  buffer_t out_u = PlaneBuffer(&u, cw, ch), out_v = PlaneBuffer(&v, cw, ch);
  if (RgbaToYHalide(&in, &out_y) != 0) return false;
  for (int j = 0; j < size.height; ++j) {
    for (int i = 0; i < size.width; ++i) {
      const uint8_t* p = image.at(i, j);
      if (y[j * size.width + i] != ReferenceY(p[0], p[1], p[2])) return false;
    }
  }
  // Chroma rows narrower than one vector are outside the pipeline's bounds.
  if (cw < 4) return true;
  if (RgbaToUvHalide(&in, &out_u, &out_v) != 0) return false;
  for (int j = 0; j < ch; ++j) {
    for (int i = 0; i < cw; ++i) {
      const uint8_t* p = image.at(2 * i, 2 * j);
      if (u[j * cw + i] != ReferenceU(p[0], p[1], p[2])) return false;
      if (v[j * cw + i] != ReferenceV(p[0], p[1], p[2])) return false;
    }
  }
  return true;
}

[[noreturn]] void CheckAvx2FormAndExit() {
  android_log::SetEcho(false);
  halide_set_custom_can_use_target_features(RefuseAvx512);
  for (const Size& size : kSizes) {
    if (!RgbaToYuvMatchesScalarLoops(size)) std::exit(1);
  }
  if (!FirstColourUnlikeScalarLoops().empty()) std::exit(1);
  for (const PlanarCase& k : kPlanarCases) ExpectPlanarToPixelMatchesScalarLoop(k);
  std::exit(::testing::Test::HasFailure() ? 3 : avx512_refusals > 0 ? 0 : 2);
}

// The pipelines also carry an AVX2 form for processors without AVX-512; the
// form is picked on the first call, so a fresh process forces the AVX2 one
// and checks it against the scalar loops on every size above.
TEST(TonePipelinesAvx2FormDeathTest, MatchesTheScalarLoops) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "only x86-64 builds carry two forms";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckAvx2FormAndExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tone_mapper
