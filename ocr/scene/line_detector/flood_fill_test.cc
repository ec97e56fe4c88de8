#include "ocr/scene/line_detector/flood_fill.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/line_detector/image_kernels.h"
#include "ocr/scene/line_detector/testing/test_page.h"

namespace kyro {
namespace {

using ocr::scene::PixPtr;

using BoxTuple = std::tuple<int32_t, int32_t, int32_t, int32_t>;

BoxTuple AsTuple(const Box& b) { return {b.left, b.top, b.right, b.bottom}; }

// A bit image on the heap, all pixels set (ground) unless cleared, with an
// arena for the components' side records.
class Bits {
 public:
  Bits(int32_t w, int32_t h, int64_t arena_bytes = 1 << 20)
      : arena_(arena_bytes), ref_{&arena_, 0} {
    BitImage::Init(&image_, w, h, &ref_);
    std::fill(image_.words, image_.words + static_cast<size_t>(w / 32) * h, ~0u);
  }
  void Clear(int32_t x, int32_t y) { image_.Row(y)[x >> 5] &= ~(1u << (x & 31)); }
  void Set(int32_t x, int32_t y) { image_.Row(y)[x >> 5] |= 1u << (x & 31); }
  bool Get(int32_t x, int32_t y) const { return (image_.Row(y)[x >> 5] >> (x & 31)) & 1; }
  BitImage* image() { return &image_; }
  MemStack* arena() { return &arena_; }

 private:
  MemStack arena_;
  MemStackRef ref_;
  BitImage image_;
};

// A frame's pool and point list.
struct Frame {
  explicit Frame(int32_t point_capacity)
      : arena(sizeof(Glyph) * GlyphPool::kCapacity + 64), points(point_capacity) {
    MemStackRef ref{&arena, 0};
    pool.Init(static_cast<Glyph*>(ref.AllocAligned(sizeof(Glyph) * GlyphPool::kCapacity)));
  }
  MemStack arena;
  GlyphPool pool;
  std::vector<int32_t> points;
  int32_t count = 0;
  int32_t thin = 0, width1 = 0, width2 = 0;

  int32_t Find(BitImage* image, int32_t max_components = 1 << 20, uint8_t polarity = 1,
               int32_t capacity = -1) {
    return FindComponents(image, {0, 0, image->width, image->height}, points.data(),
                          capacity < 0 ? static_cast<int32_t>(points.size()) : capacity, &count,
                          &pool, polarity, &thin, &width1, &width2, max_components);
  }
  std::vector<BoxTuple> Boxes(uint64_t from = 0) const {
    std::vector<BoxTuple> boxes;
    for (uint64_t i = from; i < pool.next; ++i) boxes.push_back(AsTuple(pool.slots[i].box));
    std::sort(boxes.begin(), boxes.end());
    return boxes;
  }
};

TEST(FindComponentsTest, SmallShapes) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> pixels;  // cleared pixels
    int32_t max_components;
    std::vector<BoxTuple> kept;
    int32_t runs, thin, width1, width2;
  };
  std::vector<std::pair<int, int>> square, line, near_left, kept_left;
  for (int y = 10; y < 13; ++y)
    for (int x = 10; x < 13; ++x) square.push_back({x, y});
  for (int x = 10; x < 20; ++x) line.push_back({x, 10});
  for (int y = 10; y < 13; ++y)
    for (int x = 1; x < 4; ++x) near_left.push_back({x, y}), kept_left.push_back({x + 1, y});
  const Case cases[] = {
      {"3x3 square", square, 1 << 20, {{10, 10, 12, 12}}, 6, 0, 0, 1},
      {"single pixel", {{20, 12}}, 1 << 20, {}, 2, 1, 0, 0},
      {"1 x 10 line", line, 1 << 20, {{10, 10, 19, 10}}, 2, 1, 0, 0},
      {"diagonal pair", {{10, 10}, {11, 11}}, 1 << 20, {{10, 10, 11, 11}}, 4, 0, 1, 0},
      {"left edge at x0 + 1", near_left, 1 << 20, {}, 6, 0, 0, 0},
      {"left edge at x0 + 2", kept_left, 1 << 20, {{2, 10, 4, 12}}, 6, 0, 0, 1},
      {"cap of one", square, 1, {}, 6, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bits bits(64, 32);
    for (auto [x, y] : c.pixels) bits.Clear(x, y);
    Frame frame(1000);
    EXPECT_EQ(frame.Find(bits.image(), c.max_components), kComponentsDone);
    EXPECT_EQ(frame.Boxes(), c.kept);
    EXPECT_EQ(frame.count, c.runs);
    EXPECT_EQ(frame.thin, c.thin);
    EXPECT_EQ(frame.width1, c.width1);
    EXPECT_EQ(frame.width2, c.width2);
    for (auto [x, y] : c.pixels) EXPECT_TRUE(bits.Get(x, y));  // consumed
  }
}

TEST(FindComponentsTest, KeptGlyphsAreInitialisedAndLinked) {
  Bits bits(64, 32);
  for (int y = 10; y < 13; ++y)
    for (int x = 10; x < 13; ++x) bits.Clear(x, y);
  Frame frame(1000);
  ASSERT_EQ(frame.Find(bits.image(), 1 << 20, 0), kComponentsDone);
  ASSERT_EQ(frame.pool.Size(), 1u);
  const Glyph& g = frame.pool.slots[0];
  EXPECT_EQ(g.polarity, 0);
  EXPECT_EQ(g.line_index, -1);
  EXPECT_EQ(g.ink_level, -1);
  EXPECT_EQ(g.first_point, 0);
  EXPECT_EQ(g.point_count, 6);
  ASSERT_NE(g.links, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g.links) % 16, 0u);
  EXPECT_EQ(g.links->merged, nullptr);
  // Runs: right end, then left end of each row, packed y << 16 | x.
  std::vector<int32_t> runs(frame.points.begin(), frame.points.begin() + 6);
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<int32_t>{PackPoint(10, 10), PackPoint(12, 10), PackPoint(10, 11),
                                        PackPoint(12, 11), PackPoint(10, 12), PackPoint(12, 12)}));
}

