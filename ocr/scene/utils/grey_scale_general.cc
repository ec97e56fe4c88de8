#include "ocr/scene/utils/grey_scale_general.h"

#include <leptonica/allheaders.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "base/vector_clones.h"
#include "ocr/scene/utils/image_scale_pix.h"

namespace ocr {
namespace scene {
namespace {

// Output size as leptonica computes it: the float product, then + 0.5 in
// double, truncated.
int64_t LeptonicaScaledSize(float scale, int size) {
  const double v = static_cast<double>(scale * static_cast<float>(size)) + 0.5;
  return v >= 2147483647.0 ? -1 : static_cast<int64_t>(v);
}

// Source steps per output pixel in sixteenths, as leptonica rounds them:
// computed in double, kept as float.
float Sixteenths(int source, int64_t out) {
  return static_cast<float>(16.0 * static_cast<double>(static_cast<float>(source)) /
                            static_cast<double>(static_cast<float>(out)));
}

// Row y of an 8-bit image as plain bytes (a pixel's byte lies at x ^ 3 of
// its word on this machine's byte order: one swap a word).
void BytesOfGreyRow(const Pix* pix, int y, uint8_t* out) {
  const int wpl = pixGetWpl(const_cast<Pix*>(pix));
  const l_uint32* line = pixGetData(const_cast<Pix*>(pix)) + static_cast<int64_t>(y) * wpl;
  for (int i = 0; i < wpl; ++i) {
    uint32_t w = line[i];
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    memcpy(out + 4 * static_cast<int64_t>(i), &w, 4);
  }
}

// Bytes into row y of an 8-bit image, the padding bytes zero; `bytes` has
// room for whole words and is changed past `width`.
void PutGreyRow(uint8_t* bytes, int width, Pix* pix, int y) {
  const int wpl = pixGetWpl(pix);
  memset(bytes + width, 0, static_cast<size_t>(4 * wpl - width));
  l_uint32* line = pixGetData(pix) + static_cast<int64_t>(y) * wpl;
  for (int i = 0; i < wpl; ++i) {
    uint32_t w;
    memcpy(&w, bytes + 4 * static_cast<int64_t>(i), 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    line[i] = w;
  }
}

// The output image with leptonica's metadata for a scaled copy of `in`.
Pix* NewScaledPix(const Pix* in, int64_t w, int64_t h, float scale_x, float scale_y) {
  Pix* out = CreatePixNoInitForFrame(static_cast<int>(w), static_cast<int>(h), 8);
  if (out == nullptr) return nullptr;
  Pix* src = const_cast<Pix*>(in);
  pixCopyResolution(out, src);
  pixScaleResolution(out, scale_x, scale_y);
  pixCopyText(out, src);
  pixCopyInputFormat(out, src);
  return out;
}

// ((16 - f) h0 + f h1 + 128) >> 8 for each x: at most 65408, so 16 bits.
CALYRA_AVX2_CLONES
void BlendRows(const uint16_t* __restrict h0, const uint16_t* __restrict h1, int f, int64_t n,
               uint8_t* __restrict out) {
  const uint16_t a = static_cast<uint16_t>(16 - f), b = static_cast<uint16_t>(f);
  for (int64_t x = 0; x < n; ++x) {
    out[x] = static_cast<uint8_t>(static_cast<uint16_t>(a * h0[x] + b * h1[x] + 128) >> 8);
  }
}

// BlendRows' bytes, each times `unit`.
CALYRA_AVX2_CLONES
void BlendRowsToFloats(const uint16_t* __restrict h0, const uint16_t* __restrict h1, int f,
                       int64_t n, float unit, float* __restrict out) {
  const int32_t a = 16 - f, b = f;
  for (int64_t x = 0; x < n; ++x) {
    out[x] = static_cast<float>((a * h0[x] + b * h1[x] + 128) >> 8) * unit;
  }
}

// r[j] = (16 - f[j]) v[x0[j]] + f[j] v[x1[j]]. Over word-sized values, apart
// from the row's unpacking: a third faster on a page than reading the bytes
// in place.
CALYRA_AVX2_CLONES
void WeighColumns(const int32_t* __restrict v, const int32_t* __restrict x0,
                  const int32_t* __restrict x1, const int32_t* __restrict f, int64_t n,
                  uint16_t* __restrict r) {
  for (int64_t j = 0; j < n; ++j) {
    r[j] = static_cast<uint16_t>((16 - f[j]) * v[x0[j]] + f[j] * v[x1[j]]);
  }
}

// Output position j of a linear scaling at `step` sixteenths of a source
// pixel each, over `size` source pixels: its two source pixels (past the
// last, the last one stands in) and the second one's weight in sixteenths.
struct LinearTap {
  int32_t first;
  int32_t second;
  int32_t weight;
};
LinearTap TapOf(float step, int64_t j, int size) {
  const int32_t pm = static_cast<int32_t>(step * static_cast<float>(j));
  const int32_t p = std::min(pm >> 4, size - 1);
  return {p, p > size - 2 ? p : p + 1, pm & 15};
}

// The x-weighted rows of the last two source rows asked for, in caller-given
// storage of two rows.
class WeightedRows {
 public:
  WeightedRows(uint16_t* a, uint16_t* b) : rows_{a, b} {}

  // Row y, made by weigh(y, row) unless it is one of the two kept. Callers
  // ask for rows in increasing order, so the lower one gives way.
  template <typename Weigh>
  const uint16_t* Get(int32_t y, const Weigh& weigh) {
    for (int k = 0; k < 2; ++k) {
      if (row_of_[k] == y) return rows_[k];
    }
    const int k = row_of_[0] < row_of_[1] ? 0 : 1;
    weigh(y, rows_[k]);
    row_of_[k] = y;
    return rows_[k];
  }

 private:
  uint16_t* rows_[2];
  int32_t row_of_[2] = {-1, -1};
};

// Linear interpolation at sixteenths: source position (x, y) = (int)(scx j),
// (int)(scy i), its 2 x 2 neighbours weighted by the fractions; past the last
// column or row the last one stands in. The x weighting of a source row is
// exact (at most 16 x 255), so it is done once a row. Only output columns
// [c0, c1) are made, into an image of that width: each column's value does
// not depend on the others, so they are the whole image's.
Pix* ScaleLinear(const Pix* in, float scale_x, float scale_y, int64_t wd, int64_t hd, int64_t c0,
                 int64_t c1) {
  const int ws = pixGetWidth(const_cast<Pix*>(in)), hs = pixGetHeight(const_cast<Pix*>(in));
  const int64_t n = c1 - c0;
  Pix* out = NewScaledPix(in, n, hd, scale_x, scale_y);
  if (out == nullptr) return nullptr;
  const float scx = Sixteenths(ws, wd), scy = Sixteenths(hs, hd);
  std::vector<int32_t> x0(n), x1(n), fx(n);
  for (int64_t j = 0; j < n; ++j) {
    const LinearTap t = TapOf(scx, j + c0, ws);
    x0[j] = t.first;
    x1[j] = t.second;
    fx[j] = t.weight;
  }
  // The source columns the outputs read: both ends grow with j.
  const int32_t last = x1[n - 1];
  const int64_t row_bytes = 4 * static_cast<int64_t>(pixGetWpl(const_cast<Pix*>(in)));
  std::vector<uint8_t> src(row_bytes);
  std::vector<int32_t> wide(static_cast<size_t>(last) + 1);
  std::vector<uint8_t> dst(4 * static_cast<size_t>(pixGetWpl(out)));
  std::vector<uint16_t> storage(2 * static_cast<size_t>(n));
  WeightedRows rows(storage.data(), storage.data() + n);
  const auto weigh = [&](int32_t y, uint16_t* r) {
    BytesOfGreyRow(in, y, src.data());
    for (int x = x0[0]; x <= last; ++x) wide[x] = src[x];
    WeighColumns(wide.data(), x0.data(), x1.data(), fx.data(), n, r);
  };
  for (int64_t i = 0; i < hd; ++i) {
    const LinearTap t = TapOf(scy, i, hs);
    const uint16_t* h0 = rows.Get(t.first, weigh);
    const uint16_t* h1 = rows.Get(t.second, weigh);
    BlendRows(h0, h1, t.weight, n, dst.data());
    PutGreyRow(dst.data(), static_cast<int>(n), out, static_cast<int>(i));
  }
  return out;
}

// (sum + 128) / (ax ay), exact in double: for integers far below 2^53 the
// rounded quotient truncates to the integer quotient.
CALYRA_AVX2_CLONES
void DivideByArea(const int32_t* __restrict sum, const int32_t* __restrict ax, int32_t ay,
                  int64_t n, uint8_t* __restrict out) {
  const double a = static_cast<double>(ay);
  for (int64_t x = 0; x < n; ++x) {
    out[x] = static_cast<uint8_t>(
        static_cast<int32_t>(static_cast<double>(sum[x] + 128) / (static_cast<double>(ax[x]) * a)));
  }
}

// acc[b] += w row[b] over the raw bytes of a row (word order kept: the x
// pass reads pixel x at b = x ^ 3).
CALYRA_AVX2_CLONES
void AddWeightedBytes(const uint8_t* __restrict row, int32_t w, int64_t n,
                      int32_t* __restrict acc) {
  for (int64_t b = 0; b < n; ++b) acc[b] += w * row[b];
}

// The byte offset of pixel x in its row's words.
inline int64_t ByteOf(int64_t x) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return x ^ 3;
#else
  return x;
#endif
}

// The area map: output pixel (j, i) covers source sixteenths [xu, xl) x
// [yu, yl), xu = (int)(scx j) in float, xl = (int)(scx (j + 1)) in double;
// whole pixels weigh 16 along an axis, the first and last their covered
// sixteenths. Where the last covered pixel lies past the second-to-last
// column or row, the output is the first covered pixel itself. The weights
// are separable: an output row's source rows are summed with their y weights
// first (vector-wide, over the rows' raw words), then that one row is
// weighted along x, its whole pixels by prefix sums. Only output columns
// [c0, c1) are made, as in ScaleLinear, from the source words they cover.
Pix* ScaleAreaMap(const Pix* in, float scale_x, float scale_y, int64_t wd, int64_t hd, int64_t c0,
                  int64_t c1) {
  const int ws = pixGetWidth(const_cast<Pix*>(in)), hs = pixGetHeight(const_cast<Pix*>(in));
  const int64_t n = c1 - c0;
  Pix* out = NewScaledPix(in, n, hd, scale_x, scale_y);
  if (out == nullptr) return nullptr;
  const float scx = Sixteenths(ws, wd), scy = Sixteenths(hs, hd);
  std::vector<int32_t> xup(n), xlp(n), wu(n), wl(n), ax(n);
  std::vector<uint8_t> edge(n);
  bool any_edge = false;
  int32_t last = 0;  // the last source column read
  for (int64_t j = 0; j < n; ++j) {
    const int64_t c = j + c0;
    const int32_t xu = static_cast<int32_t>(scx * static_cast<float>(c));
    const int32_t xl =
        static_cast<int32_t>(static_cast<double>(scx) * (static_cast<double>(c) + 1.0));
    xup[j] = std::min(xu >> 4, ws - 1);
    xlp[j] = xl >> 4;
    edge[j] = xlp[j] > ws - 2;
    any_edge = any_edge || edge[j];
    if (edge[j]) xlp[j] = xup[j];  // not read: the output is the first pixel
    wu[j] = 16 - (xu & 15);
    wl[j] = xl & 15;
    // An edge column's quotient is replaced by its first pixel below; a
    // positive area keeps its division defined (its sixteenths may sum to 0).
    ax[j] = edge[j] ? 1 : wu[j] + 16 * (xlp[j] - xup[j] - 1) + wl[j];
    last = std::max(last, xlp[j]);
  }
  // The words holding source columns [xup[0], last].
  const int64_t b0 = xup[0] / 4 * 4, b1 = (int64_t{last} / 4 + 1) * 4;
  const int wpl = pixGetWpl(const_cast<Pix*>(in));
  const int64_t row_bytes = 4 * static_cast<int64_t>(wpl);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(pixGetData(const_cast<Pix*>(in)));
  std::vector<int32_t> acc(row_bytes);
  int32_t* const span = acc.data() + b0;
  const int64_t span_bytes = b1 - b0;
  // Wrapping sums from the first column read: a difference of two is the sum
  // between them, which is far below 2^32 (at most 255 x 16 x 16 a pixel of
  // an output pixel's block).
  std::vector<uint32_t> prefix(static_cast<size_t>(ws) + 1);
  std::vector<int32_t> sum(n);
  std::vector<uint8_t> dst(4 * static_cast<size_t>(pixGetWpl(out)));
  for (int64_t i = 0; i < hd; ++i) {
    const int32_t yu = static_cast<int32_t>(scy * static_cast<float>(i));
    const int32_t yl =
        static_cast<int32_t>(static_cast<double>(scy) * (static_cast<double>(i) + 1.0));
    const int32_t yup = std::min(yu >> 4, hs - 1), ylp = yl >> 4;
    const uint8_t* first = data + yup * row_bytes;
    if (ylp > hs - 2) {
      for (int64_t j = 0; j < n; ++j) dst[j] = first[ByteOf(xup[j])];
    } else {
      std::fill(span, span + span_bytes, 0);
      AddWeightedBytes(first + b0, 16 - (yu & 15), span_bytes, span);
      for (int32_t k = yup + 1; k < ylp; ++k) {
        AddWeightedBytes(data + k * row_bytes + b0, 16, span_bytes, span);
      }
      AddWeightedBytes(data + ylp * row_bytes + b0, yl & 15, span_bytes, span);
      prefix[xup[0]] = 0;
      for (int x = xup[0]; x <= last; ++x) {
        prefix[x + 1] = prefix[x] + static_cast<uint32_t>(acc[ByteOf(x)]);
      }
      for (int64_t j = 0; j < n; ++j) {
        const int32_t u = xup[j], l = xlp[j];
        sum[j] = wu[j] * acc[ByteOf(u)] + 16 * static_cast<int32_t>(prefix[l] - prefix[u + 1]) +
                 wl[j] * acc[ByteOf(l)];
      }
      const int32_t ay = (16 - (yu & 15)) + 16 * (ylp - yup - 1) + (yl & 15);
      DivideByArea(sum.data(), ax.data(), ay, n, dst.data());
      if (any_edge) {
        for (int64_t j = 0; j < n; ++j) {
          if (edge[j]) dst[j] = first[ByteOf(xup[j])];
        }
      }
    }
    PutGreyRow(dst.data(), static_cast<int>(n), out, static_cast<int>(i));
  }
  return out;
}

bool BothAre(float scale_x, float scale_y, float factor) {
  return scale_x == factor && scale_y == factor;
}

// Which scaler makes the image: its own ones (with the output size) or
// leptonica's.
enum class Scaler { kLeptonica, kLinear, kAreaMap };
// For a plain 8-bit image (no colour map) of ws x hs.
Scaler ChooseGreyScaler(int ws, int hs, float scale_x, float scale_y, int64_t* wd, int64_t* hd) {
  if (!(scale_x > 0.0f) || !(scale_y > 0.0f) || (scale_x == 1.0f && scale_y == 1.0f)) {
    return Scaler::kLeptonica;
  }
  const float max_scale = std::max(scale_x, scale_y), min_scale = std::min(scale_x, scale_y);
  *wd = LeptonicaScaledSize(scale_x, ws);
  *hd = LeptonicaScaledSize(scale_y, hs);
  // The row tables hold a few words a column: outputs wider than any image
  // the road makes go to leptonica, which refuses what it cannot hold.
  constexpr int64_t kMaxOwnSide = int64_t{1} << 20;
  if (*wd < 1 || *hd < 1 || *wd > kMaxOwnSide || *hd > kMaxOwnSide) return Scaler::kLeptonica;
  // Leptonica compares the float factors with double constants: 0.7f is
  // below 0.7 and takes the area map.
  if (static_cast<double>(max_scale) >= 0.7) {
    if (BothAre(scale_x, scale_y, 2.0f) || BothAre(scale_x, scale_y, 4.0f)) {
      return Scaler::kLeptonica;
    }
    return Scaler::kLinear;
  }
  if (static_cast<double>(min_scale) < 0.02 || BothAre(scale_x, scale_y, 0.5f) ||
      BothAre(scale_x, scale_y, 0.25f) || BothAre(scale_x, scale_y, 0.125f) ||
      BothAre(scale_x, scale_y, 0.0625f)) {
    return Scaler::kLeptonica;
  }
  return Scaler::kAreaMap;
}

Scaler ChooseScaler(const Pix* in, float scale_x, float scale_y, int64_t* wd, int64_t* hd) {
  Pix* pix = const_cast<Pix*>(in);
  if (pix == nullptr || pixGetDepth(pix) != 8 || pixGetColormap(pix) != nullptr) {
    return Scaler::kLeptonica;
  }
  return ChooseGreyScaler(pixGetWidth(pix), pixGetHeight(pix), scale_x, scale_y, wd, hd);
}

Pix* ScaleColumns(Scaler scaler, const Pix* in, float scale_x, float scale_y, int64_t wd,
                  int64_t hd, int64_t c0, int64_t c1) {
  return scaler == Scaler::kLinear ? ScaleLinear(in, scale_x, scale_y, wd, hd, c0, c1)
                                   : ScaleAreaMap(in, scale_x, scale_y, wd, hd, c0, c1);
}

}  // namespace

Pix* ScaleGreyGeneral(const Pix* in, float scale_x, float scale_y) {
  int64_t wd = 0, hd = 0;
  const Scaler scaler = ChooseScaler(in, scale_x, scale_y, &wd, &hd);
  if (scaler == Scaler::kLeptonica) {
    return pixScaleGeneral(const_cast<Pix*>(in), scale_x, scale_y, 0.0f, 0);
  }
  return ScaleColumns(scaler, in, scale_x, scale_y, wd, hd, 0, wd);
}

bool OwnGreyScaleSize(const Pix* in, float scale_x, float scale_y, int* width, int* height) {
  int64_t wd = 0, hd = 0;
  if (ChooseScaler(in, scale_x, scale_y, &wd, &hd) == Scaler::kLeptonica) return false;
  *width = static_cast<int>(wd);
  *height = static_cast<int>(hd);
  return true;
}

bool ScaleGreyRegionLinear(const Pix* in, int x, int y, int width, int height, float scale_x,
                           float scale_y, int out_width, int out_height, float unit, float* out) {
  // The column tables live on the stack: a glyph sample is a few dozen wide.
  constexpr int kMostColumns = 256;
  Pix* pix = const_cast<Pix*>(in);
  if (pix == nullptr || pixGetDepth(pix) != 8 || pixGetColormap(pix) != nullptr || x < 0 || y < 0 ||
      width < 1 || height < 1 || int64_t{x} + width > pixGetWidth(pix) ||
      int64_t{y} + height > pixGetHeight(pix) || out_width > kMostColumns) {
    return false;
  }
  int64_t wd = 0, hd = 0;
  if (ChooseGreyScaler(width, height, scale_x, scale_y, &wd, &hd) != Scaler::kLinear ||
      wd != out_width || hd != out_height) {
    return false;
  }
  // ScaleLinear's positions and weights, in the region's own coordinates;
  // the positions as byte offsets in a row of `in`.
  const float scx = Sixteenths(width, wd), scy = Sixteenths(height, hd);
  // A column's two offsets and two weights side by side: read as two pairs,
  // one pointer a column. Three arrays indexed apart cost twice the
  // instructions on 64-bit ARM.
  struct ColumnTap {
    int32_t x0, x1, w0, w1;
  };
  ColumnTap taps[kMostColumns];
  for (int j = 0; j < out_width; ++j) {
    const LinearTap t = TapOf(scx, j, width);
    taps[j] = {static_cast<int32_t>(ByteOf(x + t.first)),
               static_cast<int32_t>(ByteOf(x + t.second)), 16 - t.weight, t.weight};
  }
  const int64_t row_bytes = 4 * static_cast<int64_t>(pixGetWpl(pix));
  const uint8_t* data = reinterpret_cast<const uint8_t*>(pixGetData(pix));
  // As in ScaleLinear, a source row is weighted along x once and kept while
  // the next output row blends it too.
  uint16_t storage[2][kMostColumns];
  WeightedRows rows(storage[0], storage[1]);
  const auto weigh = [&](int32_t source_row, uint16_t* r) {
    const uint8_t* row = data + (y + source_row) * row_bytes;
    const ColumnTap* t = taps;
    for (uint16_t* end = r + out_width; r < end; ++r, ++t) {
      *r = static_cast<uint16_t>(t->w0 * row[t->x0] + t->w1 * row[t->x1]);
    }
  };
  for (int i = 0; i < out_height; ++i) {
    const LinearTap t = TapOf(scy, i, height);
    const uint16_t* h0 = rows.Get(t.first, weigh);
    const uint16_t* h1 = rows.Get(t.second, weigh);
    BlendRowsToFloats(h0, h1, t.weight, out_width, unit, out + static_cast<int64_t>(i) * out_width);
  }
  return true;
}

Pix* ScaleGreyGeneralColumns(const Pix* in, float scale_x, float scale_y, int first, int count) {
  int64_t wd = 0, hd = 0;
  const Scaler scaler = ChooseScaler(in, scale_x, scale_y, &wd, &hd);
  if (scaler == Scaler::kLeptonica || first < 0 || count < 1 || int64_t{first} + count > wd) {
    return nullptr;
  }
  return ScaleColumns(scaler, in, scale_x, scale_y, wd, hd, first, int64_t{first} + count);
}

}  // namespace scene
}  // namespace ocr
