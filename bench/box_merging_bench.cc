// Box merging on proposal-like boxes of generated pages (two columns of
// 16-px DejaVu lines, 1200 x 900, tiled side by side until the box count is
// reached): MergeBoxesIntoLines at 1 000, 10 000 and 100 000 boxes, whose
// cost should grow near linearly (the grid keeps every search local),
// against OpenCV's cv::partition grouping the same boxes with the join rule
// of the clustering's second phase (x ranges overlap, centres within 0.3
// heights, heights within 1.5, at least 0.1 of a box covered), which tests
// every pair, at 1 000 and 10 000 boxes. The items/s columns give the time
// per box; the ratio of the two benchmarks at one size is the speed-up.
#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "benchmark/benchmark.h"
#include "ocr/scene/detection/detector_box_merging.h"
#include "ocr/scene/detection/testing/proposal_boxes.h"
#include "ocr/scene/internal/box_util.h"

namespace {

using ocr::scene::BoundingBox;

constexpr int32_t kPageWidth = 1200, kPageHeight = 900;

struct Boxes {
  std::vector<BoundingBox> boxes;
  int32_t width = 0, height = 0;
};

// The first n boxes of tiled copies of one page's proposals.
Boxes MakeBoxes(int n) {
  static const std::vector<BoundingBox>* page_boxes = [] {
    auto page = ocr::scene::testing::TwoColumnPage(kPageWidth, kPageHeight, 16, 4);
    return new std::vector<BoundingBox>(ocr::scene::testing::ProposalBoxes(*page, 99));
  }();
  const int per_page = static_cast<int>(page_boxes->size());
  const int pages = (n + per_page - 1) / per_page;
  const int across = static_cast<int>(std::ceil(std::sqrt(pages)));
  Boxes out;
  out.width = kPageWidth * across;
  out.height = kPageHeight * ((pages + across - 1) / across);
  for (int p = 0; p < pages; ++p) {
    for (const BoundingBox& b : *page_boxes) {
      if (static_cast<int>(out.boxes.size()) == n) break;
      BoundingBox moved = b;
      moved.set_left(b.left() + kPageWidth * (p % across));
      moved.set_top(b.top() + kPageHeight * (p / across));
      out.boxes.push_back(moved);
    }
  }
  return out;
}

void BM_MergeBoxesIntoLines(benchmark::State& state) {
  const Boxes input = MakeBoxes(static_cast<int>(state.range(0)));
  const ocr::scene::RegionProposalTextDetectorSettings settings;
  size_t lines_found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<BoundingBox> boxes = input.boxes;
    std::vector<std::vector<int32_t>> clusters;
    std::vector<BoundingBox> lines;
    state.ResumeTiming();
    ocr::scene::MergeBoxesIntoLines(settings, &boxes, nullptr, &clusters, &lines, input.width,
                                    input.height);
    lines_found = lines.size();
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["lines"] = static_cast<double>(lines_found);
}
BENCHMARK(BM_MergeBoxesIntoLines)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The phase-2 join rule, for upright boxes.
bool Joins(const BoundingBox& a, const BoundingBox& b) {
  const float a0 = static_cast<float>(a.left()), a1 = static_cast<float>(a.left() + a.width() - 1);
  const float b0 = static_cast<float>(b.left()), b1 = static_cast<float>(b.left() + b.width() - 1);
  if (std::max(a0, b0) > std::min(a1, b1)) return false;
  const float ha = static_cast<float>(a.height()), hb = static_cast<float>(b.height());
  const float dy = std::fabs((a.top() + 0.5f * ha) - (b.top() + 0.5f * hb));
  if (dy / ha > 0.3f || dy / hb > 0.3f) return false;
  if (std::max(ha / hb, hb / ha) > 1.5f) return false;
  return ocr::scene::BoundingBoxOverlapFraction(a, b) >= 0.1f;
}

void BM_CvPartitionReference(benchmark::State& state) {
  const Boxes input = MakeBoxes(static_cast<int>(state.range(0)));
  int classes = 0;
  for (auto _ : state) {
    std::vector<int> labels;
    classes = cv::partition(input.boxes, labels, Joins);
    benchmark::DoNotOptimize(labels.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["groups"] = classes;
}
BENCHMARK(BM_CvPartitionReference)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
