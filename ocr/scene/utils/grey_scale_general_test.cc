#include "ocr/scene/utils/grey_scale_general.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/utils/image_scale.h"
#include "ocr/scene/utils/image_scale_pix.h"

namespace ocr {
namespace scene {
namespace {

// Random bytes, or (smooth) a ramp with noise, so that both the extremes and
// the in-between rounding are met; the padding bytes hold noise too, which
// neither scaler may read into its output.
PixPtr GreyImage(int w, int h, uint32_t seed, bool smooth) {
  PixPtr pix(pixCreate(w, h, 8));
  std::mt19937 rng(seed);
  l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (int i = 0; i < wpl * h; ++i) data[i] = rng();
  if (smooth) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        SET_DATA_BYTE(data + y * wpl, x, (x * 7 + y * 3 + rng() % 5) & 255);
      }
    }
  }
  pixSetResolution(pix.get(), 300, 200);
  pixSetInputFormat(pix.get(), IFF_PNG);
  pixSetText(pix.get(), "page");
  return pix;
}

// Empty when the two agree in size, metadata and every word of every row,
// padding included; else where they first differ.
std::string Difference(Pix* got, Pix* want) {
  if (want == nullptr || got == nullptr) {
    return got == want ? "" : std::string("null: ") + (got == nullptr ? "ours" : "leptonica's");
  }
  if (pixGetWidth(got) != pixGetWidth(want) || pixGetHeight(got) != pixGetHeight(want) ||
      pixGetDepth(got) != pixGetDepth(want) || pixGetWpl(got) != pixGetWpl(want)) {
    return "size " + std::to_string(pixGetWidth(got)) + "x" + std::to_string(pixGetHeight(got)) +
           " vs " + std::to_string(pixGetWidth(want)) + "x" + std::to_string(pixGetHeight(want));
  }
  if (pixGetXRes(got) != pixGetXRes(want) || pixGetYRes(got) != pixGetYRes(want) ||
      pixGetInputFormat(got) != pixGetInputFormat(want)) {
    return "resolution or input format";
  }
  const char* t0 = pixGetText(got);
  const char* t1 = pixGetText(want);
  if ((t0 == nullptr) != (t1 == nullptr) || (t0 != nullptr && std::string(t0) != t1)) {
    return "text";
  }
  const int wpl = pixGetWpl(got);
  for (int y = 0; y < pixGetHeight(got); ++y) {
    const l_uint32* a = pixGetData(got) + y * wpl;
    const l_uint32* b = pixGetData(want) + y * wpl;
    for (int i = 0; i < wpl; ++i) {
      if (a[i] != b[i]) return "row " + std::to_string(y) + " word " + std::to_string(i);
    }
  }
  return "";
}

TEST(ScaleGreyGeneral, SameImageAsLeptonica) {
  struct Size {
    int w, h;
  };
  // Odd widths (row padding), single rows and columns, the camera's sizes.
  const Size sizes[] = {{1, 1},   {1, 9},   {9, 1},    {2, 2},    {3, 5},
                        {17, 13}, {61, 33}, {101, 47}, {255, 64}, {929, 263}};
  // Up and down, both axes alike or apart, around the 0.7 switch, the
  // delegated special factors and the nearest factors that are not.
  const float factors[][2] = {
      {1.3f, 1.3f},          {1.7f, 2.3f},           {0.7f, 0.7f},
      {0.7f, 0.3f},          {0.69999f, 0.69999f},   {0.6f, 0.6f},
      {0.37f, 0.51f},        {0.2f, 0.2f},           {0.05f, 0.11f},
      {0.03f, 0.03f},        {2.0f, 2.0f},           {2.0f, 2.01f},
      {4.0f, 4.0f},          {3.0f, 3.0f},           {0.5f, 0.5f},
      {0.5f, 0.49f},         {0.25f, 0.25f},         {0.125f, 0.125f},
      {0.0625f, 0.0625f},    {1.0f, 1.0f},           {1.0f, 0.8f},
      {0.8f, 1.0f},          {5.5f, 0.75f},          {1.0f, 0.4f},
      {0.01f, 0.5f},         {32.f / 17, 32.f / 17}, {24.f / 263, 24.f / 263},
      {40.f / 33, 40.f / 33}};
  uint32_t seed = 1;
  for (const Size& s : sizes) {
    for (const auto& f : factors) {
      for (bool smooth : {false, true}) {
        PixPtr in = GreyImage(s.w, s.h, seed++, smooth);
        PixPtr got(ScaleGreyGeneral(in.get(), f[0], f[1]));
        PixPtr want(pixScaleGeneral(in.get(), f[0], f[1], 0.0f, 0));
        EXPECT_EQ(Difference(got.get(), want.get()), "")
            << s.w << "x" << s.h << " by " << f[0] << ", " << f[1] << (smooth ? " smooth" : "");
      }
    }
  }
}