TEST(FindComponentsTest, StopsWithItsStatus) {
  // Run list: a run is refused when the count would come within 2 of the
  // capacity: a 3x3 square (6 entries) fails with room for 6, fits in 7.
  {
    Bits bits(64, 32);
    for (int y = 10; y < 13; ++y)
      for (int x = 10; x < 13; ++x) bits.Clear(x, y);
    Frame frame(1000);
    EXPECT_EQ(frame.Find(bits.image(), 1 << 20, 1, 6), kComponentsRunListFull);
    EXPECT_EQ(frame.count, 4);
    EXPECT_EQ(frame.pool.Size(), 1u);  // the glyph in progress keeps its slot
  }
  {
    Bits bits(64, 32);
    for (int y = 10; y < 13; ++y)
      for (int x = 10; x < 13; ++x) bits.Clear(x, y);
    Frame frame(1000);
    EXPECT_EQ(frame.Find(bits.image(), 1 << 20, 1, 7), kComponentsDone);
  }
  // Pool: with one free slot left the first component finds it full.
  {
    Bits bits(64, 32);
    bits.Clear(20, 20);
    bits.Clear(21, 20);
    Frame frame(1000);
    while (frame.pool.Size() < GlyphPool::kCapacity - 1) frame.pool.Take();
    EXPECT_EQ(frame.Find(bits.image()), kComponentsPoolFull);
  }
  // Arena: no room for the side record.
  {
    Bits bits(64, 32);
    bits.Clear(20, 20);
    bits.Clear(21, 20);
    MemStack empty(0);
    MemStackRef none{&empty, 0};
    bits.image()->arena = &none;
    Frame frame(1000);
    EXPECT_EQ(frame.Find(bits.image()), kComponentsArenaExhausted);
    EXPECT_EQ(frame.pool.Size(), 0u);
  }
}

// The engine's components against OpenCV's 8-connected labelling, with the
// engine's rules applied to OpenCV's result: the image frame is ground,
// single pixels and components within 2 pixels of the image are dropped,
// and thin_count counts every component with an extent of 0.
struct Expected {
  std::vector<BoxTuple> kept;
  int32_t thin = 0;
  int32_t labelled = 0;
};

