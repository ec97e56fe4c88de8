#include "ocr/scene/detection/anigauss/affine_warp.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "base/logging.h"

namespace ocr {
namespace scene {
namespace anigauss {
namespace {

constexpr int kTableBits = 5;
constexpr int kTableSize = 1 << kTableBits;  // fractions per pixel
constexpr int kCoordBits = 10;
constexpr int kTilePixels = 4096;

struct Tables {
  BilinearWeights weights[kTableSize * kTableSize];
  FixedBilinearWeights fixed[kTableSize * kTableSize];
};

std::mutex table_mutex;
bool tables_built = false;
Tables* tables = nullptr;  // Never freed.

int16_t SaturateQ15(float w) {
  const long v = std::lround(w * 32768.0f);
  return static_cast<int16_t>(std::min<long>(std::max<long>(v, -32768), 32767));
}

void BuildTables(Tables* t) {
  for (int ky = 0; ky < kTableSize; ++ky) {
    const float wy1 = static_cast<float>(ky) / kTableSize;
    const float wy0 = 1.0f - wy1;
    for (int kx = 0; kx < kTableSize; ++kx) {
      const float wx1 = static_cast<float>(kx) / kTableSize;
      const float wx0 = 1.0f - wx1;
      const int e = ky * kTableSize + kx;
      float* w = t->weights[e].w;
      w[0] = wx0 * wy0;
      w[1] = wx1 * wy0;
      w[2] = wx0 * wy1;
      w[3] = wx1 * wy1;
      int16_t* q = t->fixed[e].w;
      int sum = 0;
      for (int i = 0; i < 4; ++i) {
        q[i] = SaturateQ15(w[i]);
        sum += q[i];
      }
      const int diff = sum - 32768;
      CHECK(std::abs(diff) <= 1) << "abs(diff) <= 1";
      // Keep the sum exact so that a flat region stays flat: the surplus
      // comes off the largest weight, a shortfall goes to the smallest.
      if (diff > 0) {
        int k = 0;
        for (int i = 1; i < 4; ++i) {
          if (q[i] > q[k]) k = i;
        }
        q[k] -= diff;
      } else if (diff < 0) {
        int k = 0;
        for (int i = 1; i < 4; ++i) {
          if (q[i] < q[k]) k = i;
        }
        q[k] -= diff;
      }
    }
  }
}

const Tables& GetTables() {
  std::lock_guard<std::mutex> lock(table_mutex);
  if (!tables_built) {
    tables = new Tables;
    BuildTables(tables);
    tables_built = true;
  }
  return *tables;
}

int32_t FixedCoefficient(float v, int32_t bits) {
  const double limit = std::ldexp(1.0, 31 - bits) - 0.5;
  if (std::fabs(v) >= limit) {
    LOG(ERROR) << "";
    return v > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(v) * std::ldexp(1.0, bits)));
}

inline uint8_t Pixel(const GrayImage& s, int32_t x, int32_t y) {
  return s.data[static_cast<int64_t>(y) * s.row_step + static_cast<int64_t>(x) * s.pixel_step];
}

inline uint8_t FixedBilinear(const GrayImage& s, const FixedBilinearWeights& w, int32_t sx,
                             int32_t sy) {
  const int32_t x0 = std::clamp(sx, 0, s.width - 1);
  const int32_t x1 = std::clamp(sx + 1, 0, s.width - 1);
  const int32_t y0 = std::clamp(sy, 0, s.height - 1);
  const int32_t y1 = std::clamp(sy + 1, 0, s.height - 1);
  const int32_t v = (w.w[0] * Pixel(s, x0, y0) + w.w[1] * Pixel(s, x1, y0) +
                     w.w[2] * Pixel(s, x0, y1) + w.w[3] * Pixel(s, x1, y1) + 16384) >>
                    15;
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

const BilinearWeights* BilinearTable() { return GetTables().weights; }
const FixedBilinearWeights* FixedBilinearTable() { return GetTables().fixed; }

void PixRegionToGrayImage(const Pix* pix, const Box* box, std::vector<uint8_t>* buffer,
                          GrayImage* view) {
  CHECK(pix != nullptr) << "pix != nullptr";
  CHECK(box != nullptr) << "box != nullptr";
  Pix* p = const_cast<Pix*>(pix);
  const int32_t pw = pixGetWidth(p), ph = pixGetHeight(p), d = pixGetDepth(p);
  CHECK(box->x >= 0) << "box->x >= 0";
  CHECK(box->y >= 0) << "box->y >= 0";
  CHECK(box->w > 0) << "box->w > 0";
  CHECK(box->h > 0) << "box->h > 0";
  CHECK(box->x + box->w <= pw) << "box->x + box->w <= pix->w";
  CHECK(box->y + box->h <= ph) << "box->y + box->h <= pix->h";
  CHECK(pixGetColormap(p) == nullptr) << "Check failed: pix->colormap == nullptr ";
  CHECK(d == 1 || d == 8 || d == 32) << "Check failed: pix->d == 1 || pix->d == 8 || pix->d == 32 ";
  const int32_t w = box->w, h = box->h;
  buffer->resize(static_cast<size_t>(w) * h);
  const int32_t wpl = pixGetWpl(p);
  const l_uint32* data = pixGetData(p);
  for (int32_t y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<int64_t>(y + box->y) * wpl;
    uint8_t* out = buffer->data() + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t sx = x + box->x;
      if (d == 8) {
        out[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, sx));
      } else if (d == 1) {
        out[x] = GET_DATA_BIT(line, sx) ? 0 : 255;
      } else {
        const l_uint32 word = line[sx];
        const float r = static_cast<float>(word >> 24);
        const float g = static_cast<float>((word >> 16) & 0xff);
        const float b = static_cast<float>((word >> 8) & 0xff);
        const float sum = 0.3f * r + 0.5f * g + 0.2f * b;
        out[x] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<double>(sum) + 0.5));
      }
    }
  }
  view->data = buffer->data();
  view->width = w;
  view->height = h;
  view->pixel_step = 1;
  view->row_step = w;
}

