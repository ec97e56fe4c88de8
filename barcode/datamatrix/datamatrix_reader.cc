#include "barcode/datamatrix/datamatrix_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "barcode/binarizer.h"
#include "barcode/candidate_list.h"
#include "barcode/common/module_grid_sampler.h"
#include "barcode/common/perspective_transform.h"
#include "barcode/datamatrix/datamatrix_decoder.h"
#include "barcode/datamatrix/datamatrix_version.h"

namespace barcode {

namespace {

struct Box {
  int32_t left, right, top, bottom;
};

bool ColumnHasDark(const RunLengthImage& image, int32_t x, int32_t top, int32_t bottom) {
  for (int32_t y = top; y <= bottom; ++y) {
    if (IsDarkPixel(image, x, y)) return true;
  }
  return false;
}

bool RowHasDark(const RunLengthImage& image, int32_t y, int32_t left, int32_t right) {
  for (int32_t x = left; x <= right; ++x) {
    if (IsDarkPixel(image, x, y)) return true;
  }
  return false;
}

int32_t RoundHalfAway(float v) { return static_cast<int32_t>(std::lround(v)); }

// First dark point of the segment a-b inside the box.
bool FirstDarkOnSegment(const RunLengthImage& image, const Box& box, float ax, float ay, float bx,
                        float by, BarcodePoint* out) {
  const float length = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
  const int32_t n = RoundHalfAway(length);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t x = RoundHalfAway(ax + (bx - ax) * i / n);
    const int32_t y = RoundHalfAway(ay + (by - ay) * i / n);
    if (x < box.left || x > box.right || y < box.top || y > box.bottom) continue;
    if (IsDarkPixel(image, x, y)) {
      *out = {static_cast<float>(x), static_cast<float>(y)};
      return true;
    }
  }
  return false;
}

// Grows `b` until its four sides are light; false when it reaches the
// image's edge, or when its sides were light from the start and
// `must_grow`.
bool GrowBoxFrom(const RunLengthImage& image, Box b, bool must_grow, Box* box) {
  const int32_t w = LogicalWidth(image), h = LogicalHeight(image);
  if (b.left < 0 || b.top < 0 || b.right >= w || b.bottom >= h) return false;
  bool first = must_grow;
  for (;;) {
    bool moved = false;
    while (ColumnHasDark(image, b.right, b.top, b.bottom)) {
      if (++b.right >= w) return false;
      moved = true;
    }
    while (RowHasDark(image, b.bottom, b.left, b.right)) {
      if (++b.bottom >= h) return false;
      moved = true;
    }
    while (ColumnHasDark(image, b.left, b.top, b.bottom)) {
      if (--b.left < 0) return false;
      moved = true;
    }
    while (RowHasDark(image, b.top, b.left, b.right)) {
      if (--b.top < 0) return false;
      moved = true;
    }
    if (!moved) {
      if (first) return false;
      break;
    }
    first = false;
  }
  *box = b;
  return true;
}

// Grows a box from the image centre until its four sides are light.
bool GrowBox(const RunLengthImage& image, Box* box) {
  const int32_t w = LogicalWidth(image), h = LogicalHeight(image);
  return GrowBoxFrom(image, {(w - 40) >> 1, (w + 40) >> 1, (h - 40) >> 1, (h + 40) >> 1}, true,
                     box);
}

bool FindBoundingCorners(const RunLengthImage& image, BarcodePoint p[4]) {
  const int32_t w = LogicalWidth(image);
  Box b;
  if (!GrowBox(image, &b)) return false;
  const int32_t size = std::max(b.right - b.left, b.bottom - b.top);
  BarcodePoint z, t, x, y;
  bool fz = false, ft = false, fx = false, fy = false;
  const float l = b.left, r = b.right, tp = b.top, bt = b.bottom;
  for (int32_t k = 1; k < size && !fz; ++k)
    fz = FirstDarkOnSegment(image, b, l, bt - k, l + k, bt, &z);
  for (int32_t k = 1; k < size && !ft; ++k)
    ft = FirstDarkOnSegment(image, b, l, tp + k, l + k, tp, &t);
  for (int32_t k = 1; k < size && !fx; ++k)
    fx = FirstDarkOnSegment(image, b, r, tp + k, r - k, tp, &x);
  for (int32_t k = 1; k < size && !fy; ++k)
    fy = FirstDarkOnSegment(image, b, r, bt - k, r - k, bt, &y);
  if (!fz || !ft || !fx || !fy) return false;
  if (y.x < w / 2) {
    p[0] = {t.x - 1, t.y + 1};
    p[1] = {x.x - 1, x.y - 1};
    p[2] = {y.x + 1, y.y - 1};
    p[3] = {z.x + 1, z.y + 1};
  } else {
    p[0] = {t.x + 1, t.y + 1};
    p[1] = {x.x - 1, x.y + 1};
    p[2] = {y.x - 1, y.y - 1};
    p[3] = {z.x + 1, z.y - 1};
  }
  return true;
}

int32_t RoundedDistance(BarcodePoint a, BarcodePoint b) {
  return RoundHalfAway(std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)));
}