Expected OpenCvComponents(const BitImage& image) {
  const int32_t w = image.width, h = image.height;
  cv::Mat fg(h, w, CV_8U, cv::Scalar(0));
  for (int32_t y = 1; y < h - 1; ++y) {
    for (int32_t x = 1; x < w - 1; ++x) {
      if (!testing::EngineBit(image, x, y)) fg.at<uint8_t>(y, x) = 255;
    }
  }
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(fg, labels, stats, centroids, 8, CV_32S);
  Expected e;
  e.labelled = n - 1;
  for (int i = 1; i < n; ++i) {
    const int32_t left = stats.at<int32_t>(i, cv::CC_STAT_LEFT);
    const int32_t top = stats.at<int32_t>(i, cv::CC_STAT_TOP);
    const int32_t right = left + stats.at<int32_t>(i, cv::CC_STAT_WIDTH) - 1;
    const int32_t bottom = top + stats.at<int32_t>(i, cv::CC_STAT_HEIGHT) - 1;
    const int32_t lo = std::min(right - left, bottom - top);
    const int32_t hi = std::max(right - left, bottom - top);
    if (lo <= 0) ++e.thin;
    if (hi > 0 && right < w - 2 && left > 1 && bottom < h - 2 && top > 1) {
      e.kept.push_back({left, top, right, bottom});
    }
  }
  std::sort(e.kept.begin(), e.kept.end());
  return e;
}

// Compares on a copy taken before the fill consumes the image.
void ExpectSameAsOpenCv(Bits* bits, Frame* frame, uint8_t polarity) {
  BitImage* image = bits->image();
  const int32_t words = image->width / 32;
  std::vector<uint32_t> copy(image->words,
                             image->words + static_cast<size_t>(words) * image->height);
  BitImage before = *image;
  before.words = copy.data();
  const uint64_t first = frame->pool.next;
  const int32_t thin_before = frame->thin;
  ASSERT_EQ(frame->Find(image, 1 << 20, polarity), kComponentsDone);
  const Expected e = OpenCvComponents(before);
  EXPECT_EQ(frame->Boxes(first), e.kept);
  EXPECT_EQ(frame->thin - thin_before, e.thin);
  for (uint64_t i = first; i < frame->pool.next; ++i) {
    EXPECT_EQ(frame->pool.slots[i].polarity, polarity);
  }
}

TEST(FindComponentsTest, SameComponentsAsOpenCvOnRandomImages) {
  for (uint32_t seed = 1; seed <= 50; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const int32_t w = 32 * (1 + seed % 4), h = 16 + static_cast<int32_t>(rng() % 48);
    const uint32_t clear_percent = 20 + seed % 45;
    Bits bits(w, h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        if (rng() % 100 < clear_percent) bits.Clear(x, y);
      }
    }
    Frame frame(3 * w * h);
    ExpectSameAsOpenCv(&bits, &frame, 1);
  }
}

// A square spiral, 1 pixel wide with 3-pixel gaps, whose horizontal arms
// carry 1-pixel teeth on the side the spiral turns to. Filling from the
// outer end follows the spiral inwards first and leaves every tooth
// pending: far more than 4096 seeds at once.
void DrawSpiral(Bits* bits, int32_t size) {
  int32_t left = 4, top = 4, right = size - 5, bottom = size - 5;
  while (right - left > 8 && bottom - top > 8) {
    for (int32_t x = left; x <= right; ++x) bits->Clear(x, top);
    for (int32_t x = left + 2; x <= right - 2; x += 2) bits->Clear(x, top + 1);
    for (int32_t y = top; y <= bottom; ++y) bits->Clear(right, y);
    for (int32_t x = left; x <= right; ++x) bits->Clear(x, bottom);
    for (int32_t x = left + 2; x <= right - 2; x += 2) bits->Clear(x, bottom + 1);
    for (int32_t y = top + 4; y <= bottom; ++y) bits->Clear(left, y);
    top += 4;
    left += 4;
    right -= 4;
    bottom -= 4;
    for (int32_t x = left - 4; x <= left; ++x) bits->Clear(x, top);
  }
}

TEST(FloodFillTest, SpiralNeedsAGrowingSeedStack) {
  const int32_t size = 512;
  Bits bits(size, size);
  DrawSpiral(&bits, size);
  {
    // The fixture is one component that keeps more than 4096 seeds pending.
    Bits copy(size, size);
    std::copy(bits.image()->words, bits.image()->words + size / 32 * size, copy.image()->words);
    std::vector<int32_t> points(3 * size * size);
    RunList runs{points.data(), static_cast<int32_t>(points.size()), 0};
    SeedStack stack;
    Glyph g;
    ASSERT_TRUE(FloodFillComponent(copy.image(), {4, 4}, &runs, &g, &stack));
    EXPECT_GT(stack.peak(), 4096);
  }
  Frame frame(3 * size * size);
  ExpectSameAsOpenCv(&bits, &frame, 1);
  EXPECT_EQ(frame.pool.Size(), 1u);
}

