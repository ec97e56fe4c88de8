// Copies between 8-bit image views.
#ifndef IMAGE_TAVIK_T_IMAGE_UTILS_H_
#define IMAGE_TAVIK_T_IMAGE_UTILS_H_

#include <cstdint>

#include "image/tavik/t_image.h"

namespace tavik {

// Copies every sample of `*src` into `*dst`, which must have the same width,
// height and channel count. Views whose samples fill one block in the same
// order (the same strides, no gaps) are copied as one block, views whose rows
// are packed alike (crops of interleaved images) row by row, and every other
// pair (planar against interleaved, say) sample by sample; sample (x, y, c)
// of the source always lands on sample (x, y, c).
// Returns true when copied (an image without samples copies nothing). A null
// `dst`, a null `src` or a null base pointer, differing extents and a view that
// is not self-consistent (see ReadOnlyTImageView::IsSelfConsistent) are
// reported (failure report) and give false with nothing written. The views
// must describe memory that their strides and extents stay inside.
bool CopyContents(const InterleavedReadViewU8* src, InterleavedWriteViewU8* dst);
bool CopyContents(const InterleavedReadViewU8& src, InterleavedWriteViewU8* dst);

// Copies source columns [sx0, sx1) and rows [sy0, sy1) into `dst` with the
// source's first column and row landing on destination column dx and row dy,
// clipped to both views; starts left of or above either view shift the other
// by the same amount. A source with fewer channels than the destination
// writes only its own channels. A window of zero stride in any dimension
// copies nothing. Both bases must be valid when the clipped window is not empty.
void CopyRegion(const InterleavedWriteViewU8& dst, const InterleavedReadViewU8& src, int32_t sx0,
                int32_t sy0, int32_t sx1, int32_t sy1, int32_t dx, int32_t dy);

}  // namespace tavik

#endif  // IMAGE_TAVIK_T_IMAGE_UTILS_H_
