/*
 * Warps 8-bit gray images by an affine matrix and converts between Leptonica images and plain gray
 * views. WarpAffine takes a matrix that leads from destination to source, inverting it first on
 * request, turns it into fixed point and steps along each destination row. The stretch of a row
 * that maps inside the source is blended without bounds checks, and the remaining pixels follow
 * the border rule with clamped reads. Weight tables shared by all callers are built once under a
 * mutex on first use.
 */
#include "ocr/scene/detection/anigauss/affine_warp.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/logging.h"
#include "base/vector_clones.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace anigauss {
namespace {

constexpr int kTableBits = 5;
constexpr int kTableSize = 1 << kTableBits;  // fractions per pixel
// Source positions carry 10 fraction bits, and the upper 5 of those choose the weights. Position
// 1.5 is 1536: 1536 >> 10 is pixel 1, and (1536 >> 5) & 31 is 16, which is 16/32 of the way to the
// next pixel.
constexpr int kCoordBits = 10;

struct Tables {
  // Indexed by ky * 32 + kx, with four weights in the order upper left, upper right, lower left,
  // lower right.
  BilinearWeights weights[kTableSize * kTableSize];
  FixedBilinearWeights fixed[kTableSize * kTableSize];
};

std::mutex table_mutex;
bool tables_built = false;
Tables* tables = nullptr;  // Never freed.

// A weight of exactly 1 becomes 32768, one more than int16_t holds, and is cut to 32767.
// BuildTables makes up for the missing unit.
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
      // The products are multiples of 1/1024 and so exact in Q15, except the weight 1 at kx = ky =
      // 0, which saturates. There the sum is 32767 and diff is -1, and the four weights end up as
      // 32767, 1, 0, 0. That stray unit is too small to change a rounded pixel.
      const int diff = sum - 32768;
      CHECK_AS(std::abs(diff) <= 1, "abs(diff) <= 1");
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
  // Two threads may arrive first together, so the flag is read and set under the lock. The
  // reference can be used after unlocking because the tables are not written again once built.
  std::lock_guard<std::mutex> lock(table_mutex);
  if (!tables_built) {
    tables = new Tables;
    BuildTables(tables);
    tables_built = true;
  }
  return *tables;
}

// Scales to fixed point, rounding to the nearest integer. Too large values are caught before the
// cast, since converting an out-of-range double to int32_t is undefined. With 10 bits the limit is
// 2097151.5, beyond which the result sticks at the end of the range.
int32_t FixedCoefficient(float v, int32_t bits) {
  const double limit = std::ldexp(1.0, 31 - bits) - 0.5;
  if (std::fabs(v) >= limit) {
    LOG(ERROR) << "";
    return v > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(v) * std::ldexp(1.0, bits)));
}

// Does no bounds check, so callers clamp or limit x and y first. The products are taken in 64 bits
// because row offsets of a large image can exceed 32.
inline uint8_t Pixel(const GrayImage& s, int32_t x, int32_t y) {
  return s.data[static_cast<int64_t>(y) * s.row_step + static_cast<int64_t>(x) * s.pixel_step];
}

// Clamps each of the four neighbours by itself, so at sx = -1 both columns become 0 and the edge
// pixel is repeated. Adding 16384, half of 32768, rounds halves up, whereas BilinearOf rounds them
// to even.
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

// The table's float weights are (32 - kx)(32 - ky) / 1024 and so on, and
// every product and partial sum of them with 8-bit pixels is exact in a
// float: the fused float blend rounded to even is this integer sum over
// 1024, rounded to even.
inline uint8_t BilinearOf(const uint8_t* p, int64_t ps, int64_t rs, int32_t kx, int32_t ky) {
  // Reads the pixel to the right and the row below unclamped, so p must not lie in the last column
  // or row. Example with ky = 0 and kx = 16: pixels 10 and 11 give sum 10752, so q = 10, r = 512
  // and the tie stays at the even 10; pixels 11 and 12 give q = 11 and go up to 12.
  const int32_t top = (32 - kx) * p[0] + kx * p[ps];
  const int32_t bottom = (32 - kx) * p[rs] + kx * p[rs + ps];
  const int32_t sum = (32 - ky) * top + ky * bottom;
  const int32_t q = sum >> 10, r = sum & 1023;
  return static_cast<uint8_t>(q + ((r > 512) | ((r == 512) & q & 1)));
}