// Hostile images for the run labelling, each against the scanline fill on
// the bits: the same glyphs (boxes, order, entries), counts, status and image
// afterwards, bit for bit. Each component's runs are the same set with the
// same first run (the seed, which readers take as the component's start);
// only their order within the component may differ, except in the
// component the run list stops in, which both leave as the fill does.
struct HostileCase {
  std::string name;
  int32_t width, height;
  std::function<void(Bits*, int32_t, int32_t)> paint;
  int32_t capacity = -1;  // run list room; -1: 3 entries per pixel
  int32_t max_components = 1 << 20;
  Box rect = {0, 0, 0, 0};           // {0, 0, 0, 0}: the whole image
  int32_t status = kComponentsDone;  // where the fill stops
  int64_t arena_bytes = 1 << 20;     // for the glyphs' side records
};

void ClearAll(Bits* b, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) b->Clear(x, y);
  }
}

// Clears (x, y) where keep(x, y).
void ClearWhere(Bits* b, int32_t w, int32_t h, const std::function<bool(int32_t, int32_t)>& keep) {
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (keep(x, y)) b->Clear(x, y);
    }
  }
}

void ExpectSameAsTheFill(const HostileCase& c, uint8_t polarity) {
  SCOPED_TRACE(c.name);
  Bits by_runs(c.width, c.height, c.arena_bytes), by_fill(c.width, c.height, c.arena_bytes);
  c.paint(&by_runs, c.width, c.height);
  c.paint(&by_fill, c.width, c.height);
  const int32_t room = c.capacity < 0 ? 3 * c.width * c.height : c.capacity;
  Frame a(room), b(room);
  // Both start past earlier entries and with earlier counts, as the second
  // polarity of a frame does.
  a.count = b.count = 4;
  a.thin = b.thin = 1;
  a.width1 = b.width1 = 2;
  a.width2 = b.width2 = 3;
  const Box rect = c.rect.right > c.rect.left ? c.rect : Box{0, 0, c.width, c.height};
  const int32_t status_runs =
      FindComponents(by_runs.image(), rect, a.points.data(), room, &a.count, &a.pool, polarity,
                     &a.thin, &a.width1, &a.width2, c.max_components);
  const int32_t status_fill =
      FindComponentsByFill(by_fill.image(), rect, b.points.data(), room, &b.count, &b.pool,
                           polarity, &b.thin, &b.width1, &b.width2, c.max_components);
  EXPECT_EQ(status_fill, c.status);
  EXPECT_EQ(status_runs, status_fill);
  ASSERT_EQ(a.count, b.count);
  const auto runs_of = [](const Frame& f, int32_t from, int32_t to) {
    std::vector<std::pair<int32_t, int32_t>> runs;
    for (int32_t i = from; i + 1 < to; i += 2) runs.push_back({f.points[i], f.points[i + 1]});
    std::sort(runs.begin(), runs.end());
    return runs;
  };
  EXPECT_EQ(runs_of(a, 0, a.count), runs_of(b, 0, b.count)) << "not the same runs";
  EXPECT_TRUE(std::equal(a.points.begin() + a.count, a.points.end(), b.points.begin() + b.count))
      << "entries past the count were written";
  EXPECT_EQ(std::make_tuple(a.thin, a.width1, a.width2),
            std::make_tuple(b.thin, b.width1, b.width2));
  ASSERT_EQ(a.pool.next, b.pool.next);
  for (uint64_t i = 0; i < a.pool.next; ++i) {
    const Glyph &ga = a.pool.slots[i], &gb = b.pool.slots[i];
    ASSERT_EQ(AsTuple(ga.box), AsTuple(gb.box)) << "glyph " << i;
    ASSERT_EQ(ga.first_point, gb.first_point) << "glyph " << i;
    ASSERT_EQ(ga.point_count, gb.point_count) << "glyph " << i;
    ASSERT_EQ(ga.polarity, gb.polarity) << "glyph " << i;
    ASSERT_EQ(ga.links == nullptr, gb.links == nullptr) << "glyph " << i;
    const int32_t from = ga.first_point, to = ga.first_point + ga.point_count;
    ASSERT_EQ(runs_of(a, from, to), runs_of(b, from, to)) << "glyph " << i;
    if (ga.point_count > 0) {
      ASSERT_EQ(a.points[from], b.points[from]) << "glyph " << i << " starts elsewhere";
      ASSERT_EQ(a.points[from + 1], b.points[from + 1]) << "glyph " << i << " starts elsewhere";
    }
    // The labelling writes a component's runs in scan order: by row, then
    // left to right (each run's right end, then its left end).
    for (int32_t k = from; k + 3 < to; k += 2) {
      const int32_t left = a.points[k + 1], next_left = a.points[k + 3];
      ASSERT_LT(std::make_pair(left >> 16, left & 0xFFFF),
                std::make_pair(next_left >> 16, next_left & 0xFFFF))
          << "glyph " << i << " runs out of scan order";
      ASSERT_EQ(a.points[k] >> 16, left >> 16) << "glyph " << i;
      ASSERT_GE(a.points[k] & 0xFFFF, left & 0xFFFF) << "glyph " << i;
    }
  }
  if (status_fill == kComponentsRunListFull) {
    const int32_t from = b.pool.slots[b.pool.next - 1].first_point;
    EXPECT_TRUE(
        std::equal(a.points.begin() + from, a.points.begin() + a.count, b.points.begin() + from))
        << "the unfinished component differs";
  }
  const size_t words = static_cast<size_t>(c.width / 32) * c.height;
  EXPECT_TRUE(
      std::equal(by_runs.image()->words, by_runs.image()->words + words, by_fill.image()->words))
      << "the images differ after the scan";
}

