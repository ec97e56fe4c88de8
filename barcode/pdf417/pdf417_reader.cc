#include "barcode/pdf417/pdf417_reader.h"

#include <algorithm>
#include <cmath>

#include "barcode/binarizer.h"
#include "barcode/candidate_list.h"
#include "barcode/common/perspective_transform.h"
#include "barcode/pdf417/codeword_grid.h"
#include "barcode/pdf417/pdf417_detector.h"
#include "barcode/warp_perspective.h"

namespace barcode {

namespace {

// Float coordinates to int32 without overflow: NaN becomes 0 and the rest
// is clamped to a range whose sums and products stay in 64 bits.
int32_t ToInt(float v) {
  constexpr float kLimit = 1 << 30;
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -kLimit, kLimit));
}

// Rounded-down distance of the truncated coordinate differences.
int64_t Distance(BarcodePoint p, BarcodePoint q) {
  const int64_t dx = int64_t{ToInt(p.x)} - ToInt(q.x);
  const int64_t dy = int64_t{ToInt(p.y)} - ToInt(q.y);
  return static_cast<int64_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy) + 0.5));
}

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

BarcodePoint Exchanged(BarcodePoint p, bool exchange) {
  return exchange ? BarcodePoint{p.y, p.x} : p;
}

}  // namespace

void Pdf417Reader::Read(const RunLengthImage& image, const BarcodeImage& grey,
                        StringFactory* factory, std::vector<BarcodeCandidate>* list) {
  const std::vector<SymbolOutline> outlines = FindStartStopPatterns(image);
  if (outlines.empty()) return;
  const GrayImage view = GrayImage::Wrap(grey);
  const bool transposed = image.transposed;
  RunLengthImage rectified;
  // Every outline costs a warp and a binarisation of its area. Crafted
  // images can pair thousands of start and stop tracks, so one call warps at
  // most a few times the input's area in all; real frames hold a handful of
  // symbols and never come near it.
  constexpr int64_t kWarpBudgetInAreas = 16;
  int64_t warp_budget = kWarpBudgetInAreas * int64_t{view.width} * view.height;
  for (const SymbolOutline& outline : outlines) {
    const BarcodePoint tl = Exchanged(outline.points[0], transposed);
    const BarcodePoint tr = Exchanged(outline.points[2], transposed);
    const BarcodePoint br = Exchanged(outline.points[3], transposed);
    const BarcodePoint bl = Exchanged(outline.points[1], transposed);
    const int32_t xs[4] = {ToInt(tl.x), ToInt(tr.x), ToInt(br.x), ToInt(bl.x)};
    const int32_t ys[4] = {ToInt(tl.y), ToInt(tr.y), ToInt(br.y), ToInt(bl.y)};
    int64_t w = int64_t{*std::max_element(xs, xs + 4)} - *std::min_element(xs, xs + 4);
    int64_t h = int64_t{*std::max_element(ys, ys + 4)} - *std::min_element(ys, ys + 4);
    // The rectified image is at most the input's size (in 64 bits: corners
    // far outside the image must not wrap around).
    const int64_t area = int64_t{view.width} * view.height;
    if (w * h > area) continue;
    // The block binariser needs 40 pixels a side: a symbol of few rows (or a
    // narrow one) is stretched to that rather than lost, within twice the
    // input's area.
    constexpr int64_t kMinSide = 40;
    w = std::max(w, kMinSide);
    h = std::max(h, kMinSide);
    if (w * h > 2 * area) continue;
    if (w * h > warp_budget) break;
    warp_budget -= w * h;
    const float fw = static_cast<float>(w - 1), fh = static_cast<float>(h - 1);
    PerspectiveTransform transform;
    int32_t out_width, out_height;
    if (!transposed) {
      const float src[8] = {0, 0, fw, 0, fw, fh, 0, fh};
      const float dst[8] = {tl.x, tl.y, tr.x, tr.y, br.x, br.y, bl.x, bl.y};
      if (!PerspectiveTransform::FromQuadrilaterals(src, dst, &transform)) continue;
      out_width = static_cast<int32_t>(w);
      out_height = static_cast<int32_t>(h);
    } else {
      const float src[8] = {0, 0, fh, 0, fh, fw, 0, fw};
      const float dst[8] = {bl.x, bl.y, br.x, br.y, tr.x, tr.y, tl.x, tl.y};
      if (!PerspectiveTransform::FromQuadrilaterals(src, dst, &transform)) continue;
      out_width = static_cast<int32_t>(h);
      out_height = static_cast<int32_t>(w);
    }
    GrayImage output(out_width, out_height);
    WarpPerspective(view, transform.m, &output);
    PerspectiveTransform inverse;
    if (!transform.Invert(&inverse)) continue;
    std::vector<float> points;
    for (const BarcodePoint& p : outline.points) {
      const BarcodePoint e = Exchanged(p, transposed);
      points.push_back(e.x);
      points.push_back(e.y);
    }
    if (!inverse.MapPoints(&points)) continue;
    BarcodePoint q[8];
    for (int32_t k = 0; k < 8; ++k) q[k] = BarcodePoint{points[2 * k], points[2 * k + 1]};
    const int32_t left_x = ToInt(q[4].x), right_x = ToInt(q[6].x);
    if (left_x < 0 || right_x < 0) continue;
    rectified.Clear();
    const BarcodeImage rectified_grey{output.pixels, out_width, out_height, out_width};
    if (!BlockBinarizer(rectified_grey, &rectified)) continue;
    rectified.ComputeRowRuns();
    if (left_x >= rectified.width || right_x >= rectified.width) continue;
    const int64_t a = Distance(q[0], q[4]);
    const int64_t b = Distance(q[6], q[2]) * 17 / 18;
    const int64_t c = Distance(q[1], q[5]);
    const int64_t d = Distance(q[7], q[3]) * 17 / 18;
    const int32_t min_w = ClampToInt32(std::min({a, b, c, d}));
    const int32_t max_w = ClampToInt32(std::max({a, b, c, d}));
    BarcodeCandidate candidate;
    bool decoded = DecodeSymbolRows(rectified, left_x, right_x, min_w, max_w, factory, &candidate);
    if (!decoded) {
      rectified.flipped = true;
      decoded = DecodeSymbolRows(rectified, left_x, right_x, min_w, max_w, factory, &candidate);
      rectified.flipped = false;
    }
    if (!decoded) continue;
    candidate.points.assign(outline.points, outline.points + 4);
    AddCandidate(list, candidate);
  }
}

}  // namespace barcode