bool Inside(const RunLengthImage& image, BarcodePoint p) {
  return p.x >= 0 && p.y >= 0 && p.x < LogicalWidth(image) && p.y < LogicalHeight(image);
}

// Transform of the module rectangle (0,0)-(w,h) onto TL, TR, BR, BL.
bool RectTransform(float x0, float y0, float x1, float y1, BarcodePoint tl, BarcodePoint tr,
                   BarcodePoint br, BarcodePoint bl, PerspectiveTransform* out) {
  const float src[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
  const float dst[8] = {tl.x, tl.y, tr.x, tr.y, br.x, br.y, bl.x, bl.y};
  return PerspectiveTransform::FromQuadrilaterals(src, dst, out);
}

bool MapTransitions(const RunLengthImage& image, const PerspectiveTransform& m, float ax, float ay,
                    float bx, float by, int32_t* count) {
  if (!m.MapPoint(&ax, &ay) || !m.MapPoint(&bx, &by)) return false;
  *count = DataMatrixReader::CountTransitions(image, {ax, ay}, {bx, by});
  return *count >= 0;
}

int32_t ModulesFromTransitions(int32_t t) { return (t + 1) % 2 == 0 ? t + 1 : t + 2; }

}  // namespace

int32_t DataMatrixReader::CountTransitions(const RunLengthImage& image, BarcodePoint p,
                                           BarcodePoint q) {
  const int32_t w = LogicalWidth(image), h = LogicalHeight(image);
  auto round = [](float v) -> int64_t {
    if (!(v > -1e6f && v < 1e6f)) return -1;
    return static_cast<int64_t>(v + 0.5f);
  };
  const int64_t fx = round(p.x), fy = round(p.y), tx = round(q.x), ty = round(q.y);
  if (fx < 0 || fy < 0 || tx < 0 || ty < 0 || fx >= w || tx >= w || fy >= h || ty >= h) return -1;
  int32_t a0 = static_cast<int32_t>(fx), b0 = static_cast<int32_t>(fy);
  int32_t a1 = static_cast<int32_t>(tx), b1 = static_cast<int32_t>(ty);
  const bool steep = std::abs(b1 - b0) > std::abs(a1 - a0);
  if (steep) {
    std::swap(a0, b0);
    std::swap(a1, b1);
  }
  const int32_t da = std::abs(a1 - a0), db = std::abs(b1 - b0);
  int32_t error = -2 * da;
  const int32_t astep = a0 < a1 ? 1 : -1, bstep = b0 < b1 ? 1 : -1;
  bool colour = steep ? IsDarkPixel(image, b0, a0) : IsDarkPixel(image, a0, b0);
  int32_t transitions = 0;
  for (int32_t a = a0, b = b0; a != a1; a += astep) {
    const bool dark = steep ? IsDarkPixel(image, b, a) : IsDarkPixel(image, a, b);
    if (dark != colour) {
      ++transitions;
      colour = dark;
    }
    error += 2 * db;
    if (error > 0) {
      if (b == b1) break;
      b += bstep;
      error -= 2 * da;
    }
  }
  return transitions;
}

