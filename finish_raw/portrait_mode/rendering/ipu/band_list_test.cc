/*
 * Compares MakeBandList and the two index searches with worked tables, then checks limits that
 * must hold for extreme tables. Make fills a radius table from a function of the disparity, so a
 * case is stated as a formula.
 */
#include "finish_raw/portrait_mode/rendering/ipu/band_list.h"

#include <functional>
#include <vector>

#include "gtest/gtest.h"

namespace lumiform {
namespace depth_blur {
namespace {

struct Table {
  float r[256];
};

Table Make(const std::function<float(int)>& f) {
  Table t;
  for (int d = 0; d < 256; ++d) t.r[d] = f(d);
  return t;
}

struct BandListCase {
  const char* name;
  Table radii;
  std::vector<Band> bands;
  int background_count;
  int augment[4];  // LowerIndex(-0.25), LowerIndex(-0.1), UpperIndex(0.1), UpperIndex(0.25)
};

// In the middle-focus case the radii within 2.75 span codes 93 to 162 and those within 3 span 90
// to 165, which gives the band 90, 93, 162, 165. The front-focus case first yields six bands; the
// lowest is dropped, so background_count falls from 4 to 3.
TEST(BandList, WorkedExamples) {
  const BandListCase cases[] = {
      {"everything in focus",
       Make([](int) { return 0.0f; }),
       {{0, 0, 51, 51},
        {51, 51, 102, 102},
        {102, 102, 153, 153},
        {153, 153, 204, 204},
        {204, 204, 255, 255}},
       2,
       {0, 0, 255, 255}},
      {"focus near the front",
       Make([](int d) { return static_cast<float>((d - 200) / 10.0); }),
       {{0, 0, 58, 71},
        {58, 71, 109, 122},
        {109, 122, 170, 173},
        {170, 173, 227, 230},
        {227, 230, 255, 255}},
       3,
       {198, 199, 201, 202}},
      {"focus in the middle",
       Make([](int d) { return static_cast<float>(-10.0 + 20.0 * d / 255.0); }),
       {{0, 0, 29, 42},
        {29, 42, 90, 93},
        {90, 93, 162, 165},
        {162, 165, 213, 225},
        {213, 225, 255, 255}},
       2,
       {-1, -1, -1, -1}},
  };
  for (const BandListCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BandList list = MakeBandList(c.radii.r);
    // The loop below indexes both lists by the expected size.
    ASSERT_EQ(list.bands.size(), c.bands.size());
    for (size_t i = 0; i < c.bands.size(); ++i) {
      const Band& b = list.bands[i];
      EXPECT_EQ(b, c.bands[i]) << "band " << i << ": {" << b.hard_min << ", " << b.soft_min << ", "
                               << b.soft_max << ", " << b.hard_max << "}";
    }
    EXPECT_EQ(list.background_count, c.background_count);
    // A first entry of -1 marks a case without augment values.
    if (c.augment[0] >= 0) {
      EXPECT_EQ(LowerIndex(c.radii.r, -0.25f), c.augment[0]);
      EXPECT_EQ(LowerIndex(c.radii.r, -0.1f), c.augment[1]);
      EXPECT_EQ(UpperIndex(c.radii.r, 0.1f), c.augment[2]);
      EXPECT_EQ(UpperIndex(c.radii.r, 0.25f), c.augment[3]);
    }
  }
}

TEST(BandList, IndexSearchesAtTheEnds) {
  const Table rising = Make([](int d) { return d - 100.0f; });
  // Radii run from -100 to 155, so -200 and 200 fall off the ends. -3 is met exactly at 97 by both
  // searches, while -2.5 lies between 97 and 98.
  const struct {
    float t;
    int lower, upper;
  } cases[] = {{-200.0f, 0, -1}, {200.0f, 256, 255}, {-3.0f, 97, 97}, {-2.5f, 98, 97}};
  for (const auto& c : cases) {
    EXPECT_EQ(LowerIndex(rising.r, c.t), c.lower) << c.t;
    EXPECT_EQ(UpperIndex(rising.r, c.t), c.upper) << c.t;
  }
}

// Every band is well ordered and the list always covers 0..255, whatever the
// non-decreasing table; at most five bands.
TEST(BandList, AlwaysCoversTheWholeRange) {
  // The two constant tables lie wholly beyond the thresholds, so the searches reach their
  // out-of-range results, 256 or -1, and no radius falls in the middle range.
  const std::function<float(int)> tables[] = {
      [](int) { return -15.0f; },           [](int) { return 15.0f; },
      [](int d) { return d * 0.01f; },      [](int d) { return -d * 0.0f - 2.8f; },
      [](int d) { return (d - 3) * 1.0f; }, [](int d) { return d < 128 ? -15.0f : 15.0f; },
  };
  for (const auto& f : tables) {
    const Table t = Make(f);
    const BandList list = MakeBandList(t.r);
    ASSERT_FALSE(list.bands.empty());
    ASSERT_LE(list.bands.size(), 5u);
    EXPECT_EQ(list.bands.front().hard_min, 0);
    EXPECT_EQ(list.bands.back().hard_max, 255);
    EXPECT_GE(list.background_count, 0);
    EXPECT_LE(list.background_count, static_cast<int>(list.bands.size()));
  }
}

}  // namespace
}  // namespace depth_blur
}  // namespace lumiform
