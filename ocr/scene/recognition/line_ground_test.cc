#include "ocr/scene/recognition/line_ground.h"

#include <leptonica/allheaders.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/internal/line_contrast.h"
#include "ocr/scene/recognition/line_ground_reference.h"
#include "ocr/scene/testing/text_render.h"

namespace ocr {
namespace scene {
namespace {

constexpr int kGroundWidth = 420, kGroundHeight = 64, kGroundBaseline = 44, kGroundLeft = 12;
const char kGroundText[] = "Sam sat on 3 mats";

// The line drawn black on white paper.
PixPtr PrintOnPaper() {
  auto renderer = testing::TextRenderer::Open(testing::kDejaVuSansPath, 28);
  if (renderer == nullptr) return nullptr;
  PixPtr pix(pixCreate(kGroundWidth, kGroundHeight, 8));
  pixSetAll(pix.get());
  if (!renderer->DrawLine(pix.get(), kGroundText, kGroundLeft, kGroundBaseline, 0, nullptr))
    return nullptr;
  return pix;
}

// Pale windows, as a photograph behind print shows them once the line's
// levels are stretched: squares of `shade` in a row along the whole line, in
// the word gaps, under the glyphs and beyond the text's end.
PixPtr WindowedWall(int shade) {
  PixPtr pix(pixCreate(kGroundWidth, kGroundHeight, 8));
  pixSetAll(pix.get());
  for (int x = 4; x + 10 < kGroundWidth; x += 22) {
    for (int y = 14; y < 26; ++y) {
      for (int dx = 0; dx < 10; ++dx) pixSetPixel(pix.get(), x + dx, y, shade);
    }
  }
  return pix;
}

// Print over `wall`: black ink darkens the ground by its coverage.
PixPtr PrintOver(Pix* print, Pix* wall) {
  PixPtr out(pixCopy(nullptr, wall));
  for (int y = 0; y < kGroundHeight; ++y) {
    for (int x = 0; x < kGroundWidth; ++x) {
      l_uint32 p = 0, g = 0;
      pixGetPixel(print, x, y, &p);
      pixGetPixel(wall, x, y, &g);
      pixSetPixel(out.get(), x, y, (p * g + 127) / 255);
    }
  }
  return out;
}

TEST(ClearGroundAwayFromInk, ClearsPaleShapesAndKeepsEveryInkedPixel) {
  PixPtr print = PrintOnPaper();
  ASSERT_NE(print, nullptr);
  for (int shade : {170, 210, 240}) {
    SCOPED_TRACE(shade);
    PixPtr line = PrintOver(print.get(), WindowedWall(shade).get());
    PixPtr cleared(ClearGroundAwayFromInk(line.get()));
    ASSERT_NE(cleared, nullptr);
    ASSERT_EQ(pixGetDepth(cleared.get()), 8);
    Box* ink_box = nullptr;
    const PixPtr inked(pixThresholdToBinary(print.get(), 255));
    ASSERT_EQ(pixClipToForeground(inked.get(), nullptr, &ink_box), 0);
    const BoxPtr ink(ink_box);
    int inked_kept = 0, inked_changed = 0, ground_left = 0;
    for (int y = 0; y < kGroundHeight; ++y) {
      for (int x = 0; x < kGroundWidth; ++x) {
        l_uint32 p = 0, before = 0, after = 0;
        pixGetPixel(print.get(), x, y, &p);
        pixGetPixel(line.get(), x, y, &before);
        pixGetPixel(cleared.get(), x, y, &after);
        if (p < 255) {
          ++(after == before ? inked_kept : inked_changed);
        } else if (x >= ink->x + ink->w + 3 && after != 255) {
          ++ground_left;  // beyond the text's end no ink is near
        }
      }
    }
    // Strokes with their pale anti-aliased edges stay whole.
    EXPECT_GT(inked_kept, 500);
    EXPECT_EQ(inked_changed, 0);
    EXPECT_EQ(ground_left, 0);
    // In the word gaps the windows are gone too: the gap after "Sam".
    const int gap_x = kGroundLeft + 58;
    l_uint32 before = 0, after = 0;
    pixGetPixel(line.get(), gap_x, 20, &before);
    pixGetPixel(cleared.get(), gap_x, 20, &after);
    EXPECT_EQ(before, static_cast<l_uint32>(shade));
    EXPECT_EQ(after, 255u);
  }
}

// A w x h line of `paper` with pale shapes of random shades and dark strokes
// at random places, some against the borders.
PixPtr SpeckledLine(int w, int h, int paper, uint32_t seed) {
  PixPtr pix(pixCreate(w, h, 8));
  pixSetAllArbitrary(pix.get(), paper);
  std::mt19937 random(seed);
  auto at = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  const int shapes = 1 + w * h / 40;
  for (int i = 0; i < shapes; ++i) {
    const int x0 = at(w), y0 = at(h), sw = 1 + at(6), sh = 1 + at(4);
    const bool stroke = at(3) == 0;
    const int shade = stroke ? at(60) : 120 + at(paper - 119);
    for (int y = y0; y < std::min(h, y0 + sh); ++y) {
      for (int x = x0; x < std::min(w, x0 + sw); ++x) pixSetPixel(pix.get(), x, y, shade);
    }
  }
  return pix;
}

PixPtr Filled(int w, int h, int value) {
  PixPtr pix(pixCreate(w, h, 8));
  pixSetAllArbitrary(pix.get(), value);
  return pix;
}

TEST(ClearGroundAwayFromInk, ClearsExactlyAsThresholdsAndMasksDo) {
  PixPtr print = PrintOnPaper();
  ASSERT_NE(print, nullptr);
  // A dark 1-pixel frame on the paper with one pale dot far from it.
  PixPtr frame = Filled(37, 15, 250);
  for (int x = 0; x < 37; ++x) {
    pixSetPixel(frame.get(), x, 0, 0);
    pixSetPixel(frame.get(), x, 14, 0);
  }
  for (int y = 0; y < 15; ++y) {
    pixSetPixel(frame.get(), 0, y, 0);
    pixSetPixel(frame.get(), 36, y, 0);
  }
  pixSetPixel(frame.get(), 18, 7, 200);
  // Every grey level once, across one row and down one column.
  PixPtr ramp(pixCreate(256, 1, 8)), column(pixCreate(1, 256, 8));
  for (int v = 0; v < 256; ++v) {
    pixSetPixel(ramp.get(), v, 0, v);
    pixSetPixel(column.get(), 0, v, v);
  }
  const struct {
    const char* what;
    std::function<PixPtr()> make;
  } cases[] = {
      {"print over windows", [&] { return PrintOver(print.get(), WindowedWall(200).get()); }},
      {"1 x 1", [] { return Filled(1, 1, 90); }},
      {"all ink", [] { return Filled(33, 9, 0); }},
      {"all paper", [] { return Filled(33, 9, 255); }},
      {"ramp row", [&] { return PixPtr(pixCopy(nullptr, ramp.get())); }},
      {"ramp column", [&] { return PixPtr(pixCopy(nullptr, column.get())); }},
      {"frame at the borders", [&] { return PixPtr(pixCopy(nullptr, frame.get())); }},
      {"one row", [] { return SpeckledLine(97, 1, 240, 1); }},
      {"one column", [] { return SpeckledLine(1, 61, 240, 2); }},
      {"width 31", [] { return SpeckledLine(31, 12, 255, 3); }},
      {"width 32", [] { return SpeckledLine(32, 12, 230, 4); }},
      {"width 33", [] { return SpeckledLine(33, 7, 250, 5); }},
      {"width 65", [] { return SpeckledLine(65, 20, 255, 6); }},
      {"width 203", [] { return SpeckledLine(203, 40, 245, 7); }},
      {"sparse wide", [] { return SpeckledLine(517, 30, 255, 8); }},
  };
  int cleared = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PixPtr line = c.make();
    ASSERT_NE(line, nullptr);
    const PixPtr want = ClearGroundByMasks(line.get());
    const PixPtr got(ClearGroundAwayFromInk(line.get()));
    ASSERT_EQ(got == nullptr, want == nullptr);
    if (want == nullptr) continue;
    ++cleared;
    l_int32 same = 0;
    ASSERT_EQ(pixEqual(got.get(), want.get(), &same), 0);
    EXPECT_TRUE(same);
  }
  // Most of the table has ground to clear: the comparison is of images.
  EXPECT_GE(cleared, 8);
}

PixPtr FilledGround(int depth, l_uint32 value) {
  PixPtr pix(pixCreate(40, 20, depth));
  pixSetAllArbitrary(pix.get(), value);
  return pix;
}

TEST(ClearGroundAwayFromInk, LinesWithNothingToClearAreLeftAlone) {
  PixPtr print = PrintOnPaper();
  ASSERT_NE(print, nullptr);
  // Light print on a dark ground (the line's levels not yet made dark on light).
  PixPtr inverted(pixInvert(nullptr, print.get()));
  PixPtr mapped = FilledGround(8, 0);
  pixSetColormap(mapped.get(), pixcmapCreateLinear(8, 256));
  PixPtr colour = FilledGround(32, 0x80808000);
  PixPtr flat = FilledGround(8, 200);
  PixPtr white = FilledGround(8, 255);
  const struct {
    const char* what;
    Pix* pix;
  } cases[] = {
      {"null", nullptr},
      {"print on clean paper", print.get()},
      {"light print on a dark ground", inverted.get()},
      {"colormapped", mapped.get()},
      {"32 bits", colour.get()},
      {"flat grey", flat.get()},
      {"blank paper", white.get()},
  };
  for (const auto& c : cases) {
    PixPtr out(ClearGroundAwayFromInk(c.pix));
    EXPECT_EQ(out, nullptr) << c.what;
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
