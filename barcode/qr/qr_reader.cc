/*
 * Locates QR symbols in a run-length image and hands each sampled module grid to QrDecoder. Read
 * collects finder pattern centres, tries them in threes, orders each triple into corner, right and
 * bottom, and passes it to SampleSymbol. That step estimates the module size and dimension, builds
 * a perspective transform, sharpens it with an alignment pattern where one is found, and samples
 * the modules. Centres of a decoded symbol are removed from the list, so they cannot take part in
 * another one.
 */
#include "barcode/qr/qr_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "barcode/candidate_list.h"
#include "barcode/common/finder_search.h"
#include "barcode/common/module_grid_sampler.h"
#include "barcode/qr/qr_decoder.h"
#include "barcode/qr/qr_version.h"

namespace barcode {

namespace {

float Distance(float ax, float ay, float bx, float by) {
  return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by));
}

bool CheckFinderRatios(const int32_t s[5]) { return HasFinderProportions(s, 7); }

// The five-state cross check along one axis through (cx, cy): `vertical`
// walks y, else x. On success stores the centre coordinate along the axis.
bool CrossCheck(const RunLengthImage& image, int32_t cx, int32_t cy, bool vertical, int32_t m,
                int32_t t, int32_t tolerance_fifths, float* centre) {
  const int32_t limit = vertical ? LogicalHeight(image) : LogicalWidth(image);
  const int32_t start = vertical ? cy : cx;
  auto dark = [&](int32_t i) {
    return vertical ? IsDarkPixel(image, cx, i) : IsDarkPixel(image, i, cy);
  };
  int32_t s[5];
  int32_t end = 0;
  if (!CrossCheckFiveRuns(dark, start, limit, m, m, s, &end)) return false;
  const int32_t total = s[0] + s[1] + s[2] + s[3] + s[4];
  // The cross-section must be close to the width t seen in the row. With t = 70 and two fifths
  // allowed, totals from 43 to 97 pass, while 98 gives 5 * 28 = 140 and fails.
  if (5 * std::abs(total - t) >= tolerance_fifths * t) return false;
  if (!CheckFinderRatios(s)) return false;
  *centre = FiveRunCoreCentre(end, s);
  return true;
}

// Cuts the list to at most 8 entries, dropping those whose module size is out of line, because
// Read tries every triple and its work grows with the cube of the count. Lists of 8 or fewer stay
// as they are, in order of discovery.
void FilterCandidates(std::vector<FinderCandidate>* c) {
  if (c->size() <= 8) return;
  float weighted = 0;
  int64_t weight = 0;
  for (const FinderCandidate& f : *c) {
    // Squaring the count lets well-confirmed patterns set the average: size 4 with count 10 and
    // size 9 with count 1 give 409 / 101, about 4.05.
    weighted += f.module_size * f.count * f.count;
    weight = static_cast<int64_t>(weight + f.count * f.count);
  }
  const float average = weight > 0 ? weighted / weight : 0;
  float variance = 0;
  for (const FinderCandidate& f : *c) {
    variance += (f.module_size - average) * (f.module_size - average);
  }
  const float sd = std::sqrt(variance / c->size());
  std::sort(c->begin(), c->end(), [average](const FinderCandidate& a, const FinderCandidate& b) {
    return std::fabs(a.module_size - average) > std::fabs(b.module_size - average);
  });
  // The floor of 20% keeps a very uniform list from losing members over tiny differences.
  const float limit = std::max(0.2f * average, sd);
  // Sorted by deviation, so the outliers are a prefix: dropped at once, not
  // one erase at a time (which is quadratic in a crowded image).
  size_t drop = 0;
  while (c->size() - drop > 3 && std::fabs((*c)[drop].module_size - average) > limit) ++drop;
  c->erase(c->begin(), c->begin() + drop);
  // The drop loop stops at 3 entries, the fewest that can form a symbol, so there is nothing left
  // to rank.
  if (c->size() < 4) return;
  float mean = 0;
  for (const FinderCandidate& f : *c) mean += f.module_size;
  mean /= c->size();
  // Most often confirmed first, ties broken by closeness to the mean of the survivors, so the cut
  // to 8 removes the weakest and Read tries the best triples first.
  std::sort(c->begin(), c->end(), [mean](const FinderCandidate& a, const FinderCandidate& b) {
    if (a.count != b.count) return a.count > b.count;
    return std::fabs(a.module_size - mean) < std::fabs(b.module_size - mean);
  });
  if (c->size() > 8) c->resize(8);
}