TEST(ScaleGreyGeneral, RandomSizesAndFactors) {
  std::mt19937 rng(104);
  std::uniform_int_distribution<int> size(1, 300);
  std::uniform_real_distribution<float> up(0.7f, 6.0f), down(0.02f, 0.7f);
  for (int n = 0; n < 400; ++n) {
    const int w = size(rng), h = size(rng);
    float fx = n % 2 ? up(rng) : down(rng), fy = n % 2 ? up(rng) : down(rng);
    if (n % 5 == 0) fy = fx;
    if (n % 7 == 0) fy = n % 2 ? down(rng) : up(rng);  // one axis up, one down
    PixPtr in = GreyImage(w, h, rng(), n % 3 == 0);
    PixPtr got(ScaleGreyGeneral(in.get(), fx, fy));
    PixPtr want(pixScaleGeneral(in.get(), fx, fy, 0.0f, 0));
    EXPECT_EQ(Difference(got.get(), want.get()), "") << w << "x" << h << " by " << fx << ", " << fy;
  }
}

// A run of columns is the same as those columns of the whole image, at
// either end, in the middle, one column alone and all of them, for both own
// scalers; the size is told beforehand; leptonica's cases and columns
// outside the image give none.
TEST(ScaleGreyGeneral, ColumnsAsInTheWholeImage) {
  std::mt19937 rng(24);
  std::uniform_int_distribution<int> size(1, 400);
  std::uniform_real_distribution<float> up(0.7f, 3.0f), down(0.03f, 0.7f);
  for (int n = 0; n < 300; ++n) {
    const int w = size(rng), h = size(rng) % 90 + 1;
    const float f = n % 2 ? up(rng) : down(rng);
    const float fy = n % 3 == 0 ? (n % 2 ? down(rng) : up(rng)) : f;
    PixPtr in = GreyImage(w, h, rng(), n % 4 == 0);
    PixPtr whole(ScaleGreyGeneral(in.get(), f, fy));
    int ow = 0, oh = 0;
    if (whole == nullptr || !OwnGreyScaleSize(in.get(), f, fy, &ow, &oh)) {
      EXPECT_EQ(ScaleGreyGeneralColumns(in.get(), f, fy, 0, 1), nullptr);
      continue;
    }
    ASSERT_EQ(ow, pixGetWidth(whole.get()));
    ASSERT_EQ(oh, pixGetHeight(whole.get()));
    std::uniform_int_distribution<int> column(0, ow - 1);
    const int a = column(rng), b = column(rng);
    const std::pair<int, int> runs[] = {
        {0, ow}, {0, 1}, {ow - 1, 1}, {std::min(a, b), std::abs(a - b) + 1}, {a, ow - a}};
    for (const auto& [first, count] : runs) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " by " << f << ", " << fy << " columns "
                                      << first << "+" << count);
      PixPtr got(ScaleGreyGeneralColumns(in.get(), f, fy, first, count));
      BoxPtr box(boxCreate(first, 0, count, oh));
      PixPtr want(pixClipRectangle(whole.get(), box.get(), nullptr));
      ASSERT_NE(want, nullptr);
      // The clip keeps the pixels only.
      pixCopyResolution(want.get(), whole.get());
      pixCopyInputFormat(want.get(), whole.get());
      pixCopyText(want.get(), whole.get());
      EXPECT_EQ(Difference(got.get(), want.get()), "");
    }
    EXPECT_EQ(ScaleGreyGeneralColumns(in.get(), f, fy, ow - 1, 2), nullptr);
    EXPECT_EQ(ScaleGreyGeneralColumns(in.get(), f, fy, -1, 1), nullptr);
    EXPECT_EQ(ScaleGreyGeneralColumns(in.get(), f, fy, 0, 0), nullptr);
  }
  PixPtr grey = GreyImage(64, 32, 9, false);
  int ow = 0, oh = 0;
  for (float f : {1.0f, 2.0f, 0.5f, 0.25f, 0.01f}) {
    EXPECT_FALSE(OwnGreyScaleSize(grey.get(), f, f, &ow, &oh)) << f;
    EXPECT_EQ(ScaleGreyGeneralColumns(grey.get(), f, f, 0, 1), nullptr) << f;
  }
}

