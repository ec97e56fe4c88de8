// Box merging into text lines: the trace through the cell grid, the vote
// and the union-find grouping of the clustering, and the line extraction,
// ordering and post-filter of MergeBoxesIntoLines. Log texts are read back
// from the Android log stand-in with verbose logging on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "base/vlog_is_on.h"
#include "ocr/scene/detection/detector_box_clustering.h"
#include "ocr/scene/detection/detector_box_merging.h"
#include "ocr/scene/detection/detector_line_fitting_util.h"
#include "ocr/scene/detection/detector_line_tracing.h"
#include "ocr/scene/internal/box_util.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

using Clusters = std::vector<std::vector<int32_t>>;

BoundingBox Box(int32_t left, int32_t top, int32_t width, int32_t height, float angle = 0) {
  BoundingBox b;
  b.set_left(left);
  b.set_top(top);
  b.set_width(width);
  b.set_height(height);
  b.set_angle(angle);
  return b;
}

bool Logged(const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Verbose logging for the lifetime of the object; the log captured afresh.
class VerboseLog {
 public:
  VerboseLog() {
    base_logging::SetVerboseLevel(3);
    android_log::Clear();
  }
  ~VerboseLog() { base_logging::SetVerboseLevel(0); }
};

// The grid of the clustering: every box under the cell of its centre.
struct Grid {
  Grid(const std::vector<BoundingBox>& boxes, float cw, float ch, int32_t c, int32_t r)
      : cell_width(cw), cell_height(ch), cols(c), rows(r) {
    for (size_t k = 0; k < boxes.size(); ++k) {
      const auto [x, y] = DetectorBoxCenter(boxes[k]);
      cells[MakeCellKey(static_cast<int32_t>(x * (1 / cw)), static_cast<int32_t>(y * (1 / ch)),
                        rows)]
          .push_back(static_cast<int32_t>(k));
    }
  }
  CellGrid cells;
  float cell_width, cell_height;
  int32_t cols, rows;
};

// A horizontal line through the seed's centre, travelling left.
LineAccumulator LineThrough(const BoundingBox& seed) {
  LineAccumulator line;
  line.nx = 0;
  line.ny = 1;
  line.rho = DetectorBoxCenter(seed).second;
  return line;
}

struct TraceResult {
  std::set<int32_t> chain;
  float mean_width, mean_height;
  LineAccumulator line;
};

TraceResult Trace(const std::vector<BoundingBox>& boxes, const Grid& grid,
                  const RegionProposalTextDetectorSettings& settings, int32_t seed = 0) {
  TraceResult r;
  r.mean_width = static_cast<float>(boxes[seed].width());
  r.mean_height = static_cast<float>(boxes[seed].height());
  r.line = LineThrough(boxes[seed]);
  CellSet visited;
  TraceLine(boxes, seed, &r.mean_width, &r.mean_height, grid.cells, settings, grid.cols, grid.rows,
            grid.cell_width, grid.cell_height, &r.line, &r.chain, &visited);
  return r;
}

TEST(TraceLineTest, StepRules) {
  const RegionProposalTextDetectorSettings defaults;
  RegionProposalTextDetectorSettings short_gaps;
  short_gaps.set_max_gap_widths(0.5f);
  // Seed 20 x 10 with its centre at (210, 105); cells 40 x 20, so the two
  // look-ahead columns reach x = 120.
  const BoundingBox seed = Box(200, 100, 20, 10);
  struct Case {
    const char* name;
    std::vector<BoundingBox> others;
    const RegionProposalTextDetectorSettings* settings;
    std::set<int32_t> chain;
    const char* log;
  } cases[] = {
      {"alone", {Box(600, 300, 20, 10)}, &defaults, {0}, nullptr},
      // On the line, in the seed's cell, but behind (the trace runs
      // towards smaller x).
      {"behind", {Box(215, 100, 20, 10)}, &defaults, {0}, "Reject due direction: 1 "},
      // Foot 2 mean widths ahead: no plain step (2 >= 1.5), but the facing
      // ends are 20 px apart, under 10 widths.
      {"gap accepted", {Box(160, 100, 20, 10)}, &defaults, {0, 1}, nullptr},
      {"gap too long", {Box(160, 100, 20, 10)}, &short_gaps, {0}, nullptr},
      // A plain step of 1 width.
      {"step", {Box(180, 100, 20, 10)}, &defaults, {0, 1}, "Dist : 20 index: 1"},
  };
  for (const Case& c : cases) {
    VerboseLog verbose;
    std::vector<BoundingBox> boxes = {seed};
    boxes.insert(boxes.end(), c.others.begin(), c.others.end());
    const Grid grid(boxes, 40, 20, 20, 20);
    const TraceResult r = Trace(boxes, grid, *c.settings);
    EXPECT_EQ(r.chain, c.chain) << c.name;
    if (c.log != nullptr) {
      EXPECT_TRUE(Logged(c.log)) << c.name << ": " << c.log;
    }
  }
}

TEST(TraceLineTest, CentreOffTheLineByMoreThanItsOwnBandIsRejected) {
  VerboseLog verbose;
  // The running mean height 40 allows 20 px; the 10-px box allows 5, and its
  // centre is 6 px (0.6 of its height) off the line.
  const std::vector<BoundingBox> boxes = {Box(200, 100, 20, 40), Box(180, 121, 20, 10)};
  const Grid grid(boxes, 40, 40, 20, 20);
  const TraceResult r = Trace(boxes, grid, RegionProposalTextDetectorSettings());
  EXPECT_EQ(r.chain, std::set<int32_t>{0});
  EXPECT_TRUE(Logged("Proj Far cur: 1 180 121 - 20 10 [0.000000] - 10.000000 6"));
  EXPECT_FALSE(Logged("Proj Far ref: 1 "));
}

TEST(TraceLineTest, BackwardTraceContinuesTheRunningMeans) {
  // Widths 20, 30 and 40 leftwards of the seed.
  const std::vector<BoundingBox> boxes = {Box(200, 100, 20, 10), Box(170, 100, 30, 10),
                                          Box(130, 100, 40, 10)};
  const RegionProposalTextDetectorSettings settings;
  const Grid grid(boxes, 60, 20, 20, 20);
  float mean_width = 20, mean_height = 10;
  LineAccumulator line = LineThrough(boxes[0]);
  std::set<int32_t> chain;
  CellSet visited;
  TraceLine(boxes, 0, &mean_width, &mean_height, grid.cells, settings, grid.cols, grid.rows,
            grid.cell_width, grid.cell_height, &line, &chain, &visited);
  EXPECT_EQ(chain, (std::set<int32_t>{0, 1, 2}));
  EXPECT_FLOAT_EQ(mean_width, 30);  // (20 + 30 + 40) / 3
  visited.clear();
  line.nx = -line.nx;
  line.ny = -line.ny;
  line.rho = -line.rho;
  TraceLine(boxes, 0, &mean_width, &mean_height, grid.cells, settings, grid.cols, grid.rows,
            grid.cell_width, grid.cell_height, &line, &chain, &visited);
  // The seed is accepted again: the chain keeps its size and the mean moves
  // from the forward trace's 30, not from the seed's 20.
  EXPECT_EQ(chain.size(), 3u);
  EXPECT_NEAR(mean_width, (30 * 2 + 20) / 3.0, 1e-4);
}

TEST(TraceLineTest, RefitWaitsForEnoughPointsAndKeepsTheNormalsSide) {
  // Twelve boxes along a slight slope (1 px per box), leftwards of the seed.
  std::vector<BoundingBox> boxes;
  for (int i = 0; i < 12; ++i) boxes.push_back(Box(400 - 20 * i, 100 + i, 20, 10));
  const Grid grid(boxes, 40, 20, 30, 30);
  RegionProposalTextDetectorSettings settings;
  settings.set_refit_line(true);
  settings.set_min_refit_points(100);
  // The fixed line leaves the boxes after six (6 px off, over half a
  // height); the points are summed all the same.
  TraceResult r = Trace(boxes, grid, settings);
  EXPECT_EQ(r.chain.size(), 6u);
  EXPECT_EQ(r.line.nx, 0);
  EXPECT_EQ(r.line.ny, 1);
  EXPECT_EQ(r.line.count, 6);

  settings.set_min_refit_points(3);
  r = Trace(boxes, grid, settings);
  EXPECT_EQ(r.chain.size(), 12u);
  EXPECT_GT(r.line.ny, 0.99);  // same side as the seed's (0, 1)
  EXPECT_NEAR(r.line.nx, 0.05 / std::sqrt(1.0025), 0.01);
}

TEST(AddCandidateCellTest, VisitedCellsAreSkipped) {
  std::set<CellKey> step;
  CellSet visited;
  AddCandidateCell(2, 3, &step, &visited, 10);
  EXPECT_EQ(step, std::set<CellKey>{23});
  step.clear();
  AddCandidateCell(2, 3, &step, &visited, 10);
  EXPECT_TRUE(step.empty());
}

// Ten upright 20 x 10 boxes on one line, half a width apart.
std::vector<BoundingBox> TenOnALine(int count = 10) {
  std::vector<BoundingBox> boxes;
  for (int i = 0; i < count; ++i) boxes.push_back(Box(50 + 10 * i, 100, 20, 10));
  return boxes;
}

Clusters Cluster(const std::vector<BoundingBox>& boxes,
                 const RegionProposalTextDetectorSettings& settings, int32_t w = 800,
                 int32_t h = 400) {
  Clusters clusters;
  ClusterBoxes(boxes, settings, w, h, &clusters);
  return clusters;
}

TEST(ClusterBoxesTest, TheTenthBoxSeedsTheLine) {
  VerboseLog verbose;
  const RegionProposalTextDetectorSettings defaults;
  EXPECT_EQ(Cluster(TenOnALine(), defaults), (Clusters{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}));
  EXPECT_TRUE(Logged("Forward points 10 line"));
  EXPECT_TRUE(Logged("Num clusters in list: 0 max_size: 0"));

  // Nine boxes never reach ten votes: all go to the grouping.
  android_log::Clear();
  EXPECT_EQ(Cluster(TenOnALine(9), defaults), (Clusters{{0, 1, 2, 3, 4, 5, 6, 7, 8}}));
  EXPECT_FALSE(Logged("Forward points"));
  EXPECT_TRUE(Logged("Num clusters in list: 1 max_size: 9"));

  // An empty offset range votes for nothing.
  android_log::Clear();
  RegionProposalTextDetectorSettings no_votes;
  no_votes.set_min_angle_bin_offset(1);
  no_votes.set_max_angle_bin_offset(0);
  EXPECT_EQ(Cluster(TenOnALine(), no_votes), (Clusters{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}));
  EXPECT_FALSE(Logged("Forward points"));
}

TEST(ClusterBoxesTest, GroupingRules) {
  const RegionProposalTextDetectorSettings defaults;
  struct Case {
    const char* name;
    std::vector<BoundingBox> boxes;
    Clusters clusters;
    const char* log;
  } cases[] = {
      // One word at two scales, centred on (120, 110): ratio 1.2 joins.
      {"heights 20 and 24", {Box(100, 100, 40, 20), Box(100, 98, 40, 24)}, {{0, 1}}, nullptr},
      {"heights 20 and 40",
       {Box(100, 100, 40, 20), Box(100, 90, 40, 40)},
       {{0}, {1}},
       "Reject line hypothesis 0:1 on max_height_ratio(): 2"},
      {"side by side", {Box(100, 100, 40, 20), Box(150, 100, 40, 20)}, {{0}, {1}}, nullptr},
      {"too far apart across",
       {Box(100, 100, 40, 20), Box(110, 108, 40, 20)},
       {{0}, {1}},
       "Reject 0:1 on max_strict_vertical_distance()."},
      // Overlap of 2 of B's 40 columns: 40 px^2 shared, but only 0.05 of B,
      // below the 0.1 fraction; 6 columns are 0.15 of B.
      {"overlap 0.05", {Box(100, 100, 40, 20), Box(138, 100, 40, 20)}, {{0}, {1}}, nullptr},
      {"overlap 0.15", {Box(100, 100, 40, 20), Box(134, 100, 40, 20)}, {{0, 1}}, nullptr},
  };
  for (const Case& c : cases) {
    VerboseLog verbose;
    EXPECT_EQ(Cluster(c.boxes, defaults), c.clusters) << c.name;
    if (c.log != nullptr) {
      EXPECT_TRUE(Logged(c.log)) << c.name << ": " << c.log;
    }
  }
}

TEST(ClusterBoxesTest, VerticalTextTurnsTheRemainingBoxes) {
  // Two boxes running down (angle 90) one below the other, half overlapping:
  // upright they are 20 px apart across a 20-px height; turned by a quarter
  // they are neighbours on one line.
  const std::vector<BoundingBox> pair = {Box(600, 100, 40, 20, 90), Box(600, 120, 40, 20, 90)};
  const RegionProposalTextDetectorSettings defaults;
  EXPECT_EQ(Cluster(pair, defaults), (Clusters{{0}, {1}}));

  // Three vertical lines of ten make the page vertical.
  std::vector<BoundingBox> boxes;
  for (int x : {100, 200, 300}) {
    for (int i = 0; i < 10; ++i) boxes.push_back(Box(x, 20 + 20 * i, 40, 20, 90));
  }
  boxes.insert(boxes.end(), pair.begin(), pair.end());
  const Clusters clusters = Cluster(boxes, defaults);
  ASSERT_EQ(clusters.size(), 4u);
  for (int l = 0; l < 3; ++l) EXPECT_EQ(clusters[l].size(), 10u) << l;
  EXPECT_EQ(clusters[3], (std::vector<int32_t>{30, 31}));
}

TEST(ClusterBoxesDeathTest, TextflowIsUnsupported) {
  RegionProposalTextDetectorSettings settings;
  settings.set_cluster_by_textflow(true);
  EXPECT_DEATH(Cluster(TenOnALine(), settings), "Unsupported");
}

struct MergeResult {
  std::vector<BoundingBox> boxes;
  std::vector<float> confidences;
  Clusters clusters;
  std::vector<BoundingBox> lines;
};

MergeResult Merge(const RegionProposalTextDetectorSettings& settings,
                  std::vector<BoundingBox> boxes, std::vector<float> confidences,
                  bool with_confidences = true) {
  MergeResult r;
  r.boxes = std::move(boxes);
  r.confidences = std::move(confidences);
  MergeBoxesIntoLines(settings, &r.boxes, with_confidences ? &r.confidences : nullptr, &r.clusters,
                      &r.lines, 800, 400);
  return r;
}

bool SameBox(const BoundingBox& a, const BoundingBox& b) {
  return a.left() == b.left() && a.top() == b.top() && a.width() == b.width() &&
         a.height() == b.height() && a.angle() == b.angle();
}

TEST(MergeBoxesIntoLinesTest, OneBoxIsItsOwnLine) {
  const BoundingBox box = Box(10, 20, 30, 15, 4);
  const MergeResult r = Merge(RegionProposalTextDetectorSettings(), {box}, {}, false);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_TRUE(SameBox(r.lines[0], box));
  EXPECT_EQ(r.clusters, (Clusters{{0}}));
  EXPECT_TRUE(SameBox(r.boxes[0], box));
}

TEST(MergeBoxesIntoLinesTest, EmptyInputLeavesTheOutputsAlone) {
  std::vector<BoundingBox> boxes;
  Clusters clusters = {{7}};
  std::vector<BoundingBox> lines = {Box(1, 1, 1, 1)};
  MergeBoxesIntoLines(RegionProposalTextDetectorSettings(), &boxes, nullptr, &clusters, &lines, 10,
                      10);
  EXPECT_EQ(clusters, (Clusters{{7}}));
  EXPECT_EQ(lines.size(), 1u);
}

TEST(MergeBoxesIntoLinesTest, OrderComesFromConfidencesOrTheSeededShuffle) {
  std::vector<BoundingBox> boxes;
  for (int i = 0; i < 12; ++i) boxes.push_back(Box(20 + 60 * i, 20 * (i % 5), 20, 10));
  const RegionProposalTextDetectorSettings defaults;
  // Wrong length: shuffled, the same on every run, confidences unchanged.
  const MergeResult a = Merge(defaults, boxes, {0.5f, 0.6f});
  const MergeResult b = Merge(defaults, boxes, {0.5f, 0.6f});
  EXPECT_EQ(a.confidences, (std::vector<float>{0.5f, 0.6f}));
  bool moved = false;
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_TRUE(SameBox(a.boxes[i], b.boxes[i])) << i;
    moved = moved || !SameBox(a.boxes[i], boxes[i]);
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(a.clusters, b.clusters);
  RegionProposalTextDetectorSettings other_seed;
  other_seed.set_random_seed(7);
  const MergeResult c = Merge(other_seed, boxes, {});
  bool differs = false;
  for (size_t i = 0; i < boxes.size(); ++i) differs = differs || !SameBox(a.boxes[i], c.boxes[i]);
  EXPECT_TRUE(differs);

  // Highest first; equal confidences keep their input order.
  const std::vector<BoundingBox> four(boxes.begin(), boxes.begin() + 4);
  const MergeResult sorted = Merge(defaults, four, {0.5f, 0.9f, 0.5f, 0.9f});
  EXPECT_EQ(sorted.confidences, (std::vector<float>{0.9f, 0.9f, 0.5f, 0.5f}));
  const int expected[] = {1, 3, 0, 2};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameBox(sorted.boxes[i], four[expected[i]])) << i;
}

