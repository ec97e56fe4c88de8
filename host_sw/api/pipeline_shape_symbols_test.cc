/*
 * Checks ComputePipelineShapeSymbols by comparing its complete result with a table of expected
 * symbol maps, and checks its fatal errors with death tests. Both tests take their inputs from the
 * same two builders: MakeIr turns text fragments into a one-stage graph, and MakePipelineShape
 * supplies the stripe, whose stage region is fixed while the buffer region varies. Shape ends are
 * inclusive and symbol ends exclusive, so a stage spanning 0 to 63 is expected as start 0 and end
 * 64.
 */
#include "host_sw/api/pipeline_shape_symbols.h"

#include <string>

#include "base/logging.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace {

using pipeline_ir::PipelineIr;

// Stage 1 ("k") reads buffer 0 ("in", INPUT_OUTPUT) and buffer 2 (a LUT).
// The edge from buffer 0 (node 20) into stage 1 (node 11) and the padding
// are set per case.
PipelineIr MakeIr(const std::string& padding, const std::string& x_edge, const std::string& y_edge,
                  const std::string& size) {
  // The fragments are pasted in as protobuf text, so an empty one leaves its fields unset. The x
  // edge must come first because a dimension's position in the list is its axis. Entry 0 for node
  // 11 is the index of the only edge. The LUT has neither a node nor an edge, so the cases also
  // show that no edge is looked up for it.
  const std::string text = R"(
    pipeline_graph {
      stage_map { key: 1 value { program { name: "k" } input_buffer_id: 0 input_buffer_id: 2 } }
      buffer_map { key: 0 value { name: "in" kind: INPUT_OUTPUT reader_stage_id: 1 )" +
                           padding + R"( } }
      buffer_map { key: 2 value { name: "lut" kind: LUT reader_stage_id: 1 } }
    }
    reshape_info {
      stage_node_map { key: 1 value { entry: 11 } }
      buffer_node_map { key: 0 value: 20 }
      edge { kind: INPUT_EDGE source_id: 20 dest_id: 11 coordinate_parameters {
        dimension { )" + x_edge +
                           R"( } dimension { )" + y_edge + R"( } } }
      incoming_edge_index_map { key: 11 value { entry: 0 } }
    }
    pipeline_configurations { )" +
                           size + R"( })";
  PipelineIr ir;
  // A malformed fragment stops here and prints the assembled text, instead of passing a
  // half-filled graph to the code under test.
  CHECK(google::protobuf::TextFormat::ParseFromString(text, &ir)) << text;
  return ir;
}

// With this edge an input bound equals the buffer bound, apart from the exclusive end: rows 0 to
// 31 give top 0 and bottom 32.
const char kIdentity[] = "scale: 1 divisor: 1 offset { start: 0 end: 0 }";

// The buffer spans columns b0 to b1 and rows y0 to y1, both ends inclusive, and may reach outside
// the stage region to model a stencil's border. Axis 0 is added before axis 1, as in the edge.
pipeline_ir::PipelineShape MakePipelineShape(int32_t b0, int32_t b1, int32_t y0, int32_t y1) {
  pipeline_ir::PipelineShape shape;
  auto& stage = (*shape.mutable_stage_shapes())[1];
  auto* x = stage.add_dimension();
  x->set_start(0);
  x->set_end(63);
  auto* y = stage.add_dimension();
  y->set_start(0);
  y->set_end(31);
  auto& buffer = (*shape.mutable_buffer_shapes())[0];
  auto* bx = buffer.add_dimension();
  bx->set_start(b0);
  bx->set_end(b1);
  auto* by = buffer.add_dimension();
  by->set_start(y0);
  by->set_end(y1);
  return shape;
}

TEST(PipelineShapeSymbolsTest, Cases) {
  struct Case {
    const char* name;
    std::string padding, x_edge, y_edge, size;
    int32_t b0, b1, y0, y1;
    // Set in the padding cases to keep the stage's axis 1 symbols out of the expected map; the
    // input bounds still appear for both axes.
    bool x_only;
    // Needed only for a sliding size, so the other cases leave it empty.
    FbOffsetMap offsets;
    ShapeSymbols expected;
  };
  // Input bounds are the buffer region mapped back through the edge. With scale 2, columns 0 to 99
  // end at 99 / 2 -> 49, expected as the exclusive 50. With offset start -2, columns -4 to 67 give
  // -4 + 2 = -2 and 67 + 2 + 1 = 70. Truncating division would turn (0 - 1) / 2 into 0 instead of
  // -1, and the sliding case's -3 / 2 into -1 instead of -2, so those cases pin the rounding.
  const Case cases[] = {
      {"no padding, no line buffer: stage bounds only",
       "",
       kIdentity,
       kIdentity,
       "",
       0,
       63,
       0,
       31,
       false,
       {},
       {{"__k.start.0", 0}, {"__k.end.0", 64}, {"__k.start.1", 0}, {"__k.end.1", 32}}},
      {"x only",
       "",
       kIdentity,
       kIdentity,
       "line_buffer_size_parameters { key: 0 value { fb_size { fb_rows: 8 reuse_rows: 2 } } }",
       0,
       63,
       0,
       31,
       true,
       {},
       {{"__k.start.0", 0}, {"__k.end.0", 64}}},
      {"constant padding gives no input bounds",
       "padding_parameter { method: CONSTANT value: 3 }",
       kIdentity,
       kIdentity,
       "",
       0,
       63,
       0,
       31,
       true,
       {},
       {{"__k.start.0", 0}, {"__k.end.0", 64}}},
      {"periodic: input bounds, no padding bounds, both axes even when x only",
       "padding_parameter { method: PERIODIC period: 1 }",
       "scale: 2 divisor: 1 offset { start: 0 end: 0 }",
       kIdentity,
       "",
       0,
       99,
       0,
       31,
       true,
       {},
       {{"__k.start.0", 0},
        {"__k.end.0", 64},
        {"__k.in.input.left", 0},
        {"__k.in.input.right", 50},
        {"__k.in.input.top", 0},
        {"__k.in.input.bottom", 32}}},
      {"negative numerators round toward minus infinity",
       "padding_parameter { method: PERIODIC period: 1 }",
       "scale: 2 divisor: 1 offset { start: 1 end: 1 }",
       "scale: 1 divisor: 2 offset { start: 0 end: 0 }",
       "",
       0,
       10,
       -3,
       4,
       true,
       {},
       // x: (0 - 1) / 2 -> -1, (10 - 1) / 2 -> 4; y: s = 1 realigns h to d.
       {{"__k.start.0", 0},
        {"__k.end.0", 64},
        {"__k.in.input.left", -1},
        {"__k.in.input.right", 5},
        {"__k.in.input.top", -6},
        {"__k.in.input.bottom", 10}}},
      {"mirror image: padding bounds",
       "padding_parameter { method: MIRROR_IMAGE }",
       "scale: 1 divisor: 1 offset { start: -2 end: 2 }",
       "scale: 1 divisor: 1 offset { start: -2 end: 2 }",
       "",
       -4,
       67,
       -2,
       33,
       true,
       {},
       {{"__k.start.0", 0},
        {"__k.end.0", 64},
        {"__k.in.input.left", -2},
        {"__k.in.input.right", 70},
        {"__k.in.input.top", 0},
        {"__k.in.input.bottom", 36},
        {"__k.in.padding.right", 15},
        {"__k.in.padding.bottom", 1}}},
      {"mirror interior adds one",
       "padding_parameter { method: MIRROR_INTERIOR }",
       "scale: 1 divisor: 1 offset { start: -2 end: 2 }",
       "scale: 1 divisor: 1 offset { start: -2 end: 2 }",
       "",
       -4,
       67,
       -2,
       33,
       true,
       {},
       {{"__k.start.0", 0},
        {"__k.end.0", 64},
        {"__k.in.input.left", -2},
        {"__k.in.input.right", 70},
        {"__k.in.input.top", 0},
        {"__k.in.input.bottom", 36},
        {"__k.in.padding.right", 16},
        {"__k.in.padding.bottom", 2}}},
      {"full-width update bound",
       "",
       kIdentity,
       "scale: 1 divisor: 1 offset { start: -1 end: 1 }",
       "line_buffer_size_parameters { key: 0 value { fb_size { fb_rows: 8 reuse_rows: 2 } } }",
       0,
       63,
       -1,
       32,
       false,
       {},
       // (1 * (0 + 2 - 1) + 1) / 1
       {{"__k.start.0", 0},
        {"__k.end.0", 64},
        {"__k.start.1", 0},
        {"__k.end.1", 32},
        {"__k.in.update_bound.top", 2}}},
      {"sliding update bound takes the fb offset",
       "",
       kIdentity,
       "scale: 2 divisor: 1 offset { start: 0 end: 1 }",
       "line_buffer_size_parameters { key: 0 value { sb_size { fb_rows: 4 sb_rows: 4 sb_cols: 32 "
       "reuse_rows: 1 } } }",
       0,
       63,
       0,
       63,
       false,
       {{0, -4}},
       // (1 * (-4 + 1 + 0) - 0) / 2 -> -2
       {{"__k.start.0", 0},
        {"__k.end.0", 64},
        {"__k.start.1", 0},
        {"__k.end.1", 32},
        {"__k.in.update_bound.top", -2}}},
      {"constant size gives no update bound",
       "",
       kIdentity,
       kIdentity,
       "line_buffer_size_parameters { key: 0 value { cb_size { num_entries: 4 } } }",
       0,
       63,
       0,
       31,
       false,
       {},
       {{"__k.start.0", 0}, {"__k.end.0", 64}, {"__k.start.1", 0}, {"__k.end.1", 32}}},
  };
  for (const Case& c : cases) {
    const PipelineIr ir = MakeIr(c.padding, c.x_edge, c.y_edge, c.size);
    const ShapeSymbols symbols = ComputePipelineShapeSymbols(
        1, ir, MakePipelineShape(c.b0, c.b1, c.y0, c.y1), c.offsets, c.x_only);
    // Whole maps are compared, so a surplus symbol fails a case just as a missing or wrong one
    // does.
    EXPECT_EQ(symbols, c.expected) << c.name;
  }
}

// Each death statement runs in a child process whose error output must match a regular expression,
// hence the escaped parentheses. PERIODIC padding appears where the edge has to be read, since
// input bounds are not computed without it. In the overflow case 65536 * 65536 is 2^32, which
// would wrap to 0 in 32 bits.
TEST(PipelineShapeSymbolsDeathTest, Faults) {
  const std::string periodic = "padding_parameter { method: PERIODIC period: 1 }";
  const std::string sliding =
      "line_buffer_size_parameters { key: 0 value { sb_size { fb_rows: 4 sb_rows: 4 sb_cols: 32 } "
      "} }";
  EXPECT_DEATH(
      ComputePipelineShapeSymbols(1, MakeIr(periodic, "scale: 0 divisor: 1", kIdentity, ""),
                                  MakePipelineShape(0, 63, 0, 31), {}, true),
      "zero scale or divisor on the edge from buffer in into stage 1, axis 0");
  // Axis 0 is the identity here, so the message has to name axis 1.
  EXPECT_DEATH(
      ComputePipelineShapeSymbols(1, MakeIr(periodic, kIdentity, "scale: 1 divisor: 0", ""),
                                  MakePipelineShape(0, 63, 0, 31), {}, true),
      "zero scale or divisor on the edge from buffer in into stage 1, axis 1");
  // Passes x_only as false because update bounds, which need the offset map, are skipped
  // otherwise.
  EXPECT_DEATH(ComputePipelineShapeSymbols(1, MakeIr("", kIdentity, kIdentity, sliding),
                                           MakePipelineShape(0, 63, 0, 31), {}, false),
               "fb_offset_iter != fb_offset_map_.end\\(\\)");
  // A product beyond int32 is refused rather than wrapped.
  EXPECT_DEATH(
      ComputePipelineShapeSymbols(
          1, MakeIr(periodic, "scale: 1 divisor: 65536 offset { start: 0 end: 0 }", kIdentity, ""),
          MakePipelineShape(0, 65536, 0, 31), {}, true),
      "value fits in int32");
  // Leaves the stage with axis 0 only. The call passes x_only as false, as the stage's axis 1
  // would not be asked for otherwise.
  pipeline_ir::PipelineShape no_y = MakePipelineShape(0, 63, 0, 31);
  (*no_y.mutable_stage_shapes())[1].mutable_dimension()->RemoveLast();
  EXPECT_DEATH(
      ComputePipelineShapeSymbols(1, MakeIr("", kIdentity, kIdentity, ""), no_y, {}, false),
      "the shape of stage 1 lacks dimension 1");

  // The same buffer read twice would define its symbols twice.
  PipelineIr twice = MakeIr(periodic, kIdentity, kIdentity, "");
  (*twice.mutable_pipeline_graph()->mutable_stage_map())[1].add_input_buffer_id(0);
  // The input list is now 0, 2, 0. The padding matters: with x_only set, the input bounds are what
  // collides.
  EXPECT_DEATH(ComputePipelineShapeSymbols(1, twice, MakePipelineShape(0, 63, 0, 31), {}, true),
               "shape_symbols_->count\\(name\\) == 0");
  ShapeSymbols symbols;
  AddShapeSymbol(&symbols, "__a", 1);
  // The second insertion happens in the child process, so the parent's map still holds the first
  // value below.
  EXPECT_DEATH(AddShapeSymbol(&symbols, "__a", 2), "shape_symbols_->count\\(name\\) == 0");
  EXPECT_EQ(symbols.at("__a"), 1);
}

}  // namespace