// A region read in place gives the floats of its crop's scaled image, for
// regions at the image's edges and inside it, up and down to the 0.7 switch
// and with one axis each way; where the crop would not be scaled linearly
// to the size asked for, nothing is written.
TEST(ScaleGreyGeneral, RegionInPlaceAsItsScaledCrop) {
  std::mt19937 rng(32);
  std::uniform_int_distribution<int> side(1, 90);
  std::uniform_int_distribution<int> out_side(1, 48);
  const float unit = 1.0f / 255.0f;
  int linear = 0;
  for (int n = 0; n < 600; ++n) {
    const int w = side(rng), h = side(rng);
    PixPtr in = GreyImage(w, h, rng(), n % 3 == 0);
    const int rx = static_cast<int>(rng() % w), ry = static_cast<int>(rng() % h);
    const int rw = 1 + static_cast<int>(rng() % (w - rx)),
              rh = 1 + static_cast<int>(rng() % (h - ry));
    // Mostly the sizes a glyph is scaled to; some of any size.
    const int ow = n % 4 == 0 ? out_side(rng) : 32, oh = n % 4 == 0 ? out_side(rng) : 32;
    const float fx = static_cast<float>(ow) / static_cast<float>(rw);
    const float fy = static_cast<float>(oh) / static_cast<float>(rh);
    SCOPED_TRACE(testing::Message() << "region " << rx << "," << ry << " " << rw << "x" << rh
                                    << " of " << w << "x" << h << " to " << ow << "x" << oh);
    BoxPtr box(boxCreate(rx, ry, rw, rh));
    PixPtr crop(pixClipRectangle(in.get(), box.get(), nullptr));
    ASSERT_NE(crop, nullptr);
    std::vector<float> got(static_cast<size_t>(ow) * oh, -1.0f);
    const bool made =
        ScaleGreyRegionLinear(in.get(), rx, ry, rw, rh, fx, fy, ow, oh, unit, got.data());
    // Linear exactly when the larger factor is at least 0.7, neither
    // leptonica's 1 nor 2 nor 4 on both axes, and the size comes out right.
    int sw = 0, sh = 0;
    const bool own = OwnGreyScaleSize(crop.get(), fx, fy, &sw, &sh);
    const bool want_made = own && std::max(fx, fy) >= 0.7f && sw == ow && sh == oh;
    ASSERT_EQ(made, want_made);
    if (!made) {
      EXPECT_EQ(got, std::vector<float>(got.size(), -1.0f));
      continue;
    }
    ++linear;
    PixPtr scaled(ScaleGreyGeneral(crop.get(), fx, fy));
    ASSERT_NE(scaled, nullptr);
    for (int y = 0; y < oh; ++y) {
      for (int x = 0; x < ow; ++x) {
        l_uint32 v = 0;
        pixGetPixel(scaled.get(), x, y, &v);
        ASSERT_EQ(got[static_cast<size_t>(y) * ow + x], static_cast<float>(v) * unit)
            << "at " << x << "," << y;
      }
    }
  }
  EXPECT_GT(linear, 200);
  // Regions not wholly inside the image, and outputs wider than the tables.
  PixPtr grey = GreyImage(40, 30, 5, false);
  std::vector<float> out(300 * 32);
  EXPECT_FALSE(
      ScaleGreyRegionLinear(grey.get(), -1, 0, 20, 20, 1.6f, 1.6f, 32, 32, unit, out.data()));
  EXPECT_FALSE(
      ScaleGreyRegionLinear(grey.get(), 30, 20, 11, 10, 32.f / 11, 3.2f, 32, 32, unit, out.data()));
  EXPECT_FALSE(
      ScaleGreyRegionLinear(grey.get(), 0, 0, 40, 20, 300.f / 40, 1.6f, 300, 32, unit, out.data()));
}