// Two rows of 40 x 20 boxes, half a width apart: eight (or first_row) at top 100 and six at
// top 100 + dy, shifted by 10 px, all overlapping their neighbours.
std::vector<BoundingBox> TwoRows(int dy, int first_row = 8) {
  std::vector<BoundingBox> boxes;
  for (int i = 0; i < first_row; ++i) boxes.push_back(Box(100 + 20 * i, 100, 40, 20));
  for (int i = 0; i < 6; ++i) boxes.push_back(Box(110 + 20 * i, 100 + dy, 40, 20));
  return boxes;
}

std::vector<float> Descending(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 1.0f - 0.01f * i;
  return v;
}

TEST(MergeBoxesIntoLinesTest, TallUnionIsSplitByTheLineExtraction) {
  VerboseLog verbose;
  // The rows 8 px apart join into one cluster and all fall in the first
  // fit's band; their union (28 px) is taller than 1.2 mean heights.
  RegionProposalTextDetectorSettings settings;
  settings.set_max_strict_vertical_distance(0.5f);
  settings.set_max_union_height_ratio(1.2f);
  const MergeResult r = Merge(settings, TwoRows(8), Descending(14));
  EXPECT_EQ(r.clusters, (Clusters{{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13}}));
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].top(), 100);
  EXPECT_EQ(r.lines[1].top(), 108);
  EXPECT_FALSE(Logged("strict union inliers"));
}