void PixToGrayImage(const Pix* pix, std::vector<uint8_t>* buffer, GrayImage* view) {
  CHECK(pix != nullptr) << "pix != nullptr";
  Box* box =
      boxCreate(0, 0, pixGetWidth(const_cast<Pix*>(pix)), pixGetHeight(const_cast<Pix*>(pix)));
  PixRegionToGrayImage(pix, box, buffer, view);
  boxDestroy(&box);
}

Pix* GrayImageToPix(const GrayImage& view) {
  Pix* pix = pixCreate(view.width, view.height, 8);
  CHECK(pix != nullptr) << "Check failed: pix != nullptr ";
  const int32_t wpl = pixGetWpl(pix);
  l_uint32* data = pixGetData(pix);
  for (int32_t y = 0; y < view.height; ++y) {
    l_uint32* line = data + static_cast<int64_t>(y) * wpl;
    for (int32_t x = 0; x < view.width; ++x) SET_DATA_BYTE(line, x, Pixel(view, x, y));
  }
  return pix;
}

AffineMatrix InvertAffine(const AffineMatrix& m) {
  const float det = std::fma(m.m11, m.m00, -(m.m10 * m.m01));
  CHECK(det != 0.0f) << "det != VType(0)"
                     << " Can't inverse. Determinant = 0.";
  const float h = 1.0f / det;
  AffineMatrix r;
  r.m00 = h * m.m11;
  r.m01 = -h * m.m01;
  r.m10 = -h * m.m10;
  r.m11 = h * m.m00;
  r.tx = h * m.m01 * m.ty - m.tx * r.m00;
  r.ty = h * m.m10 * m.tx - m.ty * r.m11;
  return r;
}

void FixedPointAffine(FixedAffine* out, const AffineMatrix& m, int32_t bits) {
  CHECK(bits <= 16) << "bits <= 16";
  out->m00 = FixedCoefficient(m.m00, bits);
  out->m01 = FixedCoefficient(m.m01, bits);
  out->m10 = FixedCoefficient(m.m10, bits);
  out->m11 = FixedCoefficient(m.m11, bits);
  out->tx = FixedCoefficient(m.tx, bits);
  out->ty = FixedCoefficient(m.ty, bits);
  out->bits = bits;
  out->half = bits > 0 ? 1 << (bits - 1) : 0;
}

