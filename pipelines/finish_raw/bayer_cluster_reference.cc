/*
 * Computes the demosaic pixel by pixel, with nothing cached: each colour is built on the green
 * estimate, green on the imbalance-corrected green sites, and those on gained raw samples.
 * Coordinates are absolute mosaic pixels throughout and may be negative; only the raw fetch turns
 * them into half-resolution cells and clamps them. An output pixel depends on mosaic pixels up to
 * 3 away in x and y. The last step converts each RGB triple to denoise space on its own.
 */
#include "pipelines/finish_raw/bayer_cluster_reference.h"

#include <algorithm>
#include <cstdlib>

namespace finish_raw {
namespace reference {

int BayerPlane(int32_t bayer_pattern, int32_t x, int32_t y) {
  // The double modulo keeps negative patterns in 0 to 3, so -1 acts as 3. Code 3 puts red at odd x
  // and odd y: (1, 1) gives plane 0 and (0, 0) gives plane 3.
  const int32_t code = ((bayer_pattern % 4) + 4) % 4;
  const int32_t rx = code % 2, ry = code / 2;
  return ((x & 1) ^ rx) + 2 * ((y & 1) ^ ry);
}

namespace {

// Holds references only, so the raw image and the constants must outlive it.
class Mosaic {
 public:
  Mosaic(const Image& raw, const BayerCluster0Constants& k) : raw_(raw), k_(k) {}

  int Plane(int32_t x, int32_t y) const { return BayerPlane(k_.bayer_pattern, x, y); }
  static bool IsGreen(int p) { return p == 1 || p == 2; }

  // m(x, y): the gained sample of the pixel's own plane.
  int32_t M(int32_t x, int32_t y) const {
    const int p = Plane(x, y);
    // The plane comes from the unclamped pixel and only the cell is clamped, so outside the frame
    // the edge cell repeats with its colours in place. The shift rounds down, which puts pixel -1
    // in cell -1, where a division would give cell 0.
    const int32_t i = std::clamp(x >> 1, raw_.x_min, raw_.x_min + raw_.width - 1);
    const int32_t j = std::clamp(y >> 1, raw_.y_min, raw_.y_min + raw_.height - 1);
    return GainedSample(static_cast<uint16_t>(raw_.get(i, j, p)), k_.black[p], k_.exponent[p],
                        k_.mantissa[p]);
  }

  // The green-imbalance corrected green of a green site.
  int32_t GreenAtGreen(int32_t x, int32_t y) const {
    const int32_t m = M(x, y);
    // The four diagonal neighbours of a green site belong to the other green plane. With m = 1000,
    // d = 1010 and a threshold of 20 the result is 1005; with a threshold of 8 it stays 1000.
    const int32_t d =
        (M(x - 1, y - 1) + M(x + 1, y - 1) + M(x - 1, y + 1) + M(x + 1, y + 1) + 2) >> 2;
    return std::abs(m - d) <= k_.green_imbalance ? (m + d + 1) >> 1 : m;
  }

  int32_t G(int32_t x, int32_t y) const {
    if (IsGreen(Plane(x, y))) return GreenAtGreen(x, y);
    const int32_t c = M(x, y);
    const int32_t w = GreenAtGreen(x - 1, y), e = GreenAtGreen(x + 1, y);
    const int32_t n = GreenAtGreen(x, y - 1), s = GreenAtGreen(x, y + 1);
    const int32_t curve_h = 2 * c - M(x - 2, y) - M(x + 2, y);
    const int32_t curve_v = 2 * c - M(x, y - 2) - M(x, y + 2);
    // The mean of the two greens plus a quarter of the centre colour's curvature: w = 100, e = 120
    // and curve_h = 20 give 462 >> 2 = 115.
    const int32_t gh = (2 * (w + e) + curve_h + 2) >> 2;
    const int32_t gv = (2 * (n + s) + curve_v + 2) >> 2;
    const int32_t dh = std::abs(w - e) + std::abs(curve_h);
    const int32_t dv = std::abs(n - s) + std::abs(curve_v);
    // The direction with less change wins and a tie averages both. The clamp then stops the
    // curvature term from overshooting the four neighbouring greens.
    const int32_t g = dh < dv ? gh : (dv < dh ? gv : (gh + gv + 1) >> 1);
    return std::clamp(g, std::min({w, e, n, s}), std::max({w, e, n, s}));
  }

  int32_t D(int32_t x, int32_t y) const { return M(x, y) - G(x, y); }

  // Red (own = 0) or blue (own = 3) at (x, y), clamped to the range of that
  // colour's samples in the 3 x 3 window.
  int32_t Colour(int32_t x, int32_t y, int own) const {
    const int p = Plane(x, y);
    const int other = 3 - own;
    // A 3 x 3 window covers both parities in x and y, so it holds at least one `own` site and
    // these starting bounds get narrowed.
    int32_t lo = 4095, hi = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (Plane(x + dx, y + dy) == own) {
          lo = std::min(lo, M(x + dx, y + dy));
          hi = std::max(hi, M(x + dx, y + dy));
        }
    int32_t v;
    if (p == own) {
      v = M(x, y);
    } else if (p == other) {
      v = G(x, y) +
          ((D(x - 1, y - 1) + D(x + 1, y - 1) + D(x - 1, y + 1) + D(x + 1, y + 1) + 2) >> 2);
    } else if (Plane(x + 1, y) == own) {  // the colour shares this row
      v = G(x, y) + ((D(x - 1, y) + D(x + 1, y) + 1) >> 1);
    } else {
      v = G(x, y) + ((D(x, y - 1) + D(x, y + 1) + 1) >> 1);
    }
    return std::clamp(v, lo, hi);
  }

 private:
  const Image& raw_;
  const BayerCluster0Constants& k_;
};

}  // namespace

void BayerDemosaic(const Image& raw, const BayerCluster0Constants& k, Image& rgb) {
  const Mosaic mosaic(raw, k);
  for (int32_t y = rgb.y_min; y < rgb.y_min + rgb.height; ++y) {
    for (int32_t x = rgb.x_min; x < rgb.x_min + rgb.width; ++x) {
      rgb.at(x, y, 0) = mosaic.Colour(x, y, 0);
      rgb.at(x, y, 1) = mosaic.G(x, y);
      rgb.at(x, y, 2) = mosaic.Colour(x, y, 3);
    }
  }
}

void BayerCluster0(const Image& raw, const BayerCluster0Constants& k, Image& yuv) {
  Image rgb(yuv.x_min, yuv.y_min, yuv.width, yuv.height, 3);
  BayerDemosaic(raw, k, rgb);
  for (int32_t y = yuv.y_min; y < yuv.y_min + yuv.height; ++y) {
    for (int32_t x = yuv.x_min; x < yuv.x_min + yuv.width; ++x) {
      const std::array<int32_t, 3> v =
          ToDenoiseSpace(rgb.at(x, y, 0), rgb.at(x, y, 1), rgb.at(x, y, 2));
      for (int p = 0; p < 3; ++p) yuv.at(x, y, p) = v[p];
    }
  }
}

}  // namespace reference
}  // namespace finish_raw