TEST(MergeBoxesIntoLinesTest, OutliersOfTheFirstFitGoToTheLineExtraction) {
  VerboseLog verbose;
  // A narrow band keeps the rows apart: the nine are the inliers, the six
  // go through the extraction.
  RegionProposalTextDetectorSettings settings;
  settings.set_max_strict_vertical_distance(0.5f);
  settings.set_inlier_distance_ratio(0.2f);
  const MergeResult r = Merge(settings, TwoRows(8, 9), Descending(15));
  EXPECT_TRUE(Logged("Cluster 0 outliers 6 / 15"));
  EXPECT_TRUE(Logged("Cluster 0 strict union inliers 9 / 15"));
  EXPECT_EQ(r.clusters, (Clusters{{0, 1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14}}));
}

TEST(ExtractLinesTest, PassesAndSingleBoxLines) {
  // Rows of 13, 7 and 5 boxes, 60 px apart: each fit's median falls in
  // its longest row.
  std::vector<BoundingBox> boxes;
  const int row_sizes[] = {13, 7, 5};
  for (int row = 0; row < 3; ++row) {
    for (int i = 0; i < row_sizes[row]; ++i) {
      boxes.push_back(Box(100 + 20 * i, 100 + 60 * row, 40, 20));
    }
  }
  const RegionProposalTextDetectorSettings defaults;
  std::vector<int32_t> all(boxes.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i);
  struct Case {
    int32_t max_passes;
    size_t lines;
  } cases[] = {
      // One pass takes the longest row; the other 12 become single lines.
      {1, 1 + 12},
      // The second pass takes the row of 7, and its 5 outliers (at most
      // min_ransac_boxes) become single lines.
      {5, 2 + 5},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> indices = all;
    Clusters clusters;
    std::vector<BoundingBox> lines;
    ExtractLines(boxes, defaults, &indices, &clusters, &lines, c.max_passes);
    EXPECT_EQ(lines.size(), c.lines) << c.max_passes;
    EXPECT_EQ(clusters.size(), lines.size());
    EXPECT_TRUE(indices.empty());
    std::vector<int32_t> seen;
    for (const auto& cl : clusters) seen.insert(seen.end(), cl.begin(), cl.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, all) << c.max_passes;
  }
  // At most min_ransac_boxes indices: one line per index, in list order.
  std::vector<int32_t> few = {4, 2, 7};
  Clusters clusters;
  std::vector<BoundingBox> lines;
  ExtractLines(boxes, defaults, &few, &clusters, &lines, 5);
  EXPECT_EQ(clusters, (Clusters{{4}, {2}, {7}}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(SameBox(lines[0], boxes[4]));
  EXPECT_TRUE(SameBox(lines[2], boxes[7]));
  // With a minimum of 0 a single index is fitted alone and kept.
  RegionProposalTextDetectorSettings zero;
  zero.set_min_ransac_boxes(0);
  std::vector<int32_t> one = {3};
  clusters.clear();
  lines.clear();
  ExtractLines(boxes, zero, &one, &clusters, &lines, 5);
  EXPECT_EQ(clusters, (Clusters{{3}}));
}

TEST(MergeBoxesIntoLinesTest, CoveredLinesPostFilter) {
  // Confidences fix the order: small (inside big), medium, big.
  const std::vector<BoundingBox> boxes = {Box(50, 30, 40, 20), Box(300, 0, 100, 50),
                                          Box(0, 0, 200, 100)};
  const std::vector<float> confidences = {0.9f, 0.8f, 0.7f};
  RegionProposalTextDetectorSettings settings;
  MergeResult r = Merge(settings, boxes, confidences);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0].width(), 40);
  EXPECT_EQ(r.lines[2].width(), 200);

  settings.set_max_covered_fraction(0.5f);
  r = Merge(settings, boxes, confidences);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].width(), 200);
  EXPECT_EQ(r.lines[1].width(), 100);
  EXPECT_EQ(r.clusters, (Clusters{{2}, {1}}));

  // Two lines covering each other: only the smaller goes.
  settings.set_min_overlap_fraction(2.0f);
  r = Merge(settings, {Box(0, 0, 100, 50), Box(0, 0, 90, 50)}, {0.9f, 0.8f});
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].width(), 100);
  EXPECT_EQ(r.clusters, (Clusters{{0}}));
}

