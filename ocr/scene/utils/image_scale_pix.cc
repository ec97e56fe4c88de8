#include "ocr/scene/utils/image_scale_pix.h"

#include <leptonica/allheaders.h>
#include <math.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/logging.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/utils/grey_scale_general.h"
#include "ocr/scene/utils/image_scale.h"

namespace ocr {
namespace scene {

namespace {

ScaleImageView ViewOf(const Pix* pix) {
  ScaleImageView v;
  v.first_row = reinterpret_cast<uint8_t*>(pixGetData(const_cast<Pix*>(pix)));
  v.width = PixWidth(pix);
  v.height = PixHeight(pix);
  v.row_bytes = pixGetWpl(const_cast<Pix*>(pix)) * 4;
  v.components = PixDepth(pix) / 8;
  return v;
}

// round(scale x size), half away from zero, at least 1.
int ScaledSize(float scale, int size) {
  const float v = std::round(scale * static_cast<float>(size));
  if (!(v >= 1)) return 1;
  return v >= 2147483647.0f ? 2147483647 : static_cast<int>(v);
}

// Whether the nearest scaler finds a source pixel for every output column
// and row: floor(c / scale), in its float steps, never falls as c grows, so
// the last column and row decide.
bool NearestReachesAll(int in_w, int in_h, int out_w, int out_h, float scale_x, float scale_y) {
  const float inv_x = 1 / scale_x, inv_y = 1 / scale_y;
  return std::floor(inv_x * static_cast<float>(out_w - 1)) < static_cast<float>(in_w) &&
         std::floor(inv_y * static_cast<float>(out_h - 1)) < static_cast<float>(in_h);
}

// Smaller images take the ordinary heap: up to glibc's largest mmap
// threshold, freed storage is reused warm by the next image of that size,
// while larger blocks are always fresh mappings.
constexpr size_t kFramePixBytes = size_t{32} << 20;
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

Pix* CreatePixNoInitForFrame(int width, int height, int depth) {
  PixPtr pix(pixCreateHeader(width, height, depth));
  if (pix == nullptr) return nullptr;
  const size_t bytes =
      size_t{4} * static_cast<size_t>(pixGetWpl(pix.get())) * static_cast<size_t>(height);
  if (bytes < kFramePixBytes) return pixCreateNoInit(width, height, depth);
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* data = aligned_alloc(kHugePage, rounded);
  if (data == nullptr) return nullptr;
#if defined(MADV_HUGEPAGE)
  madvise(data, rounded, MADV_HUGEPAGE);  // advice only: small pages work too
#endif
  pixSetData(pix.get(), static_cast<l_uint32*>(data));
  return pix.release();
}

Pix* ScalePixByMethod(int method, const Pix* in, float scale_x, float scale_y) {
  CHECK(in != nullptr);
  CHECK_AS(PixWidth(in) > 0, "in->w > 0");
  CHECK_AS(PixHeight(in) > 0, "in->h > 0");
  CHECK_AS(PixDepth(in) >= 8, "in->d >= 8");
  CHECK_AS(PixDepth(in) <= 32, "in->d <= 32");
  CHECK(scale_x > 0);
  CHECK(scale_y > 0);
  Pix* pix = const_cast<Pix*>(in);
  switch (method) {
    case 0:
      return pixScale(pix, scale_x, scale_y);
    case 1: {
      // pixScaleGeneral's image; its grey cases row by row.
      Pix* scaled = ScaleGreyGeneral(in, scale_x, scale_y);
      return scaled != nullptr ? scaled : ScalePixByMethod(3, in, scale_x, scale_y);
    }
    case 2:
    case 3:
    case 4:
    case 5:
      break;
    default:
      LOG(FATAL) << "oops, unknown scale method: " << method;
  }
  const int depth = PixDepth(in);
  // The own scalers read one or four bytes per pixel; other depths would have
  // them read past the row ends.
  if (depth != 8 && depth != 32) return pixScale(pix, scale_x, scale_y);
  // The cubic, area and bilinear scalers write every byte of every row,
  // padding included; the nearest one too when every output column and row
  // has a source pixel, else it leaves those past the input's reach as they
  // are, zero. Only that image is zeroed, in the frame storage too: a
  // frame-sized calloc faults its fresh 4 KiB pages one by one, many times
  // the cost of the scaling.
  const int out_w = ScaledSize(scale_x, PixWidth(in)), out_h = ScaledSize(scale_y, PixHeight(in));
  Pix* out = CreatePixNoInitForFrame(out_w, out_h, depth);
  CHECK(out != nullptr);
  if (method == 5 && !NearestReachesAll(PixWidth(in), PixHeight(in), out_w, out_h, scale_x,
                                        scale_y)) {
    std::memset(pixGetData(out), 0,
                size_t{4} * static_cast<size_t>(pixGetWpl(out)) * static_cast<size_t>(out_h));
  }
  const ScaleImageView from = ViewOf(in);
  ScaleImageView to = ViewOf(out);
  switch (method) {
    case 2:
      ScaleCubic(from, &to, scale_x, scale_y);
      break;
    case 3:
      ScaleArea(from, &to, scale_x, scale_y);
      break;
    case 4:
      ScaleBilinear(from, &to, scale_x, scale_y);
      break;
    default:
      ScaleNearest(from, &to, scale_x, scale_y);
      break;
  }
  return out;
}

}  // namespace scene
}  // namespace ocr