TEST(FindComponentsTest, SameAsTheFillOnHostileImages) {
  const auto random = [](uint32_t seed, uint32_t percent) {
    return [=](Bits* b, int32_t w, int32_t h) {
      std::mt19937 rng(seed);
      ClearWhere(b, w, h, [&](int32_t, int32_t) { return rng() % 100 < percent; });
    };
  };
  const auto text_page = [](Bits* b, int32_t w, int32_t h) {
    PixPtr pix(testing::DrawTextPage(w, h, 7));
    ClearWhere(b, w, h, [&](int32_t x, int32_t y) {
      l_uint32 v = 0;
      pixGetPixel(pix.get(), x, y, &v);
      return v < 128;
    });
  };
  const std::vector<HostileCase> cases = {
      {"checkerboard", 96, 40,
       [](Bits* b, int32_t w, int32_t h) {
         ClearWhere(b, w, h, [](int32_t x, int32_t y) { return (x + y) % 2 == 0; });
       }},
      {"checkerboard of 2-pixel squares", 128, 64,
       [](Bits* b, int32_t w, int32_t h) {
         ClearWhere(b, w, h, [](int32_t x, int32_t y) { return (x / 2 + y / 2) % 2 == 0; });
       }},
      {"isolated pixels", 64, 33,
       [](Bits* b, int32_t w, int32_t h) {
         ClearWhere(b, w, h, [](int32_t x, int32_t y) { return x % 2 == 0 && y % 2 == 0; });
       }},
      {"one-pixel rows", 64, 40,
       [](Bits* b, int32_t w, int32_t h) {
         ClearWhere(b, w, h, [](int32_t, int32_t y) { return y % 2 == 1; });
       }},
      {"one-pixel columns", 96, 30,
       [](Bits* b, int32_t w, int32_t h) {
         ClearWhere(b, w, h, [](int32_t x, int32_t) { return x % 3 == 1; });
       }},
      {"diagonal lines both ways", 64, 64,
       [](Bits* b, int32_t w, int32_t h) {
         ClearWhere(b, w, h,
                    [](int32_t x, int32_t y) { return (x + y) % 7 == 0 || (x - y + 70) % 9 == 0; });
       }},
      {"runs across word boundaries", 128, 20,
       [](Bits* b, int32_t w, int32_t h) {
         ClearWhere(b, w, h, [](int32_t x, int32_t y) {
           return (x >= 30 && x <= 33) || (x >= 63 && x <= 96 && y % 3 != 0) ||
                  x == 31 + 32 * (y % 3);
         });
       }},
      {"full frame", 64, 48, ClearAll},
      {"full frame one word wide", 32, 5, ClearAll},
      {"image edges only", 64, 32,
       [](Bits* b, int32_t w, int32_t h) {
         ClearWhere(b, w, h, [&](int32_t x, int32_t y) {
           return x <= 1 || y <= 1 || x >= w - 2 || y >= h - 2;
         });
       }},
      {"one row high", 64, 1, ClearAll},
      {"two rows high", 64, 2, ClearAll},
      {"spiral", 256, 256, [](Bits* b, int32_t, int32_t) { DrawSpiral(b, 256); }},
      {"sparse noise", 160, 90, random(1, 20)},
      {"dense noise", 160, 90, random(2, 55)},
      {"mostly clear noise", 96, 70, random(3, 85)},
      {"text page", 640, 480, text_page},
      // The stops: the run list fills mid-component, the cap, the pool.
      {"run list full mid-component",
       160,
       90,
       random(4, 55),
       500,
       1 << 20,
       {0, 0, 0, 0},
       kComponentsRunListFull},
      {"run list full on the first run",
       64,
       32,
       ClearAll,
       6,
       1 << 20,
       {0, 0, 0, 0},
       kComponentsRunListFull},
      // One component of 46 runs after 4 earlier entries: 96 entries need
      // room for 97.
      {"run list one entry short",
       64,
       48,
       ClearAll,
       96,
       1 << 20,
       {0, 0, 0, 0},
       kComponentsRunListFull},
      {"run list just large enough", 64, 48, ClearAll, 97},
      {"capped", 160, 90, random(5, 30), -1, 40},
      {"capped at one", 96, 40, random(6, 30), -1, 1},
      {"pool full",
       1024,
       800,
       [](Bits* b, int32_t w, int32_t h) {
         ClearWhere(b, w, h, [](int32_t x, int32_t y) { return x % 4 < 2 && y % 4 < 2; });
       },
       -1,
       1 << 20,
       {0, 0, 0, 0},
       kComponentsPoolFull,
       64 << 20},
      {"arena exhausted",
       1024,
       800,
       [](Bits* b, int32_t w, int32_t h) {
         ClearWhere(b, w, h, [](int32_t x, int32_t y) { return x % 4 < 2 && y % 4 < 2; });
       },
       -1,
       1 << 20,
       {0, 0, 0, 0},
       kComponentsArenaExhausted},
      // Rows scanned from an inner rectangle; the fill still reaches out.
      {"rows from the top to an inner bottom",
       128,
       64,
       random(8, 45),
       -1,
       1 << 20,
       {6, 1, 110, 40}},
      {"inner rectangle", 128, 64, random(7, 45), -1, 1 << 20, {20, 10, 100, 50}},
  };
  for (const HostileCase& c : cases) {
    for (uint8_t polarity : {0, 1}) ExpectSameAsTheFill(c, polarity);
  }
}

