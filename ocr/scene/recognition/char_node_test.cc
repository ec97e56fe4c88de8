/*
 * Pins down CharNodeSet, CharNode and BeamSearchContext::ComputeActiveSamples with numbers small
 * enough to work out by hand. The set tests offer nodes with chosen totals and look at what stays
 * and what is evicted, ties included. The node tests lead the accumulators through known
 * increments and check which components the settings switch on, while death tests match the text
 * of failed checks. The last test builds a three-breakpoint segment table through AddSegments and
 * counts the active segments.
 */
#include "ocr/scene/recognition/char_node.h"

#include <leptonica/allheaders.h>

#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/recognition/beam_search_context.h"

namespace ocr {
namespace scene {
namespace {

// Default settings make the classifier the one valid component, so score[0] alone is what Total
// returns as the heap key.
CharNode NodeWithTotal(float total) {
  CharNode node = CharNode::FromSettings(BeamSearchSettings());
  node.score[0] = total;
  node.scored_char.codes[0] = 'a';
  return node;
}

TEST(CharNodeSetTest, CapacityOneKeepsFirstBestAndEvictsInOrder) {
  std::vector<CharNode> nodes;
  CharNodeSet set(1, CharNode(), &nodes);
  std::vector<float> evicted;
  const float offered[] = {0.5f, 0.7f, 0.7f, 0.2f};
  for (int i = 0; i < 4; ++i) {
    CharNode node = NodeWithTotal(offered[i]);
    node.breakpoint = i;  // tells the two 0.7 nodes apart
    CharNode out;
    // No offered node carries this value, so an unchanged out shows that nothing was evicted.
    out.breakpoint = -7;
    set.Insert(node, &out);
    // Packs the total and the offer's index into one number: offer 2 with total 0.7 becomes 20.7.
    if (out.breakpoint != -7) evicted.push_back(out.score[0] + 10 * out.breakpoint);
  }
  set.Finalize();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].breakpoint, 1);  // the first 0.7
  // Offer 0 fills the slot and evicts nothing. Its 0.5 then loses to 0.7, the second 0.7 loses the
  // tie as the newcomer, and 0.2 loses outright.
  EXPECT_EQ(evicted, (std::vector<float>{0.5f, 20.7f, 30.2f}));
}

TEST(CharNodeSetTest, NeverFilledKeepsInsertionOrderAndFullSetKeepsLargest) {
  {
    std::vector<CharNode> nodes;
    // Three offers for five slots never start the heap, so slot order is still offer order when
    // Finalize cuts the list.
    CharNodeSet set(5, CharNode(), &nodes);
    for (float t : {0.3f, 0.9f, 0.1f}) set.Insert(NodeWithTotal(t), nullptr);
    set.Finalize();
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_FLOAT_EQ(nodes[0].score[0], 0.3f);
    EXPECT_FLOAT_EQ(nodes[1].score[0], 0.9f);
    EXPECT_FLOAT_EQ(nodes[2].score[0], 0.1f);
  }
  {
    // Many more offers than slots: the kept ones are exactly the largest.
    std::vector<CharNode> nodes;
    CharNodeSet set(3, CharNode(), &nodes);
    // 37 and 50 share no factor, so the totals are the numbers 0 to 49, once each, in mixed order.
    for (int i = 0; i < 50; ++i)
      set.Insert(NodeWithTotal(static_cast<float>((i * 37) % 50)), nullptr);
    set.Finalize();
    std::vector<float> kept;
    for (const CharNode& n : nodes) kept.push_back(n.score[0]);
    // Kept nodes come out in slot order, not ranked by total, hence the sort before comparing.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<float>{47, 48, 49}));
  }
}

TEST(CharNodeSetDeathTest, FatalChecksNameTheFailedCheckOnce) {
  EXPECT_DEATH(CharNodeSet(4, CharNode(), nullptr),
               "char_node\\.cc:[0-9]+ Check failed: nodes != nullptr \n");
}

TEST(CharNodeTest, Accumulators) {
  BeamSearchSettings loglik;
  loglik.set_use_loglikelihood_scores(true);
  CharNode node = CharNode::FromSettings(loglik);
  EXPECT_EQ(node.accumulator[0], LogMeanScoreAccumulator);
  // The zero increment counts as 1e-7, whose ln is about -16.118. The next one adds ln 1 = 0 at
  // equal weight and so halves the mean.
  node.AugmentScore(0, 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(node.score[0], std::log(1e-7f));
  EXPECT_FLOAT_EQ(node.weight[0], 1.0f);
  node.AugmentScore(0, 1.0f, 1.0f);
  EXPECT_FLOAT_EQ(node.score[0], std::log(1e-7f) / 2);

  CharNode mean = CharNode::FromSettings(BeamSearchSettings());
  const CharNode root = mean;
  mean.AugmentScore(0, 0.8f, 1.0f);
  const CharNode prefix = mean;
  mean.AugmentScore(0, 0.4f, 1.0f);
  EXPECT_FLOAT_EQ(mean.score[0], 0.6f);
  EXPECT_FLOAT_EQ(mean.GetScoreForComponentWithoutSubset(0, prefix), 0.4f);
  EXPECT_FLOAT_EQ(mean.GetScoreForComponentWithoutSubset(0, mean), 0.0f);  // equal weight
  // The root has weight 0, so nothing is taken off and the full mean comes back.
  EXPECT_FLOAT_EQ(mean.GetScoreForComponentWithoutSubset(0, root), 0.6f);
  float sum = 0, count = 0;
  mean.AverageScore(&sum, &count);
  EXPECT_FLOAT_EQ(sum, 0.6f);
  EXPECT_EQ(count, 1.0f);
  // The weight stays 2: (0.6 * 2 + 0.2) / 2 = 0.7.
  mean.AdjustScore(0, 0.2f);
  EXPECT_FLOAT_EQ(mean.score[0], 0.7f);
}

TEST(CharNodeTest, ComponentsFollowSettings) {
  BeamSearchSettings s;
  PairwiseBeamSearchSettings* p = s.mutable_pairwise_beam_search_settings();
  p->add_language_models()->set_weight(0.5f);
  p->mutable_dictionary()->set_weight(2.0f);
  CharNode node = CharNode::FromSettings(s);
  EXPECT_TRUE(node.IsValidComponent(kLanguageScoreComponent));
  EXPECT_TRUE(node.IsValidComponent(kDictionaryScoreComponent));
  EXPECT_FALSE(node.IsValidComponent(kBreakpointScoreComponent));
  EXPECT_FALSE(node.IsValidComponent(kGeometryScoreComponent));
  node.AugmentScore(kClassifierScoreComponent, 0.5f, 1.0f);
  node.AugmentScore(kDictionaryScoreComponent, 0.25f, 1.0f);
  EXPECT_FLOAT_EQ(node.Total(), 0.75f);  // every valid component counts

  // p still points into s, so the next FromSettings sees the new weights, while node keeps the
  // accumulators it was given.
  p->mutable_dictionary()->set_weight(0.0f);
  p->mutable_language_models(0)->set_weight(0.0f);
  CharNode plain = CharNode::FromSettings(s);
  EXPECT_FALSE(plain.IsValidComponent(kLanguageScoreComponent));
  EXPECT_DEATH(plain.AugmentScore(kDictionaryScoreComponent, 0.25f, 1.0f),
               "AugmentScore was called for InvalidScoreAccumulator.");
  EXPECT_DEATH(plain.AugmentScore(kNumBeamScoreComponents, 0.25f, 1.0f),
               "Check failed: component < kNumBeamScoreComponents \\([0-9]+ vs\\. [0-9]+\\) \n");
  BeamSearchSettings loglik;
  loglik.set_use_loglikelihood_scores(true);
  CharNode log_node = CharNode::FromSettings(loglik);
  EXPECT_DEATH(log_node.AugmentScore(0, -0.5f, 1.0f), "Check failed: score_increment >= 0\\.0 \n");
}

// Breakpoints 0..n-1 with single-gap segments (k, k+1) and two-gap segments
// (k, k+2), indexed in map order.
void AddSegments(int n, bool with_single_gaps, BeamSearchContext* c) {
  c->breakpoints.resize(n);
  for (int i = 0; i < n; ++i) c->breakpoints[i].set_x(10.0f * i);
  for (int k = 0; k + 1 < n; ++k) {
    // The 0 is a placeholder; the loop below numbers the segments once the keys are in. With three
    // breakpoints {0, 1}, {0, 2} and {1, 2} get 0, 1 and 2.
    if (with_single_gaps) c->segment_indices[{k, k + 1}] = 0;
    if (k + 2 < n) c->segment_indices[{k, k + 2}] = 0;
  }
  int index = 0;
  for (auto& e : c->segment_indices) {
    e.second = index++;
    // Boxes are added in the same pass so that they follow the segment indices. L_INSERT hands the
    // new box over to the boxa, which then owns it.
    boxaAddBox(c->boxes.get(), boxCreate(e.first.first * 10, 0, 10, 10), L_INSERT);
  }
}

TEST(BeamSearchContextActiveSamplesTest, Table) {
  struct Case {
    const char* name;
    int space_breakpoint;  // -1: none
    bool single_gaps;
    bool two_gap_active;
  } cases[] = {
      {"two-gap over a space is active", 1, true, true},
      {"two-gap without a space is inactive", -1, true, false},
      {"two-gap whose parts were dropped is active", -1, false, true},
  };
  for (const Case& c : cases) {
    BeamSearchContext context;
    AddSegments(3, c.single_gaps, &context);
    // Breakpoint 1 is the inner one of the two-gap segment {0, 2}.
    if (c.space_breakpoint >= 0) context.breakpoints[c.space_breakpoint].set_is_space(true);
    const int active = BeamSearchContext::ComputeActiveSamples(&context);
    const int two_gap = context.segment_indices.at({0, 2});
    EXPECT_EQ(context.active_samples[two_gap], c.two_gap_active) << c.name;
    // The three cases come to 1 + 2 = 3, 0 + 2 = 2 and 1 + 0 = 1 active segments.
    int expected = c.two_gap_active ? 1 : 0;
    if (c.single_gaps) {
      expected += 2;
      EXPECT_TRUE(context.active_samples[context.segment_indices.at({0, 1})]) << c.name;
      EXPECT_TRUE(context.segment_parts[context.segment_indices.at({0, 1})].empty()) << c.name;
    }
    EXPECT_EQ(active, expected) << c.name;
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
