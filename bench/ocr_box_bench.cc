// Rotated overlap areas against OpenCV's rectangle intersection, and line
// grouping against cv::partition with the same window and link rules. The
// grouping must grow about linearly with the number of boxes on a page;
// cv::partition compares all pairs.
#include <benchmark/benchmark.h>
#include <math.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "ocr/scene/internal/box_test_util.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/layout_util.h"

namespace {

using ocr::scene::BoundingBox;

using ocr::scene::box_testing::MakeBox;

// Overlapping rotated pairs.
std::vector<std::pair<BoundingBox, BoundingBox>> RotatedPairs() {
  // The fixed seed gives both overlap benchmarks the same pairs. Corners lie in 0 to 40 and sides
  // in 10 to 80, which makes overlap likely but not certain.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> pos(0, 40), size(10, 80);
  std::uniform_real_distribution<float> angle(-180, 180);
  std::vector<std::pair<BoundingBox, BoundingBox>> pairs;
  for (int k = 0; k < 1024; ++k) {
    pairs.emplace_back(MakeBox(pos(rng), pos(rng), size(rng), size(rng), angle(rng)),
                       MakeBox(pos(rng), pos(rng), size(rng), size(rng), angle(rng)));
  }
  return pairs;
}

// The box turns about its left-top corner, while OpenCV wants the centre, so half the width and
// height are rotated and added to that corner. Left 10, top 20, width 40, height 20 at 90 degrees
// gives the centre (10 - 10, 20 + 20) = (0, 40). Only the trigonometry needs radians; the angle
// passed on stays in degrees.
cv::RotatedRect ToRotatedRect(const BoundingBox& b) {
  const double a = b.angle() * M_PI / 180;
  const double hw = b.width() / 2.0, hh = b.height() / 2.0;
  return cv::RotatedRect(cv::Point2f(static_cast<float>(b.left() + hw * cos(a) - hh * sin(a)),
                                     static_cast<float>(b.top() + hw * sin(a) + hh * cos(a))),
                         cv::Size2f(b.width(), b.height()), b.angle());
}

void BM_RotatedOverlapArea(benchmark::State& state) {
  const auto pairs = RotatedPairs();
  for (auto _ : state) {
    double sum = 0;
    for (const auto& p : pairs) sum += ocr::scene::BoundingBoxOverlapArea(p.first, p.second);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * pairs.size());
}
BENCHMARK(BM_RotatedOverlapArea);

void BM_OpenCvRotatedOverlapArea(benchmark::State& state) {
  const auto pairs = RotatedPairs();
  std::vector<std::pair<cv::RotatedRect, cv::RotatedRect>> rects;
  // Converted ahead of the loop, so only the intersection and area work is timed.
  for (const auto& p : pairs) rects.emplace_back(ToRotatedRect(p.first), ToRotatedRect(p.second));
  std::vector<cv::Point2f> region, hull;
  for (auto _ : state) {
    double sum = 0;
    for (const auto& r : rects) {
      // Fewer than three points enclose no area, so pairs that merely touch add nothing.
      if (cv::rotatedRectangleIntersection(r.first, r.second, region) != cv::INTERSECT_NONE &&
          region.size() >= 3) {
        // contourArea needs the vertices in order around the outline, and the hull supplies that
        // order.
        cv::convexHull(region, hull);
        sum += cv::contourArea(hull);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * rects.size());
}
BENCHMARK(BM_OpenCvRotatedOverlapArea);

// A page of rows of words: 50 words per row, all boxes valid.
std::vector<BoundingBox> PageBoxes(int n) {
  // Box k goes to row k / 50 and column k % 50: k = 120 is row 2, column 20, near left 1410 and
  // top 70. Even with jitter, neighbours in a row stay at least 70 - 4 - 60 = 6 apart and rows at
  // least 4 apart, so no boxes overlap.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> jitter(-2, 2), width(20, 60);
  std::vector<BoundingBox> boxes;
  for (int k = 0; k < n; ++k) {
    const int row = k / 50, column = k % 50;
    boxes.push_back(MakeBox(10 + column * 70 + jitter(rng), 10 + row * 30 + jitter(rng), width(rng),
                            20 + jitter(rng), 0));
  }
  return boxes;
}

// Both grouping benchmarks take their rules from here, so a change applies to both. Heights run
// from 18 to 22, a ratio of at most about 1.22, so the height limit of 1.5 rejects no pair on this
// page.
ocr::scene::GroupingSettings PageSettings() {
  ocr::scene::GroupingSettings s;
  s.set_vertical_window_factor(0.5f);
  s.set_max_height_ratio(1.5f);
  s.set_max_horizontal_gap(2.0f);
  return s;
}

void BM_GroupBoxesIntoLines(benchmark::State& state) {
  const auto boxes = PageBoxes(static_cast<int>(state.range(0)));
  const auto settings = PageSettings();
  std::vector<std::vector<int32_t>> clusters;
  for (auto _ : state) {
    ocr::scene::GroupBoxesIntoLines(boxes, settings, &clusters);
    benchmark::DoNotOptimize(clusters.data());
  }
  state.SetItemsProcessed(state.iterations() * boxes.size());
  state.counters["lines"] = static_cast<double>(clusters.size());
}
// 1000 boxes fill 20 rows and 10000 fill 200, so linear grouping should take about ten times as
// long on the larger page.
BENCHMARK(BM_GroupBoxesIntoLines)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CvPartition(benchmark::State& state) {
  const auto boxes = PageBoxes(static_cast<int>(state.range(0)));
  const auto settings = PageSettings();
  const ocr::scene::box_testing::ReferenceGrouping reference(settings);
  std::vector<int> index(boxes.size());
  // Partitioning indices instead of boxes spares cv::partition copies of the boxes; the predicate
  // looks them up.
  for (size_t k = 0; k < index.size(); ++k) index[k] = static_cast<int>(k);
  std::vector<int> labels;
  int count = 0;
  for (auto _ : state) {
    // The return value is the number of classes, reported as lines for comparison with the other
    // benchmark.
    count = cv::partition(index, labels,
                          [&](int i, int j) { return reference.Linked(boxes[i], boxes[j]); });
    benchmark::DoNotOptimize(labels.data());
  }
  state.SetItemsProcessed(state.iterations() * boxes.size());
  state.counters["lines"] = count;
}
BENCHMARK(BM_CvPartition)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