// Walks a Bresenham line from a finder centre and measures the distance to the outer edge of its
// dark ring, about 3.5 modules. State 0 is the dark core, 1 the light ring, 2 the dark ring, and
// reaching 3 means the ring was left. If that does not happen before the end point, the full line
// length is returned.
float DarkLightDarkRun(const RunLengthImage& image, int32_t from_x, int32_t from_y, int32_t to_x,
                       int32_t to_y) {
  const bool steep = std::abs(to_y - from_y) > std::abs(to_x - from_x);
  int32_t a0 = from_x, b0 = from_y, a1 = to_x, b1 = to_y;
  // Swapping the axes makes `a` the longer one, so each step advances exactly one pixel along it.
  if (steep) {
    std::swap(a0, b0);
    std::swap(a1, b1);
  }
  const int32_t da = std::abs(a1 - a0), db = std::abs(b1 - b0);
  int32_t error = -da >> 1;
  const int32_t astep = a0 < a1 ? 1 : -1, bstep = b0 < b1 ? 1 : -1;
  int32_t state = 0;
  for (int32_t a = a0, b = b0; a != a1; a += astep) {
    const int32_t x = steep ? b : a, y = steep ? a : b;
    const bool dark = IsDarkPixel(image, x, y);
    if (state == 1 ? dark : !dark) ++state;
    if (state == 3) {
      const float dminor = static_cast<float>(b - b0);
      // Backward walks count one pixel less, so that two opposite walks add up to the true width.
      // With dark outer edges at pixels 10 and 16 and a start at 13, light is met at 17 and at 9:
      // 4 + (4 - 1) = 7.
      const float dmajor = static_cast<float>(std::abs(a - a0) - (astep < 0 ? 1 : 0));
      return std::sqrt(dminor * dminor + dmajor * dmajor);
    }
    error += db;
    if (error > 0) {
      if (b == b1) break;
      b += bstep;
      error -= da;
    }
  }
  return std::sqrt(static_cast<float>(da) * da + static_cast<float>(db) * db);
}

// Clamps a float coordinate into a range the integer walks can use safely.
int32_t ToCoordinate(float v) {
  // The negated comparison also catches NaN. Converting NaN or an out-of-range float to an integer
  // is undefined, and the bound keeps the mirrored points 2 * fx - tx within int32.
  if (!(v > -1e6f)) return -1000000;
  if (v > 1e6f) return 1000000;
  return static_cast<int32_t>(v);
}

// Adds the walk towards the other centre to the walk the opposite way, which together cross the
// whole pattern, about 7 modules. The opposite end is the target mirrored through the start: from
// x = 100 towards 300 it lies at -100.
float DarkLightDarkBothWays(const RunLengthImage& image, const FinderCandidate& from,
                            const FinderCandidate& to) {
  const int32_t fx = ToCoordinate(from.x), fy = ToCoordinate(from.y);
  const int32_t tx = ToCoordinate(to.x), ty = ToCoordinate(to.y);
  return DarkLightDarkRun(image, fx, fy, tx, ty) +
         DarkLightDarkRun(image, fx, fy, 2 * fx - tx, 2 * fy - ty);
}

float EstimateModuleSize(const RunLengthImage& image, const FinderCandidate& p,
                         const FinderCandidate& q) {
  const float e1 = DarkLightDarkBothWays(image, p, q);
  const float e2 = DarkLightDarkBothWays(image, q, p);
  if (e1 < 0) return e2 / 7;
  if (e2 < 0) return e1 / 7;
  // Two patterns of 7 modules each were crossed, hence 14.
  return (e1 + e2) / 14;
}

