// CPU extern stages of the generated finish pipelines.
#ifndef FINISH_RAW_FINISH_RAW_FINISH_RAW_EXTERNS_H_
#define FINISH_RAW_FINISH_RAW_FINISH_RAW_EXTERNS_H_

#include <cstdint>

#include "HalideRuntime.h"

namespace tavik {

// Extent of the copy that the upsampling path fuses: ceil(extent / 8),
// divided in single precision.
int32_t BguSmallExtent(int32_t extent);

// Whether ApplyRawHDR's IPU road has a level plan for a width x height
// picture fused from `curve_count` exposures (1 to 5), its one-eighth copy
// when bit 0 of `use_bgu` is set: a small or a long, thin picture has none,
// and the stage then fails. Logs nothing; for callers that refuse such a
// picture before they allocate for it.
bool RawHdrIpuPlanFits(int32_t width, int32_t height, int32_t curve_count, int32_t use_bgu);

// The raw HDR extern stage: exposure fusion and local tone mapping of the
// linear image `input` (int16, x, y, c, 3 channels) into `output` (int16,
// x, y, c), both cropped to width x height from their own mins.
// `user_context` is null or a FinishUserContext (stage set to 0, then 4;
// progress called with (3, 1.0) at the end; its timing table and image saver
// go to the fusion). Bit 0 of `use_bgu` runs the fusion on a copy eight
// times smaller and carries the result to full size by bilateral guided
// upsampling. `curve_count` rows of `tonemap_curves` and `weight_curves`
// (int16, 4096 entries each), `inverse_raw_tonemap_curve` (int16, 4096) and
// `lcf_lerp_map` (uint8, lerp_map_width x lerp_map_height) are as the fusion
// driver takes them.
// A call whose input has neither host memory nor a device allocation is a
// bounds query: it writes the regions it needs into the input (width x height
// x 3), the curves (4096 x curve_count, 4096) and the lerp map, leaves the
// output alone and returns 0. A call whose output has neither returns 0
// without work. Otherwise returns 0 once the output holds the result (marked
// host-dirty, device-dirty cleared; with `use_ipu` the fusion runs its fine
// levels on the IPU and the output is handed back on the IPU: it has an IPU
// allocation, is device-dirty when the end step ran there and is never left
// host-dirty, or the process stops), and 1 after a libTavik error line when
// an argument is unusable (null, wrong type or dimension count, a region
// outside its buffer, host memory missing), when the fusion refuses the IPU
// level plan, or when a step fails; the output's flags are then unchanged.
int32_t ApplyRawHDR(void* user_context, int32_t use_ipu, int32_t use_bgu, halide_buffer_t* input,
                    int32_t width, int32_t height, int32_t curve_count,
                    halide_buffer_t* tonemap_curves, halide_buffer_t* weight_curves,
                    halide_buffer_t* inverse_raw_tonemap_curve, halide_buffer_t* lcf_lerp_map,
                    int32_t lerp_map_width, int32_t lerp_map_height, halide_buffer_t* output);

}  // namespace tavik

#endif  // FINISH_RAW_FINISH_RAW_FINISH_RAW_EXTERNS_H_
