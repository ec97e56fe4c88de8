// Start/stop track building, the outline checks and line intersection.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "barcode/pdf417/pdf417_detector.h"

namespace barcode {
namespace {

TEST(Pdf417DetectorTest, TracksJoinNearbyHits) {
  struct Case {
    const char* name;
    int32_t line, x;
    size_t tracks;  // after adding to a track last seen at line 10, x 100
  };
  // The sideways step must be less than the line gap plus 3. A gap of 25 allows 27 but not 28, and
  // a gap of 1 allows 3 but not 4.
  const Case cases[] = {
      {"25 lines below, moved 27", 35, 127, 1}, {"25 lines below, moved 28", 35, 128, 2},
      {"26 lines below", 36, 100, 2},           {"same line", 10, 100, 2},
      {"next line, moved left 3", 11, 97, 1},   {"next line, moved left 4", 11, 96, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PatternTrack> tracks;
    // On an empty list this opens the track that the second call either continues or leaves alone.
    AddToTrack(&tracks, 10, 100, 50);
    AddToTrack(&tracks, c.line, c.x, 51);
    ASSERT_EQ(tracks.size(), c.tracks);
    if (c.tracks == 1) {
      EXPECT_EQ(tracks[0].line_count, 2);
      EXPECT_EQ(tracks[0].last_line, c.line);
      EXPECT_EQ(tracks[0].last_x, c.x);
      EXPECT_EQ(tracks[0].last_width, 51);
      // Extending moves only the last position; the first stays where the track began.
      EXPECT_EQ(tracks[0].first_x, 100);
    }
  }
}

TEST(Pdf417DetectorTest, UsableTracks) {
  struct Case {
    int32_t line_count, first_line, last_line, width;
    bool usable;
  };
  const Case cases[] = {
      {5, 0, 4, 15, true},   // 15 / 4 = 3
      {5, 0, 4, 16, false},  // 16 / 4 = 4
      {4, 0, 4, 15, false},
      {5, 7, 7, 1, false},  // no height at all
  };
  for (const Case& c : cases) {
    // Both x values are 0 and both widths equal, so the extent is simply the width.
    const PatternTrack t{0, c.first_line, c.width, 0, c.last_line, c.width, c.line_count};
    EXPECT_EQ(IsUsableTrack(t), c.usable) << c.width << " " << c.line_count;
  }
}

TEST(Pdf417DetectorTest, RectangularOutlines) {
  struct Case {
    float degrees;
    bool ok;
  };
  // The limit of 0.17 lies between the cosines of 81 degrees (0.156) and 80 degrees (0.174). 99
  // and 100 mirror them with negative cosines and so cover the absolute value.
  for (const Case& c : {Case{90, true}, Case{81, true}, Case{80, false}, Case{99, true},
                        Case{100, false}, Case{45, false}}) {
    SymbolOutline o;
    const float a = c.degrees * 3.14159265f / 180;
    o.points[0] = {100, 100};
    o.points[2] = {1100, 100};
    // Point 1 lies 1000 pixels from point 0, at the tested angle to the horizontal top edge.
    o.points[1] = {100 + 1000 * std::cos(a), 100 + 1000 * std::sin(a)};
    EXPECT_EQ(IsRectangularOutline(o), c.ok) << c.degrees;
  }
  SymbolOutline degenerate;  // all points equal
  EXPECT_FALSE(IsRectangularOutline(degenerate));
}

TEST(Pdf417DetectorTest, IntersectLines) {
  struct Case {
    int32_t p[8];
    float x, y;
  };
  // In the fifth case y = x / 100000 meets y = 50 - x / 100000 at x = 2500000, far outside the
  // given points. The last case uses 2^22, beyond the 2^20 limit, and so takes the double path: x
  // / 2^22 = 4 gives x = 16777216.
  const Case cases[] = {
      {{0, 0, 10, 10, 0, 10, 10, 0}, 5, 5},
      {{0, 0, 10, 0, 0, 5, 10, 5}, 0, 0},    // parallel
      {{0, 0, 2, 0, -5, -3, -5, 3}, -5, 0},  // vertical line at x = -5
      {{0, 1, 4, 1, 0, 0, -5, 2}, -2, 1},    // x = -2.5 truncates toward zero
      {{0, 0, 100000, 1, 0, 50, 100000, 49}, 2500000, 25},
      {{0, 0, 1 << 22, 1, 0, 8, 1 << 22, 7}, 16777216, 4},  // far off: no overflow
  };
  for (const Case& c : cases) {
    const BarcodePoint r =
        IntersectLines(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5], c.p[6], c.p[7]);
    EXPECT_FLOAT_EQ(r.x, c.x);
    EXPECT_FLOAT_EQ(r.y, c.y);
  }
}

}  // namespace
}  // namespace barcode