TEST(MergeBoxesIntoLinesTest, ConfigurationExtremesFinishWithSoundLines) {
  // Two lines of fourteen and a loose pair.
  std::vector<BoundingBox> boxes;
  for (int line = 0; line < 2; ++line) {
    for (int i = 0; i < 14; ++i) boxes.push_back(Box(40 + 11 * i, 40 + 40 * line, 22, 20));
  }
  boxes.push_back(Box(600, 300, 30, 30));
  boxes.push_back(Box(602, 302, 26, 26));
  struct Case {
    const char* name;
    void (*set)(RegionProposalTextDetectorSettings*);
  } cases[] = {
      // A single index reaches the sampling fits, which need two points.
      {"min_ransac_boxes 0",
       [](RegionProposalTextDetectorSettings* s) { s->set_min_ransac_boxes(0); }},
      {"min_ransac_boxes -3",
       [](RegionProposalTextDetectorSettings* s) { s->set_min_ransac_boxes(-3); }},
      // No iteration: no best sample to fit through.
      {"no iterations",
       [](RegionProposalTextDetectorSettings* s) {
         s->set_ransac_iterations(0);
         s->set_min_inlier_fraction(0);
       }},
      {"no iterations, no minimum",
       [](RegionProposalTextDetectorSettings* s) {
         s->set_ransac_iterations(0);
         s->set_min_inlier_fraction(0);
         s->set_min_ransac_boxes(0);
       }},
      // Cells far smaller than a box, and far larger.
      {"tiny cells",
       [](RegionProposalTextDetectorSettings* s) {
         s->set_cell_width_ratio(0.001f);
         s->set_cell_height_ratio(0.001f);
       }},
      {"huge cells", [](RegionProposalTextDetectorSettings* s) { s->set_cell_width_ratio(1e30f); }},
      {"no cells", [](RegionProposalTextDetectorSettings* s) { s->set_cell_height_ratio(0); }},
      {"huge look-ahead",
       [](RegionProposalTextDetectorSettings* s) {
         s->set_max_step_widths(1e9f);
         s->set_inlier_distance_ratio(1e9f);
       }},
      {"angle bins 0", [](RegionProposalTextDetectorSettings* s) { s->set_vote_angle_bins(0); }},
      {"angle bins 2^31-1",
       [](RegionProposalTextDetectorSettings* s) { s->set_vote_angle_bins(2147483647); }},
      {"wide offsets",
       [](RegionProposalTextDetectorSettings* s) {
         s->set_min_angle_bin_offset(-2000000000);
         s->set_max_angle_bin_offset(2000000000);
       }},
      {"distance step 0",
       [](RegionProposalTextDetectorSettings* s) { s->set_vote_distance_step(0); }},
      {"NaN ratios",
       [](RegionProposalTextDetectorSettings* s) {
         s->set_max_union_height_ratio(std::nanf(""));
         s->set_line_end_extension(std::nanf(""));
         s->set_max_covered_fraction(std::nanf(""));
       }},
  };
  for (const Case& c : cases) {
    RegionProposalTextDetectorSettings settings;
    c.set(&settings);
    const MergeResult r = Merge(settings, boxes, {}, false);
    ASSERT_EQ(r.clusters.size(), r.lines.size()) << c.name;
    EXPECT_FALSE(r.lines.empty()) << c.name;
    for (const auto& cluster : r.clusters) {
      for (int32_t m : cluster) {
        EXPECT_TRUE(m >= 0 && m < static_cast<int32_t>(boxes.size())) << c.name;
      }
    }
  }
}

