/*
 * Turns image extents into the pyramid's depth, IPU switch level and per-level options, by
 * arithmetic alone.
 */
#include "tonemap/hdr_level_plan.h"

#include <algorithm>
#include <cmath>

namespace tavik {

HdrLevelPlan PlanHdrLevels(int32_t width, int32_t height, int32_t max_ipu_level_size) {
  HdrLevelPlan plan;
  // Shorter side 100 gives about 4.35: whole_part 4 and 5 levels. Sides up to 9 are held at 1.
  const float depth = std::max(std::log2(static_cast<float>(std::min(width, height)) / 4.9f), 1.0f);
  plan.whole_part = static_cast<int32_t>(depth);
  plan.fraction = depth - static_cast<float>(plan.whole_part);
  plan.level_count = plan.whole_part + (plan.fraction > 0.0f ? 1 : 0);
  // Once both halvings reach 0 the product stays 0, so any non-negative
  // maximum ends the search; a shift of 32 would be undefined.
  int32_t k = 1;
  while (k < 32 && static_cast<int64_t>(width >> k) * (height >> k) > max_ipu_level_size) ++k;
  plan.ipu_level_switch = k;
  return plan;
}

bool IpuRoadFits(const HdrLevelPlan& plan, int32_t curves) {
  // The second test matters only at fraction 0: with whole_part 4 and switch 3, one curve fits but
  // two do not.
  return plan.whole_part > plan.ipu_level_switch &&
         (curves < 2 || plan.level_count - 1 > plan.ipu_level_switch);
}

int32_t HdrLevelExtent(int32_t extent, int32_t level) {
  // In 64 bits the rounding sum cannot overflow; extent 5 at level 1 gives 6 / 2 = 3.
  const int64_t scale = int64_t{1} << level;
  return static_cast<int32_t>((extent - 1 + scale) / scale);
}

HdrLevelOptions OptionsForHdrLevel(int32_t larger_extent) {
  const float f = 1.0f / static_cast<float>(larger_extent);
  HdrLevelOptions options;
  options.apply_lcf = f >= 0.00074110675f && f <= 0.011857708f;
  options.apply_dhs = f >= 0.0014822135f && f <= 0.094861664f;
  return options;
}

}  // namespace tavik
