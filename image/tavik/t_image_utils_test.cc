#include "image/tavik/t_image_utils.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image/testing/failure_reports.h"
#include "image/testing/test_views.h"
#include "platform/android/log.h"

namespace tavik {
namespace {

using testing::TakeLog;
using testing::ViewFields;

// Memory with a view over part of it; bytes outside the view keep their fill.
struct Buffer {
  std::vector<uint8_t> bytes;
  explicit Buffer(size_t n, uint8_t fill) : bytes(n, fill) {}
  ViewFields Fields(int w, int h, int c, int64_t xs, int64_t ys, int64_t cs, int64_t at = 0) {
    return {w, h, c, xs, ys, cs, bytes.data() + at};
  }
};

uint8_t Pattern(int x, int y, int c) { return static_cast<uint8_t>(x * 7 + y * 31 + c * 101 + 3); }

void Fill(const InterleavedWriteViewU8& v) {
  for (int y = 0; y < v.height(); ++y)
    for (int x = 0; x < v.width(); ++x)
      for (int c = 0; c < v.num_channels(); ++c)
        v.mutable_base()[x * v.x_stride() + y * v.y_stride() + c * v.c_stride()] = Pattern(x, y, c);
}

using CopyTest = testing::FailureReportTest;

// Every layout pair must land sample (x, y, c) on sample (x, y, c) and leave
// the bytes around the destination view alone.
TEST_F(CopyTest, CopyContentsKeepsEverySampleInPlace) {
  constexpr int W = 20, H = 12;
  struct Layout {
    const char* name;
    int64_t xs, ys, cs, at;  // at: where sample (0, 0, 0) lies
    size_t size;
  };
  const Layout layouts[] = {
      {"interleaved", 3, 3 * W, 1, 0, 3 * W * H},
      {"planar", 1, W, W * H, 0, 3 * W * H},
      {"crop of a wider image", 3, 3 * (W + 9), 1, 3 * 4, 3 * (W + 9) * H},
      {"bottom-up rows", 3, -3 * W, 1, 3 * W * (H - 1), 3 * W * H},
      {"channel-reversed", 3, 3 * W, -1, 2, 3 * W * H},
      {"pixels 4 bytes apart", 4, 4 * W, 1, 0, 4 * W * H},
      {"column-major", 3 * H, 3, 1, 0, 3 * W * H},
  };
  for (const Layout& s : layouts) {
    for (const Layout& d : layouts) {
      Buffer from(s.size, 0), to(d.size + 16, 0xEE);
      const InterleavedWriteViewU8 src = from.Fields(W, H, 3, s.xs, s.ys, s.cs, s.at);
      Fill(src);
      const InterleavedWriteViewU8 dst_view = to.Fields(W, H, 3, d.xs, d.ys, d.cs, d.at);
      InterleavedWriteViewU8 dst = dst_view;
      ASSERT_TRUE(CopyContents(src, &dst)) << s.name << " -> " << d.name;
      std::vector<uint8_t> want(d.size + 16, 0xEE);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          for (int c = 0; c < 3; ++c)
            want[d.at + x * d.xs + y * d.ys + c * d.cs] = Pattern(x, y, c);
      EXPECT_EQ(to.bytes, want) << s.name << " -> " << d.name;
    }
  }
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(CopyTest, CopyContentsRefusesAndWritesNothing) {
  struct Case {
    const char* name;
    bool null_src, null_dst;
    ViewFields src, dst;
    std::string log;
  };
  static uint8_t a[64 * 64 * 4], b[64 * 64 * 4];
  const std::string kNullDst =
      "[t_image_utils.cc:251]: CopyContents: CopyContents received dst == nullptr.";
  const std::string kEmpty =
      "[t_image_utils.cc:255]: CopyContents: CopyContents received empty src or dst.";
  const std::string kExtents =
      "[t_image_utils.cc:259]: CopyContents: CopyContents received src and dst of differing "
      "extents.";
  const std::string kMalformed =
      "[t_image_utils.cc:264]: CopyContents: CopyContents received a src or dst whose strides "
      "reach beyond its samples.";
  const Case cases[] = {
      {"null dst", false, true, {8, 8, 3, 3, 24, 1, a}, {}, kNullDst},
      {"null src handle", true, false, {}, {8, 8, 3, 3, 24, 1, b}, kEmpty},
      {"null src base", false, false, {8, 8, 3, 3, 24, 1, nullptr}, {8, 8, 3, 3, 24, 1, b}, kEmpty},
      {"null dst base", false, false, {8, 8, 3, 3, 24, 1, a}, {8, 8, 3, 3, 24, 1, nullptr}, kEmpty},
      {"3 against 4 channels",
       false,
       false,
       {640, 4, 3, 3, 1920, 1, a},
       {640, 4, 4, 4, 2560, 1, b},
       kExtents},
      {"width", false, false, {8, 8, 1, 1, 8, 1, a}, {9, 8, 1, 1, 9, 1, b}, kExtents},
      {"height", false, false, {8, 8, 1, 1, 8, 1, a}, {8, 7, 1, 1, 8, 1, b}, kExtents},
      // Views whose own fields show they reach beyond their samples.
      {"rows beyond the samples",
       false,
       false,
       {8, 8, 3, 3, 48, 1, a, 192},
       {8, 8, 3, 3, 24, 1, b},
       kMalformed},
      {"zero stride", false, false, {8, 8, 3, 3, 24, 1, a}, {8, 8, 3, 0, 24, 1, b}, kMalformed},
      {"bottom-up rows beyond the samples",
       false,
       false,
       {8, 8, 3, 3, -48, 1, a + 7 * 48, 192},
       {8, 8, 3, 3, 24, 1, b},
       kMalformed},
      {"stride product overflows",
       false,
       false,
       {8, 8, 3, 3, int64_t{1} << 62, 1, a},
       {8, 8, 3, 3, 24, 1, b},
       kMalformed},
  };
  for (const Case& c : cases) {
    std::fill(std::begin(a), std::end(a), 0x11);
    std::fill(std::begin(b), std::end(b), 0x22);
    const InterleavedReadViewU8 src = c.src;
    InterleavedWriteViewU8 dst = c.dst;
    EXPECT_FALSE(CopyContents(c.null_src ? nullptr : &src, c.null_dst ? nullptr : &dst)) << c.name;
    EXPECT_THAT(TakeLog(), ::testing::ElementsAre(c.log)) << c.name;
    EXPECT_EQ(std::count(std::begin(b), std::end(b), 0x22), sizeof(b)) << c.name;
  }
  // The standard output line carries the function name and message too.
  ::testing::internal::CaptureStdout();
  InterleavedReadViewU8 src = ViewFields{8, 8, 1, 1, 8, 1, a};
  EXPECT_FALSE(CopyContents(src, nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "ERROR: CopyContents: CopyContents received dst == nullptr.\n");
}

// Every sign of the three strides over a buffer of exactly the view's
// samples. A view that records the buffer's sample count is held to the
// buffer starting at its base: with a negative stride it starts before it,
// whether its base is the buffer's first byte (its samples then lie before
// the buffer) or further in (the record cannot tell the two apart), and is
// refused as one that ends after it is ("rows beyond the samples" above). Without a recorded count
// the maker vouches for the view, and it is copied from and into.
TEST_F(CopyTest, RecordedViewsThatStartBeforeOrEndAfterTheirBufferAreRefused) {
  constexpr int W = 8, H = 8, C = 3;
  constexpr int64_t kSamples = W * H * C;
  const std::string kMalformed =
      "[t_image_utils.cc:264]: CopyContents: CopyContents received a src or dst whose strides "
      "reach beyond its samples.";
  for (int signs = 0; signs < 8; ++signs) {
    const int64_t xs = signs & 1 ? -C : C, ys = signs & 2 ? -W * C : W * C, cs = signs & 4 ? -1 : 1;
    // Where sample (0, 0, 0) lies when the lowest sample is the buffer's first.
    const int64_t inside =
        (xs < 0 ? -xs * (W - 1) : 0) + (ys < 0 ? -ys * (H - 1) : 0) + (cs < 0 ? -cs * (C - 1) : 0);
    const bool positive = inside == 0;
    const std::string name =
        "strides " + std::to_string(xs) + ", " + std::to_string(ys) + ", " + std::to_string(cs);
    std::vector<uint8_t> memory(kSamples, 0x11), dense(kSamples, 0x22);
    auto view = [&](int64_t at, int64_t recorded) {
      return InterleavedWriteViewU8(ViewFields{W, H, C, xs, ys, cs, memory.data() + at, recorded});
    };
    InterleavedWriteViewU8 dense_view = ViewFields{W, H, C, C, W * C, 1, dense.data(), kSamples};
    auto expect_samples = [&](const InterleavedWriteViewU8& v) {
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          for (int c = 0; c < C; ++c) ASSERT_EQ(v.at(x, y, c), Pattern(x, y, c)) << name;
    };

    // Unrecorded: the maker's word is taken.
    const InterleavedWriteViewU8 vouched = view(inside, 0);
    Fill(vouched);
    EXPECT_TRUE(CopyContents(vouched, &dense_view)) << name;
    expect_samples(dense_view);
    InterleavedWriteViewU8 vouched_dst = vouched;
    EXPECT_TRUE(CopyContents(dense_view, &vouched_dst)) << name;
    EXPECT_TRUE(TakeLog().empty()) << name;

    // Recorded, based at the first byte and further in.
    const std::vector<uint8_t> before = memory;
    const struct {
      int64_t at;
      bool copied;
    } placements[] = {{0, positive}, {inside, positive}};
    for (const auto& p : placements) {
      InterleavedWriteViewU8 recorded = view(p.at, kSamples);
      if (p.copied) {
        EXPECT_TRUE(CopyContents(recorded, &dense_view)) << name << " at " << p.at;
        EXPECT_TRUE(CopyContents(dense_view, &recorded)) << name << " at " << p.at;
        EXPECT_TRUE(TakeLog().empty()) << name;
        continue;
      }
      std::fill(dense.begin(), dense.end(), 0x22);
      EXPECT_FALSE(CopyContents(recorded, &dense_view)) << name << " at " << p.at;
      EXPECT_FALSE(CopyContents(dense_view, &recorded)) << name << " at " << p.at;
      EXPECT_THAT(TakeLog(), ::testing::ElementsAre(kMalformed, kMalformed)) << name;
      EXPECT_EQ(std::count(dense.begin(), dense.end(), 0x22), kSamples) << name;
    }
    EXPECT_EQ(memory, before) << name;
  }
}

TEST_F(CopyTest, EmptyImagesCopyNothingAndSucceed) {
  uint8_t a[4] = {1, 2, 3, 4}, b[4] = {};
  InterleavedReadViewU8 src = ViewFields{0, 4, 1, 1, 0, 1, a};
  InterleavedWriteViewU8 dst = ViewFields{0, 4, 1, 1, 0, 1, b};
  EXPECT_TRUE(CopyContents(src, &dst));
  EXPECT_EQ(b[0], 0);
}

// Source 8 x 6 x 3 into destination 6 x 5 x 3: which window is written and
// from where (destination (X, Y) takes source (X + ox, Y + oy)).
TEST_F(CopyTest, CopyRegionClipsToBothViews) {
  struct Case {
    int sx0, sy0, sx1, sy1, dx, dy;
    int wx0, wx1, wy0, wy1, ox, oy;
  };
  const Case cases[] = {
      {-2, 0, 4, 3, 0, 0, 2, 6, 0, 3, -2, 0},  // a start left of the source
      {1, 1, 3, 3, 0, 0, 0, 2, 0, 2, 1, 1},    // an inner box to the corner
      {0, 0, 8, 6, -2, -1, 0, 6, 0, 5, 2, 1},  // a destination start above and left
      {0, 0, 8, 6, 4, 3, 4, 6, 3, 5, -4, -3},  // clipped by the destination's far edges
      {0, 0, 8, 6, 0, 0, 0, 6, 0, 5, 0, 0},    // the whole destination
      {3, 2, 1, 9, 0, 0, 0, 0, 0, 4, 3, 2},    // an end before the start: nothing
      {0, 0, 8, 6, 9, 0, 0, 0, 0, 0, 0, 0},    // entirely right of the destination
  };
  uint8_t src_bytes[8 * 6 * 3];
  const InterleavedWriteViewU8 src(src_bytes, 8, 6, 3);
  Fill(src);
  for (const Case& c : cases) {
    uint8_t dst_bytes[6 * 5 * 3];
    std::fill(std::begin(dst_bytes), std::end(dst_bytes), 0xEE);
    const InterleavedWriteViewU8 dst(dst_bytes, 6, 5, 3);
    CopyRegion(dst, src, c.sx0, c.sy0, c.sx1, c.sy1, c.dx, c.dy);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 6; ++x) {
        const bool inside = x >= c.wx0 && x < c.wx1 && y >= c.wy0 && y < c.wy1;
        for (int k = 0; k < 3; ++k) {
          EXPECT_EQ(dst.at(x, y, k), inside ? Pattern(x + c.ox, y + c.oy, k) : 0xEE)
              << c.sx0 << "," << c.sy0 << " -> " << c.dx << "," << c.dy << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(CopyTest, CopyRegionWithFewerSourceChannelsWritesOnlyThose) {
  uint8_t grey[4 * 2], rgb[4 * 2 * 3];
  const InterleavedWriteViewU8 src(grey, 4, 2, 1), dst(rgb, 4, 2, 3);
  Fill(src);
  std::fill(std::begin(rgb), std::end(rgb), 0xEE);
  CopyRegion(dst, src, 0, 0, 4, 2, 0, 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(dst.at(x, y, 0), Pattern(x, y, 0));
      EXPECT_EQ(dst.at(x, y, 1), 0xEE);
      EXPECT_EQ(dst.at(x, y, 2), 0xEE);
    }
  }
}

}  // namespace
}  // namespace tavik