// Maps grid coordinates to image coordinates from four point pairs. Finder centres lie 3.5 modules
// inside the symbol edge, so in a 25-module symbol `far` is 21.5. The fourth pair is the caller's
// choice: the estimated corner or a located alignment centre. Both arrays must list the points in
// the same order around the quadrilateral.
bool BuildTransform(int32_t dimension, const FinderTriple& t, float module_x, float module_y,
                    float image_x, float image_y, PerspectiveTransform* out) {
  const float far = dimension - 3.5f;
  const float src[8] = {3.5f, 3.5f, far, 3.5f, module_x, module_y, 3.5f, far};
  const float dst[8] = {t.top_left.x, t.top_left.y, t.top_right.x,   t.top_right.y,
                        image_x,      image_y,      t.bottom_left.x, t.bottom_left.y};
  return PerspectiveTransform::FromQuadrilaterals(src, dst, out);
}

// Accepts runs that are each within half a module of `ms`, or whose total is right and whose outer
// runs match. The second rule admits a thickened centre: with ms = 4, runs 3, 6, 3 fail the first
// test but total 12.
bool CheckAlignmentRatios(const int32_t s[3], float ms) {
  bool all_close = true;
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(ms - s[i]) >= ms / 2) all_close = false;
  }
  if (all_close) return true;
  return std::fabs(3 * ms - (s[0] + s[1] + s[2])) < ms / 2 && std::abs(s[0] - s[2]) < ms / 2;
}

// Collects alignment centres during one SearchAlignment call. A centre counts as confirmed once a
// second row yields nearly the same spot; until then it waits in `seen`.
struct AlignmentSearch {
  const RunLengthImage& image;
  float ms;
  std::vector<AlignmentCandidate> seen;

  // Vertical confirmation of a light-dark-light row triple ending at `end`.
  bool Confirm(const int32_t s[3], int32_t end, int32_t row, AlignmentCandidate* out) {
    // `end` is one past the last run, so removing s[2] gives the end of the dark run and half of
    // s[1] its middle: with end 50 and runs of 4, 46 - 2 = 44.
    const float cx = static_cast<float>(end - s[2]) - s[1] / 2.0f;
    const int32_t t = s[0] + s[1] + s[2];
    // No vertical run may exceed twice the average row run: t = 12 allows 8.
    const int32_t m = 2 * t / 3;
    const int32_t x = static_cast<int32_t>(cx);
    const int32_t height = LogicalHeight(image);
    int32_t v[3] = {0, 0, 0};
    int32_t i = row;
    while (i >= 0 && IsDarkPixel(image, x, i) && v[1] <= m) {
      ++v[1];
      --i;
    }
    // The dark centre must end inside the image. The light run beyond it may touch the border, so
    // only its length is checked.
    if (i < 0 || v[1] > m) return false;
    while (i >= 0 && !IsDarkPixel(image, x, i) && v[0] <= m) {
      ++v[0];
      --i;
    }
    if (v[0] > m) return false;
    // The upward walk already counted `row`, so the downward one starts below it and keeps adding
    // to the same dark run.
    i = row + 1;
    while (i < height && IsDarkPixel(image, x, i) && v[1] <= m) {
      ++v[1];
      ++i;
    }
    if (i >= height || v[1] > m) return false;
    while (i < height && !IsDarkPixel(image, x, i) && v[2] <= m) {
      ++v[2];
      ++i;
    }
    if (v[2] > m) return false;
    const int32_t vt = v[0] + v[1] + v[2];
    // The height must be within 40% of the row width, and the vertical runs must pass the same
    // ratio test.
    if (5 * std::abs(vt - t) >= 2 * t || !CheckAlignmentRatios(v, ms)) return false;
    const float cy = static_cast<float>(i - v[2]) - v[1] / 2.0f;
    const float k = t / 3.0f;
    // A match returns the new measurement, not an average with the stored one.
    for (const AlignmentCandidate& c : seen) {
      const float size_diff = std::fabs(c.module_size - k);
      if (std::fabs(cy - c.y) <= c.module_size && std::fabs(cx - c.x) <= c.module_size &&
          (size_diff <= 1 || size_diff / c.module_size <= 1)) {
        out->x = cx;
        out->y = cy;
        out->module_size = k;
        return true;
      }
    }
    AlignmentCandidate c;
    c.x = cx;
    c.y = cy;
    c.module_size = k;
    // First sighting: remembered but reported as not found, so the search goes on. SearchAlignment
    // falls back to the first of these if none is confirmed.
    seen.push_back(c);
    return false;
  }
};

