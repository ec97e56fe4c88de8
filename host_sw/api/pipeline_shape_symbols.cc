/*
 * Computes the named integers that a stage's program needs for one stripe of the image: the
 * stage's bounds, where its reads leave a padded buffer, how far mirrored padding reaches, and the
 * row derived from a line buffer's reuse rows. ComputePipelineShapeSymbols walks the stage's axes
 * and then its input buffers, and passes each result to ShapeSymbolBuilder, which refuses repeated
 * names and values beyond 32 bits. Dimension and EdgeAxis vet the shapes and edges before anything
 * is indexed or divided. The arithmetic stays in 64 bits until a check narrows it.
 */
#include "host_sw/api/pipeline_shape_symbols.h"

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/mapping/pipeline_shape_utils.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"
#include "compiler/pipeline_ir/pipeline_reshape_info_util.h"
#include "hardware/interfaces/symbol_names.h"

namespace {

using common::hardware::BoundSymbolName;
using common::hardware::InputSymbolName;
using common::hardware::PaddingSymbolName;
using common::hardware::UpdateBoundSymbolName;
using mapping::CeilDiv;
using mapping::FloorDiv;
using DimensionParameters =
    pipeline_ir::StreamingCoordinateTransformParameters::DimensionParameters;

// Both tables are indexed by axis, 0 for x and 1 for y.
constexpr const char* kLowSide[2] = {"left", "top"};
constexpr const char* kHighSide[2] = {"right", "bottom"};

// One stage's computation; the member names are those of the fatal texts.
class ShapeSymbolBuilder {
 public:
  // The builder owns neither map. It keeps a pointer and a reference, so both must outlive it; a
  // temporary offset map would dangle.
  ShapeSymbolBuilder(ShapeSymbols* shape_symbols, const FbOffsetMap& fb_offset_map)
      : shape_symbols_(shape_symbols), fb_offset_map_(fb_offset_map) {}

  void Add(const std::string& name, int64_t value) {
    // A repeated name means two values compete for one symbol. That is fatal, since the assignment
    // below would silently keep the later one.
    CHECK(shape_symbols_->count(name) == 0) << "symbol " << name;
    // Symbols are 32-bit values on the stencil processors.
    (*shape_symbols_)[name] = base::CheckedInt32(value);
  }

  // The sliding buffer's full-buffer offset.
  int32_t FbOffset(int32_t buffer_id) const {
    auto fb_offset_iter = fb_offset_map_.find(buffer_id);
    // A sliding buffer without an entry cannot be placed, so a missing offset is fatal and is not
    // read as zero.
    CHECK(fb_offset_iter != fb_offset_map_.end()) << "buffer " << buffer_id;
    return fb_offset_iter->second;
  }

 private:
  ShapeSymbols* shape_symbols_;
  const FbOffsetMap& fb_offset_map_;
};

const pipeline_ir::Range& Dimension(const pipeline_ir::ImageShape& shape, int axis,
                                    const char* what, int32_t id) {
  // `what` and `id` serve only the message. The result refers into `shape` and is valid only as
  // long as that is.
  CHECK_GT(shape.dimension_size(), axis)
      << "the shape of " << what << " " << id << " lacks dimension " << axis;
  return shape.dimension(axis);
}

// The edge's transform on `axis`, with a scale and a divisor that can be
// divided by: an IR with a zero there would otherwise end the process
// without a word.
const DimensionParameters& EdgeAxis(const pipeline_ir::StreamingCoordinateTransformParameters& edge,
                                    int axis, const pipeline_ir::Buffer& buffer, int32_t stage_id) {
  CHECK_GT(edge.dimension_size(), axis)
      << "the edge from buffer " << buffer.name() << " into stage " << stage_id
      << " lacks dimension " << axis;
  const DimensionParameters& params = edge.dimension(axis);
  CHECK(params.scale() != 0 && params.divisor() != 0)
      << "zero scale or divisor on the edge from buffer " << buffer.name() << " into stage "
      << stage_id << ", axis " << axis;
  return params;
}

}  // namespace

