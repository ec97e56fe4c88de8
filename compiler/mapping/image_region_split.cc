/*
 * Cuts an image region into vertical slices, with up to three passes over one vector.
 * SplitImageRegion lays the cuts from left to right, ReplicateInvalidSplitRegions overwrites the
 * empty trailing slices if asked to, and ExtendSplitRegion then widens the narrow ones.
 * Replication has to come first, because it copies from the last valid slice before widening moves
 * that slice's left edge. AdjustSplitBoundary is a separate step that computes a cut grid from the
 * split width.
 */
#include "compiler/mapping/image_region_split.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/common/hardware/linebuffer_size.h"

namespace mapping {
namespace {

int64_t RoundUp(int64_t value, int32_t multiple) {
  return base::round_up_to_remainder(value, multiple, 0);
}

}  // namespace

int32_t AdjustSplitBoundary(const base::ImageRegion& region, int32_t num_splits,
                            int32_t split_width, int32_t split_boundary) {
  CHECK_GT(split_width, 0);
  CHECK_GT(split_boundary, 0);
  CHECK_EQ(0, split_boundary % NOC_DATA_BLOCK_WIDTH);
  // An eighth of the width in single precision, as the DMA set-up rounds it.
  int32_t boundary = static_cast<int32_t>(std::ceil(static_cast<float>(split_width) * 0.125f));
  // The rounding step depends on the unrounded eighth: width 100 gives 13, which rounds by 4 to
  // 16, while width 200 gives 25, which rounds by 16 to 32.
  boundary = static_cast<int32_t>(boundary < 16 ? RoundUp(boundary, 4) : RoundUp(boundary, 16));
  boundary = std::min(boundary, split_boundary);
  const int64_t rounded_width = RoundUp(split_width, boundary);
  // With width 100, boundary 16 and 3 splits, the rounded width is 112, so the region must be
  // wider than 224 columns; otherwise the cuts would leave nothing for the last slice.
  if (region.right - region.left + 1 > (int64_t{num_splits} - 1) * rounded_width) return boundary;
  return NOC_DATA_BLOCK_WIDTH;
}

void ReplicateInvalidSplitRegions(int32_t minimum_width,
                                  std::vector<base::ImageRegion>* sub_regions) {
  std::vector<base::ImageRegion>& regions = *sub_regions;
  int64_t last_valid_index = -1;
  for (int64_t i = 0; i < static_cast<int64_t>(regions.size()); ++i) {
    if (regions[i].IsValid()) {
      CHECK_EQ(last_valid_index, i - 1) << "Only trailing image regions can be invalid.";
      last_valid_index = i;
      continue;
    }
    CHECK_GE(last_valid_index, 0);
    const base::ImageRegion& last = regions[last_valid_index];
    base::ImageRegion& sub_region = regions[i];
    sub_region.right = last.right;
    sub_region.top = last.top;
    sub_region.bottom = last.bottom;
    // For a last slice 64..101 and a minimum of 32, the left is 70 before rounding and 68 after,
    // so the copy has 34 columns.
    sub_region.left = base::round_down_to_remainder(
        std::max(last.left, last.right - minimum_width + 1), NOC_DATA_BLOCK_WIDTH, 0);
    CHECK_GE(sub_regions->at(i).left, sub_regions->at(last_valid_index).left);
  }
}

std::vector<base::ImageRegion> SplitImageRegion(const base::ImageRegion& region, int32_t num_splits,
                                                int32_t split_width, int32_t split_boundary,
                                                bool replicate) {
  CHECK_GE(num_splits, 0);
  std::vector<base::ImageRegion> sub_regions(num_splits);
  int64_t x = region.left;
  for (base::ImageRegion& sub_region : sub_regions) {
    sub_region.top = region.top;
    sub_region.bottom = region.bottom;
    sub_region.left = x;
    // Only the first slice can start off the grid. From left -4 with width 64 and boundary 16, 60
    // rounds up to 64, giving -4..63 and then 64..127.
    x = RoundUp(x + split_width, split_boundary);
    sub_region.right = std::min(region.right, x - 1);
  }
  const int32_t minimum_width = split_width > 32 ? 32 : NOC_DATA_BLOCK_WIDTH;
  if (replicate) ReplicateInvalidSplitRegions(minimum_width, &sub_regions);
  ExtendSplitRegion(minimum_width, &sub_regions);
  VLOG(1) << "Vertically split regions: region " << region << ", num splits " << num_splits
          << ", split width " << split_width << ", split boundary " << split_boundary
          << ", replicate " << replicate;
  for (const base::ImageRegion& sub_region : sub_regions) {
    VLOG(1) << "  sub region: " << sub_region;
  }
  return sub_regions;
}

void ExtendSplitRegion(int32_t minimum_width, std::vector<base::ImageRegion>* sub_regions) {
  if (sub_regions->empty()) return;
  const int64_t first_left = sub_regions->front().left;
  for (base::ImageRegion& sub_region : *sub_regions) {
    // An empty slice has a width of zero or less, so its shortfall also covers the gap back to the
    // region: 128..99 has width -28 and, for a minimum of 32, moves left by 60 to 68..99.
    const int64_t width = sub_region.right - sub_region.left + 1;
    if (width >= minimum_width) continue;
    const base::ImageRegion original = sub_region;
    // The clamp pins the first slice, which may therefore stay narrow; later slices may come to
    // overlap their left neighbour.
    sub_region.left = std::max(
        sub_region.left - RoundUp(minimum_width - width, NOC_DATA_BLOCK_WIDTH), first_left);
    VLOG(1) << "  Extending split region: original " << original << ", new " << sub_region;
  }
}

}  // namespace mapping
