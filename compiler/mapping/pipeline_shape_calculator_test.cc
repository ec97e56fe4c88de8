/*
 * Checks the range arithmetic of the shape calculator on a shared worked pipeline and on tiny
 * reshape infos built for one rule at a time. The tests run Calculate on given seed ranges and
 * read nodes back through the stages or buffers mapped to them. Reshape infos are kept in named
 * locals, as the calculator refers to them rather than copying. The death tests compare the text
 * of failed checks, so rewording a condition in the calculator breaks them too.
 */
#include "compiler/mapping/pipeline_shape_calculator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "compiler/mapping/pipeline_shape_test_pipeline.h"
#include "compiler/pipeline_ir/test_util.h"

namespace mapping {
namespace {

using pipeline_ir::PipelineReshapeInfo;
using pipeline_ir::PipelineShape;
using pipeline_ir::testing::ParseText;
using ::testing::HasSubstr;
using testing::kWorkedMaxShape;
using testing::kWorkedReshapeInfo;

TEST(PipelineShapeCalculatorTest, WorkedPipelineInX) {
  const auto info = ParseText<PipelineReshapeInfo>(kWorkedReshapeInfo);
  const auto max_shape = ParseText<PipelineShape>(kWorkedMaxShape);
  PipelineShapeCalculator calculator(info, max_shape);
  EXPECT_EQ(calculator.dimension(), -1);
  calculator.Calculate({{2, {2016, 4031}}}, 0);
  EXPECT_EQ(calculator.dimension(), 0);
  EXPECT_EQ(calculator.GetStageRange(2), base::Range(2016, 4031));
  EXPECT_EQ(calculator.GetBufferRange(0), base::Range(2016, 4031));
  EXPECT_EQ(calculator.GetStageRange(0), base::Range(2016, 4031));
  // Buffer 1 has twice the resolution: 2 * 2016 = 4032 up to 2 * 4031 + 1 = 8063. In y below, 0 to
  // 99 becomes 0 to 199 the same way.
  EXPECT_EQ(calculator.GetBufferRange(1), base::Range(4032, 8063));
  EXPECT_EQ(calculator.GetStageRange(1), base::Range(4032, 8063));
  EXPECT_TRUE(calculator.HasStage(1));
  EXPECT_FALSE(calculator.HasStage(9));
  EXPECT_TRUE(calculator.HasBuffer(1));
  EXPECT_FALSE(calculator.HasBuffer(2));

  // A new Calculate forgets the previous dimension's ranges.
  calculator.Calculate({{2, {0, 99}}}, 1);
  EXPECT_EQ(calculator.GetStageRange(2), base::Range(0, 99));
  EXPECT_EQ(calculator.GetBufferRange(1), base::Range(0, 199));
}

// One edge from node 1 (buffer 7, and stage 5 for alignments) into node 0,
// the single node of seed stage 0, whose seed range is the edge's destination.
struct EdgeCase {
  const char* name;
  // KIND_UNSPECIFIED takes the same branch of ProcessEdge as OUTPUT_EDGE, but without the second
  // pass that aligns the destination start to 4.
  const char* kind;
  int32_t dimension;
  int32_t scale, divisor, offset_start, offset_end;
  base::Range dest;
  int32_t pre_stride;   // 0: no pre-alignment
  int32_t post_stride;  // 0: no post-alignment
  int32_t post_offset;
  base::Range max;  // empty: no maximum
  base::Range expected;
};

// Node 1 is listed both as buffer 7 and under stage 5: the buffer lets the tests read its range,
// and the stage entry is needed because post-alignments are applied by walking the stages' nodes.
PipelineReshapeInfo EdgeReshapeInfo(const EdgeCase& c) {
  std::string text = R"pb(
    stage_node_map {
      key: 0
      value { entry: 0 }
    }
    stage_node_map {
      key: 5
      value { entry: 1 }
    }
    buffer_node_map { key: 7 value: 1 }
    seed_stage { stage_id: 0 group_id: 0 split_alignment: 1 }
  )pb";
  const std::string dim = "dimension { scale: " + std::to_string(c.scale) +
                          " divisor: " + std::to_string(c.divisor) +
                          " offset { start: " + std::to_string(c.offset_start) +
                          " end: " + std::to_string(c.offset_end) + " } }";
  text += std::string("edge { kind: ") + c.kind +
          " source_id: 1 dest_id: 0 coordinate_parameters { " + dim + dim + " } }";
  auto alignment = [](int32_t stride, int32_t offset) {
    const std::string a = "dimension { stride: " + std::to_string(stride) +
                          " offset: " + std::to_string(offset) + " }";
    return a + a;
  };
  // Keyed by node number, not stage number. Only 0 means absent, so a negative stride is passed
  // through for the death test.
  if (c.pre_stride != 0) {
    text += "stage_pre_alignments { key: 1 value { " + alignment(c.pre_stride, 0) + " } }";
  }
  if (c.post_stride != 0) {
    text += "stage_post_alignments { key: 1 value { " + alignment(c.post_stride, c.post_offset) +
            " } }";
  }
  return ParseText<PipelineReshapeInfo>(text);
}

// The bound is set through buffer 7 and so limits node 1 alone; node 0 keeps its whole seed range.
// An empty max adds no entry at all, which leaves node 1 without a bound.
PipelineShape EdgeMaxShape(const EdgeCase& c) {
  PipelineShape shape;
  if (!c.max.IsEmpty()) {
    auto& buffer = (*shape.mutable_buffer_shapes())[7];
    for (int i = 0; i < 2; ++i) {
      auto* range = buffer.add_dimension();
      range->set_start(c.max.start);
      range->set_end(c.max.end);
    }
  }
  return shape;
}

TEST(PipelineShapeCalculatorTest, EdgeTransforms) {
  // Values follow the field order of EdgeCase. "after the maximum" first gives 120 to 130, past
  // 99, and so becomes 96 to 99; "inside the maximum" gives -5 to 220 and is cut to 0 to 99. The
  // narrow maxima hold two coordinates, fewer than the four taken at an edge, so the full 0 to 1
  // results. "wide product clamped" starts at 10 * 2^20, already past 99.
  const EdgeCase cases[] = {
      {"input offsets", "INPUT_EDGE", 0, 1, 1, -2, 2, {10, 20}, 0, 0, 0, {}, {8, 22}},
      {"resampling margin in x", "INPUT_EDGE", 0, 3, 2, 0, 0, {10, 20}, 0, 0, 0, {}, {12, 47}},
      {"no margin in y", "INPUT_EDGE", 1, 3, 2, 0, 0, {10, 20}, 0, 0, 0, {}, {15, 30}},
      {"floor of negatives", "INPUT_EDGE", 0, 1, 2, 0, 0, {-3, 3}, 0, 0, 0, {}, {-2, 1}},
      {"stage from buffer", "KIND_UNSPECIFIED", 0, 1, 1, 0, 0, {10, 20}, 0, 0, 0, {}, {10, 20}},
      {"pre-alignment", "KIND_UNSPECIFIED", 0, 1, 1, 0, 0, {10, 20}, 4, 0, 0, {}, {8, 20}},
      {"output pre-alignment", "OUTPUT_EDGE", 1, 1, 1, 0, 0, {10, 20}, 4, 0, 0, {}, {8, 20}},
      {"downscaling writer", "KIND_UNSPECIFIED", 1, 2, 1, 0, 0, {10, 21}, 0, 0, 0, {}, {5, 11}},
      {"post-alignment", "KIND_UNSPECIFIED", 1, 1, 1, 0, 0, {10, 20}, 0, 16, 0, {}, {0, 20}},
      {"post-alignment phase", "KIND_UNSPECIFIED", 1, 1, 1, 0, 0, {10, 20}, 0, 16, 3, {}, {3, 20}},
      {"before the maximum", "INPUT_EDGE", 1, 1, 1, -20, -25, {10, 20}, 0, 0, 0, {0, 99}, {0, 3}},
      {"after the maximum", "INPUT_EDGE", 1, 1, 1, 110, 110, {10, 20}, 0, 0, 0, {0, 99}, {96, 99}},
      {"before a narrow maximum",
       "INPUT_EDGE",
       1,
       1,
       1,
       -20,
       -25,
       {10, 20},
       0,
       0,
       0,
       {0, 1},
       {0, 1}},
      {"after a narrow maximum",
       "INPUT_EDGE",
       1,
       1,
       1,
       110,
       110,
       {10, 20},
       0,
       0,
       0,
       {0, 1},
       {0, 1}},
      {"inside the maximum", "INPUT_EDGE", 1, 1, 1, -15, 200, {10, 20}, 0, 0, 0, {0, 99}, {0, 99}},
      // The product leaves int32 but the maximum brings it back: no wrap.
      {"wide product clamped",
       "INPUT_EDGE",
       1,
       1 << 20,
       1,
       0,
       0,
       {10, 4095},
       0,
       0,
       0,
       {0, 99},
       {96, 99}},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = EdgeReshapeInfo(c);
    const auto max_shape = EdgeMaxShape(c);
    PipelineShapeCalculator calculator(info, max_shape);
    calculator.Calculate({{0, c.dest}}, c.dimension);
    EXPECT_EQ(calculator.GetBufferRange(7), c.expected);
  }
}

TEST(PipelineShapeCalculatorTest, OutputEdgeAlignsItsDestinationToFourColumns) {
  // Run in y, so the result shows that the alignment to 4 is not limited to x. The buffer first
  // gets -3 to 5 and is widened to -4 when the edge is processed again.
  const EdgeCase c = {"", "OUTPUT_EDGE", 1, 1, 1, 0, 0, {-3, 5}, 0, 0, 0, {}, {}};
  const auto info = EdgeReshapeInfo(c);
  PipelineShapeCalculator calculator(info, PipelineShape());
  calculator.Calculate({{0, c.dest}}, 1);
  EXPECT_EQ(calculator.GetStageRange(0), base::Range(-4, 5));
  EXPECT_EQ(calculator.GetBufferRange(7), base::Range(-4, 5));
}

TEST(PipelineShapeCalculatorDeathTest, RefusesBadTransforms) {
  // In the last case the offsets make the ends cross: 10 + 10 = 20 for the start and 11 - 10 = 1
  // for the end. Neither lies beyond the maximum, so no edge is substituted and the range stays
  // empty.
  const struct {
    EdgeCase edge;
    const char* message;
  } cases[] = {
      {{"", "INPUT_EDGE", 1, 1, 0, 0, 0, {10, 20}, 0, 0, 0, {}, {}}, "divisor != 0"},
      {{"", "OUTPUT_EDGE", 1, 0, 1, 0, 0, {10, 20}, 0, 0, 0, {}, {}}, "scale != 0"},
      {{"", "OUTPUT_EDGE", 1, 1, 1, 0, 0, {10, 20}, -4, 0, 0, {}, {}}, "remainder < modulo"},
      // Without a maximum to bring it back, a product past int32 is refused.
      {{"", "INPUT_EDGE", 1, 1 << 20, 1, 0, 0, {10, 4095}, 0, 0, 0, {}, {}}, "value fits in int32"},
      {{"", "INPUT_EDGE", 1, 1, 1, 10, -10, {10, 11}, 0, 0, 0, {0, 99}, {}},
       "Check failed: new_range.IsValid() "},
  };
  for (const auto& c : cases) {
    const auto info = EdgeReshapeInfo(c.edge);
    const auto max_shape = EdgeMaxShape(c.edge);
    PipelineShapeCalculator calculator(info, max_shape);
    EXPECT_DEATH(calculator.Calculate({{0, c.edge.dest}}, c.edge.dimension), HasSubstr(c.message));
  }
}

TEST(PipelineShapeCalculatorDeathTest, RefusesMissingEntries) {
  auto info = ParseText<PipelineReshapeInfo>(kWorkedReshapeInfo);
  const auto max_shape = ParseText<PipelineShape>(kWorkedMaxShape);
  {
    PipelineShapeCalculator calculator(info, max_shape);
    EXPECT_DEATH(calculator.Calculate({{2, {0, 15}}}, -1), "dimension >= 0");
    // Stage 2 is the seed stage, so a range for stage 1 alone leaves it without one. HasSubstr
    // compares literally; a plain string is read as a regular expression, where parentheses are
    // not ordinary characters.
    EXPECT_DEATH(calculator.Calculate({{1, {0, 15}}}, 0),
                 HasSubstr("Check failed: iter != seed_ranges.end() "));
    // The transforms hold x and y only.
    EXPECT_DEATH(calculator.Calculate({{2, {0, 15}}}, 2), "k < dimensions.size()");
    EXPECT_DEATH(calculator.GetStageRange(7),
                 HasSubstr("node_id_list_iter != reshape_info_.stage_node_map().end()"));
    EXPECT_DEATH(calculator.GetBufferRange(7),
                 HasSubstr("node_id_iter != reshape_info_.buffer_node_map().end()"));
  }
  {
    // A consumer listed after its producer: the producer's edge finds no range.
    auto reordered = info;
    reordered.mutable_edge()->SwapElements(0, 1);
    PipelineShapeCalculator calculator(reordered, max_shape);
    EXPECT_DEATH(calculator.Calculate({{2, {0, 15}}}, 0), HasSubstr("No valid range: node 3"));
  }
  {
    auto no_nodes = info;
    (*no_nodes.mutable_stage_node_map())[2].clear_entry();
    // The stage stays in the map with an empty node list, so the lookup succeeds and the failure
    // comes from splitting a range over zero nodes.
    PipelineShapeCalculator calculator(no_nodes, max_shape);
    EXPECT_DEATH(calculator.Calculate({{2, {0, 15}}}, 0), "num_splits > 0");
  }
  {
    auto seed_without_nodes = info;
    seed_without_nodes.mutable_stage_node_map()->erase(2);
    PipelineShapeCalculator calculator(seed_without_nodes, max_shape);
    EXPECT_DEATH(calculator.Calculate({{2, {0, 15}}}, 0),
                 HasSubstr("node_id_list_iter != reshape_info_.stage_node_map().end()"));
  }
}

// Seed stage 0 with three nodes sharing x.
PipelineReshapeInfo ThreeNodeSeed(int32_t alignment) {
  // Buffers 10, 11 and 12 share nodes 0, 1 and 2, because GetStageRange would only show the three
  // shares merged. With no edges, nothing but the seeding decides the results.
  return ParseText<PipelineReshapeInfo>(
      "stage_node_map { key: 0 value { entry: 0 entry: 1 entry: 2 } }"
      "buffer_node_map { key: 10 value: 0 } buffer_node_map { key: 11 value: 1 }"
      "buffer_node_map { key: 12 value: 2 }"
      "seed_stage { stage_id: 0 split_alignment: " +
      std::to_string(alignment) + " }");
}

// Maximum x ranges per node, given through the buffers that share the nodes.
PipelineShape NodeMaxima(const std::vector<std::pair<int32_t, base::Range>>& maxima) {
  PipelineShape shape;
  for (const auto& entry : maxima) {
    auto* range = (*shape.mutable_buffer_shapes())[entry.first].add_dimension();
    range->set_start(entry.second.start);
    range->set_end(entry.second.end);
  }
  return shape;
}

TEST(PipelineShapeCalculatorTest, SeedSharesOutsideTheirMaximumRepeatANeighbour) {
  struct Case {
    const char* name;
    int32_t alignment;
    std::vector<std::pair<int32_t, base::Range>> maxima;
    base::Range n0, n1, n2;
  };
  // The seed 0 to 95 is split into three shares of 32. Node 2 loses 64 to 95 against a maximum
  // ending at 63 and repeats 32 to 63. Node 0 loses 0 to 31 against 200 to 300 and takes the first
  // alignment coordinates of node 1: 32 to 63 with alignment 32, 32 to 47 with 16. A partly
  // covered share is only cut, 32 to 63 becoming 40 to 63.
  const Case cases[] = {
      {"no maxima", 32, {}, {0, 31}, {32, 63}, {64, 95}},
      {"last share clamped away", 32, {{12, {0, 63}}}, {0, 31}, {32, 63}, {32, 63}},
      {"first share clamped away", 32, {{10, {200, 300}}}, {32, 63}, {32, 63}, {64, 95}},
      {"first share, finer alignment", 16, {{10, {200, 300}}}, {32, 47}, {32, 63}, {64, 95}},
      {"share narrowed", 32, {{11, {40, 300}}}, {0, 31}, {40, 63}, {64, 95}},
      {"empty maximum is no bound", 32, {{12, {0, -1}}}, {0, 31}, {32, 63}, {64, 95}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = ThreeNodeSeed(c.alignment);
    const auto max_shape = NodeMaxima(c.maxima);
    PipelineShapeCalculator calculator(info, max_shape);
    calculator.Calculate({{0, {0, 95}}}, 0);
    EXPECT_EQ(calculator.GetBufferRange(10), c.n0);
    EXPECT_EQ(calculator.GetBufferRange(11), c.n1);
    EXPECT_EQ(calculator.GetBufferRange(12), c.n2);
    base::Range hull = c.n0;
    hull.Union(c.n1);
    hull.Union(c.n2);
    EXPECT_EQ(calculator.GetStageRange(0), hull);
  }
  // In y every node gets the whole seed range.
  const auto info = ThreeNodeSeed(32);
  PipelineShapeCalculator calculator(info, PipelineShape());
  calculator.Calculate({{0, {5, 9}}}, 1);
  EXPECT_EQ(calculator.GetBufferRange(12), base::Range(5, 9));
}

TEST(PipelineShapeCalculatorDeathTest, AllSeedSharesClampedAway) {
  const auto info = ThreeNodeSeed(32);
  const auto max_shape = NodeMaxima({{10, {200, 300}}, {11, {200, 300}}, {12, {200, 300}}});
  PipelineShapeCalculator calculator(info, max_shape);
  EXPECT_DEATH(calculator.Calculate({{0, {0, 95}}}, 0),
               HasSubstr("Check failed: new_range.IsValid() "));
}

TEST(PipelineShapeCalculatorTest, RepeatImageBufferCoversItsMaximum) {
  auto info = ParseText<PipelineReshapeInfo>(kWorkedReshapeInfo);
  info.add_repeat_image_buffer_id(0);
  const auto max_shape = ParseText<PipelineShape>(kWorkedMaxShape);
  PipelineShapeCalculator calculator(info, max_shape);
  calculator.Calculate({{2, {2016, 4031}}}, 0);
  // The seed alone would give 2016 to 4031, as in WorkedPipelineInX; the union with the maximum
  // moves the start to 0.
  EXPECT_EQ(calculator.GetBufferRange(0), base::Range(0, 4031));

  auto without_max = max_shape;
  without_max.mutable_buffer_shapes()->erase(0);
  PipelineShapeCalculator missing(info, without_max);
  EXPECT_DEATH(missing.Calculate({{2, {2016, 4031}}}, 0),
               HasSubstr("Check failed: max_iter != max_shape_map_.end() "));
  // The existing calculators refer to info and would see this change, so a new one is built.
  // Buffer 0 still passes, having its maximum in max_shape, and the lookup of 9 is what fails.
  info.add_repeat_image_buffer_id(9);
  PipelineShapeCalculator unknown(info, max_shape);
  EXPECT_DEATH(unknown.Calculate({{2, {2016, 4031}}}, 0), HasSubstr("Cannot find key: 9"));
}

TEST(PipelineShapeCalculatorTest, DebugStringAndStageHull) {
  // Stages 2 and 4 are neither seeded nor reached by an edge, so their nodes 20, 21 and 30 get no
  // range and are left out of the text. Asking for such a stage gives the empty range, since it
  // does have a node list.
  const auto info = ParseText<PipelineReshapeInfo>(R"pb(
    stage_node_map {
      key: 0
      value { entry: 3 }
    }
    stage_node_map {
      key: 1
      value { entry: 12 }
    }
    stage_node_map {
      key: 2
      value { entry: 20 entry: 21 }
    }
    stage_node_map {
      key: 4
      value { entry: 30 }
    }
    seed_stage { stage_id: 0 split_alignment: 1 }
    seed_stage { stage_id: 1 split_alignment: 1 }
  )pb");
  PipelineShapeCalculator calculator(info, PipelineShape());
  EXPECT_EQ(calculator.DebugString(), "### Pipeline Shape Calculator ###\n");
  calculator.Calculate({{0, {0, 7}}, {1, {4, 9}}}, 1);
  EXPECT_EQ(calculator.DebugString(),
            "### Pipeline Shape Calculator ###\nnode  3 : (0:7)\nnode 12 : (4:9)\n");
  EXPECT_EQ(calculator.GetStageRange(4), base::Range());

  const auto two_nodes = ParseText<PipelineReshapeInfo>(R"pb(
    stage_node_map {
      key: 0
      value { entry: 0 entry: 1 }
    }
    seed_stage { stage_id: 0 split_alignment: 64 }
  )pb");
  PipelineShapeCalculator hull(two_nodes, PipelineShape());
  // Split as 0 to 63 and 64 to 127, then merged again by GetStageRange.
  hull.Calculate({{0, {0, 127}}}, 0);
  EXPECT_EQ(hull.GetStageRange(0), base::Range(0, 127));
}

}  // namespace
}  // namespace mapping
