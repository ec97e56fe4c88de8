// How deep the exposure-fusion pyramid of an image goes, and which levels get
// the local-contrast and large-detail options.
#ifndef TONEMAP_HDR_LEVEL_PLAN_H_
#define TONEMAP_HDR_LEVEL_PLAN_H_

#include <cstdint>

namespace tavik {

struct HdrLevelPlan {
  // x = max(log2(min(W, H) / 4.9), 1) in single precision, split into its
  // integer part and its fraction.
  int32_t whole_part = 1;
  float fraction = 0;
  // Laplacian levels: whole_part, plus one partially fused level when the
  // fraction is above 0. The top Gaussian level has index level_count.
  int32_t level_count = 1;
  // The first level k >= 1 whose size, W and H each halved k times with
  // truncation, has at most the maximum IPU level size in pixels.
  int32_t ipu_level_switch = 1;
};

// The plan of a width x height image (both at least 1). A negative maximum
// IPU level size, which no level can meet, gives a switch of 32.
HdrLevelPlan PlanHdrLevels(int32_t width, int32_t height, int32_t max_ipu_level_size);

// Whether the IPU road can run `plan` with `curves` exposures: it hands the
// levels to the CPU at the switch and back on the way up, so it needs levels
// on both sides of the switch.
bool IpuRoadFits(const HdrLevelPlan& plan, int32_t curves);

// Extent of pyramid level `level` (0 to 30) of an image extent: ceil(extent / 2^level).
int32_t HdrLevelExtent(int32_t extent, int32_t level);

struct HdrLevelOptions {
  bool apply_lcf = false;  // local-contrast gain: larger extent 85 to 1349
  bool apply_dhs = false;  // large-detail compression: larger extent 11 to 674
};

// Options of a level whose larger extent is `larger_extent` (at least 1).
HdrLevelOptions OptionsForHdrLevel(int32_t larger_extent);

}  // namespace tavik

#endif  // TONEMAP_HDR_LEVEL_PLAN_H_
