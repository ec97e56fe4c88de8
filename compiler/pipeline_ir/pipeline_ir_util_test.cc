/*
 * Exercises the shape helpers, message converters, graph lookups, binary clearing and reshape-info
 * lookups on messages parsed from text. Fatal checks run as death tests that match part of the
 * logged message, so rewording a message or a checked expression breaks them. The graph tests and
 * the reshape tests each share one constant text, and their expected ids follow from the keys and
 * edges laid out there.
 */
#include "compiler/pipeline_ir/pipeline_ir_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/mapping/compiled_application.h"
#include "compiler/pipeline_ir/message_converter.h"
#include "compiler/pipeline_ir/pipeline_graph_util.h"
#include "compiler/pipeline_ir/pipeline_reshape_info_util.h"
#include "compiler/pipeline_ir/test_util.h"
#include "hardware/interfaces/ipu_description.h"

namespace pipeline_ir {
namespace {

using ::pipeline_ir::testing::ParseText;
using ::testing::HasSubstr;

TEST(PipelineIrUtilTest, ShapeHelpers) {
  const auto one = ParseText<ImageShape>("dimension { start: 0 end: 639 }");
  EXPECT_EQ(GetImageRegion(one), base::ImageRegion(0, 639, 0, 0));
  const auto two =
      ParseText<ImageShape>("dimension { start: -2 end: 639 } dimension { start: 0 end: 479 }");
  EXPECT_EQ(GetImageRegion(two), base::ImageRegion(-2, 639, 0, 479));
  EXPECT_EQ(GetDimensionRange(two, 1), base::Range(0, 479));
  // An end below the start is carried over without complaint, and a start of 0 still counts as
  // set.
  const Range message = MakeRangeMessage(base::Range(0, -1));
  EXPECT_TRUE(message.has_start() && message.has_end());

  // Two dimensions make index 2 the first one out of range.
  EXPECT_DEATH(GetDimensionRange(two, 2), HasSubstr("index < shape.dimension_size()"));
  EXPECT_DEATH(GetDimensionRange(two, -1), HasSubstr("index >= 0"));
  EXPECT_DEATH(GetImageRegion(ImageShape()), HasSubstr("shape.dimension_size() > 0"));
}

TEST(MessageConverterTest, Conversions) {
  // Signed types map to 1, 2, 3 by growing width, unsigned ones to 4, 5, 6, and FLOAT16 to 7.
  const std::vector<std::pair<NumericType, int32_t>> types = {
      {INT8, 1}, {UINT8, 4}, {INT16, 2}, {UINT16, 5}, {INT32, 3}, {UINT32, 6}, {FLOAT16, 7}};
  for (const auto& [type, expected] : types) EXPECT_EQ(ConvertNumericType(type), expected);
  // INT12 is a valid NumericType but has no conversion; the message must spell the type out, not
  // give its number.
  EXPECT_DEATH(ConvertNumericType(INT12), HasSubstr("Unknown data type: int12"));

  const auto identifier = ConvertIpuMemoryLocation(
      ParseText<IpuMemoryLocation>("node_id { kind: STP_NODE id: 3 } processor_memory_location { "
                                   "kind: VECTOR_BROADCAST_MEMORY }"));
  EXPECT_EQ(identifier.node.node_type, mapping::STP_NODE);
  EXPECT_EQ(identifier.node.id, 3);
  EXPECT_EQ(identifier.type, mapping::STP_VECTOR_BROADCAST_MEMORY);
  // An empty line_buffer_location still counts as present, which is enough to select LBP_MEMORY.
  EXPECT_EQ(
      ConvertIpuMemoryLocation(
          ParseText<IpuMemoryLocation>("node_id { kind: LBP_NODE id: 1 } line_buffer_location {}"))
          .type,
      mapping::LBP_MEMORY);
  EXPECT_DEATH(ConvertIpuNodeIdentifier(ParseText<IpuNodeIdentifier>("kind: MIPI_NODE id: 0")),
               HasSubstr("Invalid node type: 4"));
  // The node kind alone does not determine a memory type, so a location with neither memory member
  // set is fatal.
  EXPECT_DEATH(ConvertIpuMemoryLocation(ParseText<IpuMemoryLocation>("node_id { kind: STP_NODE }")),
               HasSubstr("Unreachable code "));

  // The converted padding has one slot for either argument; here it takes the period, 2.
  const auto periodic = ConvertPadding(ParseText<PaddingParameter>("method: PERIODIC period: 2"));
  EXPECT_EQ(periodic.method, hardware::PERIODIC);
  EXPECT_EQ(periodic.value_or_period, 2);
  EXPECT_FALSE(periodic.padding_region.IsValid());
  EXPECT_EQ(ConvertPadding(ParseText<PaddingParameter>("method: MIRROR_IMAGE")).method,
            hardware::MIRROR_IMAGE);
  // A value of 2 does not stand in for the missing period.
  EXPECT_DEATH(ConvertPadding(ParseText<PaddingParameter>("method: PERIODIC value: 2")),
               HasSubstr("Check failed: padding.has_period() "));
  // An unset method reads as 0, which the converter rejects.
  EXPECT_DEATH(ConvertPadding(PaddingParameter()), HasSubstr("Unsupported padding method: 0"));

  struct SizeCase {
    const char* text;
    LinebufferSize expected;
  };
  const std::vector<SizeCase> sizes = {
      {"cb_size { num_entries: 12 }", LinebufferSize::Constant(12)},
      {"fb_size { fb_rows: 8 reuse_rows: 2 }", LinebufferSize::Fullwidth(8, 2)},
      {"sb_size { fb_rows: 4 sb_rows: 8 sb_cols: 16 fb_offset: -4 reuse_rows: 1 }",
       LinebufferSize::Sliding(4, 8, 16, -4, 1)},
  };
  // Slots are compared as one vector so that a failure prints the five together, and the text
  // names the case.
  for (const auto& c : sizes) {
    const LinebufferSize size =
        LineBufferSizeTypeFromProto(ParseText<LineBufferSizeParameter>(c.text));
    EXPECT_EQ(size.buffer_type, c.expected.buffer_type) << c.text;
    EXPECT_EQ(std::vector<int32_t>({size.slot1, size.slot2, size.slot3, size.slot4, size.slot5}),
              std::vector<int32_t>({c.expected.slot1, c.expected.slot2, c.expected.slot3,
                                    c.expected.slot4, c.expected.slot5}))
        << c.text;
  }
  EXPECT_DEATH(LineBufferSizeTypeFromProto(LineBufferSizeParameter()),
               HasSubstr("Invalid size parameter type"));
}

// Keys are out of order and "__in" is used by transfer stages 9 and 3 and by program stage 5, so a
// lookup has to filter by stage content and then choose the smallest id.
constexpr char kGraph[] = R"pb(
  stage_map {
    key: 9
    value { transfer { name: "__in" } }
  }
  stage_map {
    key: 3
    value { transfer { name: "__in" } }
  }
  stage_map {
    key: 5
    value { program { name: "__in" } }
  }
  buffer_map {
    key: 8
    value { name: "__in.1" reader_stage_id: 9 reader_stage_id: 4 reader_stage_id: 7 }
  }
  buffer_map {
    key: 2
    value { name: "__in" }
  }
  buffer_map {
    key: 6
    value { name: "__out" }
  }
)pb";

TEST(PipelineGraphUtilTest, LookupsAreInAscendingIdOrder) {
  const auto graph = ParseText<PipelineGraph>(kGraph);
  EXPECT_EQ(FindTransferStage("__in", graph).first, 3);
  EXPECT_EQ(FindBuffersByNamePrefix("__in", graph), (std::vector<int32_t>{2, 8}));
  EXPECT_EQ(FindBuffersByNamePrefix("", graph), (std::vector<int32_t>{2, 6, 8}));
  // Of the readers 9, 4 and 7, only 4 lies below 7.
  EXPECT_EQ(GetReaderStageIndex(8, 7, graph), 1);
  EXPECT_EQ(GetReaderStageIndex(8, 4, graph), 0);
  // Stage 5 would get a count of 1, but it is not a reader, so the membership check has to fail.
  EXPECT_DEATH(GetReaderStageIndex(8, 5, graph),
               HasSubstr("Check failed: found Invalid reader stage id: 5 for buffer 8"));
  // Buffer 1 does not exist, so the map lookup dies before the readers are looked at.
  EXPECT_DEATH(GetReaderStageIndex(1, 5, graph),
               HasSubstr("Check failed: it != m.end() Cannot find key: 1"));
  EXPECT_DEATH(FindTransferStage("__missing", graph),
               HasSubstr("Cannot find transfer stage with name: __missing"));
}

TEST(PipelineIrUtilTest, ClearPisaBinariesNeedsBinaries) {
  // The program holds text instead of a binary, so the stage counts as a compute stage but fails
  // the binary check.
  PipelineIr ir = ParseText<PipelineIr>(
      "pipeline_graph { stage_map { key: 1 value { program { name: \"k\" pisa_text: \"t\" } } } }");
  EXPECT_DEATH(ClearPisaBinaries(&ir),
               HasSubstr("Check failed: stage.program().has_pisa_binary() "));
  PipelineIr empty;
  ClearPisaBinaries(&empty);
  // The graph now exists because taking the mutable stage map creates it, even with no stages to
  // clear.
  EXPECT_TRUE(empty.has_pipeline_graph());
}

// Stage 1 owns nodes 10 and 11, stage 2 has an empty node list, and buffers 5 and 6 sit at nodes
// 20 and 21. There are three edges, indexed 0 to 2, so the outgoing entry 7 of node 11 is
// deliberately out of range.
constexpr char kReshapeInfo[] = R"pb(
  stage_node_map {
    key: 1
    value { entry: 10 entry: 11 }
  }
  stage_node_map {
    key: 2
    value {}
  }
  buffer_node_map { key: 5 value: 20 }
  buffer_node_map { key: 6 value: 21 }
  edge { kind: INPUT_EDGE source_id: 21 dest_id: 11 }
  edge {
    kind: INPUT_EDGE
    source_id: 20
    dest_id: 11
    coordinate_parameters { dimension { scale: 2 divisor: 1 } }
  }
  edge {
    kind: OUTPUT_EDGE
    source_id: 10
    dest_id: 21
    coordinate_parameters { dimension { scale: 3 } }
  }
  incoming_edge_index_map {
    key: 10
    value {}
  }
  incoming_edge_index_map {
    key: 11
    value { entry: 0 entry: 1 }
  }
  outgoing_edge_index_map {
    key: 10
    value { entry: 2 }
  }
  outgoing_edge_index_map {
    key: 11
    value { entry: 7 }
  }
  stage_post_alignments {
    key: 10
    value { dimension { stride: 16 offset: 0 } }
  }
)pb";

