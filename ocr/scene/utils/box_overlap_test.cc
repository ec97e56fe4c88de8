/*
 * Runs the overlap search over a table of small hand-computed layouts, building a fresh box and
 * array for each row, and then checks a null query separately.
 */
#include "ocr/scene/utils/box_overlap.h"

#include <leptonica/allheaders.h>

#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace {

struct Rect {
  int x, y, w, h;
};

// L_INSERT hands each new box to the array, so destroying the returned BoxaPtr frees the boxes
// too.
BoxaPtr MakeBoxa(const std::vector<Rect>& rects) {
  BoxaPtr boxa(boxaCreate(0));
  for (const Rect& r : rects) boxaAddBox(boxa.get(), boxCreate(r.x, r.y, r.w, r.h), L_INSERT);
  return boxa;
}

TEST(FindBestOverlappingBoxTest, Table) {
  struct Case {
    const char* name;
    Rect box;
    std::vector<Rect> boxes;
    float threshold;
    // An index into `boxes`, or -1. In the "above the threshold" row the fractions are 50/100 and
    // 40/100, so index 0 wins over 0.3.
    int expected;
  } cases[] = {
      {"no boxes", {0, 0, 10, 10}, {}, 0, -1},
      {"disjoint", {0, 0, 10, 10}, {{20, 0, 5, 5}}, 0, -1},
      {"touching edges do not meet", {0, 0, 10, 10}, {{10, 0, 5, 5}}, 0, -1},
      // The fraction is of the array box: a small box wholly covered wins over
      // a large one half covered.
      {"fraction of the array box", {0, 0, 10, 10}, {{5, 0, 10, 10}, {2, 2, 2, 2}}, 0, 1},
      {"a tie keeps the first", {0, 0, 10, 10}, {{0, 0, 4, 4}, {5, 5, 4, 4}}, 0, 0},
      {"threshold is exclusive", {0, 0, 10, 10}, {{5, 0, 10, 10}}, 0.5f, -1},
      {"no fraction exceeds a threshold of 1", {0, 0, 10, 10}, {{2, 2, 2, 2}}, 1, -1},
      {"above the threshold", {0, 0, 10, 10}, {{5, 0, 10, 10}, {6, 0, 10, 10}}, 0.3f, 0},
      {"a box without area never counts", {0, 0, 10, 10}, {{2, 2, 0, 3}}, 0, -1},
  };
  for (const Case& c : cases) {
    BoxPtr box(boxCreate(c.box.x, c.box.y, c.box.w, c.box.h));
    BoxaPtr boxa = MakeBoxa(c.boxes);
    EXPECT_EQ(FindBestOverlappingBox(box.get(), boxa.get(), c.threshold), c.expected) << c.name;
  }
  // Each table row creates a real query box, so the null one needs its own call.
  BoxaPtr boxa = MakeBoxa({{0, 0, 5, 5}});
  EXPECT_EQ(FindBestOverlappingBox(nullptr, boxa.get(), 0), -1);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
