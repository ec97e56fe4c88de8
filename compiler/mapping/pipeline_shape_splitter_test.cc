/*
 * Checks how a pipeline compiled for one image width is cut into stripes for a wider target. The
 * whole-pipeline tests parse the text messages of the worked pipeline, run Split and read back
 * stage and buffer ranges, while the table tests build small shapes out of Seed entries and look
 * at the seed ranges that ComputeSplitSeedRanges returns. Ranges include both ends, and the stripe
 * count follows the seed whose target is widest relative to its base. Death tests pin the text of
 * fatal checks, so rewording such a check breaks them.
 */
#include "compiler/mapping/pipeline_shape_splitter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/log_message.h"
#include "base/vlog_is_on.h"
#include "compiler/mapping/pipeline_shape_test_pipeline.h"
#include "compiler/mapping/pipeline_shape_utils.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"
#include "compiler/pipeline_ir/test_util.h"

namespace mapping {
namespace {

using pipeline_ir::PipelineReshapeInfo;
using pipeline_ir::PipelineShape;
using pipeline_ir::testing::ParseText;
using ::testing::HasSubstr;
using testing::kWorkedMaxShape;
using testing::kWorkedReshapeInfo;

// The worked pipeline compiled for a 2048 x 1536 output, with a plane
// dimension; stage 3 and buffer 5 are not mapped by the reshape info.
constexpr char kBaseShape[] = R"pb(
  stage_shapes {
    key: 0
    value {
      dimension { start: 0 end: 2047 }
      dimension { start: 0 end: 1535 }
      dimension { start: 0 end: 0 }
    }
  }
  stage_shapes {
    key: 1
    value {
      dimension { start: 0 end: 4095 }
      dimension { start: 0 end: 3071 }
      dimension { start: 0 end: 0 }
    }
  }
  stage_shapes {
    key: 2
    value {
      dimension { start: 0 end: 2047 }
      dimension { start: 0 end: 1535 }
      dimension { start: 0 end: 0 }
    }
  }
  stage_shapes {
    key: 3
    value {
      dimension { start: 7 end: 8 }
      dimension { start: 9 end: 10 }
    }
  }
  buffer_shapes {
    key: 0
    value {
      dimension { start: 0 end: 2047 }
      dimension { start: 0 end: 1535 }
      dimension { start: 0 end: 2 }
    }
  }
  buffer_shapes {
    key: 1
    value {
      dimension { start: 0 end: 4095 }
      dimension { start: 0 end: 3071 }
      dimension { start: 0 end: 2 }
    }
  }
  buffer_shapes {
    key: 5
    value {
      dimension { start: 1 end: 2 }
      dimension { start: 3 end: 4 }
    }
  }
)pb";

// Dimension 0 is x, 1 is y and 2 is the plane axis. The id must be in the map, because at() on a
// protobuf map is fatal for a missing key.
base::Range StageDim(const PipelineShape& shape, int32_t stage, int dimension) {
  return pipeline_ir::GetDimensionRange(shape.stage_shapes().at(stage), dimension);
}
base::Range BufferDim(const PipelineShape& shape, int32_t buffer, int dimension) {
  return pipeline_ir::GetDimensionRange(shape.buffer_shapes().at(buffer), dimension);
}

// Follows one re-fit through the graph: 4032 output columns over a base of 2048 need two stripes,
// and 4032 / 2 = 2016 is already a multiple of the seed's alignment of 16, so no rounding moves
// the cut.
TEST(PipelineShapeSplitterTest, SplitsAWiderTargetIntoStripes) {
  const auto info = ParseText<PipelineReshapeInfo>(kWorkedReshapeInfo);
  const auto base_shape = ParseText<PipelineShape>(kBaseShape);
  const auto target = ParseText<PipelineShape>(kWorkedMaxShape);
  PipelineShapeSplitter splitter(info, base_shape);
  const std::vector<PipelineShape> stripes = splitter.Split(target);
  // This has to be an ASSERT, since the loop below indexes the two rows of expected by stripe
  // number.
  ASSERT_EQ(stripes.size(), 2u);

  // Compute stage 0 reads its input at scale 2 with offsets 0 to 1, so output 0..2015 needs input
  // 0..2 * 2015 + 1 = 4031, and the second stripe starts at 2 * 2016 = 4032. The post alignment of
  // 64 on stage 1 adds nothing, as 4032 = 63 * 64.
  const struct {
    base::Range output_x, input_x;
  } expected[] = {{{0, 2015}, {0, 4031}}, {{2016, 4031}, {4032, 8063}}};
  for (size_t i = 0; i < stripes.size(); ++i) {
    SCOPED_TRACE(i);
    const PipelineShape& s = stripes[i];
    // Stage 2 is the seed; buffer 0 and stage 0 are reached from it over edges of scale 1 and
    // offset 0, so all three share one x range.
    EXPECT_EQ(StageDim(s, 2, 0), expected[i].output_x);
    EXPECT_EQ(BufferDim(s, 0, 0), expected[i].output_x);
    EXPECT_EQ(StageDim(s, 0, 0), expected[i].output_x);
    EXPECT_EQ(BufferDim(s, 1, 0), expected[i].input_x);
    EXPECT_EQ(StageDim(s, 1, 0), expected[i].input_x);
    // y is the whole image in every stripe.
    EXPECT_EQ(StageDim(s, 2, 1), base::Range(0, 3023));
    // The doubling applies to y too: 2 * 3023 + 1 = 6047.
    EXPECT_EQ(BufferDim(s, 1, 1), base::Range(0, 6047));
    // What the reshape info does not map, and the plane axis, keep the base.
    EXPECT_EQ(BufferDim(s, 0, 2), base::Range(0, 2));
    EXPECT_EQ(StageDim(s, 3, 0), base::Range(7, 8));
    EXPECT_EQ(BufferDim(s, 5, 1), base::Range(3, 4));
    EXPECT_EQ(s.stage_shapes_size(), base_shape.stage_shapes_size());
  }
}

// An info without seeds gives an empty list instead of a fatal check, even though the target shape
// is complete. The node maps stay in place.
TEST(PipelineShapeSplitterTest, NoSeedStageGivesNoStripe) {
  auto info = ParseText<PipelineReshapeInfo>(kWorkedReshapeInfo);
  info.clear_seed_stage();
  info.clear_edge();
  info.clear_stage_post_alignments();
  const auto base_shape = ParseText<PipelineShape>(kBaseShape);
  PipelineShapeSplitter splitter(info, base_shape);
  EXPECT_TRUE(splitter.Split(ParseText<PipelineShape>(kWorkedMaxShape)).empty());
}

// One row of test input: a seed stage's entry in the reshape info, plus its x range in the
// compiled shape (base) and in the requested shape (target).
struct Seed {
  int32_t stage_id, group_id, alignment;
  base::Range base, target;
};

// Fills in seeds only, in list order. With no edges, node maps or stage alignments, the resulting
// ranges depend on the seeds and the two shapes alone.
PipelineReshapeInfo SeedInfo(const std::vector<Seed>& seeds) {
  PipelineReshapeInfo info;
  for (const Seed& seed : seeds) {
    auto* s = info.add_seed_stage();
    s->set_stage_id(seed.stage_id);
    s->set_group_id(seed.group_id);
    s->set_split_alignment(seed.alignment);
  }
  return info;
}

// Gives every stage just an x dimension. Stage ids must differ within one list: a repeated id
// would append a second dimension to the same map entry.
PipelineShape SeedShape(const std::vector<Seed>& seeds, bool target) {
  PipelineShape shape;
  for (const Seed& seed : seeds) {
    const base::Range& x = target ? seed.target : seed.base;
    auto& stage = (*shape.mutable_stage_shapes())[seed.stage_id];
    *stage.add_dimension() = pipeline_ir::MakeRangeMessage(x);
  }
  return shape;
}

// Expected ranges are targets widened to whole alignment units, shared within a group and then
// cut. For two resolutions, 4000 / 32 and 2000 / 16 are both 125 units; the stripes take 63 and 62
// of them, so the cuts fall at 63 * 32 = 2016 and 63 * 16 = 1008, the same place in the image.
TEST(PipelineShapeSplitterTest, SeedRangesPerStripe) {
  struct Case {
    const char* name;
    std::vector<Seed> seeds;
    // Per stripe, the seed range of each seed stage in seed order.
    std::vector<std::vector<base::Range>> stripes;
  };
  // In one group, 10..500 widens to 0..511 and 0..300 to 0..319, and both stages get the union
  // 0..511; in separate groups the second stage keeps 0..319. The stripe count is still common to
  // all groups: in the last case 2048 / 512 = 4 outweighs 2048 / 2048 = 1, so stage 0 is cut into
  // four as well.
  const Case cases[] = {
      {"wider target", {{0, 0, 64, {0, 2047}, {0, 4031}}}, {{{0, 2047}}, {{2048, 4031}}}},
      {"not wider", {{0, 0, 64, {0, 2047}, {0, 1999}}}, {{{0, 2047}}}},
      {"unaligned target widened", {{0, 0, 16, {0, 2047}, {5, 99}}}, {{{0, 111}}}},
      {"one group",
       {{0, 0, 32, {0, 2047}, {10, 500}}, {1, 0, 32, {0, 2047}, {0, 300}}},
       {{{0, 511}, {0, 511}}}},
      {"separate groups",
       {{0, 0, 32, {0, 2047}, {10, 500}}, {1, 1, 32, {0, 2047}, {0, 300}}},
       {{{0, 511}, {0, 319}}}},
      {"two resolutions",
       {{0, 0, 32, {0, 2559}, {0, 3999}}, {1, 0, 16, {0, 1279}, {0, 1999}}},
       {{{0, 2015}, {0, 1007}}, {{2016, 3999}, {1008, 1999}}}},
      {"widest ratio decides",
       {{0, 0, 32, {0, 2047}, {0, 2047}}, {1, 1, 32, {0, 511}, {0, 2047}}},
       {{{0, 511}, {0, 511}},
        {{512, 1023}, {512, 1023}},
        {{1024, 1535}, {1024, 1535}},
        {{1536, 2047}, {1536, 2047}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = SeedInfo(c.seeds);
    const auto base_shape = SeedShape(c.seeds, false);
    PipelineShapeSplitter splitter(info, base_shape);
    const std::vector<SeedRanges> seeds = splitter.ComputeSplitSeedRanges(SeedShape(c.seeds, true));
    ASSERT_EQ(seeds.size(), c.stripes.size());
    for (size_t i = 0; i < seeds.size(); ++i) {
      // Each stripe is a map keyed by stage id, so the size check rules out entries for stages
      // that are not seeds.
      ASSERT_EQ(seeds[i].size(), c.seeds.size());
      for (size_t j = 0; j < c.seeds.size(); ++j) {
        EXPECT_EQ(seeds[i].at(c.seeds[j].stage_id), c.stripes[i][j]) << "stripe " << i;
      }
    }
  }
}

// The splitter is built outside the death assertion, so construction has to accept these inputs
// and the refusal has to come from the split itself.
TEST(PipelineShapeSplitterDeathTest, RefusesTargetsItCannotSplit) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // One past the bound is 64 * 1025 columns over a base of 64, hence 1025 stripes. A base of 0..-1
  // has length 0 and cannot serve as a divisor. In the group case stage 0 spans 2147483647 units
  // of 1, and that count times stage 1's alignment of 64 no longer fits in int32.
  const struct {
    const char* name;
    std::vector<Seed> seeds;
    const char* message;
  } cases[] = {
      // A request wide enough for millions of stripes.
      {"unbounded stripes", {{0, 0, 64, {0, 63}, {0, kMax - 64}}}, "num_splits <= kMaxNumSplits"},
      {"one stripe past the bound",
       {{0, 0, 64, {0, 63}, {0, 64 * (kMaxNumSplits + 1) - 1}}},
       "num_splits <= kMaxNumSplits"},
      {"stage compiled without width", {{0, 0, 64, {0, -1}, {0, 4031}}}, "base_width > 0"},
      {"zero alignment", {{0, 0, 0, {0, 2047}, {0, 4031}}}, "remainder < modulo"},
      {"negative alignment", {{0, 0, -16, {0, 2047}, {0, 4031}}}, "remainder < modulo"},
      // A unit count of a fine stage scaled by a coarse stage's alignment.
      {"group bounds leave int32",
       {{0, 0, 1, {0, kMax - 1}, {0, kMax - 1}}, {1, 0, 64, {0, kMax - 1}, {0, 63}}},
       "value fits in int32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = SeedInfo(c.seeds);
    const auto base_shape = SeedShape(c.seeds, false);
    const auto target = SeedShape(c.seeds, true);
    PipelineShapeSplitter splitter(info, base_shape);
    // The statement runs in a child process, so the loop carries on with the next case after the
    // expected crash.
    EXPECT_DEATH(splitter.ComputeSplitSeedRanges(target), HasSubstr(c.message));
  }
}

// Collects the verbose lines of the splitter while it lives.
class VerboseLines : public base_logging::LogSink {
 public:
  // The destructor undoes these steps in reverse and puts back the level returned here; otherwise
  // later tests in the same process would keep the verbose level.
  VerboseLines() {
    previous_ = base_logging::SetVLogLevel("pipeline_shape_splitter", 2);
    base_logging::AddLogSink(this);
  }
  ~VerboseLines() override {
    base_logging::RemoveLogSink(this);
    base_logging::SetVLogLevel("pipeline_shape_splitter", previous_);
  }
  // Keeps messages with a verbosity of 0 or more and passes over the rest. The text is copied into
  // a string, so the collected lines stay valid after the call.
  void Send(const base_logging::LogMessageData& data) override {
    if (data.verbosity >= 0) lines.emplace_back(data.message, data.message_length);
  }
  std::vector<std::string> lines;

 private:
  int32_t previous_ = 0;
};

// The log has to show the range as requested, 5..99, beside the widened 0..111, where 100 rounds
// up to 112 = 7 * 16. Using stage id 3 for the only seed makes sure that the id is printed and not
// the seed's position, which is 0.
TEST(PipelineShapeSplitterTest, SeedLogShowsTheUnalignedTarget) {
  const std::vector<Seed> seeds = {{3, 0, 16, {0, 2047}, {5, 99}}};
  const auto info = SeedInfo(seeds);
  const auto base_shape = SeedShape(seeds, false);
  PipelineShapeSplitter splitter(info, base_shape);
  VerboseLines log;
  splitter.ComputeSplitSeedRanges(SeedShape(seeds, true));
  EXPECT_THAT(log.lines,
              ::testing::Contains(HasSubstr("  stage 3: target range (5:99), splits (0:111)")));
}

// The bound itself is allowed: 64 * 1024 = 65536 columns over a base of 64 give exactly 1024
// stripes, the last one being 65472..65535.
TEST(PipelineShapeSplitterTest, AcceptsTheLargestStripeCount) {
  const std::vector<Seed> seeds = {{0, 0, 64, {0, 63}, {0, 64 * kMaxNumSplits - 1}}};
  const auto info = SeedInfo(seeds);
  const auto base_shape = SeedShape(seeds, false);
  PipelineShapeSplitter splitter(info, base_shape);
  const std::vector<SeedRanges> stripes = splitter.ComputeSplitSeedRanges(SeedShape(seeds, true));
  ASSERT_EQ(stripes.size(), static_cast<size_t>(kMaxNumSplits));
  EXPECT_EQ(stripes.back().at(0), base::Range(64 * (kMaxNumSplits - 1), 64 * kMaxNumSplits - 1));
}

// Stage 4 is the only seed. An empty shape lacks it altogether, and the seed shapes have dimension
// 0 but no dimension 1. The 4 that ends the first message is the stage id.
TEST(PipelineShapeSplitterDeathTest, RefusesMissingStagesAndDimensions) {
  const std::vector<Seed> seeds = {{4, 0, 16, {0, 2047}, {0, 4031}}};
  const auto info = SeedInfo(seeds);
  const auto base_shape = SeedShape(seeds, false);
  PipelineShapeSplitter splitter(info, base_shape);
  EXPECT_DEATH(splitter.FindSeedRanges(PipelineShape(), 0),
               HasSubstr("Check failed: iter != pipeline_shape.stage_shapes().end() 4"));
  EXPECT_DEATH(splitter.FindSeedRanges(SeedShape(seeds, true), 1),
               HasSubstr("dimension < iter->second.dimension_size()"));
  // Now the target is complete and the compiled shape lacks the stage, so the failure comes from
  // the map lookup by key.
  const PipelineShape empty_base;
  PipelineShapeSplitter no_base(info, empty_base);
  EXPECT_DEATH(no_base.ComputeSplitSeedRanges(SeedShape(seeds, true)),
               HasSubstr("Cannot find key: 4"));
}

// Calculates dimension 1 from a seed range of 0..99 on stage 2, then offers shapes that lack this
// dimension. Two of the three dimensions are removed each time: with only one gone, index 1 would
// still exist and the check would pass.
TEST(PipelineShapeSplitterDeathTest, UpdateNeedsTheDimension) {
  const auto info = ParseText<PipelineReshapeInfo>(kWorkedReshapeInfo);
  const auto target = ParseText<PipelineShape>(kWorkedMaxShape);
  PipelineShapeCalculator calculator(info, target);
  calculator.Calculate({{2, {0, 99}}}, 1);
  auto shape = ParseText<PipelineShape>(kBaseShape);
  (*shape.mutable_stage_shapes())[0].mutable_dimension()->RemoveLast();
  (*shape.mutable_stage_shapes())[0].mutable_dimension()->RemoveLast();
  EXPECT_DEATH(UpdatePipelineShape(calculator, &shape),
               HasSubstr("stage_shape.dimension_size() > dimension"));
  // Parsing again restores stage 0, so buffer 1 is the only entry left without dimension 1.
  shape = ParseText<PipelineShape>(kBaseShape);
  (*shape.mutable_buffer_shapes())[1].mutable_dimension()->RemoveLast();
  (*shape.mutable_buffer_shapes())[1].mutable_dimension()->RemoveLast();
  EXPECT_DEATH(UpdatePipelineShape(calculator, &shape),
               HasSubstr("buffer_shape.dimension_size() > dimension"));
}

TEST(PipelineShapesEqualTest, ComparesValuesOnly) {
  const auto base_shape = ParseText<PipelineShape>(kBaseShape);
  struct Case {
    const char* name;
    // Edits a copy of the base shape in place; the lambdas capture nothing, so they convert to a
    // plain function pointer.
    void (*change)(PipelineShape*);
    bool equal;
  };
  const Case cases[] = {
      {"copy", [](PipelineShape*) {}, true},
      {"buffer end differs",
       [](PipelineShape* s) { (*s->mutable_buffer_shapes())[0].mutable_dimension(1)->set_end(9); },
       false},
      {"stage start differs",
       [](PipelineShape* s) { (*s->mutable_stage_shapes())[3].mutable_dimension(0)->set_start(0); },
       false},
      {"fewer dimensions",
       [](PipelineShape* s) { (*s->mutable_stage_shapes())[0].mutable_dimension()->RemoveLast(); },
       false},
      {"one stage fewer", [](PipelineShape* s) { s->mutable_stage_shapes()->erase(3); }, false},
      {"one buffer fewer", [](PipelineShape* s) { s->mutable_buffer_shapes()->erase(5); }, false},
      // A start of 0 left unset reads as 0.
      {"presence only",
       [](PipelineShape* s) {
         (*s->mutable_stage_shapes())[0].mutable_dimension(0)->clear_start();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineShape other = base_shape;
    c.change(&other);
    EXPECT_EQ(PipelineShapesEqual(base_shape, other), c.equal);
    // The swapped call makes sure that a missing entry or dimension is noticed whichever side
    // lacks it.
    EXPECT_EQ(PipelineShapesEqual(other, base_shape), c.equal);
  }
  // Key 8 takes the place of key 3, so the stage counts still match and cannot settle the answer.
  // The lookup of key 3 is then fatal instead of giving false.
  PipelineShape renamed = base_shape;
  renamed.mutable_stage_shapes()->erase(3);
  (*renamed.mutable_stage_shapes())[8] = base_shape.stage_shapes().at(3);
  EXPECT_DEATH(PipelineShapesEqual(base_shape, renamed), HasSubstr("Cannot find key: 3"));
}

}  // namespace
}  // namespace mapping
