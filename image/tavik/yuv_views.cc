/*
 * Crops both planes of a YUV view through one template; luma corners 3 and 7, for example, become
 * chroma corners 1 and 3.
 */
#include "image/tavik/yuv_views.h"

#include <limits>

namespace tavik {
namespace {

constexpr int32_t kAllChannels = std::numeric_limits<int32_t>::max();

template <typename View>
void CropPlanes(View* luma, View* chroma, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  luma->Crop(x0, y0, 0, x1, y1, kAllChannels);
  // C++ division truncates toward zero, as the chroma start must.
  chroma->Crop(x0 / 2, y0 / 2, 0, x1 / 2, y1 / 2, kAllChannels);
}

}  // namespace

void YuvReadView::Crop(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  CropPlanes(&luma_, &chroma_, x0, y0, x1, y1);
}

void YuvWriteView::Crop(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // The write views are separate objects, so they need the same crop as the inherited read views
  // to keep matching them.
  YuvReadView::Crop(x0, y0, x1, y1);
  CropPlanes(&mutable_luma_, &mutable_chroma_, x0, y0, x1, y1);
}

}  // namespace tavik