// Adds a single symbol under the builder's rules on duplicates and range, for callers that have no
// offsets.
void AddShapeSymbol(ShapeSymbols* symbols, const std::string& name, int64_t value) {
  // The builder needs some offset map to refer to, though Add never reads it. This one is made on
  // first use and never destroyed, so it stays valid even during program exit.
  static const FbOffsetMap* const kNoOffsets = new FbOffsetMap();
  ShapeSymbolBuilder(symbols, *kNoOffsets).Add(name, value);
}

// With `x_only` the stage bounds cover x alone and the "top" row symbols are left out, while the
// boundary symbols of padded buffers are made for both axes. An unknown stage or a stage without a
// program is fatal.
ShapeSymbols ComputePipelineShapeSymbols(int32_t stage_id,
                                         const pipeline_ir::PipelineIr& pipeline_ir,
                                         const pipeline_ir::PipelineShape& stripe_shape,
                                         const FbOffsetMap& fb_offset_map, bool x_only) {
  ShapeSymbols symbols;
  ShapeSymbolBuilder builder(&symbols, fb_offset_map);
  const pipeline_ir::PipelineGraph& graph = pipeline_ir.pipeline_graph();
  const pipeline_ir::Stage& stage = pipeline_ir::FindOrDie(graph.stage_map(), stage_id);
  CHECK(stage.has_program());
  const std::string& program = stage.program().name();
  const pipeline_ir::ImageShape& stage_shape =
      pipeline_ir::FindOrDie(stripe_shape.stage_shapes(), stage_id);

  const int num_axes = x_only ? 1 : 2;
  for (int axis = 0; axis < num_axes; ++axis) {
    const pipeline_ir::Range& range = Dimension(stage_shape, axis, "stage", stage_id);
    builder.Add(BoundSymbolName(program, 0, axis), range.start());
    // The stored end is inclusive and the symbol is one past it: a range of 0 to 99 gives 0 and
    // 100. Widening first keeps the addition from overflowing at the largest 32-bit end.
    builder.Add(BoundSymbolName(program, 1, axis), int64_t{range.end()} + 1);
  }

  for (const int32_t buffer_id : stage.input_buffer_id()) {
    const pipeline_ir::Buffer& buffer = pipeline_ir::FindOrDie(graph.buffer_map(), buffer_id);
    // Only these two kinds of buffer give rise to symbols.
    if (buffer.kind() != pipeline_ir::Buffer::INPUT_OUTPUT &&
        buffer.kind() != pipeline_ir::Buffer::ACCUMULATOR) {
      continue;
    }
    const pipeline_ir::PaddingParameter::PaddingMethod method =
        buffer.has_padding_parameter() ? buffer.padding_parameter().method()
                                       : pipeline_ir::PaddingParameter::PADDING_METHOD_UNSPECIFIED;
    const bool mirror = method == pipeline_ir::PaddingParameter::MIRROR_IMAGE ||
                        method == pipeline_ir::PaddingParameter::MIRROR_INTERIOR;
    // Other padding methods, and buffers without any, need no boundary symbols and go straight on
    // to the row part.
    if (mirror || method == pipeline_ir::PaddingParameter::PERIODIC) {
      const auto& edge =
          pipeline_ir::FindIncomingEdge(buffer_id, stage_id, pipeline_ir.reshape_info());
      const pipeline_ir::ImageShape& buffer_shape =
          pipeline_ir::FindOrDie(stripe_shape.buffer_shapes(), buffer_id);
      for (int axis = 0; axis < 2; ++axis) {
        const DimensionParameters& params = EdgeAxis(edge, axis, buffer, stage_id);
        // Stage position p reads the buffer from floor((p * s + o0) / d) to floor((p * s + o1) /
        // d). The formulas below solve this for p.
        const int64_t s = params.scale(), d = params.divisor();
        const int64_t o0 = params.offset().start(), o1 = params.offset().end();
        const pipeline_ir::Range& b = Dimension(buffer_shape, axis, "buffer", buffer_id);
        const int64_t b0 = b.start(), b1 = b.end();
        // With s = d = 1, o0 = -1 and a buffer starting at 0 this gives 1: position 1 is the first
        // whose window begins inside the buffer.
        builder.Add(InputSymbolName(program, buffer.name(), kLowSide[axis]),
                    FloorDiv(b0 * d - o0, s));
        // The plain inverse can stop short when d > 1. For s = 1, d = 2, o0 = -1 and b1 = 99 it
        // gives 199, but position 200 also starts in row 99. The step below finds g = 99 and
        // corrects h to 200.
        int64_t h = FloorDiv(b1 * d - o0, s);
        if (s == 1) {
          // The last row of the stage whose window still starts in the
          // buffer, expressed back in buffer rows.
          const int64_t g = FloorDiv(o0 + h, d);
          h = d * g + d - o0 - 1;
        }
        // h is the last position inside, and the symbol is one past it, 201 in the example above.
        builder.Add(InputSymbolName(program, buffer.name(), kHighSide[axis]), h + 1);
        if (mirror) {
          const int64_t stage_end = Dimension(stage_shape, axis, "stage", stage_id).end();
          // Rounds the stage's end up to a multiple of 16 and adds another 16 on x: an end of 99
          // becomes 112 on y and 128 on x.
          const int64_t e0 = 16 * CeilDiv(stage_end, 16) + (axis == 0 ? 16 : 0);
          // A buffer row: checked to fit, which also keeps d * (f - b1) in range.
          const int64_t f = base::CheckedInt32(FloorDiv(e0 * s + o1, d));
          // Counts the buffer rows or columns read past the end, at least one, and scales them by
          // the divisor. With s = d = 1, o1 = 1, b1 = 99 and e0 = 112, f is 113 and m is 14; the
          // interior mirror then makes the symbol 15.
          const int64_t m = d * (f - b1 >= 2 ? f - b1 : 1);
          const int64_t interior = method == pipeline_ir::PaddingParameter::MIRROR_INTERIOR ? 1 : 0;
          builder.Add(PaddingSymbolName(program, buffer.name(), kHighSide[axis]),
                      FloorDiv(m, s) + interior);
        }
      }
    }

    if (x_only) continue;
    // Looked up again because the lookup above happens only for padded buffers.
    const auto& edge =
        pipeline_ir::FindIncomingEdge(buffer_id, stage_id, pipeline_ir.reshape_info());
    const pipeline_ir::ImageShape& buffer_shape =
        pipeline_ir::FindOrDie(stripe_shape.buffer_shapes(), buffer_id);
    const auto& sizes = pipeline_ir.pipeline_configurations().line_buffer_size_parameters();
    auto size_it = sizes.find(buffer_id);
    // A buffer without size parameters gets no "top" symbol.
    if (size_it == sizes.end()) continue;
    const pipeline_ir::LineBufferSizeParameter& size = size_it->second;
    int64_t offset = 0;
    int64_t reuse_rows = 0;
    // A full buffer counts its rows from offset 0, while a sliding one is shifted by its entry in
    // the offset map.
    if (size.has_fb_size()) {
      reuse_rows = size.fb_size().reuse_rows();
    } else if (size.has_sb_size()) {
      offset = builder.FbOffset(buffer_id);
      reuse_rows = size.sb_size().reuse_rows();
    } else {
      continue;  // Constant buffers are read whole.
    }
    const DimensionParameters& params = EdgeAxis(edge, 1, buffer, stage_id);
    const int64_t b0 = Dimension(buffer_shape, 1, "buffer", buffer_id).start();
    // A buffer row: checked to fit before it is scaled.
    const int64_t row = base::CheckedInt32(offset + reuse_rows + b0);
    // Turns the buffer row back into a stage row. With offset 0, 4 reuse rows, a buffer starting
    // at 0, s = d = 1 and a window starting at -2, the result is 6, the stage row whose window
    // begins at buffer row 4.
    builder.Add(UpdateBoundSymbolName(program, buffer.name(), "top"),
                FloorDiv(params.divisor() * row - params.offset().start(), params.scale()));
  }
  return symbols;
}