// A run of n destination pixels that all map inside the source, in 32-bit
// positions (the caller checks that the source is small enough for them).
// With neighbouring source pixels (ps 1), eight at a time: each pixel's two
// pairs are two 16-bit loads and the blend is taken in eight lanes. X + i dx
// is the stepped position: every position of the run lies inside the source.
CALYRA_AVX2_CLONES
void BilinearRun(const uint8_t* __restrict data, int32_t rs, int32_t ps, int32_t X, int32_t Y,
                 int32_t dx, int32_t dy, int32_t n, uint8_t* __restrict out) {
  // Shared by both loops: the vector part leaves it at the first pixel not yet written, and the
  // scalar loop goes on from there. With ps other than 1 it stays 0 and the scalar loop does the
  // whole run.
  int32_t i = 0;
  if (ps == 1) {
    typedef int32_t Ints8 __attribute__((vector_size(32)));
    typedef uint8_t Bytes32 __attribute__((vector_size(32)));
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a pair's first pixel comes first");
    const Ints8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    for (; i + 8 <= n; i += 8) {
      int32_t upper[8], lower[8];
      for (int k = 0; k < 8; ++k) {
        const int32_t x = X + (i + k) * dx, y = Y + (i + k) * dy;
        const uint8_t* p = data + ((y >> kCoordBits) * rs + (x >> kCoordBits));
        uint16_t u, l;
        // Loads a pair through memcpy because p can have any alignment. On little-endian machines
        // the low byte is the left pixel and the high byte the right one, which the masks and
        // shifts by 8 below depend on.
        std::memcpy(&u, p, 2);
        std::memcpy(&l, p + rs, 2);
        upper[k] = u;
        lower[k] = l;
      }
      Ints8 pu, pl;
      std::memcpy(&pu, upper, sizeof(pu));
      std::memcpy(&pl, lower, sizeof(pl));
      // Works out the eight positions again as lanes for the fractions; they have to match the x
      // and y used for the loads above.
      const Ints8 xs = X + (i + lane) * dx, ys = Y + (i + lane) * dy;
      const Ints8 kx = (xs >> 5) & 31, ky = (ys >> 5) & 31;
      const Ints8 top = (32 - kx) * (pu & 255) + kx * (pu >> 8);
      const Ints8 bottom = (32 - kx) * (pl & 255) + kx * (pl >> 8);
      const Ints8 sum = (32 - ky) * top + ky * bottom;
      // Testing (q & 1) == 1 also gives -1 in each true lane. A plain q & 1 would give +1 on a
      // tie, and the subtraction would then lower the pixel.
      const Ints8 q = sum >> 10, r = sum & 1023;
      // A true comparison is -1.
      const Ints8 v = q - ((r > 512) | ((r == 512) & ((q & 1) == 1)));
      Bytes32 b;
      std::memcpy(&b, &v, sizeof(b));
      // Every lane holds 0 to 255, so its lowest byte, at 0, 4, 8 and so on up to 28, is the whole
      // value. The zeros after these fill up the vector and are not copied out.
      const Bytes32 low =
          __builtin_shufflevector(b, b, 0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
      std::memcpy(out + i, &low, 8);
    }
  }
  // Moves the start past the pixels already written; when the vector loop did not run, i is 0 and
  // nothing changes.
  X += i * dx;
  Y += i * dy;
  for (; i < n; ++i, X += dx, Y += dy) {
    const uint8_t* p = data + ((Y >> kCoordBits) * rs + (X >> kCoordBits) * ps);
    out[i] = BilinearOf(p, ps, rs, (X >> 5) & 31, (Y >> 5) & 31);
  }
}

}  // namespace

// The first call to either accessor builds both tables. The pointer stays valid for the life of
// the process because the tables are not freed.
const BilinearWeights* BilinearTable() { return GetTables().weights; }
const FixedBilinearWeights* FixedBilinearTable() { return GetTables().fixed; }

// Copies a region into buffer as packed gray and makes view point at it. The view owns nothing:
// buffer has to outlive it and must not be resized meanwhile. A box outside the image, an empty
// box, a colormap or another depth ends the process.
void PixRegionToGrayImage(const Pix* pix, const Box* box, std::vector<uint8_t>* buffer,
                          GrayImage* view) {
  CHECK(pix != nullptr);
  CHECK(box != nullptr);
  Pix* p = const_cast<Pix*>(pix);
  const int32_t pw = pixGetWidth(p), ph = pixGetHeight(p), d = pixGetDepth(p);
  CHECK(box->x >= 0);
  CHECK(box->y >= 0);
  CHECK(box->w > 0);
  CHECK(box->h > 0);
  CHECK_AS(box->x + box->w <= pw, "box->x + box->w <= pix->w");
  CHECK_AS(box->y + box->h <= ph, "box->y + box->h <= pix->h");
  CHECK_AS(pixGetColormap(p) == nullptr, "pix->colormap == nullptr");
  CHECK_AS(d == 1 || d == 8 || d == 32, "pix->d == 1 || pix->d == 8 || pix->d == 32");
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
        // The macro finds the byte within its 32-bit word for the machine's byte order, so the row
        // must not be read as plain bytes.
        out[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, sx));
      } else if (d == 1) {
        // In a 1-bit Pix a set bit is black, the reverse of gray levels, so 1 becomes 0 and 0
        // becomes 255.
        out[x] = GET_DATA_BIT(line, sx) ? 0 : 255;
      } else {
        // Red, green and blue sit in the top three bytes; the lowest byte is ignored. The weights
        // add up to 1, so gray stays in range: 100, 200, 50 gives 30 + 100 + 10 = 140. Adding 0.5
        // before the cast rounds to nearest.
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
  CHECK(pix != nullptr);
  const BoxPtr box(boxCreate(0, 0, PixWidth(pix), PixHeight(pix)));
  PixRegionToGrayImage(pix, box.get(), buffer, view);
}