// Predicts where an alignment centre should lie, searches `factor` modules around it, and rebuilds
// the transform with the centre found as fourth point. The three finder centres stay fixed.
bool RefineWithAlignment(const RunLengthImage& image, int32_t dimension, const FinderTriple& t,
                         float module_x, float module_y, float factor, float ms,
                         PerspectiveTransform* transform) {
  float px = module_x, py = module_y;
  if (!transform->MapPoint(&px, &py)) return false;
  const int32_t x = ToCoordinate(px), y = ToCoordinate(py);
  const int32_t allowance = static_cast<int32_t>(factor * ms);
  const int32_t left = std::max(0, x - allowance);
  const int32_t right = std::min(LogicalWidth(image) - 1, x + allowance);
  const int32_t top = std::max(0, y - allowance);
  const int32_t bottom = std::min(LogicalHeight(image) - 1, y + allowance);
  // Light, dark, light needs three modules each way. A prediction outside the image makes the
  // clamped window negative and also ends here.
  if (right - left < 3 * ms || bottom - top < 3 * ms) return false;
  AlignmentCandidate found;
  if (!QrReader::SearchAlignment(image, left, top, right - left, bottom - top, ms, &found)) {
    return false;
  }
  return BuildTransform(dimension, t, module_x, module_y, found.x, found.y, transform);
}

}  // namespace

// Scans each line for five runs in finder proportions, confirms them down the column and back
// along the row, and merges repeated sightings into one candidate with a count.
void QrReader::FindFinderPatterns(const RunLengthImage& image, std::vector<FinderCandidate>* out) {
  out->clear();
  FinderBandIndex bands;
  for (int32_t y = 0; y < image.LineCount(); ++y) {
    const RunList& runs = image.LineRuns(y);
    if (runs.index < 0) continue;
    const int32_t n = static_cast<int32_t>(runs.lengths.size());
    for (int32_t e = 1; e + 4 < n;) {
      const int32_t* s = &runs.lengths[e];
      if (!CheckFinderRatios(s)) {
        // Runs alternate in colour, so an even step keeps the window starting on the same colour.
        e += 2;
        continue;
      }
      const int32_t t = s[0] + s[1] + s[2] + s[3] + s[4];
      const int32_t g = s[2];
      // The end of the middle run minus half its length. Runs 2, 2, 6, 2, 2 from x = 10 put the
      // last run at 22, so the centre is 22 - 2 - 3 = 17.
      const int32_t cx =
          static_cast<int32_t>(static_cast<float>(runs.starts[e + 4] - s[3]) - g / 2.0f);
      float cy = 0, x = 0;
      // The vertical check comes first because the horizontal one runs along the row it finds. The
      // vertical total may differ from t by less than 40%, the horizontal by less than 20%.
      if (!CrossCheck(image, cx, y, true, g, t, 2, &cy) ||
          !CrossCheck(image, cx, static_cast<int32_t>(cy), false, g, t, 1, &x)) {
        e += 2;
        continue;
      }
      const float k = t / 7.0f;
      // The predicate makes the exact comparison. A match only raises the count; position and size
      // stay those of the first sighting, so the y under which it was indexed remains valid.
      const size_t first = bands.FirstMatch(cy, k, [&](size_t i) {
        const FinderCandidate& c = (*out)[i];
        const float size_diff = std::fabs(c.module_size - k);
        return std::fabs(c.x - x) <= c.module_size && std::fabs(c.y - cy) <= k &&
               (size_diff <= c.module_size || size_diff <= 1);
      });
      if (first != FinderBandIndex::kNone) {
        (*out)[first].count += 1;
      } else {
        // Must precede push_back: out->size() is the index the new candidate is about to get.
        bands.Add(cy, out->size());
        FinderCandidate c;
        c.x = x;
        c.y = cy;
        c.module_size = k;
        out->push_back(c);
      }
      // Skips the five matched runs and the gap behind them, landing on the same colour again.
      e += 6;
    }
  }
  // Only after the scan, since filtering reorders and erases entries that `bands` refers to by
  // index.
  FilterCandidates(out);
}

