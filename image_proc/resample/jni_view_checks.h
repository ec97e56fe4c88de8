// Tests of the image views that reach the image libraries' native methods
// from Java, before any operation runs. A view's record comes from the
// caller: an extent or channel count below 1 leaves nothing to compute, and
// a pipeline given one answers true without having written a sample; a YUV
// format code outside the enumeration names no chroma order. Each refusal is
// reported through the image libraries' failure report.
#ifndef IMAGE_PROC_RESAMPLE_JNI_VIEW_CHECKS_H_
#define IMAGE_PROC_RESAMPLE_JNI_VIEW_CHECKS_H_

#include <cstdint>

#include "image/tavik/halide_utils.h"
#include "image/tavik/t_image.h"
#include "image/tavik/tavik_log.h"
#include "image/tavik/yuv_views.h"

namespace tavik {

// True when the view has at least one pixel and one channel; otherwise
// reports "<function>: <what> has extents (w, h, c); ..." and returns false.
inline bool CheckViewHasSamples(const char* file, unsigned line, const char* function,
                                const char* what, const InterleavedReadViewU8& view) {
  if (view.width() >= 1 && view.height() >= 1 && view.num_channels() >= 1) return true;
  ReportFailure(file, line, function, "%s has extents (%d, %d, %d); each must be at least 1.", what,
                view.width(), view.height(), view.num_channels());
  return false;
}

// The same for both planes of a YUV view named `what` ("source", say); each
// plane must also reach no sample beyond its own and fit a pipeline's 32-bit
// buffer, so that neither plane is written when the other would be refused.
inline bool CheckYuvPlanes(const char* file, unsigned line, const char* function, const char* what,
                           const YuvReadView& yuv) {
  const InterleavedReadViewU8* planes[2] = {&yuv.luma(), &yuv.chroma()};
  const char* names[2] = {"luma", "chroma"};
  for (int i = 0; i < 2; ++i) {
    const InterleavedReadViewU8& p = *planes[i];
    if (p.width() < 1 || p.height() < 1 || p.num_channels() < 1) {
      ReportFailure(file, line, function,
                    "%s %s plane has extents (%d, %d, %d); each must be at least 1.", what,
                    names[i], p.width(), p.height(), p.num_channels());
      return false;
    }
    if (!p.IsSelfConsistent() || !FitsHalideDimensions(p)) {
      ReportFailure(file, line, function,
                    "%s %s plane strides (%lld, %lld, %lld) with extents (%d, %d, %d) reach "
                    "beyond its samples or 32 bits.",
                    what, names[i], static_cast<long long>(p.x_stride()),
                    static_cast<long long>(p.y_stride()), static_cast<long long>(p.c_stride()),
                    p.width(), p.height(), p.num_channels());
      return false;
    }
  }
  return true;
}

// CheckYuvPlanes, and the format code must be one of the enumeration's;
// otherwise reports and returns false.
inline bool CheckYuvView(const char* file, unsigned line, const char* function, const char* what,
                         const YuvReadView& yuv) {
  const int32_t format = yuv.yuv_format();
  if (format != kYuvFormatInvalid && format != kYuvFormatNv12 && format != kYuvFormatNv21) {
    ReportFailure(file, line, function, "%s has the unknown YUV format %d.", what,
                  static_cast<int>(format));
    return false;
  }
  return CheckYuvPlanes(file, line, function, what, yuv);
}

}  // namespace tavik

#endif  // IMAGE_PROC_RESAMPLE_JNI_VIEW_CHECKS_H_
