// The two raw-finish pipelines that the finish service can run. Both are
// finish entries (user context first, the argument list of
// finish_raw::FinishEntry); they return 0 or a negative Halide error code.
#ifndef FINISH_RAW_FINISH_RAW_LIB_OSK_OSK_FINISH_PIPELINES_H_
#define FINISH_RAW_FINISH_RAW_LIB_OSK_OSK_FINISH_PIPELINES_H_

#include <cstdint>

#include "pipelines/finish_raw/finish_arguments.h"

namespace tavik {

// A finish entry's address.
using FinishPipelineFn = finish_raw::FinishEntry*;

// Whether the pipelines can finish an output_width x output_height picture
// fused from `curve_count` exposures, with or without `use_bgu`.
using FinishPlanFitsFn = bool (*)(int32_t output_width, int32_t output_height, int32_t curve_count,
                                  bool use_bgu);

struct FinishPipelines {
  // `ZavAroredOraZozevi`, for a Bayer frame; null when not linked.
  FinishPipelineFn bayer = nullptr;
  // `IpuFinishRawRgbHalide`, for a frame of RGB planes; null when not linked.
  FinishPipelineFn rgb = nullptr;
  // The raw HDR stage of both pipelines fuses on the IPU, whose level plans
  // leave out small and long, thin pictures; the service refuses those
  // before it allocates. Null: every size is tried.
  FinishPlanFitsFn plan_fits = nullptr;
};

// The pipelines linked into this program. A road whose pipeline is not
// linked is null, and the finish service refuses requests for it.
FinishPipelines LinkedFinishPipelines();

}  // namespace tavik

#endif  // FINISH_RAW_FINISH_RAW_LIB_OSK_OSK_FINISH_PIPELINES_H_