// Looks for the light-dark-light core of an alignment pattern in a window, working outwards from
// the middle row where it is most likely. A centre confirmed by two rows wins at once; otherwise
// the first single sighting is returned.
bool QrReader::SearchAlignment(const RunLengthImage& image, int32_t start_x, int32_t start_y,
                               int32_t width, int32_t height, float module_size,
                               AlignmentCandidate* out) {
  AlignmentSearch search{image, module_size, {}};
  const int32_t max_x = start_x + width;
  const int32_t middle = start_y + height / 2;
  for (int32_t g = 0; g < height; ++g) {
    // Visits offsets 0, -1, +1, -2, +2 and so on, which stay within the window for even and odd
    // heights.
    const int32_t row = middle + ((g & 1) == 0 ? (g + 1) / 2 : -((g + 1) / 2));
    int32_t s[3] = {0, 0, 0};
    // Leading light pixels are skipped, since their run may have begun outside the window and its
    // length would be wrong.
    int32_t x = start_x;
    while (x < max_x && !IsDarkPixel(image, x, row)) ++x;
    int32_t state = 0;
    for (; x < max_x; ++x) {
      if (IsDarkPixel(image, x, row)) {
        if (state == 1) {
          ++s[1];
        } else if (state == 2) {
          if (CheckAlignmentRatios(s, module_size) && search.Confirm(s, x, row, out)) return true;
          // The triple failed, but its trailing light run may be the leading one of the next, with
          // this dark pixel opening the new centre.
          s[0] = s[2];
          s[1] = 1;
          s[2] = 0;
          state = 1;
        } else {
          ++s[++state];
        }
      } else {
        if (state == 1) ++state;
        ++s[state];
      }
    }
    // A triple still open at the window's edge gets its chance here.
    if (CheckAlignmentRatios(s, module_size) && search.Confirm(s, max_x, row, out)) return true;
  }
  if (search.seen.empty()) return false;
  *out = search.seen[0];
  return true;
}

// Returns false when the geometry gives no usable size or version, or when mapping or sampling
// fails. A missing alignment pattern is no failure: the transform from the estimated fourth corner
// is then used.
bool QrReader::SampleSymbol(const RunLengthImage& image, const FinderTriple& t,
                            QrSampledSymbol* out) {
  const float ms = (EstimateModuleSize(image, t.top_left, t.top_right) +
                    EstimateModuleSize(image, t.top_left, t.bottom_left)) /
                   2;
  // Below one pixel per module there is nothing to sample. Written as a negation so that NaN is
  // rejected too, as with the limit on c below.
  if (!(ms >= 1)) return false;
  // Averages the two centre distances in modules and adds 3.5 modules at each end: 18 apart means
  // a 25-module symbol.
  const float c = (Distance(t.top_left.x, t.top_left.y, t.top_right.x, t.top_right.y) / ms +
                   Distance(t.top_left.x, t.top_left.y, t.bottom_left.x, t.bottom_left.y) / ms) /
                      2 +
                  7;
  if (!(c < 1000)) return false;
  // Rounds to the nearest size of the form 4k + 1. For c = 27.4, 27 / 4 = 6 gives 25, and the
  // remaining 2.4 lifts it to 29; c = 26.9 leaves 1.9 and stays at 25.
  const int32_t k = static_cast<int32_t>(c + 0.5f) / 4;
  int32_t dimension = 4 * k + 1;
  if (c - dimension >= 2) dimension += 4;
  const QrVersion* version = QrVersion::ForDimension(dimension);
  if (version == nullptr) return false;
  PerspectiveTransform transform;
  if (!BuildTransform(dimension, t, dimension - 3.5f, dimension - 3.5f, t.fourth_x, t.fourth_y,
                      &transform)) {
    return false;
  }
  const std::vector<int32_t>& centres = version->alignment_centres;
  const int32_t n = static_cast<int32_t>(centres.size());
  bool refined = false;
  for (int32_t i = 0; i < n && !refined; ++i) {
    for (int32_t j = 0; j < n && !refined; ++j) {
      // These three grid positions are covered by finder patterns and hold no alignment pattern.
      if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
      // Each attempt starts from the unrefined estimate, so a failed one leaves no trace.
      PerspectiveTransform copy = transform;
      if (!RefineWithAlignment(image, dimension, t, centres[i] + 0.5f, centres[j] + 0.5f, 4, ms,
                               &copy)) {
        continue;
      }
      // A pattern other than the bottom-right one is a stepping stone: it improves the prediction
      // for the last centre, which must then be found as well. Being farthest from the finders,
      // that one constrains the perspective best.
      if (!(i == n - 1 && j == n - 1)) {
        const float last = centres[n - 1] + 0.5f;
        if (!RefineWithAlignment(image, dimension, t, last, last, 4, ms, &copy)) continue;
      }
      transform = copy;
      refined = true;
    }
  }
  if (!ModuleGridSampler::Sample(image, dimension, dimension, transform, &out->modules)) {
    return false;
  }
  out->dimension = dimension;
  const float d = static_cast<float>(dimension);
  // Outer corners of the grid, not module centres, in the order bottom-left, top-left, top-right,
  // bottom-right.
  const float corners[4][2] = {{0, d}, {0, 0}, {d, 0}, {d, d}};
  for (int i = 0; i < 4; ++i) {
    float x = corners[i][0], y = corners[i][1];
    if (!transform.MapPoint(&x, &y)) return false;
    out->corners[i] = {x, y};
  }
  return true;
}