void WarpAffine(const AffineMatrix& matrix, const WarpParams& params, const GrayImage& src,
                GrayImage* dst) {
  if (params.interpolation != kInterpNearest && params.interpolation != kInterpBilinear) {
    LOG(FATAL) << "Invalid interp type: " << params.interpolation;
  }
  if (params.border != kBorderTransparent && params.border != kBorderConstant &&
      params.border != kBorderReplicate) {
    LOG(FATAL) << "Invalid border type: " << params.border;
  }
  if (dst->width <= 0 || dst->height <= 0 || src.width <= 0 || src.height <= 0) return;
  const bool bilinear = params.interpolation == kInterpBilinear;
  const Tables& t = GetTables();

  // Coordinates are stepped in 64 bits: a far-off matrix from a caller's
  // box must not wrap around into the image.
  std::vector<int64_t> coords(2 * kTilePixels);
  std::vector<int16_t> indices(kTilePixels);

  const AffineMatrix m = params.invert ? InvertAffine(matrix) : matrix;
  FixedAffine f;
  FixedPointAffine(&f, m, kCoordBits);
  const int64_t round = bilinear ? 1 << (kCoordBits - kTableBits - 1) : 1 << (kCoordBits - 1);

  const int32_t bh0 = std::min(32, dst->height);
  const int32_t bw = std::min(kTilePixels / bh0, dst->width);
  const int32_t bh = std::min(kTilePixels / bw, dst->height);
  const int32_t max_x = bilinear ? src.width - 1 : src.width;
  const int32_t max_y = bilinear ? src.height - 1 : src.height;

  for (int32_t ty = 0; ty < dst->height; ty += bh) {
    const int32_t th = std::min(bh, dst->height - ty);
    for (int32_t tx = 0; tx < dst->width; tx += bw) {
      const int32_t tw = std::min(bw, dst->width - tx);
      for (int32_t y = 0; y < th; ++y) {
        const int64_t oy = ty + y;
        int64_t X =
            static_cast<int64_t>(f.m00) * tx + static_cast<int64_t>(f.m01) * oy + f.tx + round;
        int64_t Y =
            static_cast<int64_t>(f.m10) * tx + static_cast<int64_t>(f.m11) * oy + f.ty + round;
        for (int32_t x = 0; x < tw; ++x, X += f.m00, Y += f.m10) {
          const int k = y * tw + x;
          coords[2 * k] = X >> kCoordBits;
          coords[2 * k + 1] = Y >> kCoordBits;
          if (bilinear) {
            indices[k] = static_cast<int16_t>(((X >> 5) & 31) + ((Y >> 5) & 31) * kTableSize);
          }
        }
      }
      for (int32_t y = 0; y < th; ++y) {
        uint8_t* row = dst->data + static_cast<int64_t>(ty + y) * dst->row_step;
        for (int32_t x = 0; x < tw; ++x) {
          const int k = y * tw + x;
          const int64_t sx64 = coords[2 * k], sy64 = coords[2 * k + 1];
          uint8_t* out = row + static_cast<int64_t>(tx + x) * dst->pixel_step;
          const bool inside = sx64 >= 0 && sx64 < max_x && sy64 >= 0 && sy64 < max_y;
          // Far-off positions only ever meet the clamps below.
          const int32_t sx = static_cast<int32_t>(std::clamp<int64_t>(sx64, -2, src.width + 1));
          const int32_t sy = static_cast<int32_t>(std::clamp<int64_t>(sy64, -2, src.height + 1));
          if (inside) {
            if (!bilinear) {
              *out = Pixel(src, sx, sy);
            } else {
              const float* w = t.weights[indices[k]].w;
              const float p00 = Pixel(src, sx, sy), p01 = Pixel(src, sx + 1, sy);
              const float p10 = Pixel(src, sx, sy + 1), p11 = Pixel(src, sx + 1, sy + 1);
              const float v = std::rint(
                  std::fma(w[3], p11, std::fma(w[2], p10, std::fma(w[1], p01, w[0] * p00))));
              *out = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
            continue;
          }
          if (!bilinear) {
            if (params.border == kBorderConstant) {
              *out = params.border_value;
            } else if (params.border == kBorderReplicate) {
              *out =
                  Pixel(src, std::clamp(sx, 0, src.width - 1), std::clamp(sy, 0, src.height - 1));
            }
            continue;
          }
          const bool in_source = sx64 >= 0 && sx64 < src.width && sy64 >= 0 && sy64 < src.height;
          if (params.border == kBorderReplicate || in_source) {
            *out = FixedBilinear(src, t.fixed[indices[k]], sx, sy);
          } else if (params.border == kBorderConstant) {
            *out = params.border_value;
          }
        }
      }
    }
  }
}

}  // namespace anigauss
}  // namespace scene
}  // namespace ocr
