/*
 * Checks the text that the stream operators write, and the fatal messages they end in, against two
 * tables of cases. A case holds a closure that builds a message and dumps it, so nothing is parsed
 * or printed until a test's loop calls it. The first table compares whole strings. The second runs
 * each closure as a death test and looks for a piece of its error output. Messages are mostly
 * given in protobuf text format, while bare enum values and some empty messages are passed
 * directly.
 */
#include "compiler/pipeline_ir/stream_operators.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compiler/pipeline_ir/test_util.h"

namespace pipeline_ir {
namespace {

using ::pipeline_ir::testing::Dump;
using ::pipeline_ir::testing::ParseText;
using ::testing::HasSubstr;

// One expected text. The closure hides the message type, so messages of different types and enum
// values share one table.
struct TextCase {
  // Appended to a failure, since every case fails at the same source line.
  const char* what;
  std::function<std::string()> dump;
  // The complete output, including trailing spaces and newlines: an edge without a transform still
  // ends in ": ".
  const char* expected;
};

// Turns a text-format message of type M into a closure for the table. M has to be named at the
// call because nothing in the arguments reveals it.
template <typename M>
std::function<std::string()> DumpOf(const char* text) {
  // The closure owns its text, so the argument need not outlive this call, and ParseText takes a
  // std::string anyway.
  std::string copy = text;
  // A syntax error is a non-fatal failure inside ParseText, so the dump still runs on whatever was
  // parsed and the text comparison may fail as well.
  return [copy] { return Dump(ParseText<M>(copy)); };
}

// Covers separators, defaults and ordering. Map entries are entered out of order on purpose:
// channel keys 3 and 1 must print as 1 and 3, and the symbols ab, a, B, b must print as B, a, ab,
// b, since upper case precedes lower case in byte order and a prefix precedes the longer name.
// Repeated fields keep message order instead, so the patch edges 4 and 2 stay "4 2".
TEST(StreamOperatorsTest, LeafAndBlockTexts) {
  // Several cases pin what an absent field prints. An edge without a kind reads "(out)", and an
  // fb_size with no fields prints zeros, whereas a cb_size without its entry count is fatal and
  // sits in the death table.
  const std::vector<TextCase> cases = {
      {"numeric type", [] { return Dump(FLOAT16); }, "float16"},
      {"layout", DumpOf<ArrayLayout>("element_type: INT12 num_dimensions: 3"), "int12, dim: 3"},
      {"negative range", DumpOf<Range>("start: -4 end: 643"), "-4:643"},
      {"rectangle", DumpOf<Rectangle>("width: 64 height: 4"), "64/4"},
      {"transform",
       DumpOf<StreamingCoordinateTransformParameters>(
           "dimension { scale: 2 divisor: 1 offset { start: 0 end: 1 } }"
           "dimension { scale: 1 divisor: 2 offset { start: -1 end: 1 } }"),
       "s=2,d=1,o=0:1/s=1,d=2,o=-1:1"},
      {"node alignment",
       DumpOf<NodeAlignment>(
           "dimension { stride: 16 offset: 0 } dimension { stride: 4 offset: 2 }"),
       "16:0/4:2"},
      {"edge without transform", DumpOf<PipelineReshapeInfo::DataEdge>("source_id: 3 dest_id: 4"),
       "node 3 -> node 4 (out): "},
      {"input edge",
       DumpOf<PipelineReshapeInfo::DataEdge>("kind: INPUT_EDGE source_id: 1 dest_id: 2"),
       "node 1 -> node 2 (in): "},
      {"compute stage without inputs",
       DumpOf<Stage>(
           "program { name: \"k\" visa_text: \"v\" } output_buffer_id: 7 output_buffer_id: 8"),
       "compute,  k, (input: output: 7 8)"},
      {"preload transfer",
       DumpOf<Stage>("transfer { name: \"__p\" direction: HOST_TO_IPU is_streaming: false "
                     "layout { element_type: INT16 num_dimensions: 1 } } output_buffer_id: 2"),
       "transfer, __p, int16, dim: 1, in, preload, (input: output: 2)"},
      {"gather transfer",
       DumpOf<Stage>("transfer { name: \"__o\" direction: IPU_TO_HOST is_streaming: true "
                     "is_gather: true layout { element_type: UINT8 num_dimensions: 2 } } "
                     "input_buffer_id: 1"),
       "transfer, __o, uint8, dim: 2, out, streaming, gather, (input: 1 output:)"},
      {"buffer with padding",
       DumpOf<Buffer>("name: \"b\" kind: ACCUMULATOR writer_stage_id: 1 reader_stage_id: 2 "
                      "reader_stage_id: 3 padding_parameter { method: PERIODIC period: 0 } "
                      "partition_parameter { partition_bits: 1 }"),
       "b, acc, period(0), (writer: 1 reader: 2 3)"},
      {"mirror padding", DumpOf<PaddingParameter>("method: MIRROR_INTERIOR"), "mirror_interior"},
      {"patch info",
       DumpOf<PipelineReshapeInfo::ParameterPatchInfo>(
           "kind: PATCH_SCALE_FACTOR stage_id: 1 dimension: 0 parameter_name: \"__s\" "
           "edge_index: 4 edge_index: 2"),
       "scale:  stage 1, dimension 0, parameter __s, edges  4 2"},
      {"node", DumpOf<IpuNodeIdentifier>("kind: MIPI_NODE id: 2"), "MIPI2"},
      {"processor memory",
       DumpOf<IpuMemoryLocation>("node_id { kind: STP_NODE id: 3 } processor_memory_location { "
                                 "kind: VECTOR_BROADCAST_MEMORY offset_in_bytes: 512 "
                                 "allocation_size: 1024 }"),
       "STP3: vector_broadcast,offset:512,size:1024"},
      {"stage mapping in key order",
       DumpOf<StageMapping>(
           "node_id { kind: DMA_NODE id: 0 } dma_channel_id_map { key: 3 value: 7 } "
           "dma_channel_id_map { key: 1 value: 5 }"),
       "DMA0: buffer 1 -> ch 5, buffer 3 -> ch 7, "},
      {"compute stage mapping", DumpOf<StageMapping>("node_id { kind: STP_NODE id: 1 }"), "STP1: "},
      {"constant size", DumpOf<LineBufferSizeParameter>("cb_size { num_entries: 12 }"),
       "cb_size[entries 12]"},
      {"full-width size without fields", DumpOf<LineBufferSizeParameter>("fb_size { }"),
       "fb_size[fb_rows 0,reuse_rows 0]"},
      {"empty IR", [] { return Dump(PipelineIr()); }, "### Pipeline IR: \n\n"},
      {"empty graph", [] { return Dump(PipelineGraph()); }, "Pipeline graph: \n\n"},
      {"shape without buffers",
       DumpOf<PipelineShape>("stage_shapes { key: 4 value { dimension { start: 0 end: 9 } "
                             "dimension { start: 0 end: 0 } } }"),
       "Pipeline Shape: \n  stage 4: 0:9/0:0\n\n\n"},
      {"symbol names in byte order",
       DumpOf<SymbolTable>("symbol_map { key: \"ab\" value { buffer_id: 1 index: 2 } } "
                           "symbol_map { key: \"a\" value { buffer_id: 1 index: 1 } } "
                           "symbol_map { key: \"B\" value { buffer_id: 1 index: 0 } } "
                           "symbol_map { key: \"b\" value { buffer_id: 1 index: 3 } }"),
       "    B: buffer 1,index 0\n    a: buffer 1,index 1\n    ab: buffer 1,index 2\n"
       "    b: buffer 1,index 3\n"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all the wrong texts. The
  // comparison is by content, because the left side is a std::string.
  for (const TextCase& c : cases) EXPECT_EQ(c.dump(), c.expected) << c.what;
}

// One input that must end the process. The closure returns nothing, as its text is never seen.
struct DeathCase {
  const char* what;
  std::function<void()> dump;
  // A substring of the error output. Where it quotes a check, it contains the source expression,
  // so renaming a variable in an operator, such as `coordinate` or `padding`, changes the expected
  // message too.
  const char* message;
};

// The counterpart of DumpOf for fatal cases. Parsing and dumping both wait until the closure is
// called, so building the table in the parent process cannot trigger the check under test.
template <typename M>
std::function<void()> DieDumping(const char* text) {
  std::string copy = text;
  return [copy] { (void)Dump(ParseText<M>(copy)); };
}

// Each input leaves out or spoils one thing and fills in what is checked before it, so that the
// intended check is the one that fires. The DeathTest suffix makes GoogleTest run this suite ahead
// of the ordinary ones.
TEST(StreamOperatorsDeathTest, MissingFieldsAndUnknownValues) {
  // Absence and an unknown value are reported differently by type: a Buffer without a kind fails
  // has_kind(), while an empty ParameterPatchInfo reaches the unknown-kind message with 0. Some
  // failures come from a nested operator: a transfer without a layout fails on the layout's
  // element type, and a DMA parameter without a sheet size on the rectangle's width. The writer of
  // a buffer is required only within a graph, whose message includes the buffer's own text with
  // writer 0.
  const std::vector<DeathCase> cases = {
      {"numeric type 0", [] { (void)Dump(NUMERIC_TYPE_UNSPECIFIED); }, "Unknown numeric type: 0"},
      {"layout without type", DieDumping<ArrayLayout>("num_dimensions: 1"),
       "Check failed: layout.has_element_type() "},
      {"range without end", DieDumping<Range>("start: 1"), "Check failed: range.has_end() "},
      {"transform without divisor",
       DieDumping<StreamingCoordinateTransformParameters>("dimension { scale: 1 }"),
       "Check failed: coordinate.dimension(i).has_divisor() "},
      {"buffer kind 0", [] { (void)Dump(Buffer::KIND_UNSPECIFIED); }, "Unknown buffer kind: 0"},
      {"buffer without kind", DieDumping<Buffer>("name: \"b\""),
       "Check failed: buffer.has_kind() "},
      {"transfer without streaming flag",
       DieDumping<Stage>("transfer { name: \"t\" direction: HOST_TO_IPU "
                         "layout { element_type: INT8 } }"),
       "Check failed: stage.transfer().has_is_streaming() "},
      {"transfer without layout",
       DieDumping<Stage>("transfer { name: \"t\" direction: HOST_TO_IPU is_streaming: true }"),
       "Check failed: layout.has_element_type() "},
      {"transfer without direction",
       DieDumping<Stage>(
           "transfer { name: \"t\" layout { element_type: INT8 } is_streaming: true }"),
       "Unreachable code "},
      {"empty stage", DieDumping<Stage>(""), "Invalid stage content"},
      {"constant padding without value", DieDumping<PaddingParameter>("method: CONSTANT period: 1"),
       "Check failed: padding.has_value() "},
      {"mirror padding with value", DieDumping<PaddingParameter>("method: MIRROR_IMAGE value: 1"),
       "Check failed: !padding.has_value() "},
      {"buffer without writer in a graph",
       DieDumping<PipelineGraph>("buffer_map { key: 1 value { name: \"b\" kind: LUT } }"),
       "Check failed: buffer.has_writer_stage_id() b, lut, (writer: 0 reader:)"},
      {"patch info of unknown kind", DieDumping<PipelineReshapeInfo::ParameterPatchInfo>(""),
       "Unknown patch info kind: 0"},
      {"seed without stage", DieDumping<PipelineReshapeInfo>("seed_stage { split_alignment: 16 }"),
       "Check failed: seed.has_stage_id() "},
      {"node of kind 0", DieDumping<IpuNodeIdentifier>("id: 1"),
       "Check failed: ipu_node.has_kind() "},
      {"location of neither kind",
       DieDumping<IpuMemoryLocation>("node_id { kind: LBP_NODE id: 0 }"), "Unknown location type"},
      {"line-buffer location without size",
       DieDumping<LineBufferLocation>("line_buffer_id: 0 fb_base_address: 0 sb_base_address: 0"),
       "Check failed: location.has_allocation_size() "},
      {"empty size parameter", DieDumping<LineBufferSizeParameter>(""),
       "Invalid size parameter type"},
      {"DMA parameter without sheet size",
       DieDumping<PipelineConfigurations>(
           "dma_transfer_parameters { key: 1 value { stripe_height: 4 } }"),
       "Check failed: rectangle.has_width() "},
      {"constant size without entries", DieDumping<LineBufferSizeParameter>("cb_size { }"),
       "Check failed: size_parameter.cb_size().has_num_entries() "},
  };
  for (const DeathCase& c : cases) {
    // The statement runs in a child process, so the loop survives each fatal check. HasSubstr
    // matches literally; a plain string would be taken as a regular expression, in which the
    // parentheses of "has_end()" would form a group.
    EXPECT_DEATH(c.dump(), HasSubstr(c.message)) << c.what;
  }
}

}  // namespace
}  // namespace pipeline_ir