void QrReader::Read(const RunLengthImage& image, StringFactory* factory,
                    std::vector<BarcodeCandidate>* list) {
  std::vector<FinderCandidate> c;
  FindFinderPatterns(image, &c);
  if (c.size() < 3) return;
  for (size_t i = 0; i + 2 < c.size(); ++i) {
    bool restart = false;
    for (size_t j = i + 1; j + 1 < c.size() && !restart; ++j) {
      for (size_t k = j + 1; k < c.size(); ++k) {
        const FinderCandidate &a = c[i], &b = c[j], &cc = c[k];
        const float dab = Distance(a.x, a.y, b.x, b.y);
        const float dbc = Distance(b.x, b.y, cc.x, cc.y);
        const float dac = Distance(a.x, a.y, cc.x, cc.y);
        const FinderCandidate *corner, *p, *q;
        // The longest side is the diagonal, so the centre opposite it is the symbol's corner.
        if (dab <= dbc && dbc >= dac) {
          corner = &a, p = &b, q = &cc;
        } else if (dbc <= dab && dac <= dab) {
          corner = &cc, p = &a, q = &b;
        } else {
          corner = &b, p = &a, q = &cc;
        }
        FinderTriple t;
        t.top_left = *corner;
        // The cross product settles the handedness with y pointing down: corner (0,0), q (10,0)
        // and p (0,10) give 100, so q is top right. A mirrored symbol is therefore sampled
        // transposed, which the decoder recognises.
        if ((q->x - corner->x) * (p->y - corner->y) - (q->y - corner->y) * (p->x - corner->x) >=
            0) {
          t.bottom_left = *p;
          t.top_right = *q;
        } else {
          t.bottom_left = *q;
          t.top_right = *p;
        }
        const float r = Distance(t.top_left.x, t.top_left.y, t.top_right.x, t.top_right.y) /
                        Distance(t.top_left.x, t.top_left.y, t.bottom_left.x, t.bottom_left.y);
        // Sides may differ by a factor of two at most. Coinciding centres yield NaN or infinity
        // and fail as well.
        if (!(r <= 2 && r >= 0.5f)) continue;
        // Completes a parallelogram: (10,10), (110,10) and (10,110) give (110,110).
        t.fourth_x = t.top_right.x + t.bottom_left.x - t.top_left.x;
        t.fourth_y = t.top_right.y + t.bottom_left.y - t.top_left.y;
        QrSampledSymbol symbol;
        if (!SampleSymbol(image, t, &symbol)) continue;
        BarcodeCandidate candidate;
        if (!QrDecoder::Decode(symbol.modules, symbol.dimension, factory, &candidate) ||
            candidate.rawValue.empty()) {
          continue;
        }
        candidate.points.assign(symbol.corners, symbol.corners + 4);
        AddCandidate(list, candidate);
        // Highest index first, so each erase leaves the remaining two indices valid. The
        // references a, b and cc must not be used after this.
        c.erase(c.begin() + k);
        c.erase(c.begin() + j);
        c.erase(c.begin() + i);
        restart = true;
        break;
      }
    }
    if (restart) {
      if (c.size() < 3) return;
      // For i = 0 the unsigned value wraps round and the increment brings it back to 0.
      --i;  // the loop's ++i brings it back to the same index
    }
  }
}

}  // namespace barcode
