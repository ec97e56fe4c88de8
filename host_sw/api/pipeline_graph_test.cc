/*
 * Tests that a stored pipeline graph turns back into a working pipeline, and that a broken one
 * ends the process at the expected check. The fatal cases start from data that passes, spoil it
 * and match the death message as a regular expression, so the texts escape brackets and bars. The
 * edge checks come first on hand-built messages, then whole restores of the text graph in kGraph,
 * then the conversions of mapping, shape and translator options. EXPECT_DEATH runs its statement
 * in a child process, so the parent's objects stay usable afterwards.
 */
#include "host_sw/api/pipeline_graph.h"

#include <functional>
#include <string>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "host_sw/api/precompiled_graph_conversions.h"
#include "host_sw/api/testing/log_records.h"

namespace {

using osk_testing::Replace;

using precompiled_graph_proto::PipelineEdge;

// Builds the smallest edge that passes the identity check: ones for scale and divisor, zero
// offsets, and neither a z range nor an access region.
PipelineEdge IdentityEdge() {
  PipelineEdge edge;
  edge.mutable_scale()->set_x(1);
  edge.mutable_scale()->set_y(1);
  edge.mutable_divisor()->set_x(1);
  edge.mutable_divisor()->set_y(1);
  // Calling the mutable accessor is enough to make the sub-message present; its start and end stay
  // at zero, which is what the check wants.
  edge.mutable_offset_x();
  edge.mutable_offset_y();
  return edge;
}

// The plain calls are the control: they must return, or the test process itself dies and the
// spoiled edges prove nothing.
TEST(TransferEdgeDeathTest, EachFieldFailsAtItsOwnCheckInOrder) {
  CheckTransferEdgeIsIdentity(IdentityEdge());
  // A write edge without an access region is still an identity.
  PipelineEdge edge = IdentityEdge();
  edge.clear_access_region();
  CheckTransferEdgeIsIdentity(edge);

  // An edge with no sub-messages reads scale.x as 0. This covers the first check, so the table
  // below begins at scale.y.
  EXPECT_DEATH(CheckTransferEdgeIsIdentity(PipelineEdge()),
               "Check failed: scale.x == 1 \\(0 vs. 1\\)");
  // `text` is only the tail of the expected message; the loop puts the "Check failed: " prefix in
  // front. The numbers in brackets are the spoiled value against the wanted one.
  struct Case {
    std::function<void(PipelineEdge*)> spoil;
    const char* text;
  };
  // Each case spoils one field and every later one, so only the order of
  // the checks picks the reported one.
  const Case cases[] = {
      {[](PipelineEdge* e) { e->mutable_scale()->set_y(2); }, "scale.y == 1 \\(2 vs. 1\\)"},
      {[](PipelineEdge* e) { e->mutable_divisor()->set_x(3); }, "divisor.x == 1 \\(3 vs. 1\\)"},
      {[](PipelineEdge* e) { e->mutable_divisor()->set_y(0); }, "divisor.y == 1 \\(0 vs. 1\\)"},
      {[](PipelineEdge* e) { e->mutable_offset_x()->set_start(-1); },
       "offset_x.start\\(\\) == 0 \\(-1 vs. 0\\)"},
      {[](PipelineEdge* e) { e->mutable_offset_x()->set_end(2); },
       "offset_x.end\\(\\) == 0 \\(2 vs. 0\\)"},
      {[](PipelineEdge* e) { e->mutable_offset_y()->set_start(-2); },
       "offset_y.start\\(\\) == 0 \\(-2 vs. 0\\)"},
      {[](PipelineEdge* e) { e->mutable_offset_y()->set_end(1); },
       "offset_y.end\\(\\) == 0 \\(1 vs. 0\\)"},
  };
  // For i = 2 the edge has divisor.y and all four offset values wrong, while scale and divisor.x
  // are still good, so the report must name divisor.y. The table therefore has to keep the order
  // of the checks; a new check needs its row at the matching place.
  for (size_t i = 0; i < std::size(cases); ++i) {
    PipelineEdge spoiled = IdentityEdge();
    for (size_t j = i; j < std::size(cases); ++j) cases[j].spoil(&spoiled);
    EXPECT_DEATH(CheckTransferEdgeIsIdentity(spoiled), std::string("Check failed: ") + cases[i].text)
        << i;
  }
}

// Buffer and edge agree on scale, divisor and z range. Scale (2, 1) and divisor (1, 3) differ
// between x and y, so a check that mixed up the axes would already fail on the matching pair.
TEST(ProgramBufferEdgeDeathTest, EachFieldFailsAtItsOwnCheckWithTheBufferName) {
  ProgramBuffer buffer;
  buffer.name_ = "blurred";
  buffer.scale_x_ = 2;
  buffer.scale_y_ = 1;
  buffer.divisor_x_ = 1;
  buffer.divisor_y_ = 3;
  buffer.min_offset_z_ = 0;
  buffer.max_offset_z_ = 2;
  PipelineEdge edge;
  edge.mutable_scale()->set_x(2);
  edge.mutable_scale()->set_y(1);
  edge.mutable_divisor()->set_x(1);
  edge.mutable_divisor()->set_y(3);
  // The z range is inclusive at both ends and is compared with the buffer's smallest and largest z
  // offset.
  edge.mutable_offset_z()->set_start(0);
  edge.mutable_offset_z()->set_end(2);
  CheckProgramBufferMatchesEdge(edge, buffer);

  struct Case {
    std::function<void(ProgramBuffer*)> spoil;
    const char* text;
  };
  // Here the buffer is spoiled and the edge stays as it is, so the first number in each text is
  // the buffer's value. The messages say min_z_ and max_z_ where the fields are min_offset_z_ and
  // max_offset_z_; the texts follow the messages.
  const Case cases[] = {
      {[](ProgramBuffer* b) { b->scale_x_ = 4; }, "program_buffer.scale_x_ == scale.x \\(4 vs. 2\\)"},
      {[](ProgramBuffer* b) { b->scale_y_ = 5; }, "program_buffer.scale_y_ == scale.y \\(5 vs. 1\\)"},
      {[](ProgramBuffer* b) { b->divisor_x_ = 6; },
       "program_buffer.divisor_x_ == divisor.x \\(6 vs. 1\\)"},
      {[](ProgramBuffer* b) { b->divisor_y_ = 7; },
       "program_buffer.divisor_y_ == divisor.y \\(7 vs. 3\\)"},
      {[](ProgramBuffer* b) { b->min_offset_z_ = -1; },
       "program_buffer.min_z_ == offset_z.start\\(\\) \\(-1 vs. 0\\)"},
      {[](ProgramBuffer* b) { b->max_offset_z_ = 9; },
       "program_buffer.max_z_ == offset_z.end\\(\\) \\(9 vs. 2\\)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A fresh copy for each round keeps earlier damage out and carries the name "blurred", which
    // the expected text requires at its end.
    ProgramBuffer spoiled = buffer;
    for (size_t j = i; j < std::size(cases); ++j) cases[j].spoil(&spoiled);
    EXPECT_DEATH(CheckProgramBufferMatchesEdge(edge, spoiled),
                 std::string("Check failed: ") + cases[i].text + " blurred")
        << i;
  }
  // A 64-bit value whose low 32 bits equal the edge's does not pass.
  ProgramBuffer wide = buffer;
  // The value is 4294967298, whose low half is 2, the edge's scale.x. Narrowing the buffer's field
  // to 32 bits before comparing would let it through.
  wide.scale_x_ = (int64_t{1} << 32) + 2;
  EXPECT_DEATH(CheckProgramBufferMatchesEdge(edge, wide), "program_buffer.scale_x_ == scale.x");
}

// in (DMA) -> input -> blur -> blurred -> out (DMA); blur also reads and
// writes acc, and its output is scaled late by "scale_buffer".
constexpr char kGraph[] = R"pb(
  stage {
    name: "in" stage_id: 0 program_or_dma_name: "__input" dma_buffer_name: "input_image"
    dma_split_width: 32 dma_split_boundary: 16 dma_num_dimensions: 3
    stride { x: 4 y: 1 } output_buffer_id: 0
  }
  stage {
    name: "blur" stage_id: 1 program_or_dma_name: "blur_program" is_cloned: true
    stride { x: 16 y: 2 } alignment_base { x: 8 y: 2 } alignment_offset { x: 1 y: 0 }
    buffer_dependency { input: "input" output: "blurred" }
    input_buffer_id: 0 input_buffer_id: 2 output_buffer_id: 1 output_buffer_id: 2
  }
  stage {
    name: "out" stage_id: 2 program_or_dma_name: "__output" dma_buffer_name: "output_image"
    input_buffer_id: 1
  }
  buffer { name: "input" buffer_id: 0 program_buffer_name: "input" writer_stage_id: 0 reader_stage_id: 1
           padding { method: PERIODIC value_or_period: 1 } slice_id_width: 1 slice_id_lsb: 4 }
  buffer { name: "blurred" buffer_id: 1 program_buffer_name: "blurred" writer_stage_id: 1 reader_stage_id: 2 }
  buffer { name: "acc" buffer_id: 2 kind: ACCUMULATOR program_buffer_name: "acc" writer_stage_id: 1 reader_stage_id: 1 }
  edge { source: "in" dest: "input" scale { x: 1 y: 1 } divisor { x: 1 y: 1 } offset_x {} offset_y {}
         offset_z { start: 0 end: 2 } }
  edge { source: "input" dest: "blur" scale { x: 1 y: 1 } divisor { x: 1 y: 1 }
         offset_x { start: -1 end: 1 } offset_y { start: -2 end: 2 } offset_z { start: 0 end: 2 }
         access_region { left: 0 right: 63 top: 0 bottom: 31 } min_iteration: 3 }
  edge { source: "blur" dest: "blurred" scale { x: 2 y: 1 } divisor { x: 1 y: 1 }
         offset_x { start: 0 end: 1 } offset_y { start: 0 end: 0 } offset_z { start: 0 end: 0 }
         scale_buffer_name_x: "scale_buffer" }
  edge { source: "acc" dest: "blur" scale { x: 1 y: 1 } divisor { x: 1 y: 1 } offset_x {} offset_y {}
         offset_z { start: 0 end: 0 } access_region { left: 0 right: 0 top: 0 bottom: 0 } min_iteration: 0 }
  edge { source: "blur" dest: "acc" scale { x: 1 y: 1 } divisor { x: 1 y: 1 }
         offset_x { start: 0 end: 0 } offset_y { start: 0 end: 0 } offset_z { start: 0 end: 0 } }
  edge { source: "blurred" dest: "out" scale { x: 1 y: 1 } divisor { x: 1 y: 1 } offset_x {} offset_y {}
         access_region {} min_iteration: 0 }
)pb";

// Parses a text graph, by default kGraph. The parse result is tested with EXPECT_TRUE because the
// ASSERT macros return without a value and cannot be used in a function that returns one.
precompiled_graph_proto::PipelineGraph Graph(const std::string& text = kGraph) {
  precompiled_graph_proto::PipelineGraph graph;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &graph));
  return graph;
}

