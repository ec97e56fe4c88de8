// The late-bound symbols through which a stencil-processor program learns the
// geometry of one stripe: its stage bounds, the bounds of its padded inputs
// and the first row it updates in each line-buffered input.
#ifndef HOST_SW_API_PIPELINE_SHAPE_SYMBOLS_H_
#define HOST_SW_API_PIPELINE_SHAPE_SYMBOLS_H_

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "compiler/pipeline_ir/proto/pipeline_shape.pb.h"

// Symbol name -> value; every value is an int32 widened.
using ShapeSymbols = std::map<std::string, int64_t>;
// Buffer id -> full-buffer offset (rows) of a sliding line buffer.
using FbOffsetMap = std::unordered_map<int32_t, int32_t>;

// The symbols of program stage `stage_id` for the stripe `stripe_shape`:
//   "__<program>.start.<axis>" and "__<program>.end.<axis>" (end exclusive)
//   for axis 0, and axis 1 unless `x_only`;
//   for each INPUT_OUTPUT or ACCUMULATOR input with PERIODIC or mirror
//   padding, the input bounds "left", "right", "top", "bottom", and for the
//   mirror methods the padding bounds "right" and "bottom";
//   unless `x_only`, for each such input held in a full-width or sliding line
//   buffer, its update bound "top" (sliding buffers take their offset from
//   `fb_offset_map`, which must hold them).
// All divisions round toward minus infinity. Every missing stage, buffer,
// shape, edge or dimension, a zero scale or divisor on an edge, a value that
// does not fit in int32, and a symbol computed twice are fatal. Nothing is
// kept; the arguments need only live for the call.
ShapeSymbols ComputePipelineShapeSymbols(int32_t stage_id,
                                         const pipeline_ir::PipelineIr& pipeline_ir,
                                         const pipeline_ir::PipelineShape& stripe_shape,
                                         const FbOffsetMap& fb_offset_map, bool x_only);

// Inserts one symbol; a name already present is fatal
// ("shape_symbols_->count(name) == 0").
void AddShapeSymbol(ShapeSymbols* symbols, const std::string& name, int64_t value);

#endif  // HOST_SW_API_PIPELINE_SHAPE_SYMBOLS_H_
