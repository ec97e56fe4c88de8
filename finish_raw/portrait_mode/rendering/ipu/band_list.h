// The disparity bands of a depth blur: which disparities each band pipeline
// renders, and into which accumulator.
#ifndef FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_BAND_LIST_H_
#define FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_BAND_LIST_H_

#include <cstdint>
#include <vector>

namespace lumiform {
namespace depth_blur {

// One band: full weight from soft_min to soft_max, fading to nothing at
// hard_min and hard_max (disparity codes).
struct Band {
  int32_t hard_min;
  int32_t soft_min;
  int32_t soft_max;
  int32_t hard_max;
};

inline bool operator==(const Band& a, const Band& b) {
  return a.hard_min == b.hard_min && a.soft_min == b.soft_min && a.soft_max == b.soft_max &&
         a.hard_max == b.hard_max;
}

// The at most five bands, in ascending disparity; bands 0..background_count
// render into the background accumulator, the others into the foreground one.
struct BandList {
  std::vector<Band> bands;
  int background_count = 0;
};

// For a non-decreasing 256-entry radius table R and a (negative) threshold:
// the last disparity whose radius is exactly t, else the first whose radius
// exceeds it; 0 when R[0] > t, 256 when R[255] < t.
int LowerIndex(const float radii[256], float t);

// For a (positive) threshold: the first disparity whose radius is exactly t,
// else the last whose radius is below it; -1 when R[0] > t, 255 when R[255] < t.
int UpperIndex(const float radii[256], float t);

// The bands of the non-decreasing table `radii`: middle bands of about 51
// codes over the radii within +-2.75 pixels, extensions of 51 codes each way,
// trimmed to five, the outermost reaching 0 and 255.
BandList MakeBandList(const float radii[256]);

}  // namespace depth_blur
}  // namespace lumiform

#endif  // FINISH_RAW_PORTRAIT_MODE_RENDERING_IPU_BAND_LIST_H_
