/*
 * Runs the generator on a fixture pipeline read from disk and compares the resulting configuration
 * with hand-worked values. Most tests pass a small edit to the Generate helper, which loads a
 * fresh copy of the fixture, changes it and generates one stripe from it, so no state passes
 * between cases. The row-offset search is also compared with a plain step-by-step walk. The death
 * tests break one thing at a time and match the text of the check that stops the run.
 */
#include "host_sw/api/stripe_configuration_generator.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "compiler/mapping/pipeline_shape_utils.h"
#include "gtest/gtest.h"

namespace {

using pipeline_ir::PipelineIr;
using pipeline_ir::PipelineShape;

// The fixture IR, encoded by protoc at build time.
PipelineIr LoadFixture() {
  // Opened in binary mode because the serialized message must reach the parser byte for byte,
  // without newline translation.
  std::ifstream in(std::string(STRIPE_GENERATOR_FIXTURE_DIR) + "/stripe_generator.pb",
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  PipelineIr ir;
  CHECK(ir.ParseFromString(bytes.str())) << "fixture does not parse";
  return ir;
}

// The two values differ from each other, so a mix-up of the fields would show in the expectations
// of WholeFixture.
hardware::IpuDescription Description() {
  hardware::IpuDescription desc;
  desc.dma_desc.max_noc_outstanding = 12;
  desc.dma_desc.default_retry_interval = 7;
  return desc;
}

// One stripe over the whole shape of `ir` (after `edit`), as stripe `stripe_id`.
StripeConfiguration Generate(const std::function<void(PipelineIr*)>& edit, int32_t stripe_id = 0) {
  // The edit works on a local copy of the IR, and `ir`, `desc` and `shape` outlive the generator,
  // which keeps pointers to them. A null `edit` leaves the fixture as loaded.
  PipelineIr ir = LoadFixture();
  if (edit) edit(&ir);
  const hardware::IpuDescription desc = Description();
  // Copied after the edit, so changes made through Dim reach the generator. The same shape then
  // serves as original and as stripe shape.
  const PipelineShape shape = ir.pipeline_shape();
  StripeConfigurationGenerator generator(&ir, &desc, &shape, &shape);
  return generator.Generate(stripe_id);
}

// Selects a stage's range when `stage` is true and a buffer's otherwise. The id and axis should
// exist in the fixture: operator[] on a protobuf map would insert an empty shape for an unknown
// id, and that shape has no dimension to return.
pipeline_ir::Range* Dim(PipelineIr* ir, bool stage, int32_t id, int axis) {
  auto* shapes = stage ? ir->mutable_pipeline_shape()->mutable_stage_shapes()
                       : ir->mutable_pipeline_shape()->mutable_buffer_shapes();
  return (*shapes)[id].mutable_dimension(axis);
}

// Returns a reference into `config`, so the caller has to keep the configuration in a named
// variable. A missing line buffer aborts the test program with the id in the message.
const LinebufferConfig& Lb(const StripeConfiguration& config, int32_t lbp, int32_t lb) {
  LinebufferIdentifier id;
  id.lbp_id = lbp;
  id.lb_id = lb;
  auto it = config.linebuffer_configurations.find(id);
  CHECK(it != config.linebuffer_configurations.end()) << id;
  return it->second;
}

TEST(StripeConfigurationGeneratorTest, WholeFixture) {
  const StripeConfiguration config = Generate(nullptr, 0);
  EXPECT_EQ(config.stripe_id, 0);
  EXPECT_TRUE(config.late_bound_symbols.empty());

  // The unmapped transfer stage 5 gets no channel; the others do.
  ASSERT_EQ(config.dma_channel_configurations.size(), 4u);
  // Keys here are channel ids, not stage or buffer ids. The size is asserted first, with ASSERT,
  // so that a wrong channel count ends the test before these lookups.
  const DmaChannelInfo& in = config.dma_channel_configurations.at(0);
  EXPECT_EQ(in.image_region, base::ImageRegion(0, 63, 0, 31));
  EXPECT_EQ(in.linebuffer_address.pool_id, 0);
  EXPECT_EQ(in.linebuffer_address.lb_id, 0);
  EXPECT_EQ(in.linebuffer_address.ptr_id, 0);
  EXPECT_EQ(in.sheet_size, (CoordinatePair{64, 4}));
  EXPECT_EQ(in.stripe_height, 8);
  EXPECT_EQ(in.noc_outstanding, 12);
  EXPECT_EQ(in.retry_interval, 7);
  EXPECT_EQ(in.component_range.start, 0);
  EXPECT_EQ(in.component_range.end, 0);

  // Overlapping output regions 0..9 and 4..20 meet at a 4-column boundary.
  EXPECT_EQ(config.dma_channel_configurations.at(1).image_region, base::ImageRegion(0, 7, 0, 31));
  // The split column is 4 * floor((9 - 3) / 4) + 3 = 7, so the second region starts at 8. Its
  // image offset is 8 as well, because the image starts at column 0.
  EXPECT_EQ(config.dma_channel_configurations.at(2).image_region, base::ImageRegion(8, 20, 0, 31));
  EXPECT_EQ(config.dma_channel_configurations.at(2).image_offset, (CoordinatePair{8, 0}));
  EXPECT_EQ(config.dma_channel_configurations.at(2).linebuffer_address.lb_id, 3);

  // Five line-buffered buffers; the processor-memory buffer 5 has none.
  EXPECT_EQ(config.linebuffer_configurations.size(), 5u);
  // The buffer spans columns -4..67: 67 + 4 + 1 = 72 wide, with the negated start 4 as offset.
  const LinebufferConfig& input = Lb(config, 0, 0);
  EXPECT_EQ(input.image_width, 72);
  EXPECT_EQ(input.image_height, 32);
  EXPECT_EQ(input.num_components, 1);
  EXPECT_EQ(input.image_offset.x, 4);
  EXPECT_TRUE(input.sb_enable);
  EXPECT_EQ(input.sb_rows, 4);
  EXPECT_EQ(input.sb_base_addr, 4096);
  EXPECT_EQ(input.num_consumers, 1);
  // MIRROR_INTERIOR is padded by the programs: the line buffer pads with 0
  // over the buffer's whole-shape region.
  EXPECT_EQ(input.padding.method, hardware::CONSTANT);
  EXPECT_EQ(input.padding.value_or_period, 0);
  EXPECT_EQ(input.padding.padding_region, base::ImageRegion(-4, 67, 0, 31));
  // No padding parameter: CONSTANT 0 over the empty region.
  EXPECT_EQ(Lb(config, 0, 2).padding.method, hardware::CONSTANT);
  EXPECT_EQ(Lb(config, 0, 2).padding.padding_region, base::ImageRegion());
  EXPECT_EQ(Lb(config, 0, 2).num_reuse_rows, 2);
  EXPECT_FALSE(Lb(config, 0, 2).sb_enable);

  // Stripe 0 has the stage bounds of both axes and the update bounds.
  const ShapeSymbols& blur = config.stp_symbols.at(1);
  EXPECT_EQ(blur.at("__blur.start.0"), 0);
  EXPECT_EQ(blur.at("__blur.end.0"), 64);
  EXPECT_EQ(blur.at("__blur.start.1"), 0);
  EXPECT_EQ(blur.at("__blur.end.1"), 32);
  // For these symbols only their presence is tested, not their value.
  EXPECT_EQ(blur.count("__blur.__input.update_bound.top"), 1u);
  EXPECT_EQ(blur.count("__blur.__input.padding.right"), 1u);
  EXPECT_EQ(config.stp_symbols.at(2).count("__edge.blur.update_bound.top"), 1u);
}

TEST(StripeConfigurationGeneratorTest, LaterStripesHaveXBoundsOnly) {
  // The shape is the same as for stripe 0, so the differences from WholeFixture come from the
  // nonzero id alone.
  const StripeConfiguration config = Generate(nullptr, 1);
  EXPECT_EQ(config.stripe_id, 1);
  const ShapeSymbols& blur = config.stp_symbols.at(1);
  EXPECT_EQ(blur.count("__blur.start.0"), 1u);
  EXPECT_EQ(blur.count("__blur.start.1"), 0u);
  EXPECT_EQ(blur.count("__blur.end.1"), 0u);
  EXPECT_EQ(blur.count("__blur.__input.update_bound.top"), 0u);
  // Input bounds do not depend on the stripe.
  EXPECT_EQ(blur.count("__blur.__input.input.top"), 1u);
}

// fb offsets of the sliding input buffer 0 (writer stage 0, y stride 4,
// reader stage 1 through a window of rows -2..2 unless reset).
TEST(StripeConfigurationGeneratorTest, FbOffsets) {
  struct Case {
    const char* name;
    int32_t sb_rows;
    int32_t writer_top;  // y start of stage 0
    bool reader_above;   // the reader's first window starts above the buffer top
    int32_t fb_offset;
  };
  // The buffer's top is row 0, so the offset starts as sb_rows plus the writer's top row. 4 + 0 =
  // 4 loses a stride of 4 and becomes 0; 4 - 2 = 2 becomes -2; 2 - 2 = 0 is decided by the reader.
  // A writer starting at -12 needs three steps to reach row 0, which makes its top 0 and repeats
  // the first result.
  const Case cases[] = {
      {"writer at the top: 4 becomes 0", 4, 0, true, 0},
      {"writer 2 rows above: 2 becomes -2", 4, -2, true, -2},
      {"zero with the reader above becomes -4", 2, -2, true, -4},
      {"zero with the reader at the top stays", 2, -2, false, 0},
      {"writer three steps above still reaches the top", 4, -12, true, 0},
  };
  for (const Case& c : cases) {
    const StripeConfiguration config = Generate([&](PipelineIr* ir) {
      (*ir->mutable_pipeline_configurations()->mutable_line_buffer_size_parameters())[0]
          .mutable_sb_size()
          ->set_sb_rows(c.sb_rows);
      Dim(ir, true, 0, 1)->set_start(c.writer_top);
      // Zeroing both window offsets on the reader's edge makes its first window start at the
      // buffer's top instead of two rows above, which is the condition the zero case tests.
      if (!c.reader_above) {
        auto* y = ir->mutable_reshape_info()
                      ->mutable_edge(1)
                      ->mutable_coordinate_parameters()
                      ->mutable_dimension(1);
        y->mutable_offset()->set_start(0);
        y->mutable_offset()->set_end(0);
      }
    });
    EXPECT_EQ(Lb(config, 0, 0).fb_offset, c.fb_offset) << c.name;
  }
}

// The writer's first step is found by one division; this is the step-by-step
// walk it replaces, over writer edges of other scales, divisors and offsets.
int64_t WalkToTopRow(int64_t y, int64_t step, int64_t s, int64_t d, int64_t o0, int64_t o1,
                     int64_t row) {
  // The loop limit only keeps a bad case from hanging the test; the cases below reach row 0 within
  // a few steps.
  for (int i = 0; i < 100000; ++i, y += step) {
    // States the stop condition directly: the last row of the window of this step is at or below
    // `row`. The generator solves the same inequality for the step count.
    if (mapping::CeilDiv(s * (y + step - 1) + o1, d) >= row) break;
  }
  return mapping::FloorDiv(s * y + o0, d);
}

TEST(StripeConfigurationGeneratorTest, FbOffsetsMatchTheStepWalk) {
  struct Case {
    int32_t scale, divisor, o0, o1, writer_top, stride, sb_rows;
  };
  // The cases vary the ratio, the window offsets and the start. For {1, 2, 0, 1, -30, 4, 2} the
  // walk stops at y = -2, whose top is floor(-2 / 2) = -1; 2 - 1 = 1 then loses the stride of 2
  // rows and gives -1. The case with scale and divisor -1 exercises the sign flip, and the last
  // one starts below row 0 and takes no step at all.
  const Case cases[] = {
      {1, 1, 0, 0, -12, 4, 4},  {2, 1, 0, 1, -21, 4, 8}, {1, 2, 0, 1, -30, 4, 2},
      {3, 2, -1, 2, -17, 2, 3}, {1, 3, 0, 2, -40, 3, 1}, {-1, -1, 0, 0, -9, 4, 4},
      {2, 3, -3, 4, 5, 6, 1},
  };
  for (const Case& c : cases) {
    // Buffer 0's top is row 0; its reader (stage 1) starts its window at -2.
    const int64_t top = WalkToTopRow(c.writer_top, c.stride, c.scale, c.divisor, c.o0, c.o1, 0);
    // The stride is counted in buffer rows and rounded down, as in the generator: stride 6 with
    // ratio 2/3 gives 4.
    const int64_t writer_stride = mapping::FloorDiv(int64_t{c.stride} * c.scale, c.divisor);
    int64_t expected = c.sb_rows + top;
    if (expected > 0) {
      expected -= writer_stride;
    } else if (expected == 0) {
      expected = -writer_stride;
    }
    // Guards the table itself: a positive expectation would make the generator abort inside
    // Generate, before the comparison could name the case.
    ASSERT_LE(expected, 0) << "case " << c.scale << "/" << c.divisor;
    const StripeConfiguration config = Generate([&](PipelineIr* ir) {
      // Edge 0 joins writer stage 0 to buffer 0, and dimension 1 is y. The stage's start, its
      // stride and sb_rows are changed along with it, so that the generator sees the same inputs
      // as the walk.
      auto* y = ir->mutable_reshape_info()
                    ->mutable_edge(0)
                    ->mutable_coordinate_parameters()
                    ->mutable_dimension(1);
      y->set_scale(c.scale);
      y->set_divisor(c.divisor);
      y->mutable_offset()->set_start(c.o0);
      y->mutable_offset()->set_end(c.o1);
      Dim(ir, true, 0, 1)->set_start(c.writer_top);
      (*ir->mutable_pipeline_configurations()->mutable_stage_traversal_strides())[0].set_y(
          c.stride);
      (*ir->mutable_pipeline_configurations()->mutable_line_buffer_size_parameters())[0]
          .mutable_sb_size()
          ->set_sb_rows(c.sb_rows);
    });
    EXPECT_EQ(Lb(config, 0, 0).fb_offset, expected)
        << "scale " << c.scale << " divisor " << c.divisor << " writer top " << c.writer_top;
  }
}

TEST(StripeConfigurationGeneratorTest, InputRegions) {
  struct Case {
    const char* name;
    int32_t left, right;  // buffer 0's x range in the stripe
    int32_t stage_left, stage_right;
    base::ImageRegion region;
  };
  // In the second case, columns 100..120 are widened from 21 to 24 columns, 100..123, and still
  // miss the stage's 0..63. The empty result is reported as 0..-1, while the rows stay 0..31.
  const Case cases[] = {
      // Widened to 68 columns (-3..64), intersected, left aligned down to -4.
      {"groups of 4 columns", -3, 61, -8, 71, base::ImageRegion(-4, 64, 0, 31)},
      {"missing the stage gives the empty x range", 100, 120, 0, 63,
       base::ImageRegion(0, -1, 0, 31)},
  };
  for (const Case& c : cases) {
    const StripeConfiguration config = Generate([&](PipelineIr* ir) {
      // Both x ranges are set, because the region is the intersection of the widened buffer with
      // the stage.
      Dim(ir, false, 0, 0)->set_start(c.left);
      Dim(ir, false, 0, 0)->set_end(c.right);
      Dim(ir, true, 0, 0)->set_start(c.stage_left);
      Dim(ir, true, 0, 0)->set_end(c.stage_right);
    });
    EXPECT_EQ(config.dma_channel_configurations.at(0).image_region, c.region) << c.name;
  }
}

TEST(StripeConfigurationGeneratorTest, ConstantBufferWidth) {
  struct Case {
    int32_t entries;
    int32_t width;
  };
  // 1 and 16 entries fit one block of four groups and give width 4. 17 entries need 5 groups,
  // hence 2 blocks and width 8; 33 need 9 groups, hence 3 blocks and width 12. The values sit at
  // and just past a block's edge.
  for (const Case& c : {Case{1, 4}, Case{16, 4}, Case{17, 8}, Case{33, 12}}) {
    const StripeConfiguration config = Generate([&](PipelineIr* ir) {
      // Stage 4 writes the constant buffer 3 and its range includes the end, hence entries - 1.
      // The declared entry count is set with it, as the generator refuses a writer that covers
      // more entries than declared.
      Dim(ir, true, 4, 0)->set_end(c.entries - 1);
      (*ir->mutable_pipeline_configurations()->mutable_line_buffer_size_parameters())[3]
          .mutable_cb_size()
          ->set_num_entries(c.entries);
    });
    const LinebufferConfig& cb = Lb(config, 1, 0);
    EXPECT_EQ(cb.image_width, c.width) << c.entries;
    EXPECT_EQ(cb.image_height, 256);
    EXPECT_EQ(cb.num_components, 1);
    EXPECT_EQ(cb.fb_rows, 4);
  }
}

TEST(StripeConfigurationGeneratorTest, LowerIdWinsAndUnmappedIsSkipped) {
  // Creates two key collisions and one gap in a single edit, which works because they touch
  // different results.
  const StripeConfiguration config = Generate([](PipelineIr* ir) {
    auto* mapping = ir->mutable_pipeline_mapping();
    // Stage 2 on STP 1 as well; buffer 4 in buffer 2's line buffer.
    (*mapping->mutable_stage_mappings())[2].mutable_node_id()->set_id(1);
    (*mapping->mutable_buffer_mappings())[4]
        .mutable_location(0)
        ->mutable_line_buffer_location()
        ->set_line_buffer_id(2);
    // Buffer 1 not mapped at all.
    mapping->mutable_buffer_mappings()->erase(1);
  });
  // Stages 1 and 2 now share STP 1, so one symbol table is left, and it holds stage 1's names
  // because the lower id is visited first.
  ASSERT_EQ(config.stp_symbols.size(), 1u);
  EXPECT_EQ(config.stp_symbols.at(1).count("__blur.start.0"), 1u);
  EXPECT_EQ(Lb(config, 0, 2).num_reuse_rows, 2);  // buffer 2's
  // Of the fixture's five line buffers, one is lost to the shared key and one to the erased
  // mapping, which leaves three.
  EXPECT_EQ(config.linebuffer_configurations.size(), 3u);
}

TEST(StripeConfigurationGeneratorDeathTest, Faults) {
  // `message` is used as a regular expression that must match somewhere in the failure output,
  // which is why parentheses in it are escaped.
  struct Case {
    const char* name;
    std::function<void(PipelineIr*)> edit;
    const char* message;
  };
  // In the first case the offset starts as 12 rows and loses one stride of 4. The 8 left over is
  // still positive, so the final check fires.
  const Case cases[] = {
      {"positive fb offset after one stride",
       [](PipelineIr* ir) {
         (*ir->mutable_pipeline_configurations()->mutable_line_buffer_size_parameters())[0]
             .mutable_sb_size()
             ->set_sb_rows(12);
       },
       "fb_offset <= 0"},
      {"zero divisor on the writer edge",
       [](PipelineIr* ir) {
         ir->mutable_reshape_info()
             ->mutable_edge(0)
             ->mutable_coordinate_parameters()
             ->mutable_dimension(1)
             ->set_divisor(0);
       },
       "zero divisor on a data edge of stage 0"},
      {"a writer window that never moves down",
       [](PipelineIr* ir) {
         auto* y = ir->mutable_reshape_info()
                       ->mutable_edge(0)
                       ->mutable_coordinate_parameters()
                       ->mutable_dimension(1);
         // With scale 0 each step has the same window, and an end offset of -5 keeps its last row
         // above row 0. The search must report this, as no number of steps would help.
         y->set_scale(0);
         y->mutable_offset()->set_end(-5);
       },
       "the window of stage 0 never reaches row 0"},
      {"zero traversal stride",
       [](PipelineIr* ir) {
         (*ir->mutable_pipeline_configurations()->mutable_stage_traversal_strides())[0].set_y(0);
       },
       "y traversal stride of stage 0"},
      {"writer edge without y",
       [](PipelineIr* ir) {
         // Drops the last dimension, leaving the edge without y, so the failure has to come from
         // the dimension check with the buffer's id in its text.
         ir->mutable_reshape_info()
             ->mutable_edge(0)
             ->mutable_coordinate_parameters()
             ->mutable_dimension()
             ->RemoveLast();
       },
       "writer edge of buffer 0 lacks dimension 1"},
      {"post alignment without y",
       [](PipelineIr* ir) {
         (*ir->mutable_reshape_info()->mutable_stage_post_alignments())[10]
             .mutable_dimension()
             ->RemoveLast();
       },
       "post alignment of stage 0 lacks dimension 1"},
      {"line buffer too small",
       [](PipelineIr* ir) {
         (*ir->mutable_pipeline_mapping()->mutable_buffer_mappings())[2]
             .mutable_location(0)
             ->mutable_line_buffer_location()
             ->set_allocation_size(32);
       },
       "Allocated size is smaller than required size for buffer 2: 32 vs "},
      {"two readers of a sliding buffer",
       [](PipelineIr* ir) {
         (*ir->mutable_pipeline_graph()->mutable_buffer_map())[0].add_reader_stage_id(2);
       },
       "buffer.reader_stage_id_size\\(\\) == 1"},
      {"misaligned remainder",
       [](PipelineIr* ir) {
         (*ir->mutable_reshape_info()->mutable_stage_post_alignments())[10]
             .mutable_dimension(1)
             ->set_offset(4);
       },
       "remainder < modulo"},
  };
  // EXPECT_DEATH runs the statement in a child process, so an abort there does not end the loop
  // over the cases.
  for (const Case& c : cases) {
    EXPECT_DEATH(Generate(c.edit), c.message) << c.name;
  }
}

// Empty messages are enough, since the constructor looks at nothing but the pointers. One pointer
// is null in each call, so each check is reached with the ones before it satisfied.
TEST(StripeConfigurationGeneratorDeathTest, NullInputs) {
  const PipelineIr ir;
  const hardware::IpuDescription desc;
  const PipelineShape shape;
  EXPECT_DEATH(StripeConfigurationGenerator(nullptr, &desc, &shape, &shape),
               "pipeline_ir != nullptr");
  EXPECT_DEATH(StripeConfigurationGenerator(&ir, nullptr, &shape, &shape), "ipu_desc != nullptr");
  EXPECT_DEATH(StripeConfigurationGenerator(&ir, &desc, nullptr, &shape),
               "original_shape != nullptr");
  EXPECT_DEATH(StripeConfigurationGenerator(&ir, &desc, &shape, nullptr),
               "stripe_shape != nullptr");
}

TEST(PositiveModuloTest, Table) {
  struct Case {
    int64_t value;
    int32_t modulo, remainder;
    int64_t result;
  };
  // Negative values show that rounding goes down and not toward zero: for -5 with modulo 4 and
  // remainder 1 the candidates are -7 and -3, and -3 is too large. The value 7 already leaves
  // remainder 3 and is returned unchanged.
  for (const Case& c : {Case{10, 4, 0, 8}, Case{-1, 4, 0, -4}, Case{-5, 4, 1, -7}, Case{7, 4, 3, 7},
                        Case{0, 1, 0, 0}}) {
    EXPECT_EQ(PositiveModulo(c.value, c.modulo, c.remainder), c.result)
        << c.value << " " << c.modulo << " " << c.remainder;
  }
  // The two calls sit just outside the allowed remainders 0..3 for modulo 4, one at each end.
  EXPECT_DEATH(PositiveModulo(1, 4, -1), "remainder >= 0");
  EXPECT_DEATH(PositiveModulo(1, 4, 4), "remainder < modulo");
}

}  // namespace