// Restores kGraph once and follows its values into the stages, buffers and program buffers, then
// restores again into the same bundle.
TEST(PipelineRestoreTest, StagesBuffersAndProgramBuffersFromTheStoredGraph) {
  PipelineBundle bundle;
  BuildPipelineFromProto(Graph(), &bundle);
  Pipeline* pipeline = bundle.pipeline.get();
  // Stops here on a missing pipeline, since everything below dereferences it.
  ASSERT_NE(pipeline, nullptr);
  ASSERT_EQ(pipeline->stages().size(), 3u);
  // "blur" is the one compute stage and yields the one program; "in" and "out" yield the two DMA
  // operations.
  EXPECT_EQ(bundle.programs.size(), 1u);
  EXPECT_EQ(bundle.dma_operations.size(), 2u);
  EXPECT_EQ(bundle.dma_buffer_descriptions.size(), 4u);

  PipelineStage* in = pipeline->FindStageById(0);
  ASSERT_TRUE(in->IsDmaStage());
  const DmaOperation* dma = in->dma_operation();
  EXPECT_EQ(dma->name, "__input");
  EXPECT_EQ(dma->output_name, "input_image");  // Only an outgoing edge.
  EXPECT_EQ(dma->split_width, 32);
  EXPECT_EQ(dma->split_boundary, 16);
  EXPECT_EQ(dma->num_dimensions, 3);
  EXPECT_EQ(dma->stride_x, 4);
  EXPECT_EQ(dma->buffer_desc->components_per_plane_, 3);  // offset_z 0-2.
  // "out" has only an incoming edge, so its stored DMA buffer name lands in input_name, the
  // opposite side from "in".
  EXPECT_EQ(pipeline->FindStageById(2)->dma_operation()->input_name, "output_image");

  PipelineStage* blur = pipeline->FindStageById(1);
  ASSERT_TRUE(blur->IsComputeStage());
  EXPECT_TRUE(blur->is_cloned());
  EXPECT_EQ(blur->program()->traversal_method().stride_y, 2);
  // The stored alignment base (8) and alignment offset (1) end up as two separate integer
  // properties of the program.
  EXPECT_EQ(blur->program()->properties().GetIntegerProperty("__start_address_alignment_x"), 8);
  EXPECT_EQ(
      blur->program()->properties().GetIntegerProperty("__start_address_alignment_x_offset"), 1);

  PipelineBuffer* input = pipeline->FindBufferById(0);
  EXPECT_EQ(input->padding().method, hardware::PERIODIC);
  EXPECT_EQ(input->padding().value_or_period, 1);
  // A stored slice_id_width of 1 gives two slices.
  EXPECT_EQ(input->num_slices(), 2);
  // The stored kind ACCUMULATOR has another spelling in the compiler's enum, so the restore has to
  // translate it.
  EXPECT_EQ(pipeline->FindBufferById(2)->kind(), PipelineBuffer::ACCUM);

  // The program buffer takes its window from the edge "input" to "blur": x from -1 to 1, y from -2
  // to 2 and z from 0 to 2. As "blur" only reads it, its type is the input one.
  const ProgramBuffer* read = blur->program()->FindBuffer("input");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->type_, ProgramBuffer::IO_INPUT);
  EXPECT_EQ(read->min_offset_x_, -1);
  EXPECT_EQ(read->max_offset_y_, 2);
  EXPECT_EQ(read->max_offset_z_, 2);
  EXPECT_EQ(read->in_access_region_, base::ImageRegion(0, 63, 0, 31));
  EXPECT_EQ(read->in_min_iteration_, 3);

  // A write edge without an access region: the message default.
  const ProgramBuffer* written = blur->program()->FindBuffer("blurred");
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->type_, ProgramBuffer::IO_OUTPUT);
  EXPECT_EQ(written->scale_x_, 2);
  // The write edge's offset_x end of 1 becomes the largest x written; together with scale 2 that
  // is two pixels across for one stage position.
  EXPECT_EQ(written->write_max_x_, 1);
  EXPECT_EQ(written->out_access_region_, base::ImageRegion(0, 0, 0, 0));
  EXPECT_EQ(written->scale_buffer_name_x_.buffer_name(), "scale_buffer");

  // Read and written by one stage: one program buffer of the input-output type.
  const ProgramBuffer* acc = blur->program()->FindBuffer("acc");
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(acc->type_, ProgramBuffer::IO_ACCUM);
  // Four edges touch "blur" but only three program buffers exist, because the read and the write
  // edge of "acc" share one.
  EXPECT_EQ(blur->program()->buffers().size(), 3u);

  // A second restore into the same bundle replaces everything.
  BuildPipelineFromProto(Graph(), &bundle);
  // Had the objects of the first restore been kept, the counts would be 2 and 4. Pointers taken
  // from the first restore, such as `blur` and `read`, point to destroyed objects from here on and
  // must not be used.
  EXPECT_EQ(bundle.programs.size(), 1u);
  EXPECT_EQ(bundle.dma_operations.size(), 2u);
}