// What the own kernels do not read goes to leptonica unchanged: other
// depths, a colour map, and inputs leptonica refuses.
TEST(ScaleGreyGeneral, OtherInputsAsLeptonica) {
  PixPtr colour(pixCreate(37, 21, 32));
  std::mt19937 rng(7);
  for (int i = 0; i < pixGetWpl(colour.get()) * 21; ++i) pixGetData(colour.get())[i] = rng();
  PixPtr mapped = GreyImage(37, 21, 3, false);
  ColormapPtr map(pixcmapCreateLinear(8, 256));
  pixSetColormap(mapped.get(), map.release());
  PixPtr binary(pixCreate(40, 20, 1));
  pixSetAll(binary.get());
  for (Pix* in : {colour.get(), mapped.get(), binary.get()}) {
    for (float f : {0.4f, 1.6f}) {
      PixPtr got(ScaleGreyGeneral(in, f, f));
      PixPtr want(pixScaleGeneral(in, f, f, 0.0f, 0));
      ASSERT_NE(want, nullptr);
      int same = 0;
      pixEqual(got.get(), want.get(), &same);
      EXPECT_EQ(same, 1) << pixGetDepth(in) << " bits by " << f;
    }
  }
  PixPtr grey = GreyImage(10, 10, 5, false);
  EXPECT_EQ(ScaleGreyGeneral(nullptr, 0.5f, 0.5f), nullptr);
  EXPECT_EQ(ScaleGreyGeneral(grey.get(), 0.0f, 0.5f), nullptr);
  EXPECT_EQ(ScaleGreyGeneral(grey.get(), 1.0f, -1.0f), nullptr);
  EXPECT_EQ(ScaleGreyGeneral(grey.get(), 1.0f, 0.01f), nullptr);  // no row left
}

// Image storage that comes filled with garbage, so that a byte the scaler
// leaves unwritten shows.
void* DirtyAlloc(size_t bytes) {
  void* p = std::malloc(bytes);
  if (p != nullptr) std::memset(p, 0xa5, bytes);
  return p;
}

// The nearest method of ScalePixByMethod, whose image storage is left as it
// comes where every byte is written, against the nearest scaler run into a
// zeroed image: grey and colour, odd sizes, 1-pixel sides, factors up and
// down and differing along x and y.
TEST(ScalePixNearest, SameAsIntoZeroedImage) {
  struct Case {
    int w, h, depth;
    float sx, sy;
  };
  const Case cases[] = {
      {1, 1, 8, 1.0f, 1.0f},     {1, 1, 8, 3.0f, 0.4f},     {7, 3, 8, 0.5f, 0.5f},
      {33, 17, 8, 1.5f, 0.77f},  {101, 5, 8, 0.3f, 2.6f},   {5, 1, 8, 0.11f, 5.0f},
      {64, 9, 8, 0.999f, 1.01f}, {13, 13, 32, 0.45f, 1.9f}, {3, 40, 32, 4.0f, 0.2f},
      {29, 7, 32, 1.0f, 0.5f},   {250, 3, 8, 0.01f, 1.0f},  {9, 2, 8, 0.125f, 0.6f}};
  struct DirtyStorage {
    DirtyStorage() { setPixMemoryManager(DirtyAlloc, std::free); }
    ~DirtyStorage() { setPixMemoryManager(std::malloc, std::free); }
  } dirty;
  {
    PixPtr fresh(pixCreateNoInit(4, 1, 8));
    ASSERT_EQ(pixGetData(fresh.get())[0], 0xa5a5a5a5u);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.w << "x" << c.h << "x" << c.depth << " by " << c.sx << ", " << c.sy);
    PixPtr in(pixCreate(c.w, c.h, c.depth));
    std::mt19937 rng(static_cast<uint32_t>(c.w * 31 + c.h));
    for (int i = 0; i < pixGetWpl(in.get()) * c.h; ++i) pixGetData(in.get())[i] = rng();
    PixPtr got(ScalePixByMethod(5, in.get(), c.sx, c.sy));
    ASSERT_NE(got, nullptr);
    PixPtr want(pixCreate(pixGetWidth(got.get()), pixGetHeight(got.get()), c.depth));
    ScaleImageView from, to;
    from.first_row = reinterpret_cast<uint8_t*>(pixGetData(in.get()));
    from.width = c.w;
    from.height = c.h;
    from.row_bytes = 4 * pixGetWpl(in.get());
    from.components = c.depth / 8;
    to.first_row = reinterpret_cast<uint8_t*>(pixGetData(want.get()));
    to.width = pixGetWidth(want.get());
    to.height = pixGetHeight(want.get());
    to.row_bytes = 4 * pixGetWpl(want.get());
    to.components = c.depth / 8;
    ScaleNearest(from, &to, c.sx, c.sy);
    EXPECT_EQ(Difference(got.get(), want.get()), "");
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
