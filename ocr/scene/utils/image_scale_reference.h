// The scalers as first written, one pixel at a time, for the exactness test
// of the vectorised ones: the two must write the same bytes.
#ifndef OCR_SCENE_UTILS_IMAGE_SCALE_REFERENCE_H_
#define OCR_SCENE_UTILS_IMAGE_SCALE_REFERENCE_H_

#include <math.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/logging.h"
#include "ocr/scene/utils/image_scale.h"

namespace ocr {
namespace scene {
namespace reference {

// Computes scaled pixels with plain loops that reach the rows through Row and Offset, so the one-
// and four-component layouts are handled in one place. ScaleArea falls back to ScaleBilinear
// outside its range of scales, and both hand one-component images of exactly twice the output size
// to DownscaleByTwo, which is declared here because AreaAverage calls it ahead of its definition.
// ScaleCubic runs two passes through a temporary 8-bit image and picks the cubic or bilinear
// method for each axis separately. The outputs are compared byte for byte, so the order of float
// operations, the truncations and the rounding are part of the result. The caller sets the
// output's size and storage beforehand.
inline void DownscaleByTwo(const ScaleImageView& in, ScaleImageView* out);

namespace {

inline uint8_t* Row(const ScaleImageView& v, int64_t y) {
  return v.first_row + y * static_cast<int64_t>(v.row_bytes);
}
// Byte offset of component `c` of column x.
inline int64_t Offset(const ScaleImageView& v, int64_t x, int c) {
  // The XOR reverses the columns within each 4-byte word: columns 0, 1, 2, 3 lie at bytes 3, 2, 1,
  // 0 and column 4 at byte 7. A row of 5 columns therefore needs 8 bytes, and `c` plays no part
  // for one component.
  return v.components == 1 ? (x ^ 3) : x * 4 + c;
}
inline int Get(const ScaleImageView& v, int64_t x, int64_t y, int c) {
  return Row(v, y)[Offset(v, x, c)];
}
// The cast keeps the low eight bits and does not clamp, so the value has to be within 0 to 255
// already.
inline void Put(ScaleImageView* v, int64_t x, int64_t y, int c, int value) {
  Row(*v, y)[Offset(*v, x, c)] = static_cast<uint8_t>(value);
}

void CheckViews(const ScaleImageView& in, const ScaleImageView* out) {
  CHECK(out != nullptr);
  CHECK_EQ(in.components, out->components);
}

// Rounds halves away from zero. The clamp comes before the cast because the cubic weights can be
// negative and push a sum below 0 or above 255, and converting an out-of-range float to uint8_t is
// undefined.
uint8_t RoundClamp(float v) {
  float r = std::round(v);
  return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// The rows of output row r: upper row, lower row and the upper weight.
struct RowTaps {
  int64_t upper, lower;
  int wy;
};
// Weights are in 256ths, and the lower row gets 256 - wy. With 3 rows scaled to 2 the ratio is
// 1.5, so output row 1 sits at 1.5 and takes rows 1 and 2 with 128 each. From the last input row
// on there is no row below, so both taps name that row and wy is 0, which still leaves a total
// weight of 256.
RowTaps BilinearRows(int64_t r, float ratio_y, int32_t h_in) {
  const float fy = static_cast<float>(r) * ratio_y;
  int64_t y0 = static_cast<int64_t>(std::floor(fy));
  y0 = std::clamp<int64_t>(y0, 0, h_in - 1);
  if (y0 + 1 >= h_in) return {h_in - 1, h_in - 1, 0};
  const int wy = 256 - static_cast<int>((fy - static_cast<float>(y0)) * 256);
  return {y0, y0 + 1, wy};
}

// Four components in float, the four products accumulated by fused
// multiply-adds in this order.
uint8_t BilinearFloat(int a, int b, int p00, int p10, int p01, int p11) {
  // `a` is the weight of the left column and `b` that of the upper row, both out of 256, so the
  // four products add up to 65536 and the divided weights to 1. Regrouping the sum can change its
  // float rounding and with it the output byte.
  float acc = std::fma(static_cast<float>(a * b) / 65536.0f, static_cast<float>(p00), 0.0f);
  acc = std::fma(static_cast<float>((256 - a) * b) / 65536.0f, static_cast<float>(p10), acc);
  acc = std::fma(static_cast<float>(a * (256 - b)) / 65536.0f, static_cast<float>(p01), acc);
  acc =
      std::fma(static_cast<float>((256 - a) * (256 - b)) / 65536.0f, static_cast<float>(p11), acc);
  return RoundClamp(acc);
}

void BilinearInterpolate(const ScaleImageView& in, ScaleImageView* out, float scale_x) {
  const int32_t w_in = in.width, h_in = in.height;
  const float ratio_x = static_cast<float>(w_in) / static_cast<float>(out->width);
  const float ratio_y = static_cast<float>(h_in) / static_cast<float>(out->height);
  // The step is truncated to 16.16 once and then multiplied by the column, so a position carries
  // no error accumulated from column to column.
  const int64_t step_x = static_cast<int64_t>(ratio_x * 65536.0f);
  // Columns from `main` on copy the last input column. Scaling 2 columns by 2 gives 4 outputs and
  // main = 4 + 1 - 2 = 3, so only column 3 is a copy. For scales up to 1 the truncation and the
  // clamp leave main at the full width.
  int64_t main = static_cast<int64_t>(static_cast<float>(out->width + 1) - scale_x);
  main = std::clamp<int64_t>(main, 0, out->width);
  const bool four = in.components == 4;
  for (int64_t r = 0; r < out->height; ++r) {
    const RowTaps rows = BilinearRows(r, ratio_y, h_in);
    const int wy = rows.wy;
    for (int64_t c = 0; c < main; ++c) {
      const int64_t x = c * step_x;
      const int64_t x0 = std::min<int64_t>(x >> 16, w_in - 1);
      const int fx = static_cast<int>((x >> 8) & 255);
      // A tap of weight 0 is never read: at the right end it may lie past
      // the row.
      const int64_t x1 = fx == 0 ? x0 : std::min<int64_t>(x0 + 1, w_in - 1);
      if (!four) {
        const int upper = (256 - fx) * Get(in, x0, rows.upper, 0) + fx * Get(in, x1, rows.upper, 0);
        const int lower = (256 - fx) * Get(in, x0, rows.lower, 0) + fx * Get(in, x1, rows.lower, 0);
        // Both weights are in 256ths, so the sum is scaled by 65536, and adding 32768 rounds it to
        // nearest. Halfway between 0 and 100 the sum is 50 x 65536, which gives 50.
        Put(out, c, r, 0, (lower * (256 - wy) + upper * wy + 32768) >> 16);
      } else {
        for (int k = 0; k < 4; ++k) {
          Put(out, c, r, k,
              BilinearFloat(256 - fx, wy, Get(in, x0, rows.upper, k), Get(in, x1, rows.upper, k),
                            Get(in, x0, rows.lower, k), Get(in, x1, rows.lower, k)));
        }
      }
    }
    const int64_t last = w_in - 1;
    for (int64_t c = main; c < out->width; ++c) {
      // The factor 256 stands in for the full horizontal weight, so the same rounding and shift
      // apply as in the interpolated columns. The four-component branch passes a = 0, which puts
      // all the weight on the second tap of each row.
      if (!four) {
        const int v =
            (wy * Get(in, last, rows.upper, 0) + (256 - wy) * Get(in, last, rows.lower, 0)) * 256;
        Put(out, c, r, 0, (v + 32768) >> 16);
      } else {
        for (int k = 0; k < 4; ++k) {
          Put(out, c, r, k,
              BilinearFloat(0, wy, Get(in, last, rows.upper, k), Get(in, last, rows.upper, k),
                            Get(in, last, rows.lower, k), Get(in, last, rows.lower, k)));
        }
      }
    }
  }
}

// Each output pixel covers dx by dy input pixels, and cells cut by the window's border count by
// the covered fraction in 256ths. From 10 columns to 3, dx is 218453 (3.33 pixels), and output
// column 0 weighs input columns 0 to 3 by 256, 256, 256 and 85. The last output row and column use
// an unweighted average instead.
void AreaAverage(const ScaleImageView& in, ScaleImageView* out, float scale_x, float scale_y) {
  CHECK(scale_x <= 1.0f);
  CHECK(scale_y <= 1.0f);
  CHECK_EQ(in.components, 1);
  CHECK(scale_x >= 0.125f);
  CHECK(scale_y >= 0.125f);
  const float ratio_x = static_cast<float>(in.width) / static_cast<float>(out->width);
  const float ratio_y = static_cast<float>(in.height) / static_cast<float>(out->height);
  if (ratio_x == 2.0f && ratio_y == 2.0f) {
    // The qualification is needed: ScaleImageView lives in ocr::scene, so argument-dependent
    // lookup would also find the DownscaleByTwo there and an unqualified call would be ambiguous.
    reference::DownscaleByTwo(in, out);
    return;
  }
  const int64_t dx = static_cast<int64_t>(ratio_x * 65536.0f);
  const int64_t dy = static_cast<int64_t>(ratio_y * 65536.0f);
  // This is the window's area in 16.16, the same scale as the product of two 8-bit weights, so
  // dividing the sum by it gives a pixel value directly. Both are truncated: a constant 77 scaled
  // from 10 x 10 to 3 x 3 gives 76 in the first pixel.
  const int64_t area = (dx * dy) >> 16;
  const int64_t w_in = in.width, h_in = in.height;
  for (int64_t r = 0; r < out->height; ++r) {
    const int64_t y_start = r * dy, y_end = (r + 1) * dy;
    const int64_t ys = y_start >> 16, ye = y_end >> 16;
    const bool last_row = r + 1 == out->height;
    if (last_row && ys > ye) {
      for (int64_t c = 0; c < out->width; ++c) Put(out, c, r, 0, 0);
      continue;
    }
    for (int64_t c = 0; c < out->width; ++c) {
      const int64_t x_start = c * dx, x_end = (c + 1) * dx;
      const int64_t xs = x_start >> 16, xe = x_end >> 16;
      if (last_row || c + 1 == out->width) {
        // A plain average of the whole cells inside the input.
        int64_t sum = 0, count = 0;
        for (int64_t y = ys; y <= ye && y < h_in; ++y) {
          for (int64_t x = xs; x <= xe && x < w_in; ++x) {
            sum += Get(in, x, y, 0);
            ++count;
          }
        }
        Put(out, c, r, 0, count == 0 ? 0 : static_cast<int>(sum / count));
        continue;
      }
      const int fx0 = static_cast<int>((x_start >> 8) & 255);
      const int fx1 = static_cast<int>((x_end >> 8) & 255);
      const int fy0 = static_cast<int>((y_start >> 8) & 255);
      const int fy1 = static_cast<int>((y_end >> 8) & 255);
      // When the window ends exactly on a row boundary, row `ye` has no share in it, so the loop
      // stops one row earlier and that row counts in full. Along x the same case is handled by a
      // weight of 0 for column `xe`.
      const int64_t y_last = fy1 == 0 ? ye - 1 : ye;
      int64_t sum = 0;
      for (int64_t y = ys; y <= y_last && y < h_in; ++y) {
        int64_t wy = y == ys ? 256 - fy0 : 256;
        if (y == y_last) wy = fy1 == 0 ? 256 : fy1;
        int64_t row_sum = 0;
        for (int64_t x = xs; x <= xe && x < w_in; ++x) {
          int64_t wx = x == xs ? 256 - fx0 : 256;
          if (x == xe) wx = fx1;
          if (wx != 0) row_sum += wx * Get(in, x, y, 0);
        }
        sum += wy * row_sum;
      }
      Put(out, c, r, 0, area == 0 ? 0 : static_cast<int>(sum / area));
    }
  }
}

// The cubic convolution kernel with a = -0.5.
float CubicKernel(float x) {
  CHECK(x >= 0);
  constexpr float s = 1.0f / 6.0f;
  if (x < 1) return (9 * x * x * x - 15 * x * x + 6) * s;
  if (x < 2) return (-3 * x * x * x + 15 * x * x - 24 * x + 12) * s;
  return 0;
}

// One cubic pass along x (horizontal) or y.
void CubicPass(const ScaleImageView& in, ScaleImageView* out, bool horizontal, float scale) {
  const int64_t n_in = horizontal ? in.width : in.height;
  const int64_t n_out = horizontal ? out->width : out->height;
  const int64_t other = horizontal ? out->height : out->width;
  const float ratio = static_cast<float>(n_in) / static_cast<float>(n_out);
  std::vector<float> weights;
  for (int64_t i = 0; i < n_out; ++i) {
    const int64_t first = static_cast<int64_t>(std::floor((static_cast<float>(i) - 2) * ratio));
    const int64_t last = static_cast<int64_t>(std::ceil((static_cast<float>(i) + 2) * ratio));
    const float center = ratio * static_cast<float>(i);
    weights.clear();
    float sum = 0, inside = 0;
    for (int64_t j = first; j <= last; ++j) {
      float w = CubicKernel(std::fabs((static_cast<float>(j) - center) * scale));
      // Taps outside the input get an entry too, so that weights[j - first] stays aligned with
      // position j; the pixel loop skips them.
      weights.push_back(w);
      sum += w;
      if (j >= 0 && j < n_in) inside += w;
    }
    const bool within = first >= 0 && last < n_in;
    for (int64_t o = 0; o < other; ++o) {
      for (int k = 0; k < in.components; ++k) {
        float acc = 0;
        for (int64_t j = first; j <= last; ++j) {
          if (j < 0 || j >= n_in) continue;
          const int p = horizontal ? Get(in, j, o, k) : Get(in, o, j, k);
          acc += weights[j - first] * static_cast<float>(p);
        }
        int value;
        if (within) {
          value = RoundClamp(acc * (1 / sum));
        } else {
          // At the borders only the weights that fell inside are used for normalising. At scale
          // 0.5, output 0 keeps 1.5 of the total 2. A sum near zero or negative gives 0 instead of
          // a blown-up quotient.
          value = inside > 0.0001f ? RoundClamp((1 / inside) * acc) : 0;
        }
        if (horizontal) {
          Put(out, i, o, k, value);
        } else {
          Put(out, o, i, k, value);
        }
      }
    }
  }
}

}  // namespace

inline void DownscaleByTwo(const ScaleImageView& in, ScaleImageView* out) {
  CHECK(out != nullptr);
  CHECK_GE(in.width, out->width * 2);
  CHECK_GE(in.height, out->height * 2);
  CHECK_GE(in.width, 2);
  CHECK_GE(in.height, 2);
  for (int64_t y = 0; y < out->height; ++y) {
    for (int64_t x = 0; x < out->width; ++x) {
      const int sum = Get(in, 2 * x, 2 * y, 0) + Get(in, 2 * x + 1, 2 * y, 0) +
                      Get(in, 2 * x, 2 * y + 1, 0) + Get(in, 2 * x + 1, 2 * y + 1, 0);
      // Adding 1 instead of 2 rounds up only when the remainder is 3: a sum of 42 gives 10, and 43
      // gives 11.
      Put(out, x, y, 0, (sum + 1) >> 2);
    }
  }
}

inline void ScaleBilinear(const ScaleImageView& in, ScaleImageView* out, float scale_x,
                          float scale_y) {
  CheckViews(in, out);
  CHECK(in.components == 1 || in.components == 4) << in.components;
  const float ratio_x = static_cast<float>(in.width) / static_cast<float>(out->width);
  const float ratio_y = static_cast<float>(in.height) / static_cast<float>(out->height);
  // The test looks at the sizes, not the scale factors: 5 columns at 0.5 become 3, a ratio of
  // 1.67, and are interpolated.
  if (in.components == 1 && ratio_x == 2.0f && ratio_y == 2.0f) {
    reference::DownscaleByTwo(in, out);
    return;
  }
  BilinearInterpolate(in, out, scale_x);
}

inline void ScaleArea(const ScaleImageView& in, ScaleImageView* out, float scale_x, float scale_y) {
  CheckViews(in, out);
  CHECK_LE(in.components, 4);
  // This range lies within the limits AreaAverage checks, so its fatal checks on the scales cannot
  // fire from here.
  if (scale_x < 0.125f || scale_y < 0.125f || scale_x > 0.7f || scale_y > 0.7f) {
    reference::ScaleBilinear(in, out, scale_x, scale_y);
    return;
  }
  if (in.components == 1) {
    AreaAverage(in, out, scale_x, scale_y);
    return;
  }
  CHECK_AS(in.components == 4, "in.components == COMPONENTS");
  BilinearInterpolate(in, out, scale_x);
}

inline void ScaleCubic(const ScaleImageView& in, ScaleImageView* out, float scale_x,
                       float scale_y) {
  CheckViews(in, out);
  if (in.components != 1 && in.components != 4) {
    LOG(FATAL) << "Unsupported number of image components: " << in.components;
  }
  // Horizontal pass into a zero-filled Wout x Hin view, then vertical.
  ScaleImageView mid;
  mid.width = out->width;
  mid.height = in.height;
  mid.components = in.components;
  // One-component rows are padded to whole words because the XOR addressing can touch any byte of
  // the last word.
  mid.row_bytes = in.components == 1 ? (out->width + 3) / 4 * 4 : 4 * out->width;
  std::vector<uint8_t> buffer(static_cast<size_t>(mid.row_bytes) * static_cast<size_t>(mid.height));
  mid.first_row = buffer.data();
  if (scale_x > 1.2f) {
    // With equal heights and a factor of 1 for the rows, each output row takes a single input row
    // at full weight, so only the columns are interpolated. The second pass relies on the same for
    // its columns.
    reference::ScaleBilinear(in, &mid, scale_x, 1.0f);
  } else {
    CubicPass(in, &mid, /*horizontal=*/true, scale_x);
  }
  if (scale_y > 1.2f) {
    reference::ScaleBilinear(mid, out, 1.0f, scale_y);
  } else {
    CubicPass(mid, out, /*horizontal=*/false, scale_y);
  }
}

inline void ScaleNearest(const ScaleImageView& in, ScaleImageView* out, float scale_x,
                         float scale_y) {
  CheckViews(in, out);
  CHECK(out->first_row != nullptr);
  CHECK_LE(in.components, 4);
  // Two or three bytes per pixel have no layout here; such images go to
  // leptonica (see ScalePixByMethod).
  if (in.components != 1 && in.components != 4) {
    LOG(FATAL) << "Unsupported number of image components: " << in.components;
  }
  const float inv_x = 1 / scale_x, inv_y = 1 / scale_y;
  for (int64_t r = 0; r < out->height; ++r) {
    const float fy = std::floor(inv_y * static_cast<float>(r));
    // The comparison is made in float before the conversion to an integer, so a position too large
    // for int64_t is never converted. Positions do not fall as r grows, so the first one past the
    // input ends the loop.
    if (!(fy < static_cast<float>(in.height))) break;
    const int64_t y = static_cast<int64_t>(fy);
    for (int64_t c = 0; c < out->width; ++c) {
      const float fx = std::floor(inv_x * static_cast<float>(c));
      if (!(fx < static_cast<float>(in.width))) break;
      const int64_t x = static_cast<int64_t>(fx);
      if (in.components == 4) {
        std::copy_n(Row(in, y) + 4 * x, 4, Row(*out, r) + 4 * c);
      } else {
        Put(out, c, r, 0, Get(in, x, y, 0));
      }
    }
  }
}

}  // namespace reference
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_UTILS_IMAGE_SCALE_REFERENCE_H_
