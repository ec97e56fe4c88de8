// IpuFinishRawRgbHalide: the finish pipeline for raw frames that already
// carry three colour channels, on the IPU through the twin kit.
//
// Arguments are those of the Bayer finish pipeline, in its order; the
// pipeline ignores `bayer_pattern_`, `white_level_` and
// `green_imbalance_factor`. It returns 0 or the Halide error code of its
// first failed check (the runtime's reporter has printed the message), or
// the non-zero result of the raw HDR extern stage. A call in which any
// buffer has neither host memory nor a device allocation is a bounds query:
// those buffers receive the shapes the pipeline needs and it returns 0.
//
// Only `ca_radius_` 6 is built: any other value runs the bounds inference
// and the checks and then fails with -31 before allocating anything.
//
// The pipeline runs its six clusters (finish_clusters.h) with the raw HDR
// stage between clusters 3 and 4; `dithered` is left on the IPU, marked
// device-dirty, for the caller to read.
#ifndef PIPELINES_FINISH_RAW_IPU_FINISH_RAW_RGB_H_
#define PIPELINES_FINISH_RAW_IPU_FINISH_RAW_RGB_H_

#include <cstdint>

#include "HalideRuntime.h"
#include "pipelines/finish_raw/finish_arguments.h"
#include "pipelines/finish_raw/finish_raw_tables.h"

extern "C" finish_raw::FinishEntry IpuFinishRawRgbHalide;

namespace finish_raw {

// The host function the two finish pipelines share (IpuFinishRawRgbHalide
// here, ZavAroredOraZozevi in bayer_finish_raw.h): `pipeline` chooses the IPU
// pipeline's name, the plane count of the per-plane arguments (3 channels,
// or 4 Bayer planes, `raw_` then at half the output resolution) and the
// Bayer pipeline's cluster-0 tables. The arguments are the entry's, as one
// record; the results are the entry's.
int FinishRawHost(Pipeline pipeline, const FinishArguments& arguments);

// FinishRawHost over an entry's own arguments, given in the record's order.
template <typename... EntryArguments>
int FinishRawHostOver(Pipeline pipeline, EntryArguments... arguments) {
  return FinishRawHost(pipeline, FinishArguments{arguments...});
}

// The raw HDR extern stage as the pipeline calls it.
using RawHdrStage = int32_t (*)(void* user_context, int32_t use_ipu, int32_t use_bgu,
                                halide_buffer_t* input, int32_t width, int32_t height,
                                int32_t curve_count, halide_buffer_t* tonemap_curves,
                                halide_buffer_t* weight_curves,
                                halide_buffer_t* inverse_raw_tonemap_curve,
                                halide_buffer_t* lcf_lerp_map, int32_t lerp_map_width,
                                int32_t lerp_map_height, halide_buffer_t* output);
// Replaces the stage (tests); returns the one replaced. Not thread-safe:
// set it before any call.
RawHdrStage SetRawHdrStage(RawHdrStage stage);

// The constant buffers compiled into the pipeline: `b0`, `b1` (float 3 x 3)
// and the 16 x 16 dither matrix `b2`.
const halide_buffer_t* ConstantBuffer(int index);

}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_IPU_FINISH_RAW_RGB_H_