TEST(MergeBoxesIntoLinesTest, EveryLineHoldsItsClustersBoxes) {
  // Several lines, a turned one, words at two scales and loose boxes.
  std::vector<BoundingBox> boxes;
  for (int line = 0; line < 4; ++line) {
    for (int i = 0; i < 14; ++i) boxes.push_back(Box(40 + 11 * i, 40 + 40 * line, 22, 20));
  }
  const float a = 20 * kDetectorDegToRad;
  for (int i = 0; i < 14; ++i) {
    boxes.push_back(Box(static_cast<int32_t>(400 + 11 * i * std::cos(a)),
                        static_cast<int32_t>(60 + 11 * i * std::sin(a)), 22, 20, 20));
  }
  boxes.push_back(Box(600, 300, 30, 30));
  boxes.push_back(Box(602, 302, 26, 26));
  boxes.push_back(Box(700, 350, 10, 40));
  const MergeResult r = Merge(RegionProposalTextDetectorSettings(), boxes, {}, false);
  ASSERT_EQ(r.clusters.size(), r.lines.size());
  std::set<int32_t> covered;
  for (size_t k = 0; k < r.lines.size(); ++k) {
    const BoundingBox& line = r.lines[k];
    const float la = line.angle() * kDetectorDegToRad;
    for (int32_t m : r.clusters[k]) {
      covered.insert(m);
      const auto [x, y] = DetectorBoxCenter(r.boxes[m]);
      const float dx = x - line.left(), dy = y - line.top();
      const float u = dx * std::cos(la) + dy * std::sin(la);
      const float v = -dx * std::sin(la) + dy * std::cos(la);
      EXPECT_GE(u, -2) << k << " " << m;
      EXPECT_LE(u, line.width() + 2) << k << " " << m;
      EXPECT_GE(v, -2) << k << " " << m;
      EXPECT_LE(v, line.height() + 2) << k << " " << m;
    }
  }
  EXPECT_EQ(covered.size(), boxes.size());
  // Four straight lines, the turned line, the two-scale word, the loose box.
  EXPECT_EQ(r.lines.size(), 7u);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