// Each case makes one change to the good graph and names the check that must catch it.
TEST(PipelineRestoreDeathTest, BrokenStoredGraphsAreFatal) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Repeated fields in text format may be added at the end, so appending a stage is enough. No
  // edge names "lonely", which leaves it with neither an incoming nor an outgoing side.
  const std::string with_lone_stage =
      std::string(kGraph) + R"pb(stage { name: "lonely" stage_id: 7 program_or_dma_name: "p" })pb";
  // The search texts are long enough to hit one place. The closing brace after the z range, for
  // example, picks the edge from "in" to "input", because the read edge of "blur" goes on with an
  // access region. Changing the spacing or line breaks of kGraph can therefore break these
  // replacements.
  const Case cases[] = {
      {with_lone_stage, "Check failed: has_incoming \\|\\| has_outgoing lonely"},
      // "in" read by an edge as well as writing one.
      {std::string(kGraph) + R"pb(edge { source: "input" dest: "in" })pb",
       "\\(has_incoming && !has_outgoing\\) \\|\\| \\(!has_incoming && has_outgoing\\)"},
      {Replace(kGraph, "reader_stage_id: 2", "reader_stage_id: 9"),
       "links to unknown stage id 9"},
      {Replace(kGraph, "input_buffer_id: 1\n", "input_buffer_id: 1 input_buffer_id: 44\n"),
       "links to unknown buffer id 44"},
      {Replace(kGraph, "offset_z { start: 0 end: 2 } }", "offset_z { start: 1 end: 2 } }"),
       "Check failed: offset_z.start\\(\\) == 0"},
      {Replace(kGraph, "scale { x: 1 y: 1 } divisor { x: 1 y: 1 } offset_x {} offset_y {}\n"
                       "         offset_z { start: 0 end: 2 } }",
               "scale { x: 2 y: 1 } divisor { x: 1 y: 1 } offset_x {} offset_y {}\n"
               "         offset_z { start: 0 end: 2 } }"),
       "Check failed: scale.x == 1 \\(2 vs. 1\\)"},
      {Replace(kGraph, " min_iteration: 3", ""), "Check failed: edge.has_min_iteration\\(\\)"},
      {Replace(kGraph, "source: \"blurred\" dest: \"out\"", "source: \"nowhere\" dest: \"out\""),
       "Check failed: buffer_name_map.count\\(edge.source\\(\\)\\) > 0"},
  };
  for (const Case& c : cases) {
    // Parsing and restoring both happen in the child process, with a new bundle for each case. The
    // streamed message tells which case failed.
    EXPECT_DEATH(
        {
          PipelineBundle bundle;
          BuildPipelineFromProto(Graph(c.text), &bundle);
        },
        c.message)
        << c.message;
  }
}

