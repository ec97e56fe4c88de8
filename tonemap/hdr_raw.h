// Exposure fusion and local tone mapping of one linear image over a
// Laplacian pyramid.
#ifndef TONEMAP_HDR_RAW_H_
#define TONEMAP_HDR_RAW_H_

#include <cstdint>

#include "HalideBuffer.h"
#include "image/timing_table.h"
#include "tonemap/host_image.h"
#include "tonemap/image_saver.h"

namespace tavik {

// Fuses the synthetic exposures that `tonemap_curves` (int16, 4096 entries x
// N curves, N 1 to 5) make of `input` (int16, x, y, c with 3 channels, linear
// 12-bit), weighted by `weight_curves` (4096 x at least max(N - 1, 1) rows),
// over a pyramid as deep as PlanHdrLevels gives, with the local-contrast gain
// blended by `lcf_lerp_map` (uint8, any size, resampled to each level) on the
// levels that take it; maps the result back to linear codes through
// `inverse_raw_tonemap_curve` (int16, 4096 entries) and writes `output`
// (int16, same x and y extents as the input, channels 0-2). The x and y
// mins of input and output may be anything: pixel (0, 0) of the fusion is
// each one's first pixel.
// Every pipeline gets `user_context`. Phase timings go to `timing_table` and,
// when the debug_save_hdr flag is set, the fused image to `image_saver` as
// "hdr_fused.png"; both may be null.
// With `use_ipu` the levels above the switch level (PlanHdrLevels) run on the
// IPU twins in zero-copy IPU images; the output is then left device-dirty by
// the end twin. The IPU device must be held by the caller.
// Returns true on success. Returns false after a libTavik error line when
// `use_ipu` is set and the plan has no levels on both sides of the switch
// (nothing allocated), when the curve count or an image is unusable, when
// memory runs out, or when a pipeline fails (the line names the step; the
// output then holds whatever was written before). Every buffer stays owned by the caller; nothing the call allocates
// outlives it. `max_ipu_level_size` only places the CPU/IPU switch level.
bool RunHdrAndLcaRaw(bool use_ipu, Halide::Runtime::Buffer<int16_t> input,
                     Halide::Runtime::Buffer<int16_t> tonemap_curves,
                     Halide::Runtime::Buffer<int16_t> weight_curves,
                     Halide::Runtime::Buffer<int16_t> inverse_raw_tonemap_curve,
                     Halide::Runtime::Buffer<uint8_t> lcf_lerp_map, void* user_context,
                     TimingTable* timing_table, ImageSaver* image_saver,
                     Halide::Runtime::Buffer<int16_t> output, int32_t max_ipu_level_size);

// Whether the IPU road of RunHdrAndLcaRaw can fuse a width x height image of
// `curves` exposures: its level plan has levels on both sides of the switch
// that `max_ipu_level_size` places. When not, logs the driver's libTavik
// error line naming the plan. A caller that allocates for the fusion asks
// first, so that such a plan is refused before anything is made.
bool IpuLevelPlanFits(int32_t width, int32_t height, int32_t curves, int32_t max_ipu_level_size);

// The lerp map of one pyramid level, whose x and y extents are those of
// `reference` (a missing dimension counts as 1).
// With `apply` clear the map is never read: *result views `reference`'s
// first w x h bytes as uint8 and owns nothing.
// With `apply` set, `lcf_lerp_map` (host memory, at least 1 x 1) is resampled
// to w x h by nearest neighbour with centred rounding into a new image of
// max(w, 16) x max(h, 16), row stride max(w, 16), the part outside w x h
// zero; with `on_ipu` the image is a zero-copy IPU image (rows 64-byte
// aligned). Returns false (nothing allocated) when the map is empty or
// without host memory, or when memory runs out.
bool ResizeLcfLerpMap(const Halide::Runtime::Buffer<uint8_t>& lcf_lerp_map,
                      const Halide::Runtime::Buffer<int16_t>& reference, bool apply, bool on_ipu,
                      HostImage<uint8_t>* result);

}  // namespace tavik

#endif  // TONEMAP_HDR_RAW_H_