bool DataMatrixReader::Detect(const RunLengthImage& image, DataMatrixDetection* out) {
  BarcodePoint p[4];
  if (!FindBoundingCorners(image, p)) return false;
  int32_t edge[4];
  for (int i = 0; i < 4; ++i) {
    edge[i] = CountTransitions(image, p[i], p[(i + 1) % 4]);
    if (edge[i] < 0) return false;
  }
  int order[4] = {0, 1, 2, 3};
  std::stable_sort(order, order + 4, [&](int a, int b) { return edge[a] < edge[b]; });
  const int lo = std::min(order[0], order[1]), hi = std::max(order[0], order[1]);
  const int c = (lo == 0 && hi == 3) ? 0 : hi;
  const BarcodePoint bl = p[c], tl = p[(c + 1) % 4], br = p[(c + 3) % 4];
  BarcodePoint tr = p[(c + 2) % 4];

  PerspectiveTransform normal;
  if (!RectTransform(0, 0, 100, 100, tl, tr, br, bl, &normal)) return false;
  int32_t cols0 = 0, rows0 = 0;
  if (!MapTransitions(image, normal, 0.2f, 0.2f, 99.8f, 0.2f, &cols0) ||
      !MapTransitions(image, normal, 99.8f, 99.8f, 99.8f, 0.2f, &rows0)) {
    return false;
  }
  cols0 += (cols0 & 1) + 2;
  rows0 += (rows0 & 1) + 2;
  const bool square = 4 * cols0 < 7 * rows0 && 4 * rows0 < 7 * cols0;

  const float d_tl_tr = static_cast<float>(RoundedDistance(tl, tr));
  const float d_br_tr = static_cast<float>(RoundedDistance(br, tr));
  if (d_tl_tr > 0 && d_br_tr > 0) {
    const float d_bl_br = static_cast<float>(RoundedDistance(bl, br));
    const float step1 = square ? d_bl_br / std::max(cols0, rows0) : d_bl_br / cols0;
    const float step2 = square ? d_bl_br / std::max(cols0, rows0)
                               : static_cast<float>(RoundedDistance(bl, tl)) / rows0;
    const BarcodePoint c1{tr.x + step1 * (tr.x - tl.x) / d_tl_tr,
                          tr.y + step1 * (tr.y - tl.y) / d_tl_tr};
    const BarcodePoint c2{tr.x + step2 * (tr.x - br.x) / d_br_tr,
                          tr.y + step2 * (tr.y - br.y) / d_br_tr};
    const bool in1 = Inside(image, c1), in2 = Inside(image, c2);
    if (in1 && in2) {
      int32_t score1, score2;
      if (square) {
        score1 = std::abs(CountTransitions(image, tl, c1) - CountTransitions(image, br, c1));
        score2 = std::abs(CountTransitions(image, tl, c2) - CountTransitions(image, br, c2));
      } else {
        score1 = std::abs(cols0 - CountTransitions(image, tl, c1)) +
                 std::abs(rows0 - CountTransitions(image, br, c1));
        score2 = std::abs(cols0 - CountTransitions(image, tl, c2)) +
                 std::abs(rows0 - CountTransitions(image, br, c2));
      }
      tr = score1 <= score2 ? c1 : c2;
    } else if (in1) {
      tr = c1;
    } else if (in2) {
      tr = c2;
    }
  }

  PerspectiveTransform counting;
  if (!RectTransform(0, 0, cols0, rows0, tl, tr, br, bl, &counting)) return false;
  int32_t t_top = 0, t_right = 0;
  if (!MapTransitions(image, counting, 0.2f, 0.2f, cols0 - 0.2f, 0.2f, &t_top) ||
      !MapTransitions(image, counting, cols0 - 0.2f, rows0 - 0.2f, cols0 - 0.2f, 0.2f, &t_right)) {
    return false;
  }
  if (square) {
    out->columns = out->rows = ModulesFromTransitions(std::max(t_top, t_right));
  } else {
    out->columns = ModulesFromTransitions(t_top);
    out->rows = ModulesFromTransitions(t_right);
  }
  out->points[0] = br;
  out->points[1] = bl;
  out->points[2] = tl;
  out->points[3] = tr;
  // An unknown size cannot decode; refusing it here also bounds the grid.
  // The corners stay in `out` for a caller that can tell the size another
  // way.
  if (DataMatrixVersion::ForSize(out->rows, out->columns) == nullptr) return false;
  PerspectiveTransform sampling;
  const float src[8] = {0.2f,
                        0.2f,
                        out->columns - 0.2f,
                        0.2f,
                        out->columns - 0.2f,
                        out->rows - 0.2f,
                        0.2f,
                        out->rows - 0.2f};
  const float dst[8] = {tl.x, tl.y, tr.x, tr.y, br.x, br.y, bl.x, bl.y};
  if (!PerspectiveTransform::FromQuadrilaterals(src, dst, &sampling)) return false;
  return ModuleGridSampler::Sample(image, out->columns, out->rows, sampling, &out->modules);
}

