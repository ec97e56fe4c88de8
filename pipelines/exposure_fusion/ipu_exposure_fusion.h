// IPU twins of the exposure-fusion steps. Each has its CPU pipeline's exact
// argument list (BeginExposureFusionHalide.h and the others), so the fusion
// driver holds either in one function pointer. A twin checks its arguments
// and answers bounds queries as a generated pipeline does, then runs its
// cluster program on the IPU through the Halide IPU runtime; it returns 0 on
// success and after a bounds query, else the Halide error code. Outputs are
// left device-dirty in their IPU allocations: a caller that reads them on
// the CPU calls halide_copy_to_host, or hands in buffers whose host memory
// is the IPU allocation. Twins must not run concurrently with each other or
// with another user of the IPU runtime.
#ifndef PIPELINES_EXPOSURE_FUSION_IPU_EXPOSURE_FUSION_H_
#define PIPELINES_EXPOSURE_FUSION_IPU_EXPOSURE_FUSION_H_

#include "HalideRuntime.h"

extern "C" {

// The first fusion step; `g_pyramid_1_copy` takes the place of the CPU
// pipeline's `g_pyramid_1`. Unlike the CPU pipeline it accepts odd mins and
// extents of `l_pyramid_fused_0`, and streams `lcf_lerp_map` (which must
// cover `l_pyramid_fused_0`) whether or not `apply_lcf` is set.
int IpuBeginExposureFusionHalide(const void* user_context, struct halide_buffer_t* input,
                                 struct halide_buffer_t* tonemap_curves,
                                 struct halide_buffer_t* weight_curves, bool apply_lcf,
                                 struct halide_buffer_t* lcf_lerp_map, bool apply_dhs,
                                 struct halide_buffer_t* l_pyramid_fused_0,
                                 struct halide_buffer_t* g_pyramid_1_copy);

// One step down the pyramid. `weight_curves` is never read or checked;
// `lcf_lerp_map` must cover the band even with `apply_lcf` off.
int IpuContinueExposureFusionHalide(const void* user_context, struct halide_buffer_t* input,
                                    struct halide_buffer_t* tonemap_curves,
                                    struct halide_buffer_t* weight_curves, bool apply_lcf,
                                    struct halide_buffer_t* lcf_lerp_map, bool apply_dhs,
                                    struct halide_buffer_t* l_pyramid_fused_0,
                                    struct halide_buffer_t* g_pyramid_1);

// One step up the fused pyramid. On the IPU the mins of `g_pyramid_1` must
// be multiples of 4 (its clamp; the runtime stops the process otherwise).
int IpuCollapseLaplacianPyramidHalide(const void* user_context, struct halide_buffer_t* g_pyramid_1,
                                      struct halide_buffer_t* l_pyramid_0,
                                      struct halide_buffer_t* output);

// The last fusion step. Unlike the CPU pipeline it needs no even output
// region; more than 3 output channels fail the explicit bound "c".
int IpuEndExposureFusionHalide(const void* user_context, struct halide_buffer_t* input,
                               struct halide_buffer_t* g_pyramid_1,
                               struct halide_buffer_t* l_pyramid_0,
                               struct halide_buffer_t* inverse_raw_tonemap_curve,
                               struct halide_buffer_t* output);

}  // extern "C"

#endif  // PIPELINES_EXPOSURE_FUSION_IPU_EXPOSURE_FUSION_H_