// Returns a new 8-bit Pix that the caller must destroy. Pixels are read through the view's steps,
// so rows with padding work too. An empty view ends the process, because pixCreate returns null
// for a size of zero.
Pix* GrayImageToPix(const GrayImage& view) {
  Pix* pix = pixCreate(view.width, view.height, 8);
  CHECK(pix != nullptr);
  const int32_t wpl = pixGetWpl(pix);
  l_uint32* data = pixGetData(pix);
  for (int32_t y = 0; y < view.height; ++y) {
    l_uint32* line = data + static_cast<int64_t>(y) * wpl;
    for (int32_t x = 0; x < view.width; ++x) SET_DATA_BYTE(line, x, Pixel(view, x, y));
  }
  return pix;
}

// Inverts the 2 x 2 part through its determinant and then carries the shift back through it. For a
// scale of 2 with tx = 10, det is 4, m00 becomes 2 / 4 = 0.5 and tx becomes -10 * 0.5 = -5. A
// determinant of exactly zero ends the process; a tiny one passes and yields large values, which
// FixedPointAffine may saturate.
AffineMatrix InvertAffine(const AffineMatrix& m) {
  const float det = std::fma(m.m11, m.m00, -(m.m10 * m.m01));
  CHECK_AS(det != 0.0f, "det != VType(0)") << " Can't inverse. Determinant = 0.";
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
  CHECK(bits <= 16);
  out->m00 = FixedCoefficient(m.m00, bits);
  out->m01 = FixedCoefficient(m.m01, bits);
  out->m10 = FixedCoefficient(m.m10, bits);
  out->m11 = FixedCoefficient(m.m11, bits);
  out->tx = FixedCoefficient(m.tx, bits);
  out->ty = FixedCoefficient(m.ty, bits);
  out->bits = bits;
  // Half of one unit at this precision, 512 for 10 bits. The test avoids a shift by -1 when there
  // are no fraction bits.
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
  // Returns quietly when either image is empty, leaving dst as it was. The checks on interpolation
  // and border come first, so a bad parameter is fatal even then.
  if (dst->width <= 0 || dst->height <= 0 || src.width <= 0 || src.height <= 0) return;
  const bool bilinear = params.interpolation == kInterpBilinear;
  const Tables& t = GetTables();

  const AffineMatrix m = params.invert ? InvertAffine(matrix) : matrix;
  FixedAffine f;
  FixedPointAffine(&f, m, kCoordBits);
  // Added once to the start of a row, so that the later shifts round instead of cutting off.
  // Bilinear uses 16, half of one 1/32 pixel step in 10-bit units; nearest uses 512, half a pixel.
  const int64_t round = bilinear ? 1 << (kCoordBits - kTableBits - 1) : 1 << (kCoordBits - 1);
  // Bilinear blending also reads the next column and row, so its run has to stop one short of the
  // last. Those edge pixels are handled in the border loop.
  const int32_t max_x = bilinear ? src.width - 1 : src.width;
  const int32_t max_y = bilinear ? src.height - 1 : src.height;
  const int64_t ps = src.pixel_step, rs = src.row_step;
  // Inside the source, positions (10 fraction bits) and byte offsets of a
  // source under 2^20 pixels a side and 2^30 bytes fit in 32 bits.
  const bool narrow = src.width < (1 << 20) && src.height < (1 << 20) && ps >= 0 && rs >= 0 &&
                      int64_t{src.height} * rs + int64_t{src.width} * ps < (int64_t{1} << 30);

  auto inside = [&](int64_t X, int64_t Y) {
    // The shift rounds down, so a position slightly left of the image gives -1 and counts as
    // outside, where a division would give 0.
    const int64_t sx = X >> kCoordBits, sy = Y >> kCoordBits;
    return sx >= 0 && sx < max_x && sy >= 0 && sy < max_y;
  };
  for (int32_t y = 0; y < dst->height; ++y) {
    uint8_t* row = dst->data + static_cast<int64_t>(y) * dst->row_step;
    // Coordinates are stepped in 64 bits: a far-off matrix from a caller's
    // box must not wrap around into the image.
    const int64_t X0 = static_cast<int64_t>(f.m01) * y + f.tx + round;
    const int64_t Y0 = static_cast<int64_t>(f.m11) * y + f.ty + round;
    // Both source coordinates move one way along a row, so the pixels that
    // map inside the source form one run [begin, end).
    int32_t begin = 0, end = dst->width;
    // Example: with m00 = 512 (half a pixel), X0 = -1008 and Y inside, pixels 0 and 1 map to
    // column -1 and begin stops at 2. If no pixel maps inside, begin reaches end and the run is
    // empty.
    while (begin < end && !inside(X0 + int64_t{f.m00} * begin, Y0 + int64_t{f.m10} * begin)) {
      ++begin;
    }
    while (end > begin &&
           !inside(X0 + int64_t{f.m00} * (end - 1), Y0 + int64_t{f.m10} * (end - 1))) {
      --end;
    }
    {
      int64_t X = X0 + int64_t{f.m00} * begin, Y = Y0 + int64_t{f.m10} * begin;
      uint8_t* out = row + static_cast<int64_t>(begin) * dst->pixel_step;
      const int64_t step = dst->pixel_step;
      if (!bilinear) {
        for (int32_t x = begin; x < end; ++x, X += f.m00, Y += f.m10, out += step) {
          *out = src.data[(Y >> kCoordBits) * rs + (X >> kCoordBits) * ps];
        }
      } else if (narrow && step == 1) {
        // Positions within a narrow source fit in 32 bits, so the casts lose nothing. For an empty
        // run X and Y may lie far outside, but the length is then 0 and neither is used to read a
        // pixel.
        BilinearRun(src.data, static_cast<int32_t>(rs), static_cast<int32_t>(ps),
                    static_cast<int32_t>(X), static_cast<int32_t>(Y), f.m00, f.m10, end - begin,
                    out);
      } else {
        // The same blend as BilinearRun in 64-bit positions, for sources too large for it or
        // destinations with other pixel steps.
        for (int32_t x = begin; x < end; ++x, X += f.m00, Y += f.m10, out += step) {
          const uint8_t* p = src.data + (Y >> kCoordBits) * rs + (X >> kCoordBits) * ps;
          *out = BilinearOf(p, ps, rs, static_cast<int32_t>((X >> 5) & 31),
                            static_cast<int32_t>((Y >> 5) & 31));
        }
      }
    }
    // The pixels outside the run, by the border rule.
    for (int32_t x = 0; x < dst->width; ++x) {
      // Jumps over the run already written; the loop's ++x then lands on end. Without begin < end,
      // an empty run would set x back to begin - 1 and the loop would not finish.
      if (x == begin && begin < end) {
        x = end - 1;
        continue;
      }
      const int64_t X = X0 + int64_t{f.m00} * x, Y = Y0 + int64_t{f.m10} * x;
      const int64_t sx64 = X >> kCoordBits, sy64 = Y >> kCoordBits;
      uint8_t* out = row + static_cast<int64_t>(x) * dst->pixel_step;
      // Far-off positions only ever meet the clamps below.
      const int32_t sx = static_cast<int32_t>(std::clamp<int64_t>(sx64, -2, src.width + 1));
      const int32_t sy = static_cast<int32_t>(std::clamp<int64_t>(sy64, -2, src.height + 1));
      if (!bilinear) {
        // The transparent border has no branch here, so the pixel in dst keeps its earlier value.
        if (params.border == kBorderConstant) {
          *out = params.border_value;
        } else if (params.border == kBorderReplicate) {
          *out = Pixel(src, std::clamp(sx, 0, src.width - 1), std::clamp(sy, 0, src.height - 1));
        }
        continue;
      }
      // Catches the last source column and row, which the bilinear run leaves out. At sx = 99 in a
      // source 100 wide the pixel is still drawn, under constant and transparent borders too, with
      // the missing neighbour replaced by column 99.
      const bool in_source = sx64 >= 0 && sx64 < src.width && sy64 >= 0 && sy64 < src.height;
      if (params.border == kBorderReplicate || in_source) {
        // Takes the fractions from the unclamped position, in the ky * 32 + kx order in which
        // BuildTables filled the table.
        const int index = static_cast<int>(((X >> 5) & 31) + ((Y >> 5) & 31) * kTableSize);
        *out = FixedBilinear(src, t.fixed[index], sx, sy);
      } else if (params.border == kBorderConstant) {
        *out = params.border_value;
      }
    }
  }
}

}  // namespace anigauss
}  // namespace scene
}  // namespace ocr
