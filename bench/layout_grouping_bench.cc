// Grouping of given detections into lines on a dense page: rows of 200 word
// boxes, each row within the search window of its neighbours, with the
// window, height-ratio, horizontal-gap and containment rules (the rules the
// all-pairs statement in box_test_util.h covers). GroupBoxesIntoLines at
// 2 000, 20 000 and 200 000 boxes, whose cost should grow near linearly,
// against OpenCV's cv::partition with the same pair rule, which tests every
// pair, at 2 000 and 20 000 boxes. The items/s columns give the time per
// box; the ratio of the two benchmarks at one size is the speed-up.
#include <opencv2/core.hpp>
#include <vector>

#include "benchmark/benchmark.h"
#include "ocr/scene/internal/box_test_util.h"
#include "ocr/scene/internal/layout_util.h"

namespace {

using ocr::scene::BoundingBox;
using ocr::scene::GroupingSettings;

GroupingSettings Settings() {
  GroupingSettings s;
  s.set_vertical_window_factor(1.5f);
  s.set_max_height_ratio(1.6f);
  s.set_max_horizontal_gap(1.5f);
  s.set_reject_contains(true);
  return s;
}

// Words of 20 to 60 pixels, 16 to 24 high, in rows 24 pixels apart.
std::vector<BoundingBox> DensePage(int n) {
  std::vector<BoundingBox> boxes;
  uint32_t state = 89;
  auto next = [&](int range) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % static_cast<uint32_t>(range));
  };
  for (int k = 0; k < n; ++k) {
    boxes.push_back(ocr::scene::box_testing::MakeBox((k % 200) * 70 + next(5), (k / 200) * 24,
                                                     20 + next(41), 16 + next(9)));
  }
  return boxes;
}

void BM_GroupBoxesIntoLines(benchmark::State& state) {
  const std::vector<BoundingBox> boxes = DensePage(static_cast<int>(state.range(0)));
  const GroupingSettings settings = Settings();
  size_t groups = 0;
  for (auto _ : state) {
    std::vector<std::vector<int32_t>> clusters;
    ocr::scene::GroupBoxesIntoLines(boxes, settings, &clusters);
    groups = clusters.size();
    benchmark::DoNotOptimize(clusters.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_GroupBoxesIntoLines)
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond);

void BM_CvPartitionReference(benchmark::State& state) {
  const std::vector<BoundingBox> boxes = DensePage(static_cast<int>(state.range(0)));
  const GroupingSettings settings = Settings();
  const ocr::scene::box_testing::ReferenceGrouping reference(settings);
  int groups = 0;
  for (auto _ : state) {
    std::vector<int> labels;
    groups = cv::partition(boxes, labels, [&](const BoundingBox& a, const BoundingBox& b) {
      return reference.Linked(a, b);
    });
    benchmark::DoNotOptimize(labels.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["groups"] = groups;
}
BENCHMARK(BM_CvPartitionReference)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