TEST(PipelineReshapeInfoUtilTest, Lookups) {
  const auto info = ParseText<PipelineReshapeInfo>(kReshapeInfo);
  EXPECT_TRUE(HasReshapeStage(1, info));
  EXPECT_FALSE(HasReshapeStage(3, info));
  EXPECT_EQ(GetStagePostAlignment(1, info).dimension(0).stride(), 16);
  // Stage 2 has a list without nodes, so the key lookup passes and the size check fails.
  EXPECT_DEATH(GetStagePostAlignment(2, info), HasSubstr("internal_node_list.entry_size() > 0"));
  // Node 10 has no incoming edges. Node 11 lists edge 0, which comes from node 21, and then edge 1
  // from node 20, whose scale is 2.
  EXPECT_EQ(FindIncomingEdge(5, 1, info).dimension(0).scale(), 2);
  // Edge 2 of node 10 already leads to node 21, so the bad index under node 11 is not reached.
  EXPECT_EQ(FindReshapeEdge(6, 1, info).dimension(0).scale(), 3);
  // Edge 2 ends at node 21, not 20, so the search moves on to node 11 and stops at index 7.
  EXPECT_DEATH(FindReshapeEdge(5, 1, info), HasSubstr("edge_index < reshape_info.edge_size()"));
}

TEST(PipelineReshapeInfoUtilTest, MissingEdges) {
  auto info = ParseText<PipelineReshapeInfo>(kReshapeInfo);
  // Only the entries go; the key for node 11 must stay, or the map lookup would die first with
  // another message.
  info.mutable_incoming_edge_index_map()->at(11).clear_entry();
  EXPECT_DEATH(FindIncomingEdge(5, 1, info),
               HasSubstr("Cannot find edge: stage 1, input buffer id 5"));
  // With index 7 gone the search runs through both nodes and reports the missing edge.
  info.mutable_outgoing_edge_index_map()->at(11).clear_entry();
  EXPECT_DEATH(FindReshapeEdge(5, 1, info),
               HasSubstr("Cannot find edge: stage 1, output buffer id 5"));
}

}  // namespace
}  // namespace pipeline_ir