TEST(FloodFillTest, SameComponentsAsOpenCvOnATextPage) {
  const int32_t w = 640, h = 480;
  PixPtr pix(testing::DrawTextPage(w, h, 11));
  testing::AlignedBytes bytes;
  ByteImage page = testing::PixToByteImage(pix.get(), &bytes);
  MemStack arena(64 << 20);
  MemStackRef ref{&arena, 0};
  // The line finder's chain: one blur pass, quarter and eighth min/max,
  // two blurs of each eighth image, levelling, thresholding.
  ByteImage blurred, level, inverted;
  ByteImage::Init(&blurred, w, h, &ref);
  ASSERT_TRUE(Blur3x3(page, &blurred));
  ByteImage *mn4, *mx4, *mn8, *mx8;
  BlockMinMax(blurred, 4, 4, &mn4, &mx4, &ref);
  MinMaxPyramid2x2(*mx4, *mn4, &mx8, &mn8, &ref);
  ByteImage tmp;
  ByteImage::Init(&tmp, mn8->width, mn8->height, &ref);
  for (ByteImage* eighth : {mn8, mx8}) {
    ASSERT_TRUE(Blur3x3(*eighth, &tmp));
    ASSERT_TRUE(Blur3x3(tmp, eighth));
  }
  ByteImage::Init(&level, w, h, &ref);
  ByteImage::Init(&inverted, w, h, &ref);
  LevelImage(blurred, 8, 8, *mn8, *mx8, &level, &inverted, 128);
  Bits dark(w, h), light(w, h);
  ThresholdToBits(dark.image(), level, inverted, light.image());
  Frame frame(3 * w * h);
  ExpectSameAsOpenCv(&dark, &frame, 1);
  const uint64_t dark_glyphs = frame.pool.Size();
  ExpectSameAsOpenCv(&light, &frame, 0);
  EXPECT_GT(dark_glyphs, 100u);
  EXPECT_GT(frame.pool.Size() - dark_glyphs, 20u);
}

}  // namespace
}  // namespace kyro
