// Splitting a region into vertical slices (side by side along x) whose cuts
// fall on the network-on-chip data-block grid (every boundary a multiple of
// NOC_DATA_BLOCK_WIDTH), none narrower than the hardware allows. The region
// calculator splits the transfers of split DMA stages with these, and the
// host API its striped buffers. Plain functions of values; violated
// preconditions are fatal.
#ifndef COMPILER_MAPPING_IMAGE_REGION_SPLIT_H_
#define COMPILER_MAPPING_IMAGE_REGION_SPLIT_H_

#include <cstdint>
#include <vector>

#include "base/image_region.h"

namespace mapping {

// The boundary to cut a region of `num_splits` slices of `split_width` on:
// an eighth of the split width (single-precision, rounded up) rounded up to 4
// (below 16) or 16, at most `split_boundary`; 4 when the region is not wider
// than num_splits - 1 slices of that rounded width. Fatal "split_width > 0",
// "split_boundary > 0" or "0 == split_boundary % NOC_DATA_BLOCK_WIDTH".
int32_t AdjustSplitBoundary(const base::ImageRegion& region, int32_t num_splits,
                            int32_t split_width, int32_t split_boundary);

// `num_splits` slices of `region` from left to right: each starts where the
// previous ended and ends before the next multiple of `split_boundary` past
// start + split_width, within the region; slices past the region's right end
// are invalid. With `replicate`, those are replaced as
// ReplicateInvalidSplitRegions does. Slices narrower than the minimum width
// (32 when split_width > 32, else 4) are widened by ExtendSplitRegion.
// Fatal for a split_boundary below 1 or num_splits below 0.
std::vector<base::ImageRegion> SplitImageRegion(const base::ImageRegion& region, int32_t num_splits,
                                                int32_t split_width, int32_t split_boundary,
                                                bool replicate);

// The replicating step of SplitImageRegion: every invalid slice becomes the
// last valid one narrowed to its rightmost `minimum_width` columns (left
// rounded down to 4, not left of that slice). Only trailing slices may be
// invalid (fatal "last_valid_index == i - 1" with "Only trailing image regions
// can be invalid."); a leading invalid slice has nothing to copy and is fatal
// "last_valid_index >= 0".
void ReplicateInvalidSplitRegions(int32_t minimum_width,
                                  std::vector<base::ImageRegion>* sub_regions);

// Moves the left of every slice narrower than `minimum_width` left by the
// shortfall rounded up to 4, but not left of the first slice's left.
void ExtendSplitRegion(int32_t minimum_width, std::vector<base::ImageRegion>* sub_regions);

}  // namespace mapping

#endif  // COMPILER_MAPPING_IMAGE_REGION_SPLIT_H_
