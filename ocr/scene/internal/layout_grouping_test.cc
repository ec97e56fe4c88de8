/*
 * Checks the grouping of boxes into lines, the line fit and the column reading order against fixed
 * tables, and checks the grouping on large random pages against slower reference groupings. Group
 * wraps the production call, and the tables compare its clusters exactly, order included. The
 * random tests build pages from a seeded generator, run the production search and a pairwise
 * reference on the same boxes, and expect equal clusters. The log level matters to the path taken:
 * at verbose level 2 the grouping walks each window and logs its decisions, otherwise it uses the
 * bucketed candidate search. A log sink raises that level for one test and restores it afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <limits>
#include <map>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/logging.h"
#include "ocr/scene/internal/box_test_util.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/layout_util.h"

namespace ocr {
namespace scene {
namespace {

using Clusters = std::vector<std::vector<int32_t>>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using box_testing::MakeBox;

// Factor 0 does not close the window: the search adds 1 row on either side of the centre, so boxes
// whose centres differ by at most 1 are still candidates.
GroupingSettings DefaultSettings() {
  GroupingSettings s;
  s.set_vertical_window_factor(0);
  return s;
}

// Clusters come back ordered by their smallest member, with the members ascending, because each
// root is the smallest index of its group. That is why tests can compare whole vectors without
// sorting.
Clusters Group(const std::vector<BoundingBox>& boxes, const GroupingSettings& settings) {
  Clusters clusters;
  GroupBoxesIntoLines(boxes, settings, &clusters);
  return clusters;
}

// The verbose lines of the layout utilities while it lives.
class VerboseLines : public base_logging::LogSink {
 public:
  // Raising the level has a second effect: VLOG_IS_ON(2) becomes true, so the grouping takes the
  // logged walk instead of the candidate search. Keep this object out of tests meant to cover the
  // search.
  VerboseLines() {
    previous_ = base_logging::SetVLogLevel("layout_util", 2);
    base_logging::AddLogSink(this);
  }
  // The old level has to come back, or the tests that follow would run the logged walk and no
  // longer exercise the candidate search.
  ~VerboseLines() override {
    base_logging::RemoveLogSink(this);
    base_logging::SetVLogLevel("layout_util", previous_);
  }
  void Send(const base_logging::LogMessageData& data) override {
    // Messages with a negative verbosity are dropped. The text is copied by its length, so the
    // stored lines do not depend on the message buffer after the call.
    if (data.verbosity >= 0) lines.emplace_back(data.message, data.message_length);
  }
  std::vector<std::string> lines;

 private:
  int32_t previous_;
};

TEST(LayoutGrouping, RuleTable) {
  struct Case {
    const char* name;
    std::vector<BoundingBox> boxes;
    GroupingSettings settings;
    // Expected groups as indices into boxes; a box that links to nothing still appears, as a
    // cluster of one.
    Clusters expected;
  };
  GroupingSettings height_ratio = DefaultSettings();
  height_ratio.set_max_height_ratio(2);
  GroupingSettings contains = DefaultSettings();
  contains.set_reject_contains(true);
  // The limit is a fraction of the smaller height: 0.5 x 10 allows a gap of 5. A gap of 0 passes,
  // while overlap gives a negative gap and is rejected.
  GroupingSettings gap = DefaultSettings();
  gap.set_max_horizontal_gap(0.5f);
  GroupingSettings strict = DefaultSettings();
  strict.set_min_strict_overlap(0.1f);
  // The grouping replaces a factor that is not positive with 0, so this must link centres 1 apart
  // just as the default settings do.
  GroupingSettings negative_window = DefaultSettings();
  negative_window.set_vertical_window_factor(-3);
  // Centres use integer halving, which lets the ratio cases isolate their rule: heights 20 and 21
  // at top 0 both have centre 10, the same as the partner at top 5 with height 10. The window
  // therefore passes both pairs, and only 20 / 10 = 2 against 21 / 10 = 2.1 decides.
  const Case cases[] = {
      {"no boxes", {}, DefaultSettings(), {}},
      {"one box", {MakeBox(0, 0, 5, 5)}, DefaultSettings(), {{0}}},
      // Centres 10 and 11 link, 10 and 12 do not.
      {"centres 1 apart",
       {MakeBox(0, 5, 10, 10), MakeBox(50, 6, 10, 10)},
       DefaultSettings(),
       {{0, 1}}},
      {"centres 2 apart",
       {MakeBox(0, 5, 10, 10), MakeBox(50, 7, 10, 10)},
       DefaultSettings(),
       {{0}, {1}}},
      {"height ratio 2 passes",
       {MakeBox(0, 5, 5, 10), MakeBox(50, 0, 5, 20)},
       height_ratio,
       {{0, 1}}},
      {"height ratio 2.1 fails",
       {MakeBox(0, 5, 5, 10), MakeBox(50, 0, 5, 21)},
       height_ratio,
       {{0}, {1}}},
      {"exact copy is contained",
       {MakeBox(0, 0, 10, 10), MakeBox(0, 0, 10, 10)},
       contains,
       {{0}, {1}}},
      {"one pixel wider is contained",
       {MakeBox(0, 0, 10, 10), MakeBox(0, 0, 11, 10)},
       contains,
       {{0}, {1}}},
      {"overlap only", {MakeBox(0, 0, 10, 10), MakeBox(5, 0, 10, 10)}, contains, {{0, 1}}},
      {"touching edges, gap 0", {MakeBox(0, 0, 10, 10), MakeBox(10, 0, 10, 10)}, gap, {{0, 1}}},
      {"one column of overlap", {MakeBox(0, 0, 10, 10), MakeBox(9, 0, 10, 10)}, gap, {{0}, {1}}},
      {"gap of 6 over limit 5", {MakeBox(0, 0, 10, 10), MakeBox(16, 0, 10, 10)}, gap, {{0}, {1}}},
      {"axis-aligned pairs never overlap strictly",
       {MakeBox(0, 0, 10, 10), MakeBox(0, 0, 10, 10)},
       strict,
       {{0}, {1}}},
      {"width 0 stays alone",
       {MakeBox(0, 0, 10, 10), MakeBox(10, 0, 0, 10), MakeBox(20, 0, 10, 10)},
       DefaultSettings(),
       {{0, 2}, {1}}},
      {"negative window counts as 0",
       {MakeBox(0, 5, 10, 10), MakeBox(50, 6, 10, 10)},
       negative_window,
       {{0, 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Group(c.boxes, c.settings), c.expected) << c.name;
  }
}

TEST(LayoutGrouping, DoNotLinkAndTransitiveLinks) {
  // All three centres lie on row 5 and no distance rule is set, so the do-not-link entry is the
  // only thing that can keep a pair apart.
  const std::vector<BoundingBox> boxes = {MakeBox(0, 0, 10, 10), MakeBox(50, 0, 10, 10),
                                          MakeBox(100, 0, 10, 10)};
  DoNotLinkSet forbid;
  forbid.Insert(1, 0);  // stored as (j, i): still stops 0-1 from either side
  Clusters clusters;
  GroupBoxesIntoLinesWithDoNotLink({boxes[0], boxes[1]}, forbid, DefaultSettings(), &clusters);
  EXPECT_EQ(clusters, (Clusters{{0}, {1}}));
  // 0-2 and 1-2 pass, 0-1 fails: one cluster all the same.
  GroupBoxesIntoLinesWithDoNotLink(boxes, forbid, DefaultSettings(), &clusters);
  EXPECT_EQ(clusters, (Clusters{{0, 1, 2}}));
  // The size stays at 1 from the first insert: a pair of negative indices adds no entry.
  forbid.Insert(-1, -1);
  EXPECT_EQ(forbid.size(), 1u);
}

TEST(LayoutGrouping, LogsSkippedAndRejectedBoxes) {
  VerboseLines log;
  GroupingSettings settings = DefaultSettings();
  settings.set_max_height_ratio(1.5f);
  // The walk visits the tallest box first and the larger index first among equals: 2, then 1, then
  // 0. Box 1 is skipped as a candidate of 2, on its own visit, and as a candidate of 0.
  Group({MakeBox(0, 5, 5, 10), MakeBox(10, 5, 0, 10), MakeBox(50, 0, 5, 20)}, settings);
  auto count = [&](const std::string& text) {
    return std::count_if(log.lines.begin(), log.lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  // The width-0 box is skipped when visited and when met as a candidate.
  EXPECT_EQ(count("Skipping non-valid bounding box for 1"), 3);
  // Pair 0-2 is tested from both sides, because the logged walk does not remember rejected pairs.
  // The ratio 20 / 10 exceeds 1.5 and is printed as 2.
  EXPECT_EQ(count("on max_height_ratio(): 2"), 2);
  EXPECT_EQ(count("Num clusters in list: 3"), 1);
}

// cv::partition over all pairs with the same window and link rules gives the
// same groups: the candidate search misses no pair.
TEST(LayoutGrouping, AgreesWithAllPairsPartition) {
  // With the gap rule, and without it (then containment decides pairs).
  GroupingSettings with_gap;
  // The gap rule rejects overlapping boxes before containment is looked at, so nested pairs need
  // the second settings below to reach the containment rule.
  with_gap.set_vertical_window_factor(0.5f);
  with_gap.set_max_height_ratio(1.6f);
  with_gap.set_max_horizontal_gap(1.5f);
  with_gap.set_reject_contains(true);
  GroupingSettings without_gap = with_gap;
  // With the gap rule cleared, none of the rules set here limits horizontal distance. The reach
  // becomes infinite and the search must scan its row bands from end to end.
  without_gap.clear_max_horizontal_gap();
  without_gap.set_vertical_window_factor(0.2f);
  // A fixed seed repeats the same sequence of draws on every run; the generator is shared, so
  // changing one layout also changes the pages after it.
  std::mt19937 rng(5);
  for (int layout = 0; layout < 6; ++layout) {
    // Alternating settings over layouts 0 to 3 (scattered) and 4 to 5 (rows) gives both kinds of
    // page a run with the gap rule and one without.
    const GroupingSettings& settings = layout % 2 == 0 ? with_gap : without_gap;
    std::uniform_int_distribution<int> x(0, 2000), y(0, 1500), h(8, 30), w(5, 60);
    // Nested pairs, so that containment is met.
    std::vector<BoundingBox> boxes;
    if (layout < 4) {
      for (int k = 0; k < 500; ++k) boxes.push_back(MakeBox(x(rng), y(rng), w(rng), h(rng)));
    } else {
      // Rows of words, as on a page.
      std::uniform_int_distribution<int> jitter(-2, 2), word(20, 60);
      // Ten rows of 50 words: k = 123 is column 23 of row 2, near x = 1610 and y = 60. Jitter can
      // move the first row or column below 0, which makes such a box invalid and leaves it alone.
      for (int k = 0; k < 500; ++k) {
        boxes.push_back(MakeBox((k % 50) * 70 + jitter(rng), (k / 50) * 30 + jitter(rng), word(rng),
                                20 + jitter(rng)));
      }
    }
    for (int k = 0; k < 40; ++k) {
      // The reference is read only while the new box is being built. The push_back that follows
      // may reallocate the vector, so outer must not be used after it.
      const BoundingBox& outer = boxes[k];
      // Moving the top down by 1 and cutting the height by 2 keeps the centre row: top 10, height
      // 8 has centre 14, and top 11, height 6 has it too. The pair thus passes the window, and
      // containment is left to decide.
      boxes.push_back(MakeBox(outer.left() + 1, outer.top() + 1, std::max(outer.width() - 2, 1),
                              std::max(outer.height() - 2, 1)));
    }
    boxes.push_back(MakeBox(5, 5, 0, 0));  // invalid: alone on both sides

    const box_testing::ReferenceGrouping reference(settings);
    std::vector<int> index(boxes.size());
    for (size_t k = 0; k < index.size(); ++k) index[k] = static_cast<int>(k);
    std::vector<int> labels;
    // cv::partition joins whatever a chain of linked pairs connects, so the predicate need not be
    // transitive itself. It tests pairs without any window search, which makes it an independent
    // check of the candidate selection.
    cv::partition(index, labels,
                  [&](int i, int j) { return reference.Linked(boxes[i], boxes[j]); });
    // Same clusters: members with one label, ordered by smallest member.
    Clusters expected;
    std::vector<int> cluster_of(boxes.size(), -1);
    std::map<int, int> label_to_cluster;
    for (size_t k = 0; k < boxes.size(); ++k) {
      auto it = label_to_cluster.find(labels[k]);
      if (it == label_to_cluster.end()) {
        // Labels are renumbered by first appearance. As k ascends, a new cluster is opened at its
        // smallest member, matching the order in which the grouping numbers its roots.
        it = label_to_cluster.emplace(labels[k], static_cast<int>(expected.size())).first;
        expected.emplace_back();
      }
      expected[it->second].push_back(static_cast<int32_t>(k));
    }
    Clusters got = Group(boxes, settings);
    EXPECT_EQ(got, expected) << "layout " << layout;
    // Each effective join lowers the number of clusters by one, so the difference counts joins.
    // Without this check, a page where nothing links would pass trivially.
    EXPECT_GT(boxes.size() - got.size(), 20u) << "too few links to compare";
  }
}

// The earlier search, kept as the reference: every box visits every box whose
// centre row lies in its window, and a pair is linked when the grouping of
// the two boxes alone (with the pair's do-not-link entry) links them.
Clusters WindowedWalkReference(const std::vector<BoundingBox>& boxes, const DoNotLinkSet& forbid,
                               const GroupingSettings& settings) {
  // Each pair is decided by the grouping itself on two boxes, so this checks which pairs are found
  // and how they are joined, not the link rules, which both sides share.
  const int n = static_cast<int>(boxes.size());
  auto center = [&](int k) { return static_cast<float>(boxes[k].top() + boxes[k].height() / 2); };
  std::vector<std::pair<float, int>> by_center;
  for (int k = 0; k < n; ++k) by_center.emplace_back(center(k), k);
  std::sort(by_center.begin(), by_center.end());
  std::vector<int> parent(n);
  for (int k = 0; k < n; ++k) parent[k] = k;
  // Ends at the root because a parent never has a larger index than its child. Paths are not
  // compressed.
  std::function<int(int)> find = [&](int k) { return parent[k] == k ? k : find(parent[k]); };
  const float factor = std::max(settings.vertical_window_factor(), 0.0f);
  for (int i = 0; i < n; ++i) {
    const float w = factor * static_cast<float>(boxes[i].height());
    // Same window as the grouping: factor x height plus 1 row each way, with the lower end clamped
    // at 0 and rounded down. Height 20 with factor 0.5 and centre 110 gives 99 to 121.
    const float lo = std::floor(std::max(center(i) - w - 1, 0.0f)), hi = center(i) + w + 1;
    // Index -1 sorts before every real index, so boxes whose centre equals lo exactly are
    // included.
    auto pos = std::lower_bound(by_center.begin(), by_center.end(), std::make_pair(lo, -1));
    for (; pos != by_center.end() && pos->first <= hi; ++pos) {
      const int j = pos->second;
      if (j == i) continue;
      DoNotLinkSet pair_forbid;
      // In the two-box call the boxes are renumbered 0 and 1, so the entry for (i, j) has to be
      // translated.
      if (forbid.Contains(i, j)) pair_forbid.Insert(0, 1);
      Clusters two;
      GroupBoxesIntoLinesWithDoNotLink({boxes[i], boxes[j]}, pair_forbid, settings, &two);
      if (two.size() == 1) {
        const int ri = find(i), rj = find(j);
        // The smaller root stays the parent. This keeps find finite and makes each root the
        // smallest member of its group.
        parent[std::max(ri, rj)] = std::min(ri, rj);
      }
    }
  }
  std::map<int, int> cluster_of_root;
  Clusters clusters;
  for (int k = 0; k < n; ++k) {
    // For a new root emplace stores the current cluster count, which signals below that a cluster
    // must be added. A known root keeps its older, smaller number, so the comparison fails and the
    // existing cluster is used.
    auto it = cluster_of_root.emplace(find(k), static_cast<int>(clusters.size())).first;
    if (it->second == static_cast<int>(clusters.size())) clusters.emplace_back();
    clusters[it->second].push_back(k);
  }
  return clusters;
}

// The settings the product groups with, and some that bound the horizontal
// reach in each of the ways the candidate search relies on.
GroupingSettings LineSettings() {
  GroupingSettings s;
  s.set_vertical_window_factor(kLineWindowFactor);
  // A positive x overlap needs intersecting x-intervals, so the candidate search cuts the reach to
  // its rounding margin of 2 columns.
  s.set_min_xdim_overlap(kLineMinXdimOverlap);
  s.set_min_ydim_overlap(kLineMinYdimOverlap);
  return s;
}

GroupingSettings LineSplitSettings() {
  // No horizontal rule is set here, so boxes far apart on one row can still link and the search
  // gets no bound from these settings.
  GroupingSettings s;
  s.set_vertical_window_factor(kLineSplitWindowFactor);
  s.set_min_ydim_overlap(kLineSplitMinYdimOverlap);
  return s;
}

std::vector<std::pair<std::string, GroupingSettings>> SettingsTable() {
  std::vector<std::pair<std::string, GroupingSettings>> table;
  table.emplace_back("lines", LineSettings());
  table.emplace_back("line split", LineSplitSettings());
  // The reach follows the larger of the two offsets, here 2, times the mean of the box's height
  // and the largest height on the page. With both at 20 that is 40 columns plus the margin.
  GroupingSettings block;
  block.set_vertical_window_factor(3.5f);
  block.set_max_strict_vertical_distance(3.5f);
  block.set_max_justification_offset(0.5f);
  block.set_max_left_indent_offset(2);
  block.set_max_height_ratio(2);
  block.set_max_ydim_overlap(0.5f);
  table.emplace_back("blocks", block);
  GroupingSettings justified = block;
  // Without the indent alternative, a pair whose left edges, right edges and centres all miss the
  // limit is rejected outright, and the reach shrinks to that of the 0.5 offset.
  justified.clear_max_left_indent_offset();
  table.emplace_back("justified, no indent", justified);
  // The reach here depends on the visiting box alone: 1.5 x its own height, so 30 columns plus the
  // margin for height 20.
  GroupingSettings gap;
  gap.set_vertical_window_factor(0.5f);
  gap.set_max_height_ratio(1.6f);
  gap.set_max_horizontal_gap(1.5f);
  gap.set_reject_contains(true);
  table.emplace_back("gap", gap);
  // The alignment rule bounds the reach by twice the largest height on the page, so a single tall
  // box widens the search for every box.
  GroupingSettings aligned;
  aligned.set_vertical_window_factor(1);
  aligned.set_require_approx_h_align(true);
  aligned.set_max_diam_ratio(3);
  table.emplace_back("approximately aligned", aligned);
  // The strict overlap rule does not feed the reach bound, so these settings cover turned boxes
  // with an unbounded horizontal search.
  GroupingSettings strict;
  strict.set_vertical_window_factor(1);
  strict.set_min_strict_overlap(0.2f);
  strict.set_reject_zero_with_nonzero_angles(true);
  strict.set_max_angle_diff(10);
  table.emplace_back("strict overlap, turned boxes", strict);
  return table;
}

TEST(LayoutGrouping, MatchesTheWindowedWalkOnRandomPages) {
  // One generator runs through all settings and layouts. Adding a table row or a draw therefore
  // changes the pages that come after it.
  std::mt19937 rng(89);
  int links = 0;
  for (const auto& [name, settings] : SettingsTable()) {
    for (int layout = 0; layout < 4; ++layout) {
      std::vector<BoundingBox> boxes;
      std::uniform_int_distribution<int> jitter(-3, 3), size(4, 40), turn(-20, 20);
      switch (layout) {
        case 0: {  // scattered, of any size
          std::uniform_int_distribution<int> x(0, 1500), y(0, 1000), h(6, 80), w(3, 200);
          for (int k = 0; k < 400; ++k) boxes.push_back(MakeBox(x(rng), y(rng), w(rng), h(rng)));
          break;
        }
        case 1:  // rows of words, as on a page
          // Ten rows of 40 words, 30 columns apart and 8 to 32 wide, so some neighbours overlap
          // and others leave a gap.
          for (int k = 0; k < 400; ++k) {
            boxes.push_back(MakeBox((k % 40) * 30 + jitter(rng), (k / 40) * 28 + jitter(rng),
                                    20 + jitter(rng) * 4, 20 + jitter(rng)));
          }
          break;
        case 2:  // one long row of touching and overlapping boxes, one very tall
          for (int k = 0; k < 400; ++k) {
            boxes.push_back(MakeBox(k * 9 + jitter(rng), 100 + jitter(rng), size(rng), 20));
          }
          // Windows are not symmetric: with factor 0.5 this box, centre 300, looks at rows 0 to
          // 601 and sees the row near 110, while a box of that row looks only 11 rows each way. A
          // pair must be found even if just one side sees the other. It also raises the largest
          // height used for the reach.
          boxes.push_back(MakeBox(50, 0, 30, 600));
          break;
        default:  // turned boxes in a heap, and invalid ones
          for (int k = 0; k < 300; ++k) {
            boxes.push_back(MakeBox(200 + jitter(rng) * 20, 200 + jitter(rng) * 10, size(rng),
                                    size(rng), static_cast<float>(turn(rng))));
          }
          // This box fails validity by its width and the next by its negative left edge; both must
          // end as clusters of one.
          boxes.push_back(MakeBox(5, 5, 0, 10));
          boxes.push_back(MakeBox(-5, 5, 10, 10));
          break;
      }
      DoNotLinkSet forbid;
      std::uniform_int_distribution<int> any(0, static_cast<int>(boxes.size()) - 1);
      // Draws may repeat a pair or give a box with itself. Neither matters, since a box is never
      // tested against itself.
      for (int k = 0; k < 100; ++k) forbid.Insert(any(rng), any(rng));

      const Clusters expected = WindowedWalkReference(boxes, forbid, settings);
      Clusters got;
      GroupBoxesIntoLinesWithDoNotLink(boxes, forbid, settings, &got);
      EXPECT_EQ(got, expected) << name << ", layout " << layout;
      links += static_cast<int>(boxes.size() - got.size());
    }
  }
  // Summed over 7 settings x 4 layouts, so a single setting may link little, but the comparison as
  // a whole cannot be empty.
  EXPECT_GT(links, 1000) << "too few links to compare";
}

// A dense page of given detections: 20,000 boxes, 200 to a row, every row in
// the windows of its neighbours.
TEST(LayoutGrouping, TwentyThousandBoxesInRows) {
  // Boxes are 10 wide at a pitch of 12 and 20 high at a pitch of 25, so neighbours leave 2 columns
  // free in a row and 5 rows free between rows.
  std::vector<BoundingBox> boxes;
  for (int k = 0; k < 20000; ++k) boxes.push_back(MakeBox((k % 200) * 12, (k / 200) * 25, 10, 20));
  for (const auto& [name, settings] : SettingsTable()) {
    Clusters clusters = Group(boxes, settings);
    size_t members = 0;
    // Equal totals show that no box was dropped or put into two clusters.
    for (const auto& c : clusters) members += c.size();
    EXPECT_EQ(members, boxes.size()) << name;
  }
  // Without horizontal overlap no two boxes are one line; split by rows,
  // each row is one.
  EXPECT_EQ(Group(boxes, LineSettings()).size(), 20000u);
  // Boxes of one row share their full height, while neighbouring rows overlap by 20 - 25 = -5
  // rows, which is below any positive minimum.
  EXPECT_EQ(Group(boxes, LineSplitSettings()).size(), 100u);
}

TEST(LayoutGrouping, HugeCoordinatesAndFactorsStayBounded) {
  // Two such values sum to about 4.3e9, past 32 bits, and the area of about 4.6e18 still fits in
  // 64. The link test must therefore widen before it adds or multiplies.
  const int big = std::numeric_limits<int32_t>::max() - 10;
  GroupingSettings settings = DefaultSettings();
  settings.set_max_area_ratio(4);
  settings.set_max_justification_offset(1);
  Clusters clusters =
      Group({MakeBox(big, big, big, big), MakeBox(big - 5, big, big, big), MakeBox(0, 0, 3, 3)},
            settings);
  // The first two boxes are shifted by only 5 columns and join; the small box has its centre at
  // row 1, far outside their window, and stays alone.
  EXPECT_EQ(clusters.size(), 2u);
  GroupingSettings wide = DefaultSettings();
  // The window end becomes infinite and is clamped before it is turned into a band number. With no
  // other rule set, boxes 900 rows apart then link.
  wide.set_vertical_window_factor(std::numeric_limits<float>::infinity());
  EXPECT_EQ(Group({MakeBox(0, 0, 3, 3), MakeBox(0, 900, 3, 3)}, wide), (Clusters{{0, 1}}));
}

TEST(LayoutGrouping, AlignmentAndRelativeSize) {
  // The difference is divided by the smaller size plus 1: 11 / (10 + 1) = 1. The added 1 keeps the
  // division defined when a size is 0.
  EXPECT_DOUBLE_EQ(RelativeSizeDifference(10, 21), 11.0 / 11);
  EXPECT_DEATH(RelativeSizeDifference(-1, 2), "s1 >= 0");
  EXPECT_DEATH(RelativeSizeDifference(1, -2), "s2 >= 0");
  // Alike heights overlapping by more than half: aligned.
  EXPECT_TRUE(ApproxHorizontallyAligned(MakeBox(0, 0, 10, 10), MakeBox(12, 4, 10, 10)));
  // Top 6 leaves 10 - 6 = 4 rows of overlap, not more than half of 10, while top 4 above leaves 6.
  EXPECT_FALSE(ApproxHorizontallyAligned(MakeBox(0, 0, 10, 10), MakeBox(12, 6, 10, 10)));
  // Far apart horizontally.
  EXPECT_FALSE(ApproxHorizontallyAligned(MakeBox(0, 0, 10, 10), MakeBox(40, 0, 10, 10)));
  // Different heights with the bottoms lined up.
  EXPECT_TRUE(ApproxHorizontallyAligned(MakeBox(0, 0, 10, 30), MakeBox(12, 20, 10, 10)));
}

TEST(LayoutGrouping, CharBoxesIntoLines) {
  std::vector<BoundingBox> chars = {MakeBox(0, 0, 8, 10), MakeBox(10, 0, 8, 10),
                                    MakeBox(0, 40, 8, 10), MakeBox(30, 0, 0, 10)};
  std::vector<BoundingBox> lines;
  Clusters mapping;
  LayoutUtil::GroupCharBoxesIntoLines(chars, DefaultSettings(), &lines, &mapping);
  // The width-0 box makes a line without area, which is left out.
  ASSERT_EQ(lines.size(), 2u);
  // Line k and mapping k describe the same line, so a dropped line must vanish from both;
  // character 3 therefore appears in no entry.
  EXPECT_THAT(mapping, ElementsAre(ElementsAre(0, 1), ElementsAre(2)));
  EXPECT_EQ(lines[0].left(), 0);
  // The line box runs from the left of the first character to the right of the second: 10 + 8 =
  // 18.
  EXPECT_EQ(lines[0].width(), 18);
  EXPECT_EQ(lines[1].top(), 40);
}

TEST(LayoutFitLine, Table) {
  struct Case {
    std::vector<std::pair<float, float>> points;
    // The angle is in degrees and the offset is the y intercept, except for a vertical line, which
    // has none and reports the mean y. For y = x + 1 over x = 0, 1, 2 the normal is proportional
    // to (-1, 1), giving 45 degrees and (6 - 3) / 3 = 1.
    float angle, offset;
  };
  const Case cases[] = {
      {{{0, 0}, {1, 1}, {2, 2}}, 45, 0},
      {{{0, 1}, {1, 2}, {2, 3}}, 45, 1},  // y = x + 1: intercept 1
      {{{0, 4}, {1, 2}, {2, 0}}, -63.434948f, 4},
      {{{3, 1}, {3, 2}, {3, 6}}, 90, 3},  // vertical: the mean y
      {{{0, 5}, {10, 5}}, 0, 5},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> indices;
    for (size_t k = 0; k < c.points.size(); ++k) indices.push_back(static_cast<int32_t>(k));
    // No case expects -1, so an output left unwritten would show up as a failure.
    float offset = -1, angle = -1;
    FittedLine line;
    FitLineToPoints(c.points, indices, &offset, &angle, &line);
    EXPECT_NEAR(angle, c.angle, 1e-4);
    EXPECT_NEAR(offset, c.offset, 1e-5);
    EXPECT_NEAR(line.nx * line.nx + line.ny * line.ny, 1, 1e-6);
    for (const auto& p : c.points) {
      // The points of each case are exactly collinear, so each must satisfy the normal form, not
      // just their mean.
      EXPECT_NEAR(line.nx * p.first + line.ny * p.second, line.c, 1e-5);
    }
  }
  std::vector<std::pair<float, float>> points = {{0, 0}};
  float offset, angle;
  // Index 3 lies beyond the single point and must abort before it is read. The last argument may
  // be null when the normal form is not wanted.
  EXPECT_DEATH(FitLineToPoints(points, {3}, &offset, &angle, nullptr), "Check failed");
}

TEST(ColumnReadingOrder, Table) {
  struct Case {
    const char* name;
    std::vector<BoundingBox> boxes;
    std::vector<int32_t> expected;
  };
  // Several cases give the later-read box the smaller top, so column order and top order differ:
  // with the second box at x = 20 the columns split and give 0, 1, while at x = 19 the tops 5 and
  // 0 decide and give 1, 0.
  const Case cases[] = {
      {"two columns",
       {MakeBox(0, 0, 100, 20), MakeBox(300, 0, 100, 20), MakeBox(0, 30, 100, 20)},
       {0, 2, 1}},
      {"height 300: one column",
       {MakeBox(0, 0, 100, 300), MakeBox(300, 10, 100, 300), MakeBox(0, 30, 100, 300)},
       {0, 1, 2}},
      // Free columns 10..19, ten wide, and an average height of ten: splits.
      {"gap equal to the average height", {MakeBox(0, 5, 10, 10), MakeBox(20, 0, 10, 10)}, {0, 1}},
      {"gap one below the average height", {MakeBox(0, 5, 10, 10), MakeBox(19, 0, 10, 10)}, {1, 0}},
      {"equal tops keep input order", {MakeBox(12, 7, 10, 10), MakeBox(0, 7, 10, 10)}, {0, 1}},
      {"single box", {MakeBox(5, 5, 5, 5)}, {0}},
      {"left of column 0 joins the first group",
       {MakeBox(300, 0, 100, 20), MakeBox(-50, 40, 20, 20), MakeBox(0, 10, 100, 20)},
       {2, 1, 0}},
      // Columns 100..149 are free: the box at 150..339 ends in the second
      // column and is read there, between the tops of the second column.
      {"hull's right end decides",
       {MakeBox(0, 0, 100, 20), MakeBox(300, 50, 100, 20), MakeBox(150, 10, 190, 20),
        MakeBox(0, 40, 100, 20)},
       {0, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    // The stale 99 checks that the function replaces the old contents instead of appending to
    // them.
    std::vector<int32_t> order = {99};
    ComputeColumnReadingOrder(c.boxes, &order);
    EXPECT_EQ(order, c.expected) << c.name;
  }
  // Host coordinates far out cost no memory by coordinate.
  std::vector<int32_t> order;
  // The right edge, 2100000000, still fits in 32 bits. By top alone box 0 would come first, so the
  // result 1, 0 shows that the columns were split.
  ComputeColumnReadingOrder({MakeBox(2000000000, 0, 100000000, 20), MakeBox(0, 5, 10, 20)}, &order);
  EXPECT_THAT(order, ElementsAre(1, 0));
}

}  // namespace
}  // namespace scene
}  // namespace ocr