namespace {

bool Decode(const DataMatrixDetection& detection, const RecognitionOptions& options,
            BarcodeCandidate* candidate) {
  return DataMatrixDecoder::Decode(detection.modules, detection.columns, detection.rows,
                                   options.string_factory, candidate) &&
         !candidate->rawValue.empty();
}

// Samples the grid again with the corner points taken as lying `inset`
// modules inside the symbol's outer corners.
bool Resample(const RunLengthImage& image, float inset, DataMatrixDetection* detection) {
  const BarcodePoint br = detection->points[0], bl = detection->points[1],
                     tl = detection->points[2], tr = detection->points[3];
  const float c = detection->columns - inset, r = detection->rows - inset;
  const float src[8] = {inset, inset, c, inset, c, r, inset, r};
  const float dst[8] = {tl.x, tl.y, tr.x, tr.y, br.x, br.y, bl.x, bl.y};
  PerspectiveTransform sampling;
  return PerspectiveTransform::FromQuadrilaterals(src, dst, &sampling) &&
         ModuleGridSampler::Sample(image, detection->columns, detection->rows, sampling,
                                   &detection->modules);
}

// Small modules tilted: a corner the detector finds can lie a pixel off the
// symbol's, which at 2 to 3 pixels a module puts the far modules off their
// centres. The grid is sampled again with each corner moved by a pixel each
// way, for corners a third and a half of a module inside the symbol's;
// Reed-Solomon tells the right one.
bool ReadNearCorners(const RunLengthImage& image, const RecognitionOptions& options,
                     DataMatrixDetection* detection, BarcodeCandidate* candidate) {
  const DataMatrixDetection found = *detection;
  constexpr int kMoves[8][2] = {{1, 0}, {-1, 0}, {0, 1},  {0, -1},
                                {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  for (float inset : {0.35f, 0.5f}) {
    for (int corner = 0; corner < 4; ++corner) {
      for (const auto& move : kMoves) {
        *detection = found;
        detection->points[corner].x += move[0];
        detection->points[corner].y += move[1];
        if (Resample(image, inset, detection) && Decode(*detection, options, candidate)) {
          return true;
        }
      }
    }
  }
  *detection = found;
  return false;
}

// Tilted, the corners still fall on the solid L, but the transitions counted
// along the dotted top edge, at 0.2 modules inside it, run off it and give a
// wrong size. A clearly oblong symbol is one of the few rectangular sizes
// whose sides have the L's ratio, each sampled with the far corner that
// makes the L a parallelogram; Reed-Solomon tells the right one.
bool ReadAsRectangleOfItsShape(const RunLengthImage& image, const RecognitionOptions& options,
                               bool small_modules, DataMatrixDetection* detection,
                               BarcodeCandidate* candidate) {
  const BarcodePoint br = detection->points[0], bl = detection->points[1],
                     tl = detection->points[2];
  const float bottom = std::hypot(br.x - bl.x, br.y - bl.y),
              left = std::hypot(tl.x - bl.x, tl.y - bl.y);
  if (!(left > 0) || bottom < 1.3f * left) return false;
  const int32_t found_rows = detection->rows, found_columns = detection->columns;
  detection->points[3] = {tl.x + br.x - bl.x, tl.y + br.y - bl.y};
  for (int32_t rows = 8; rows <= 16; rows += 4) {
    for (int32_t columns = 10; columns <= 48; columns += 2) {
      const float ratio = static_cast<float>(columns) / rows;
      if ((rows == found_rows && columns == found_columns) ||
          std::fabs(ratio * left / bottom - 1) > 0.15f ||
          DataMatrixVersion::ForSize(rows, columns) == nullptr) {
        continue;
      }
      detection->rows = rows;
      detection->columns = columns;
      if (Resample(image, 0.2f, detection) && Decode(*detection, options, candidate)) return true;
      if (small_modules && ReadNearCorners(image, options, detection, candidate)) return true;
    }
  }
  return false;
}

// Detects and decodes in `image`; the points move by (dx, dy). With
// `small_modules`, a grid that does not decode is sampled again for corner
// points 1.5 pixels inside the symbol (one pixel moved in from the last
// dark pixel's centre), which at 2 to 3 pixels a module is far more than
// the 0.2 modules the detector takes, enough to put the far modules off
// their centres.
bool DetectAndDecode(const RunLengthImage& image, const RecognitionOptions& options, float dx,
                     float dy, bool small_modules, std::vector<BarcodeCandidate>* list) {
  DataMatrixDetection detection;
  BarcodeCandidate candidate;
  if (!DataMatrixReader::Detect(image, &detection)) {
    // Corners found but a size counted that no symbol has (the dotted edges
    // of a small tilted symbol miscount): the L's shape tells the size.
    if (!small_modules || detection.columns == 0 ||
        !ReadAsRectangleOfItsShape(image, options, true, &detection, &candidate)) {
      return false;
    }
  } else if (!Decode(detection, options, &candidate)) {
    if (!small_modules) return false;
    const BarcodePoint tl = detection.points[2], tr = detection.points[3];
    const float module = std::sqrt((tr.x - tl.x) * (tr.x - tl.x) + (tr.y - tl.y) * (tr.y - tl.y)) /
                         detection.columns;
    const float inset = 1.5f / module;
    if (!(inset > 0.2f && inset < 0.75f) || !Resample(image, inset, &detection) ||
        !Decode(detection, options, &candidate)) {
      if (!ReadNearCorners(image, options, &detection, &candidate) &&
          !ReadAsRectangleOfItsShape(image, options, true, &detection, &candidate)) {
        return false;
      }
    }
  }
  for (BarcodePoint p : detection.points) candidate.points.push_back({p.x + dx, p.y + dy});
  AddCandidate(list, candidate);
  return true;
}

// A symbol of small modules on paper in a large frame of other greys: the
// pass's thresholds come from whole rows or from 5x5 blocks, where the
// frame's own greys outweigh the symbol, and the module edges go dark, so
// the grid samples wrong. The box around it is still found. Its pixels,
// alone on a canvas of the paper's grey, binarise row by row from the
// symbol's own two levels, and the grid reads.
bool ReadInBox(const BarcodeImage& grey, const Box& box, const RecognitionOptions& options,
               std::vector<BarcodeCandidate>* list) {
  const int32_t box_width = box.right - box.left + 1, box_height = box.bottom - box.top + 1;
  int32_t histogram[256] = {};
  for (int32_t y = box.top; y <= box.bottom; ++y) {
    const uint8_t* row = grey.data + static_cast<size_t>(y) * grey.stride;
    for (int32_t x = box.left; x <= box.right; ++x) ++histogram[row[x]];
  }
  // Levels 5% from either end, so that noise does not set them.
  const int64_t tail = static_cast<int64_t>(box_width) * box_height / 20;
  int lo = 0, hi = 255;
  for (int64_t seen = histogram[0]; seen <= tail && lo < 255;) seen += histogram[++lo];
  for (int64_t seen = histogram[255]; seen <= tail && hi > 0;) seen += histogram[--hi];
  if (hi - lo <= 24) return false;

  // A margin of 8, and at least 48 pixels each way so that the box search
  // has room to start.
  const int32_t width = std::max(box_width + 16, 48), height = std::max(box_height + 16, 48);
  const int32_t x0 = (width - box_width) / 2, y0 = (height - box_height) / 2;
  std::vector<uint8_t> canvas(static_cast<size_t>(width) * height, static_cast<uint8_t>(hi));
  for (int32_t y = 0; y < box_height; ++y) {
    std::memcpy(canvas.data() + static_cast<size_t>(y0 + y) * width + x0,
                grey.data + static_cast<size_t>(box.top + y) * grey.stride + box.left,
                static_cast<size_t>(box_width));
  }
  RunLengthImage local;
  HistogramRowBinarizer(BarcodeImage{canvas.data(), width, height, width}, &local);
  local.ComputeRowRuns();
  return DetectAndDecode(local, options, static_cast<float>(box.left - x0),
                         static_cast<float>(box.top - y0), true, list);
}

// A symbol away from the frame's centre, where the box does not grow from:
// looked for in 8x8 cells (a byte of a packed row, 8 rows), as a group of
// cells holding dark pixels, joined side by side, that cells without any
// enclose (a label's quiet zone of 10 modules holds a whole cell whatever
// the tilt), of a symbol's size and shape, whose rows change colour as
// often as modules do (a blot or a stroke changes twice).
constexpr int32_t kCell = 8;
constexpr int32_t kMinPatchCells = 3;  // each way: 10 modules of 2.4 px
constexpr int32_t kMaxPatchShape = 5;  // longer side against the shorter
constexpr int32_t kMinRowChanges = 6;  // colour changes a row, on average
constexpr size_t kMaxPatches = 8;      // tried a frame, the busiest first

// The boxes (pixels) of such groups, busiest first.
void FindPatches(const RunLengthImage& image, std::vector<Box>* out) {
  const int32_t columns = image.stride, rows = (image.height + kCell - 1) / kCell;
  if (columns < kMinPatchCells + 2 || rows < kMinPatchCells + 2) return;
  // A cell with a dark pixel holds a set bit in one of its eight bytes.
  std::vector<uint8_t> dark(static_cast<size_t>(columns) * rows, 0);
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* __restrict row = image.bits.data() + static_cast<size_t>(y) * image.stride;
    uint8_t* __restrict cells = dark.data() + static_cast<size_t>(y / kCell) * columns;
    for (int32_t c = 0; c < columns; ++c) cells[c] |= row[c];
  }
  struct Patch {
    Box box;
    int64_t changes, rows;  // colour changes over the box's rows
  };
  std::vector<Patch> patches;
  std::vector<int32_t> stack;
  for (int32_t start = 0; start < columns * rows; ++start) {
    if (dark[start] == 0) continue;
    // The group, each cell cleared as it joins.
    int32_t c0 = columns, c1 = -1, r0 = rows, r1 = -1;
    dark[start] = 0;
    stack.assign(1, start);
    while (!stack.empty()) {
      const int32_t cell = stack.back();
      stack.pop_back();
      const int32_t c = cell % columns, r = cell / columns;
      c0 = std::min(c0, c), c1 = std::max(c1, c), r0 = std::min(r0, r), r1 = std::max(r1, r);
      const auto join = [&](bool inside, int32_t next) {
        if (inside && dark[next] != 0) {
          dark[next] = 0;
          stack.push_back(next);
        }
      };
      join(c > 0, cell - 1);
      join(c + 1 < columns, cell + 1);
      join(r > 0, cell - columns);
      join(r + 1 < rows, cell + columns);
    }
    const int32_t wide = c1 - c0 + 1, high = r1 - r0 + 1;
    if (c0 == 0 || r0 == 0 || c1 == columns - 1 || r1 == rows - 1 || wide < kMinPatchCells ||
        high < kMinPatchCells || 2 * wide > columns || 2 * high > rows ||
        wide > kMaxPatchShape * high || high > kMaxPatchShape * wide) {
      continue;
    }
    const Box box{c0 * kCell, std::min(image.width - 1, c1 * kCell + kCell - 1), r0 * kCell,
                  std::min(image.height - 1, r1 * kCell + kCell - 1)};
    // Colour changes between neighbouring pixels of the box's rows (the
    // box's cells are whole bytes).
    int64_t changes = 0;
    for (int32_t y = box.top; y <= box.bottom; ++y) {
      const uint8_t* row = image.bits.data() + static_cast<size_t>(y) * image.stride;
      uint32_t before = row[c0] >> 7;  // the first pixel: no change before it
      for (int32_t c = c0; c <= c1; ++c) {
        const uint32_t v = row[c];
        changes += __builtin_popcount((v ^ ((v >> 1) | (before << 7))) & 0xFF);
        before = v & 1;
      }
    }
    const int64_t box_rows = box.bottom - box.top + 1;
    if (changes < kMinRowChanges * box_rows) continue;
    patches.push_back({box, changes, box_rows});
  }
  std::stable_sort(patches.begin(), patches.end(), [](const Patch& a, const Patch& b) {
    return a.changes * b.rows > b.changes * a.rows;
  });
  for (size_t i = 0; i < patches.size() && i < kMaxPatches; ++i) out->push_back(patches[i].box);
}

}  // namespace

void DataMatrixReader::Read(const RunLengthImage& image, const BarcodeImage& grey,
                            const RecognitionOptions& options,
                            std::vector<BarcodeCandidate>* list) {
  if (DetectAndDecode(image, options, 0, 0, false, list)) return;
  if (image.transposed || grey.data == nullptr || grey.width != image.width ||
      grey.height != image.height || grey.stride < grey.width) {
    return;
  }
  Box centre;
  const bool grown = GrowBox(image, &centre);
  if (grown && ReadInBox(grey, centre, options, list)) return;
  // Away from the centre: the box grown around each patch, once.
  std::vector<Box> patches, tried;
  FindPatches(image, &patches);
  if (grown) tried.push_back(centre);
  for (const Box& patch : patches) {
    Box box;
    if (!GrowBoxFrom(image, patch, false, &box)) continue;
    if (std::any_of(tried.begin(), tried.end(), [&box](const Box& t) {
          return t.left == box.left && t.right == box.right && t.top == box.top &&
                 t.bottom == box.bottom;
        })) {
      continue;
    }
    tried.push_back(box);
    if (ReadInBox(grey, box, options, list)) return;
  }
}

}  // namespace barcode