// Both limits are inclusive, so the loops run to the limit itself and add 4097 entries, one too
// many. The ids are distinct, which leaves the count as the thing at fault.
TEST(PipelineRestoreDeathTest, StageAndBufferCountsAreBounded) {
  precompiled_graph_proto::PipelineGraph graph;
  for (int i = 0; i <= kMaxStoredPipelineStages; ++i) graph.add_stage()->set_stage_id(i);
  PipelineBundle bundle;
  EXPECT_DEATH(BuildPipelineFromProto(graph, &bundle), "Too many stages in stored pipeline");
  // Without this the stage limit would still be exceeded and its message would appear in place of
  // the one about buffers.
  graph.clear_stage();
  for (int i = 0; i <= kMaxStoredPipelineBuffers; ++i) graph.add_buffer()->set_buffer_id(i);
  EXPECT_DEATH(BuildPipelineFromProto(graph, &bundle), "Too many buffers in stored pipeline");
}

// Covers the three conversions that fill the rest of a mapping record. Repeated ids are included
// on purpose to pin down which entry wins.
TEST(PipelineRestoreTest, MappingShapeAndOptionsFromTheirMessages) {
  precompiled_graph_proto::PipelineMapping mapping_proto;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(R"pb(
    compute_stage_mapping { stage_id: 1 stp_id: 3 }
    compute_stage_mapping { stage_id: 1 stp_id: 5 }
    dma_stage_mapping { stage_id: 0 channel_id: 4 channel_id: 2 }
    buffer_mapping { buffer_id: 0 slice_id: 1 lbp_id: 2 lb_id: 6 fb_base_address: 64
                     sb_base_address: 8 allocated_size: 4096 }
  )pb", &mapping_proto));
  const mapping::PipelineMapping mapping = PipelineMappingFromProto(mapping_proto);
  EXPECT_EQ(mapping.compute_stages().at(1), 3);  // The first entry stays.
  // The channels keep their stored order, 4 before 2; they are not sorted.
  EXPECT_EQ(mapping.dma_stages().at(0), (std::vector<int32_t>{4, 2}));
  // Placements are keyed by buffer id and slice id together, so {0, 1} is slice 1 of buffer 0.
  const mapping::BufferPlacement& placement = mapping.buffers().at({0, 1});
  EXPECT_EQ(placement.lb_id, 6);
  EXPECT_EQ(placement.fb_base_address, 64);
  EXPECT_EQ(placement.allocated_size, 4096);

  precompiled_graph_proto::PipelineShape shape_proto;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(R"pb(
    stage_shape { stage_id: 2 image_region { left: 0 right: 99 top: 0 bottom: 9 } }
    stage_shape { stage_id: 2 image_region { left: 5 right: 5 top: 5 bottom: 5 } }
    buffer_shape { buffer_id: 1 image_region { left: -2 right: 101 top: 0 bottom: 9 }
                   components { start: 0 end: 2 } }
  )pb", &shape_proto));
  const mapping::PipelineShape shape = PipelineShapeFromProto(shape_proto);
  // As with the stage mapping, the first shape stored for stage 2 wins over the later one at (5,
  // 5).
  EXPECT_EQ(shape.stage_shape_map_.at(2), base::ImageRegion(0, 99, 0, 9));
  // A buffer may begin left of the image: the negative edge of -2 has to survive the conversion.
  EXPECT_EQ(shape.buffer_shape_map_.at(1).image_region, base::ImageRegion(-2, 101, 0, 9));
  EXPECT_EQ(shape.buffer_shape_map_.at(1).components.end, 2);

  precompiled_graph_proto::TranslatorOptions options_proto;
  options_proto.add_option_name("fast_boundary_matcher");
  options_proto.add_option_value("0");
  EXPECT_FALSE(TranslatorOptionsFromProto(options_proto).fast_boundary_matcher);
  // The option is on by default, which shows that the false above came from the stored "0" and not
  // from an untouched default.
  EXPECT_TRUE(TranslatorOptions().fast_boundary_matcher);
}

// Names and values are two parallel lists paired by position. Three names against two values leave
// the last one without a partner, so the lengths must be compared before any pairing.
TEST(PipelineRestoreDeathTest, OptionNamesWithoutValuesAreFatal) {
  precompiled_graph_proto::TranslatorOptions options;
  for (const char* name : {"fast_boundary_matcher", "use_line_buffer_io", "preload_table_threshold"})
    options.add_option_name(name);
  options.add_option_value("1");
  options.add_option_value("1");
  EXPECT_DEATH(TranslatorOptionsFromProto(options),
               "Check failed: proto_options.option_value_size\\(\\) == num_options");
}

}  // namespace
