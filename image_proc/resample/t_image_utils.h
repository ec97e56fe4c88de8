// Plain copies between 8-bit image views.
#ifndef IMAGE_PROC_RESAMPLE_T_IMAGE_UTILS_H_
#define IMAGE_PROC_RESAMPLE_T_IMAGE_UTILS_H_

#include "image_proc/resample/image_views.h"

namespace tavik {

// Copies every sample of `src` into `*dst`: one memcpy when both views are
// dense over the same span, else sample by sample. Views of different extents,
// a null `dst` or a null base pointer are reported and give false with nothing
// written. Strides must be non-negative (the callers check them).
bool CopyContents(const ReadOnlyTImageView& src, ReadWriteTImageView* dst);

}  // namespace tavik

#endif  // IMAGE_PROC_RESAMPLE_T_IMAGE_UTILS_H_
