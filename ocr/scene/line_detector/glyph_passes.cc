// Glyph passes of the recognition modes: classification with its rasters
// and rescoring, pair merging with the pair counters, and punctuation
// recovery.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "ocr/scene/line_detector/arena_room.h"
#include "ocr/scene/line_detector/ocr_main.h"
#include "ocr/scene/line_detector/pixel_measurements.h"
#include "ocr/scene/line_detector/recognition_passes.h"

namespace kyro {
namespace {

// Space, apostrophe, hyphen and U+00A1 are left out of the ranges on purpose of the test, so they
// count as text, while the euro sign U+20AC is added. RescoreGlyphs sums candidate scores by this
// answer outside CJK mode.
bool IsLatinPunctuation(uint32_t c) {
  return (c < 0x30 && c != 0x20 && c != 0x27 && c != 0x2D) || (c >= 0x3A && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0xBF && c != 0xA1) || c == 0x20AC;
}

bool IsCjkNonPunctuation(uint32_t c) {
  // Callers use the negation as the CJK notion of punctuation. Anything below U+3040 other than
  // the three listed codes then counts as punctuation, Latin letters and digits included: 'A'
  // (U+0041) does.
  return (c >= 0x3040 && c != 0x30FB && c != 0x4E36) || c == 0x2C || c == 0x3001 || c == 0x3005;
}

bool IsHorizontalBar(uint32_t c) { return c == 0x2D || c == 0x30FC || c == 0x4E00; }

bool IsStrokeLike(uint32_t c) {
  return c == 0x49 || c == 0x69 || (c >= 0xCC && c <= 0xCF) || (c >= 0xEC && c <= 0xEF) ||
         (c >= 0x12E && c <= 0x131) || c == 0x13A || c == 0x406 || c == 0x407 || c == 0x456 ||
         c == 0x457 || c == 0x21 || c == 0x31 || c == 0x6C || c == 0xA1;
}

float QuadWidth(const Glyph& g) { return Distance(g.quad.corner[0], g.quad.corner[1]); }
float QuadHeight(const Glyph& g) { return Distance(g.quad.corner[0], g.quad.corner[3]); }

// Null covers a missing table, a class outside it and a mean size that is not positive. Callers
// divide by the means, so they must skip a glyph or candidate whose result is null.
const ClassStats* StatsOf(const GlyphClassifier& c, int32_t cls) {
  if (c.class_stats == nullptr || cls < 0 || cls >= c.class_count) return nullptr;
  const ClassStats* s = &c.class_stats[cls];
  return s->mean_width > 0.0f && s->mean_height > 0.0f ? s : nullptr;
}

// Coordinates of p in the oblique frame of axes u and v.
Point2f FrameCoords(Point2f p, Point2f u, Point2f v) {
  // Solves p = a * u + b * v by Cramer's rule, the inverse of what SetQuadFromBox does with a
  // corner. The axes need not be perpendicular, but parallel ones make det zero and the result
  // non-finite.
  const float det = u.x * v.y - u.y * v.x;
  return {(p.x * v.y - p.y * v.x) / det, (u.x * p.y - u.y * p.x) / det};
}

// A quad aligned with axes u and v over the given points.
void QuadOverPoints(Glyph* g, const Point2f* points, int count, Point2f u, Point2f v) {
  // Starts from the empty box, so the first point sets it and the rest widen it. The quad is
  // therefore the tightest one with sides along u and v, which for a tilted line is not the
  // tightest upright box.
  FloatBox box;
  for (int i = 0; i < count; ++i) box.Extend(FrameCoords(points[i], u, v));
  Glyph::SetQuadFromBox(g, box, u, v);
}

void BoxCorners(const Box& b, Point2f* out) {
  const float l = static_cast<float>(b.left), t = static_cast<float>(b.top);
  const float r = static_cast<float>(b.right), bo = static_cast<float>(b.bottom);
  out[0] = {l, t};
  out[1] = {r, t};
  out[2] = {r, bo};
  out[3] = {l, bo};
}

bool QuadInsideFrame(const Quad& q, int32_t width, int32_t height) {
  FloatBox frame{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
  // A negative growth shrinks the frame: 640 by 480 leaves 2 to 638 and 2 to 478. A NaN corner
  // fails Contains, so a quad from degenerate axes is turned down here too.
  frame.Grow({-2.0f, -2.0f});
  for (const Point2f& p : q.corner) {
    if (!frame.Contains(p)) return false;
  }
  return true;
}

// Tells apart the two reasons for which Glyph::Derive returns null. A full pool still looks full
// afterwards, whereas after an arena failure the slot was given back and at least one is free.
// Call it before the pool changes again.
int32_t NoGlyphStatus(GlyphPool* pool, int32_t pool_full) {
  return ((pool->next + 1) & pool->mask) == pool->head ? pool_full : kLineFinderFrameExhausted;
}

// With y pointing down and a running down a glyph's side, a negative result means that b points to
// the right of that side and a positive one to the left.
float Cross(Point2f a, Point2f b) { return a.x * b.y - a.y * b.x; }

int64_t BoxArea(const Box& b) {
  // Edges are inclusive, hence the added ones: {0, 0, 4, 4} covers 25 pixels.
  return static_cast<int64_t>(b.right - b.left + 1) * static_cast<int64_t>(b.bottom - b.top + 1);
}

Point2f BoxCentre(const Box& b) {
  return {0.5f * static_cast<float>(b.left + b.right), 0.5f * static_cast<float>(b.top + b.bottom)};
}

}  // namespace

// ---- rasters ----

void SampleQuadBilinear(uint8_t* out, int32_t row_step, int32_t out_width, int32_t out_height,
                        const ByteImage& image, Point2f top_left, Point2f top_right,
                        Point2f bottom_left, Point2f bottom_right, uint8_t xor_mask) {
  // Sizes below 2 would divide by zero; an image under 4 pixels leaves no
  // room for the 2 x 2 neighbourhood inside the clamp.
  if (out == nullptr || out_width < 2 || out_height < 2 || image.data == nullptr ||
      image.width < 4 || image.height < 4) {
    return;
  }
  const int64_t W = image.width, H = image.height;
  // Converts a coordinate to fixed point with 10 fraction bits, clamped to 1 at the low end and to
  // size - 2 pixels at the high end. The upper limit leaves a right and a lower neighbour for the
  // 2 x 2 blend.
  auto fixed = [](float v, int64_t size) {
    float c = v * 1024.0f;
    int64_t r;
    // Written as a negated comparison so that NaN, for which it is false, also ends at the lower
    // limit instead of reaching the integer cast.
    if (!(c >= 2.0f)) {
      r = 1;  // also NaN
    } else if (c > static_cast<float>((size - 2) * 1024)) {
      r = (size - 2) * 1024;
    } else {
      r = static_cast<int64_t>(c);
    }
    return std::min(r, (size - 2) * 1024);
  };
  const int64_t tlx = fixed(top_left.x, W), tly = fixed(top_left.y, H);
  const int64_t trx = fixed(top_right.x, W), try_ = fixed(top_right.y, H);
  const int64_t blx = fixed(bottom_left.x, W), bly = fixed(bottom_left.y, H);
  const int64_t brx = fixed(bottom_right.x, W), bry = fixed(bottom_right.y, H);
  // Step per row in 1024ths, rounded down. For 32 rows it is 1024 / 31 = 33, so the last row sits
  // at 1023 / 1024 of the way and never beyond the lower corners.
  const int64_t R = 1024 / (out_height - 1);
  const int64_t C = 1024 / (out_width - 1);
  const int64_t max_x = (W - 2) * 256, max_y = (H - 2) * 256;
  const uint8_t* P = image.data;
  for (int32_t i = 0; i < out_height; ++i) {
    const int64_t t = i * R;
    const int64_t lx = tlx + ((t * (blx - tlx)) >> 10), ly = tly + ((t * (bly - tly)) >> 10);
    const int64_t rx = trx + ((t * (brx - trx)) >> 10), ry = try_ + ((t * (bry - try_)) >> 10);
    // The shift by 12 does two jobs: 10 bits undo the scale of C, and 2 more go from 10 fraction
    // bits to the 8 used along the row.
    const int64_t dx = ((rx - lx) * C) >> 12, dy = ((ry - ly) * C) >> 12;
    int64_t x = lx >> 2, y = ly >> 2;
    uint8_t* row = out + static_cast<int64_t>(i) * row_step;
    for (int32_t j = 0; j < out_width; ++j) {
      // Rounding of the steps may carry a point a little past the corners.
      const int64_t sx = std::min(std::max<int64_t>(x, 0), max_x);
      const int64_t sy = std::min(std::max<int64_t>(y, 0), max_y);
      const int64_t p = (sy >> 8) * W + (sx >> 8);
      // The low 8 bits are the blend weights and the rest is the pixel. An x of 10.5 is 10752 with
      // 10 fraction bits and 2688 with 8, that is pixel 10 with weight 128.
      const int64_t fx = sx & 255, fy = sy & 255;
      const int64_t top = ((256 - fx) * P[p] + fx * P[p + 1]) >> 8;
      const int64_t bottom = ((256 - fx) * P[p + W] + fx * P[p + W + 1]) >> 8;
      // The mask is applied after blending: 0xFF turns a value v into 255 - v, and 0 leaves it
      // alone.
      row[j] = static_cast<uint8_t>(((top * (256 - fy) + bottom * fy) >> 8) ^ xor_mask);
      x += dx;
      y += dy;
    }
  }
}

void GlyphClassifier::RasterizeGlyph(const GlyphClassifier& classifier, const Glyph& glyph,
                                     const ByteImage& leveled, const ByteImage& leveled_inverted,
                                     ByteImage* raster) {
  Point2f tl = glyph.quad.corner[0], tr = glyph.quad.corner[1], br = glyph.quad.corner[2],
          bl = glyph.quad.corner[3];
  const float w = Distance(tl, tr), h = Distance(tl, bl);
  const float aspect = w / h;
  // Very long or very thin quads get half a pixel more on each side, so a bar of 40 by 2 is
  // sampled as 41 by 3 and its edge pixels are not lost to the narrow dimension.
  if (aspect > 4.0f || aspect < 0.25f) {
    tl = tl + Point2f{-0.5f, -0.5f};
    tr = tr + Point2f{0.5f, -0.5f};
    bl = bl + Point2f{-0.5f, 0.5f};
    br = br + Point2f{0.5f, 0.5f};
  }
  const int32_t n = classifier.raster_size;
  // Dark glyphs are read from the leveled image and inverted while sampling, the others from the
  // image that is inverted already. Both kinds thus reach the classifier with the same polarity.
  if (glyph.polarity) {
    SampleQuadBilinear(raster->data, raster->width, n, n, leveled, tl, tr, bl, br, 0xFF);
  } else {
    SampleQuadBilinear(raster->data, raster->width, n, n, leveled_inverted, tl, tr, bl, br, 0);
  }
}

bool GlyphClassifier::PrepareGlyphs(const GlyphClassifier& classifier, const MemStackRef* alloc,
                                    Glyph** glyphs, int32_t count, const ByteImage& leveled,
                                    const ByteImage& leveled_inverted) {
  for (int32_t i = 0; i < count; ++i) {
    Glyph* g = glyphs[i];
    Quad& q = g->quad;
    // Turns the corners by one place so that the character stands upright for contour snapping and
    // sampling. The block at the end of the loop applies the exact inverse, so the line's own view
    // of the glyph is kept.
    if (g->rotated) {
      const Quad o = q;
      q.corner[0] = o.corner[3];
      q.corner[1] = o.corner[0];
      q.corner[2] = o.corner[1];
      q.corner[3] = o.corner[2];
    }
    const ByteImage& image = g->polarity ? leveled : leveled_inverted;
    if (image.data != nullptr && g->box.IsValid()) {
      // The contour may lie a fraction of a pixel outside the box, hence the search area is one
      // pixel larger on each side.
      Box rect = g->box;
      rect.Expand({-1, -1}, {1, 1});
      int32_t lo = 0, hi = 0;
      const FloatBox contour = ContourBounds(image, 128, rect, &lo, &hi, false);
      if (contour.IsValid() && contour.top != static_cast<float>(g->box.top)) {
        const float d = contour.top - static_cast<float>(g->box.top);
        // Only a contour less than one pixel above the box moves the top edge. The move is d +
        // 0.5, so d = -0.7 raises it by 0.2 and d = -0.3 lowers it by 0.2.
        if (d > -1.0f && d < 0.0f) {
          q.corner[0].y += d + 0.5f;
          q.corner[1].y += d + 0.5f;
        }
        const float d2 = contour.bottom - static_cast<float>(g->box.bottom);
        // The bottom edge follows in the same way with a smaller offset: a contour 0.75 below the
        // box moves it down by 0.5.
        if (d2 > 0.0f && d2 < 1.0f) {
          q.corner[2].y += d2 - 0.25f;
          q.corner[3].y += d2 - 0.25f;
        }
      }
    }
    SetGlyphQuad(g, q);
    // A raster below 2 pixels a side cannot be sampled: the glyph goes
    // without one.
    const int32_t n = classifier.raster_size;
    if (n >= 2 && n <= 4096 && g->links != nullptr) {
      void* header = alloc->AllocAligned(sizeof(ByteImage));
      // False means that the arena is full. Glyphs earlier in the array already have their rasters
      // by then, so the caller has to give up the whole set and not retry part of it.
      if (header == nullptr) return false;
      ByteImage* raster = new (header) ByteImage();
      if (ByteImage::Init(raster, n, n, alloc) == nullptr) return false;
      std::memset(raster->data, 0, static_cast<size_t>(n) * n);
      g->links->raster = raster;
      // Sampled upright: the corners turn back afterwards.
      RasterizeGlyph(classifier, *g, leveled, leveled_inverted, raster);
    }
    if (g->rotated) {
      const Quad o = q;
      q.corner[0] = o.corner[1];
      q.corner[1] = o.corner[2];
      q.corner[2] = o.corner[3];
      q.corner[3] = o.corner[0];
      SetGlyphQuad(g, q);
    }
  }
  return true;
}

// ---- classification and rescoring ----

int32_t OCRMain::ClassifySet(Glyph** glyphs, int32_t count, const ByteImage& leveled,
                             const ByteImage& leveled_inverted) {
  // Shared by the first classification and by each set of alternatives. The order is fixed:
  // rasters first, since the classifier gets the glyphs only after that, then the run, then
  // rescoring.
  GlyphClassifier* classifier = request_ != nullptr ? request_->classifier : nullptr;
  if (classifier == nullptr) return kOCRMissingResources;
  if (!GlyphClassifier::PrepareGlyphs(*classifier, &frame_alloc_, glyphs, count, leveled,
                                      leveled_inverted)) {
    return kLineFinderFrameExhausted;
  }
  classifier->Run(request_, glyphs, count);
  // Rescoring walks the lines of the result, not the array just classified. Alternatives that are
  // in no line yet keep the scores the classifier gave them and meet the size model on a later
  // call, once a pass has put them into a line.
  RescoreGlyphs(result_);
  return 0;
}

int32_t OCRMain::ClassifyGlyphs(ArenaVector<TextLine*>* lines, const ByteImage& leveled,
                                const ByteImage& leveled_inverted) {
  uint64_t total = 0;
  for (TextLine* line : *lines) total += line->glyphs.size();
  // One extra element keeps the request above zero bytes when the lines hold no glyphs.
  Glyph** all = static_cast<Glyph**>(frame_alloc_.AllocAligned((total + 1) * sizeof(Glyph*)));
  if (all == nullptr) return kLineFinderFrameExhausted;
  int32_t n = 0;
  for (TextLine* line : *lines) {
    for (Glyph* g : line->glyphs) all[n++] = g;
  }
  // SplitWideGlyphs later measures the number of split parts against this count.
  result_->glyph_count = n;
  return ClassifySet(all, n, leveled, leveled_inverted);
}

// Corrects classifier scores by how well each glyph's size suits its candidate classes. A first
// loop over a line estimates the line's scale, a second uses it to reweight, and a third marks the
// glyphs as done, so the scale must be complete before a score changes. Later calls recompute the
// scale and the punctuation share but skip the reweighting for marked glyphs.
void OCRMain::RescoreGlyphs(OCRResult* result) {
  const GlyphClassifier* classifier = request_ != nullptr ? request_->classifier : nullptr;
  if (classifier == nullptr) return;
  const bool cjk = IsCjk();
  for (TextLine* line : result->lines) {
    line->size_factor_x = line->size_factor_y = 0.0f;
    float sum = 0.0f;
    for (Glyph* g : line->glyphs) {
      // Glyphs without a class, such as recovered punctuation, have a fixed code and no class
      // statistics. They get a plain yes or no for punctuation and take no part in the line's
      // scale.
      if (g->class_index[0] == -1) {
        const uint32_t c = g->code[0];
        const bool punct = cjk ? !IsCjkNonPunctuation(c) : IsLatinPunctuation(c);
        g->punctuation_score = punct ? 1.0f : 0.0f;
        g->size_model_done = 1;
        continue;
      }
      const ClassStats* s = StatsOf(*classifier, g->class_index[0]);
      if (s == nullptr) continue;
      const float cs = Glyph::CombinedScore(*g);
      // Cubing lets confident glyphs decide the scale: a score of 0.9 weighs 0.729 and one of 0.3
      // only 0.027.
      const float a = cs * cs * cs;
      line->size_factor_x += (QuadWidth(*g) / s->mean_width) * a;
      line->size_factor_y += (QuadHeight(*g) / s->mean_height) * a;
      sum += a;
    }
    if (!line->glyphs.empty()) {
      // The floor keeps a line in which no glyph had usable statistics from dividing zero by zero.
      line->size_factor_x /= std::max(sum, 0.001f);
      line->size_factor_y /= std::max(sum, 0.001f);
    }
    for (Glyph* g : line->glyphs) {
      if (g->class_index[0] == -1) continue;
      // The size penalty multiplies the stored scores, so a second application would count the
      // same evidence twice.
      if (!g->size_model_done) {
        const float x = QuadWidth(*g) / line->size_factor_x;
        const float y = QuadHeight(*g) / line->size_factor_y;
        float before = 0.0f, after = 0.0f;
        for (int k = 0; k < 5; ++k) {
          // Summed before the candidate is reweighted, because the total is needed below to
          // restore the scale.
          before += g->candidate_score[k];
          const ClassStats* s = StatsOf(*classifier, g->class_index[k]);
          if (s != nullptr) {
            const float ex = x - s->mean_width, ey = y - s->mean_height;
            const float dx = std::exp(-(ex * ex) / (2.0f * s->width_deviation * s->width_deviation));
            const float dy =
                std::exp(-(ey * ey) / (2.0f * s->height_deviation * s->height_deviation));
            const float dx2 = dx * dx, dy2 = dy * dy;
            // The fourth power sharpens the bell curve: a width one deviation off gives dx =
            // 0.607, whose fourth power is 0.135. The plain product dx * dy of the first candidate
            // is kept separately as size_likelihood, which SplitWideGlyphs reads.
            g->candidate_score[k] *= dx2 * dx2 * dy2 * dy2;
            if (k == 0) g->size_likelihood = dx * dy;
          }
          after += g->candidate_score[k];
        }
        if (0.2f * after > std::ldexp(1.0f, -118)) {
          // Scales the candidates so that their sum is what it was before the penalty; the size
          // model shifts weight between them without changing the total.
          for (float& v : g->candidate_score) v *= before / after;
        } else {
          // When hardly anything is left of the sum, the division above would blow up rounding
          // noise. The candidates then become equal, at 0.04 of the old total each.
          for (float& v : g->candidate_score) v = 0.04f * before;
        }
      }
      float P = 0.0f, N = 0.0f;
      for (int k = 0; k < 5; ++k) {
        const uint32_t c = g->code[k];
        const bool non = cjk ? IsCjkNonPunctuation(c)
                             : (c == 0x20 || c == 0x27 || c == 0x2D || !IsLatinPunctuation(c));
        (non ? N : P) += g->candidate_score[k];
      }
      // The punctuation share of the candidate scores: P = 0.2 and N = 0.6 give 0.25. The floor of
      // 0.01 keeps the share defined when the scores are all zero.
      g->punctuation_score = P / std::max(P + N, 0.01f);
      // Applied before the candidates are sorted again, so code[0] is still the leading code from
      // before the size model.
      if (cjk && IsHorizontalBar(g->code[0])) g->punctuation_score *= 0.015625f;
      if (classifier->digit_penalty && (g->code[0] == '3' || g->code[0] == '0')) {
        g->punctuation_score *= 0.75f;
      }
      // Puts the best score first by exchanges. Scores, codes and class indices are swapped
      // together, since the same position in the three arrays describes one candidate.
      for (int i = 0; i < 5; ++i) {
        for (int j = i + 1; j < 5; ++j) {
          if (g->candidate_score[j] > g->candidate_score[i]) {
            std::swap(g->candidate_score[i], g->candidate_score[j]);
            std::swap(g->code[i], g->code[j]);
            std::swap(g->class_index[i], g->class_index[j]);
          }
        }
      }
    }
    for (Glyph* g : line->glyphs) g->size_model_done = 1;
  }
}

// ---- merging ----

int32_t OCRMain::MergeGlyphPairs(OCRResult* result, ArenaVector<TextLine*>* lines,
                                 GlyphPool* pool, const ByteImage& leveled,
                                 const ByteImage& leveled_inverted) {
  const GlyphClassifier* classifier = request_->classifier;
  const bool cjk = IsCjk();
  const float m = result->mean_glyph_aspect;
  std::vector<Glyph*> alternatives;
  for (TextLine* line : *lines) {
    if (line->orientation == 2) continue;
    auto& gl = line->glyphs;
    // Pair counters are kept for lines of four or more glyphs outside CJK mode only.
    const bool counted = gl.size() >= 4 && !cjk;
    for (auto it = gl.begin(); it != gl.end() && std::next(it) != gl.end(); ++it) {
      Glyph* g = *it;
      Glyph* n = *std::next(it);
      if (counted) {
        const uint32_t P = g->code[0], Q = n->code[0];
        const bool opens = P == '(' || P == 'C' || P == 'c';
        if (Q == ')' && opens) {
          ++result->round_pairs;
        } else if (Q == ')' && (P == 'I' || P == 'i')) {
          ++result->stroke_pairs;
        } else if ((IsStrokeLike(P) || IsStrokeLike(Q)) && (Q == ')' || opens)) {
          ++result->stroke_pairs;
        }
      }
      // Cleared for each left glyph, because an override from an earlier call would otherwise be
      // copied to a new alternative and accept it unseen.
      g->merge_override = 0;
      const float gw = QuadWidth(*g), gh = QuadHeight(*g), nw = QuadWidth(*n), nh = QuadHeight(*n);
      bool merge = false;
      // For language 4, a soft sign (U+044C or U+042C) followed by a narrow glyph of similar
      // height is proposed without regard to fragment scores. A sign 20 wide needs a neighbour
      // narrower than 13, and the taller of the two must be less than 1.25 times the shorter.
      if (classifier->language_id == 4 && (g->code[0] == 0x44C || g->code[0] == 0x42C) &&
          nw < 0.65f * gw && std::max(gh, nh) < 1.25f * std::min(gh, nh)) {
        g->merge_override = 1;
        merge = true;
      } else {
        // Measures the pair from the left glyph's first corner to the right glyph's second,
        // relative to the taller one. With m = 0.6 the limit is 1.05, so a pair 20 high may span
        // 21 pixels, and neither glyph may itself be wider than 0.6 of its height.
        const float span = Distance(g->quad.corner[0], n->quad.corner[1]) / std::max(gh, nh);
        if (span > 1.75f * m || gw / gh > m || nw / nh > m) continue;
        // One clearly broken glyph is enough, or two slightly suspicious ones: 0.03 for both gives
        // a product of 0.0009, which passes.
        merge = g->fragment_score > 0.2f || n->fragment_score > 0.2f ||
                g->fragment_score * n->fragment_score > 0.0005f;
      }
      if (!merge || g->links == nullptr) continue;
      Point2f v = Normalize(g->normal + n->normal, nullptr);
      Point2f corners[8];
      for (int k = 0; k < 4; ++k) {
        corners[k] = g->quad.corner[k];
        corners[4 + k] = n->quad.corner[k];
      }
      Glyph* a = Glyph::Derive(*g, 0, &frame_alloc_, pool);
      if (a == nullptr) return NoGlyphStatus(pool, kMergePoolFull);
      a->box = g->box;
      a->box.Union(n->box);
      QuadOverPoints(a, corners, 8, line->direction, v);
      a->normal = v;
      a->merge_override = g->merge_override;
      // A merged quad that comes too close to the frame's edge is not used. Its slot can go back
      // because Derive was the last to take one.
      if (QuadInsideFrame(a->quad, result->width, result->height)) {
        g->links->merged = a;
        alternatives.push_back(a);
      } else {
        pool->GiveBackLast();
      }
    }
  }
  if (!alternatives.empty()) {
    // The alternatives of all lines are classified in one batch, which is why proposing and
    // deciding are separate loops over the same lines.
    const int32_t status = ClassifySet(alternatives.data(), static_cast<int32_t>(alternatives.size()),
                                       leveled, leveled_inverted);
    if (status != 0) return status;
  }
  for (TextLine* line : *lines) {
    if (line->orientation == 2) continue;
    auto& gl = line->glyphs;
    for (auto it = gl.begin(); gl.size() >= 2 && it != gl.end() && std::next(it) != gl.end();) {
      Glyph* g = *it;
      Glyph* a = g->links != nullptr ? g->links->merged : nullptr;
      if (a == nullptr) {
        ++it;
        continue;
      }
      Glyph* n = *std::next(it);
      // Without an override the merged shape must beat 0.53 of the sum of its halves, slightly
      // more than their mean: 0.5 and 0.4 call for more than 0.477. A multi_score above 0.01 also
      // rules it out.
      if (a->merge_override ||
          (a->shape_score > 0.53f * (g->shape_score + n->shape_score) && a->multi_score <= 0.01f)) {
        if (gl.size() >= 4) ++result->merges;
        // Erasing g's node leaves the iterator on n's, which then receives the merged glyph. An
        // alternative built from n and its successor drops out with n, and the fresh links of the
        // merged glyph hold no alternative, so the next round moves on.
        it = gl.erase(it);
        *it = a;  // n's node takes the merged glyph
        a->accept_count -= 1;
      } else {
        // The field also carries the diacritic alternative, so a rejected merge must not stay in
        // it.
        g->links->merged = nullptr;
        ++it;
      }
    }
  }
  return 0;
}

// ---- diacritics ----

namespace {

bool IsStrokeOrDotted(uint32_t c) {
  return IsStrokeLike(c) || c == 0x21 || c == 0x22 || c == 0x25 || c == 0x3A || c == 0x3B ||
         c == 0x3F || (c >= 0xA1 && c <= 0xBF);
}

// The code of candidate k of g: through the classifier's tables when they
// know its class, else the code the classifier wrote.
uint32_t CandidateCode(const GlyphClassifier& c, const Glyph& g, int k) {
  // Both the class and the symbol it maps to are checked against their table sizes; a miss in
  // either falls back to the code stored in the glyph.
  const int32_t cls = g.class_index[k];
  if (c.class_symbol != nullptr && c.symbol_code != nullptr && cls >= 0 && cls < c.class_count) {
    const uint16_t sym = c.class_symbol[cls];
    if (sym < c.symbol_count) return c.symbol_code[sym];
  }
  return g.code[k];
}

// Here a is the glyph with its marks and b the one without. A stroke-like or dotted result needs a
// base that reads so too, at least among its candidates scoring 0.0234375 or more: 'i' from 'l'
// passes. Any other result must lie above U+00BF with a base that is not stroke-like, as in U+00E9
// from 'e'.
bool DiacriticCompatible(const GlyphClassifier& c, const Glyph& a, const Glyph& b) {
  const uint32_t A = CandidateCode(c, a, 0);
  const uint32_t B0 = CandidateCode(c, b, 0);
  if (IsStrokeOrDotted(A)) {
    if (IsStrokeOrDotted(B0)) return true;
    for (int k = 1; k < 5; ++k) {
      if (b.candidate_score[k] >= 0.0234375f && IsStrokeOrDotted(CandidateCode(c, b, k))) {
        return true;
      }
    }
    return false;
  }
  return A > 0xBF && !IsStrokeOrDotted(B0);
}

}  // namespace

int32_t OCRMain::AttachDiacritics(ArenaVector<TextLine*>* lines, const ByteImage& leveled,
                                  const ByteImage& leveled_inverted, GlyphPool* pool) {
  if (IsCjk()) return 0;
  const GlyphClassifier& classifier = *request_->classifier;
  // Returns 0 when there is no table or the class lies outside it, and 0 adds to neither of the
  // line's two counters.
  auto category = [&](const Glyph* g) -> int32_t {
    const int32_t cls = g->class_index[0];
    if (classifier.class_category == nullptr || cls < 0 || cls >= classifier.class_count) return 0;
    return classifier.class_category[cls];
  };
  // Glyphs of lines longer than two are no diacritics of another.
  std::vector<const Glyph*> long_line_glyphs;
  for (size_t i = 0; i < lines->size(); ++i) {
    TextLine* line = (*lines)[i];
    line->max_glyph_height = 0;
    line->capital_count = line->small_count = 0;
    for (Glyph* g : line->glyphs) {
      // The index is held in 16 bits, so line numbers beyond 32767 share that value.
      g->line_index = static_cast<int16_t>(std::min<size_t>(i, 32767));
      line->max_glyph_height = std::max(line->max_glyph_height, g->box.bottom - g->box.top);
      const int32_t cat = category(g);
      if (cat == 3) ++line->capital_count;
      if (cat == 1) ++line->small_count;
      if (line->glyphs.size() > 2) long_line_glyphs.push_back(g);
    }
  }
  // The binary search in in_long_line relies on this order, so nothing may be appended to the
  // vector afterwards.
  std::sort(long_line_glyphs.begin(), long_line_glyphs.end());
  auto in_long_line = [&](const Glyph* g) {
    return std::binary_search(long_line_glyphs.begin(), long_line_glyphs.end(), g);
  };
  std::vector<Glyph*> alternatives;
  for (TextLine* line : *lines) {
    for (Glyph* b : line->glyphs) {
      if (b->class_index[0] < 0 || b->links == nullptr) continue;
      GlyphLinks* links = b->links;
      links->merged = links->diacritic_a = links->diacritic_b = nullptr;
      // Grid 0 is searched for glyphs of polarity 1 and grid 1 for the others, so candidates come
      // from the grid that goes with the base's polarity.
      const BoxGrid& grid = line_finder_.grids[b->polarity ? 0 : 1];
      if (grid.side() == 0) continue;
      // About 0.3 of the line's tallest box: a height of 40 gives 12400 >> 10 = 12 pixels above
      // and below.
      const int32_t reach = (line->max_glyph_height * 310) >> 10;
      Box search = b->box;
      search.top -= reach;
      search.bottom += reach;
      const int32_t width = search.right - search.left;
      // Narrows the search to the middle half, which keeps marks of the neighbouring letters out:
      // a width of 20 loses 5 on each side. Glyphs up to 6 wide keep their full width.
      if (width > 6) {
        search.left += width / 4;
        search.right -= width / 4;
      }
      const int32_t bh = b->box.bottom - b->box.top, bw = b->box.right - b->box.left;
      Box widened = b->box;
      widened.Expand({-1, -1}, {1, 1});
      // The node list is walked only between this mark and its release; just the glyph pointers
      // are copied out. The alternative is derived after the release, because its links record
      // comes from the same stack and has to last.
      frame_alloc_.stack->PushMark(frame_alloc_.from_top);
      BoxGrid::Node* head = nullptr;
      grid.CollectInRect(search, &head, 0);
      std::vector<Glyph*> found;
      for (BoxGrid::Node* node = head; node != nullptr; node = node->next) {
        Glyph* c = node->glyph;
        if (c == b || in_long_line(c)) continue;
        const int32_t ch = c->box.bottom - c->box.top, cw = c->box.right - c->box.left;
        // A mark is at most half as high as the base, narrower than the base is high, and not
        // enclosed by it.
        if (ch > bh / 2 || cw >= bh || widened.Contains(c->box)) continue;
        // Small bases accept marks of any size. Others ask for an eighth of their width and
        // height, which drops specks: a base 32 by 40 needs a mark of at least 4 by 5.
        const bool small = bw <= 14 && bh < 13;
        if (!small && !(cw >= bw / 8 && ch >= bh / 8)) continue;
        found.push_back(c);
      }
      frame_alloc_.stack->PopMark(frame_alloc_.from_top);
      if (found.empty()) continue;
      // At most two marks are kept, the last ones that the walk over the nodes accepted.
      links->diacritic_a = found.back();
      links->diacritic_b = found.size() >= 2 ? found[found.size() - 2] : nullptr;
      Glyph* a = Glyph::Derive(*b, 0, &frame_alloc_, pool);
      if (a == nullptr) return NoGlyphStatus(pool, kDiacriticPoolFull);
      std::vector<Point2f> points(b->quad.corner, b->quad.corner + 4);
      for (Glyph* d : {links->diacritic_a, links->diacritic_b}) {
        if (d == nullptr) continue;
        a->box.Union(d->box);
        const int32_t* pts = line_finder_.points;
        // The mark's own pixels give a closer quad on a tilted line than its upright box would.
        // The box corners stand in when the run does not lie within the point list.
        if (pts != nullptr && d->first_point >= 0 && d->point_count > 0 &&
            d->first_point + d->point_count <= line_finder_.point_count) {
          for (int32_t i = 0; i < d->point_count; ++i) {
            const int32_t e = pts[d->first_point + i];
            points.push_back({static_cast<float>(static_cast<int16_t>(e & 0xFFFF)),
                              static_cast<float>(e >> 16)});
          }
        } else {
          Point2f corners[4];
          BoxCorners(d->box, corners);
          points.insert(points.end(), corners, corners + 4);
        }
      }
      a->box.Union(b->box);
      QuadOverPoints(a, points.data(), static_cast<int>(points.size()), line->direction, b->normal);
      a->merge_override = b->merge_override;
      if (QuadInsideFrame(a->quad, result_->width, result_->height)) {
        links->merged = a;
        alternatives.push_back(a);
      } else {
        pool->GiveBackLast();
      }
    }
  }
  if (!alternatives.empty()) {
    const int32_t status = ClassifySet(alternatives.data(), static_cast<int32_t>(alternatives.size()),
                                       leveled, leveled_inverted);
    if (status != 0) return status;
  }
  for (TextLine* line : *lines) {
    for (auto it = line->glyphs.begin(); it != line->glyphs.end(); ++it) {
      Glyph* b = *it;
      Glyph* a = b->links != nullptr ? b->links->merged : nullptr;
      if (a == nullptr) continue;
      // The marked reading may score well below the base, down to 0.3 of it, but it must have
      // changed the class. If the class stays the same, the marks added nothing and the base
      // remains.
      if (Glyph::CombinedScore(*a) > 0.3f * Glyph::CombinedScore(*b) &&
          b->candidate_score[0] >= 0.0234375f && a->class_index[0] != b->class_index[0] &&
          DiacriticCompatible(classifier, *a, *b)) {
        for (Glyph* d : {b->links->diacritic_a, b->links->diacritic_b}) {
          // Records that the component now belongs to the glyph that takes the base's place.
          if (d != nullptr) d->flags |= kGlyphDiacritic;
        }
        *it = a;
      }
    }
    if (classifier.language_id != 30) continue;
    for (Glyph* g : line->glyphs) {
      if (!IsStrokeLike(g->code[0]) || !IsStrokeLike(g->code[1])) continue;
      uint16_t want = 0;
      // The line's own letters decide between the two look-alikes: more capitals turn 'l' into
      // 'I', more small letters turn 'I' into 'l', and a tie changes nothing.
      if (g->code[0] == 'l' && line->capital_count > line->small_count) want = 'I';
      if (g->code[0] == 'I' && line->small_count > line->capital_count) want = 'l';
      if (want == 0) continue;
      int place = -1;
      for (int k = 1; k < 5 && place < 0; ++k) place = g->code[k] == want ? k : -1;
      if (place < 0) continue;  // no such candidate
      // The scan above only established that the wanted code is present. This one picks its place
      // and tries 1 last, so with the code at 1 and 3 the swap uses 3.
      for (int k : {2, 3, 4, 1}) {
        if (g->code[k] == want) {
          place = k;
          break;
        }
      }
      std::swap(g->code[0], g->code[place]);
      std::swap(g->class_index[0], g->class_index[place]);
      std::swap(g->candidate_score[0], g->candidate_score[place]);
    }
  }
  return 0;
}

// ---- punctuation ----

int32_t OCRMain::RecoverPunctuation(ArenaVector<TextLine*>* lines, GlyphPool* pool) {
  // Looks into the component grids for small marks that the lines left out, first between
  // neighbouring glyphs and then after each glyph. The second loop runs over the list the first
  // has already extended, so its neighbours include the new apostrophes.
  const ByteImage* gray = line_finder_.gray;
  for (TextLine* line : *lines) {
    auto& gl = line->glyphs;
    // Apostrophes between two glyphs.
    for (auto it = gl.begin(); it != gl.end() && std::next(it) != gl.end(); ++it) {
      Glyph* g = *it;
      Glyph* n = *std::next(it);
      const BoxGrid& grid = line_finder_.grids[g->polarity ? 0 : 1];
      if (grid.side() == 0 || gray == nullptr || gray->data == nullptr) continue;
      const Point2f a = g->quad.corner[1], b = n->quad.corner[0];
      // Covers the gap between the two facing top corners, with 3 pixels to spare at the sides, 1
      // above and 2 below, so a gap of no width still gives an area to search.
      Box search{static_cast<int32_t>(std::floor(std::min(a.x, b.x))) - 3,
                 static_cast<int32_t>(std::floor(std::min(a.y, b.y))) - 1,
                 static_cast<int32_t>(std::ceil(std::max(a.x, b.x))) + 3,
                 static_cast<int32_t>(std::ceil(std::max(a.y, b.y))) + 2};
      frame_alloc_.stack->PushMark(frame_alloc_.from_top);
      BoxGrid::Node* head = nullptr;
      grid.CollectInRect(search, &head, 13);
      Glyph* found = nullptr;
      for (BoxGrid::Node* node = head; node != nullptr && found == nullptr; node = node->next) {
        Glyph* c = node->glyph;
        if (c == g || c == n) continue;
        const int64_t area = BoxArea(c->box);
        // The mark has to be smaller than at least one of its neighbours.
        if (!(area < BoxArea(g->box) || area < BoxArea(n->box))) continue;
        const Point2f centre = BoxCentre(c->box);
        // Tests the centre against the slanted side of each glyph instead of its upright box, so
        // that italic or tilted text is judged correctly.
        const bool after_g =
            Cross(g->quad.corner[2] - g->quad.corner[1], centre - g->quad.corner[1]) < 0.0f;
        const bool before_n =
            Cross(n->quad.corner[3] - n->quad.corner[0], centre - n->quad.corner[0]) > 0.0f;
        if (!after_g || !before_n) continue;
        const float x = static_cast<float>((c->box.left + c->box.right) / 2);
        uint32_t lo = 0, hi = 0;
        SegmentMinMax(*gray, &lo, &hi, {x, static_cast<float>(c->box.top - 1)},
                      {x, static_cast<float>(c->box.bottom + 1)});
        // Samples a vertical line through the mark from one pixel above to one below; a range
        // under 32 grey levels is too faint to count.
        if (static_cast<int32_t>(hi) - static_cast<int32_t>(lo) >= 32) found = c;
      }
      frame_alloc_.stack->PopMark(frame_alloc_.from_top);
      if (found == nullptr) continue;
      // Checked before Derive, so that no slot is taken for a glyph that the list has no room for.
      if (!ListCanGrow(gl)) return kLineFinderFrameExhausted;
      Glyph* ap = Glyph::Derive(*g, 0x27, &frame_alloc_, pool);
      if (ap == nullptr) return NoGlyphStatus(pool, kPunctuationPoolFull);
      ap->box = found->box;
      Point2f corners[4];
      BoxCorners(found->box, corners);
      QuadOverPoints(ap, corners, 4, line->direction, g->normal);
      it = gl.insert(std::next(it), ap);  // the next pair starts at n
    }
    // Small marks after a glyph.
    for (auto it = gl.begin(); it != gl.end(); ++it) {
      Glyph* g = *it;
      auto next_it = std::next(it);
      Glyph* n = next_it != gl.end() ? *next_it : nullptr;
      const BoxGrid& grid = line_finder_.grids[g->polarity ? 0 : 1];
      if (grid.side() == 0) continue;
      const Point2f br = g->quad.corner[2];
      // The search starts at the lower right corner and covers the glyph's lower half. A glyph 40
      // high and 20 wide is searched 20 pixels upwards and 22 to the right.
      const int32_t bh = g->box.bottom - g->box.top + 1, bw = g->box.right - g->box.left + 1;
      const float half_h = 0.5f * static_cast<float>(bh);
      const float reach = 0.5f * static_cast<float>(std::max(bh, bw)) + 2.0f;
      Box search{static_cast<int32_t>(std::floor(br.x)), static_cast<int32_t>(std::floor(br.y - half_h)),
                 static_cast<int32_t>(std::ceil(br.x + reach)), static_cast<int32_t>(std::ceil(br.y))};
      frame_alloc_.stack->PushMark(frame_alloc_.from_top);
      BoxGrid::Node* head = nullptr;
      grid.CollectInRect(search, &head, 13);
      Glyph* mark = nullptr;
      const int64_t g_area = BoxArea(g->box);
      for (BoxGrid::Node* node = head; node != nullptr && mark == nullptr; node = node->next) {
        Glyph* c = node->glyph;
        if (c == g || c == n) continue;
        const Point2f centre = BoxCentre(c->box);
        // With a following glyph, the mark may neither overlap its box nor lie past its centre, so
        // that parts of the next character are not taken. The last glyph of a line has no such
        // limit.
        if (n != nullptr) {
          Box overlap = c->box;
          overlap.Intersect(n->box);
          if (overlap.IsValid() || centre.x > n->center.x) continue;
        }
        // Between a hundredth and 0.65 of the glyph's area; smaller is noise, larger is a
        // character.
        const float ratio = static_cast<float>(BoxArea(c->box)) / static_cast<float>(g_area);
        if (ratio < 0.01f || ratio > 0.65f) continue;
        if (!(Cross(g->quad.corner[2] - g->quad.corner[1], centre - g->quad.corner[1]) < 0.0f)) {
          continue;
        }
        // A component that the classifier already found convincing as a shape is left alone.
        if (c->shape_score > 0.65f) continue;
        mark = c;
      }
      frame_alloc_.stack->PopMark(frame_alloc_.from_top);
      if (mark == nullptr) continue;
      const float gh = QuadHeight(*g);
      // Height of the mark's centre relative to the glyph's, in glyph heights and positive
      // downwards: 0.5 is level with the bottom edge.
      const float y = (BoxCentre(mark->box).y - g->center.y) / gh;
      if (!(y < 0.75f)) continue;
      const float mh = static_cast<float>(mark->box.bottom - mark->box.top + 1);
      const float mw = static_cast<float>(mark->box.right - mark->box.left + 1);
      const float r = mh / mw;
      // Shape decides first, then position. A mark 6 high and 3 wide has r = 2 and becomes a
      // comma. One 3 high and 9 wide has r = 0.33 and becomes a hyphen at y = 0.1 but a full stop
      // at y = 0.4.
      const uint32_t code = r > 1.5f ? ',' : (r >= 0.75f || y >= 0.25f ? '.' : '-');
      if (!ListCanGrow(gl)) return kLineFinderFrameExhausted;
      Glyph* p = Glyph::Derive(*g, code, &frame_alloc_, pool);
      if (p == nullptr) return NoGlyphStatus(pool, kPunctuationPoolFull);
      p->box = mark->box;
      Point2f corners[4];
      BoxCorners(mark->box, corners);
      QuadOverPoints(p, corners, 4, line->direction, g->normal);
      // Derive leaves the shape score at 0, which would make the combined score of the mark 0 as
      // well.
      p->shape_score = 1.0f;
      it = gl.insert(next_it, p);  // and go on after the new mark
    }
  }
  return 0;
}

// ---- splitting ----

int32_t OCRMain::SplitWideGlyphs(OCRResult* result, GlyphPool* pool, const ByteImage& leveled,
                                 const ByteImage& leveled_inverted, int32_t* scratch,
                                 int32_t pass) {
  const bool cjk = IsCjk();
  const GlyphClassifier* classifier = request_->classifier;
  const float m = result->mean_glyph_aspect;
  // The divisor is raised to at least 1, so the limit never exceeds 2.
  const float multi_limit = 2.0f / static_cast<float>(std::max(classifier->score_divisor, 1));
  std::vector<Glyph*> parts;
  std::vector<Glyph*> examined;
  for (TextLine* line : result->lines) {
    if (line->orientation == 2 || line->glyphs.empty()) continue;
    for (Glyph* g : line->glyphs) {
      // Later passes look only at glyphs not examined before, which includes the parts inserted by
      // an earlier pass, as those start with split_done at 0.
      if (pass > 0 && g->split_done) continue;
      if (g->links != nullptr && pass > 0) g->links->part_count = 0;
      g->split_done = 1;
      // Bounds the work on noisy frames: once there are more than 200 parts and more parts than
      // classified glyphs, no further glyph is cut.
      if (result->split_glyph_count > 200 && result->split_glyph_count > result->glyph_count) continue;
      if (g->links == nullptr) continue;
      const float h = QuadHeight(*g), w = QuadWidth(*g);
      const float aspect = w / h;
      // CJK characters are about as wide as one another, so a little excess width counts, unless
      // the glyph already scores above 0.925. Elsewhere, with m = 0.6, an aspect above 1.26 is
      // enough, and one above 0.6 needs a raised multi_score too.
      const bool candidate = cjk ? (Glyph::CombinedScore(*g) <= 0.925f && aspect > 1.2f * m)
                                 : (aspect > 2.1f * m || (aspect > m && g->multi_score > multi_limit));
      if (!candidate) continue;
      const ByteImage& image = line->polarity ? leveled : leveled_inverted;
      // Thirteen cuts make at most fourteen pieces, which fit the sixteen places of
      // GlyphLinks::parts.
      float cuts[13];
      const int32_t n = FindSplitPositions(image, cuts, g->polarity != 0, &frame_alloc_, cjk,
                                           g->quad.corner[3], g->quad.corner[2], g->quad.corner[0], m);
      if (n <= 0 || n > 13) continue;
      GlyphLinks* links = g->links;
      links->part_count = 0;
      if (g->point_count >= 65536) return kSplitGlyphTooLarge;
      const Point2f u = line->direction, v = g->normal;
      const Point2f origin = g->quad.corner[0];
      const int32_t* pts = line_finder_.points;
      const bool has_points = pts != nullptr && g->first_point >= 0 && g->point_count >= 0 &&
                              g->first_point + g->point_count <= line_finder_.point_count;
      bool abandoned = false;
      for (int32_t k = 0; k <= n && !abandoned && has_points; ++k) {
        // Cuts are distances along the line from the top-left corner; the glyph's own corners
        // close the first and last piece.
        const Point2f start = k == 0 ? origin : origin + u * cuts[k - 1];
        const Point2f end = k == n ? g->quad.corner[1] : origin + u * cuts[k];
        // Strictly after the start cut, not after the end cut (cuts run
        // along the normal).
        auto inside = [&](int32_t x, int32_t y) {
          const Point2f p{static_cast<float>(x), static_cast<float>(y)};
          return Cross(v, p - start) < 0.0f && !(Cross(v, p - end) < 0.0f);
        };
        int32_t count = 0;
        Box ibox;
        FloatBox fbox;
        // The run lists each row stretch as two entries, right end first and then left end. At
        // most two entries are written for the two read, so scratch needs room for the glyph's
        // point_count.
        for (int32_t i = 0; i + 1 < g->point_count; i += 2) {
          const int32_t re = pts[g->first_point + i], le = pts[g->first_point + i + 1];
          const int32_t y = re >> 16;
          const int32_t xr = static_cast<int16_t>(re & 0xFFFF), xl = static_cast<int16_t>(le & 0xFFFF);
          int32_t a = INT32_MAX, b = INT32_MIN;
          // Each pixel of the stretch is tested, because a slanted normal moves the cut from row
          // to row. What is left is stored as its outermost pixels.
          for (int32_t x = xl; x <= xr; ++x) {
            if (!inside(x, y)) continue;
            a = std::min(a, x);
            b = std::max(b, x);
          }
          if (a > b) continue;
          scratch[count++] = PackPoint(b, y);
          scratch[count++] = PackPoint(a, y);
          ibox.Extend({a, y});
          ibox.Extend({b, y});
          fbox.Extend(FrameCoords({static_cast<float>(a), static_cast<float>(y)}, u, v));
          fbox.Extend(FrameCoords({static_cast<float>(b), static_cast<float>(y)}, u, v));
        }
        if (count == 0 || !fbox.IsValid()) continue;
        // Widens the piece to its cuts, so that neighbouring cells meet without a gap even where
        // the ink stops short.
        fbox.left = std::min(fbox.left, FrameCoords(start, u, v).x);
        fbox.right = std::max(fbox.right, FrameCoords(end, u, v).x);
        if (!(fbox.right > fbox.left) || !(fbox.bottom > fbox.top)) continue;
        Glyph* part = Glyph::Derive(*g, 0, &frame_alloc_, pool);
        if (part == nullptr) return NoGlyphStatus(pool, kSplitPoolFull);
        Glyph::SetQuadFromBox(part, fbox, u, v);
        // A piece little more than half as high as the glyph means that the cut went through a
        // character. For h = 38 a piece 19 high stops the whole split, and the count of 0 also
        // drops the pieces made before it.
        if (h > 1.9f * QuadHeight(*part)) {
          pool->GiveBackLast();
          links->part_count = 0;
          abandoned = true;
          break;
        }
        part->box = ibox;
        part->point_count = count;
        // The piece's points go to the end of the shared list, so its start is the count before
        // the append.
        part->first_point = line_finder_.point_count;
        part->accept_count = -1;
        part->split_done = 0;
        // Tested before the copy; at least 16 entries of the list must stay free afterwards.
        if (line_finder_.point_capacity - line_finder_.point_count - count < 16) {
          return kSplitPointListFull;
        }
        std::memcpy(line_finder_.points + line_finder_.point_count, scratch,
                    static_cast<size_t>(count) * sizeof(int32_t));
        line_finder_.point_count += count;
        if (links->part_count < 16) links->parts[links->part_count++] = part;
        parts.push_back(part);
        ++result->split_glyph_count;
      }
      if (!abandoned && links->part_count > 0) examined.push_back(g);
    }
  }
  if (parts.empty()) return 0;
  const int32_t status =
      ClassifySet(parts.data(), static_cast<int32_t>(parts.size()), leveled, leveled_inverted);
  if (status != 0) return status;
  for (TextLine* line : result->lines) {
    if (line->orientation == 2) continue;
    auto& gl = line->glyphs;
    for (auto it = gl.begin(); it != gl.end();) {
      Glyph* g = *it;
      GlyphLinks* links = g->links;
      // Fewer than two pieces are no split, and only glyphs cut in this call are decided, since
      // their parts alone were just classified.
      if (links == nullptr || links->part_count < 2 ||
          std::find(examined.begin(), examined.end(), g) == examined.end()) {
        ++it;
        continue;
      }
      float mean = 0.0f;
      for (int32_t k = 0; k < links->part_count; ++k) mean += links->parts[k]->shape_score;
      mean /= static_cast<float>(links->part_count);
      // The whole glyph wins if its shape beats the mean of its parts and its size suits its
      // class. With 0.6 against parts of 0.7 and 0.5 the scores tie, so the split is taken.
      if (g->shape_score > mean && g->size_likelihood >= 0.25f) {
        links->part_count = 0;
        ++it;
        continue;
      }
      // Asks for the list nodes of the whole split at once, so that the line is not left with only
      // some of the parts.
      if (!ArenaHasRoom(frame_alloc_, static_cast<uint64_t>(links->part_count) * 48)) {
        return kLineFinderFrameExhausted;
      }
      if (gl.size() >= 4) ++result->splits;
      // Inserting before the old glyph keeps the parts in reading order. The erase then moves on
      // to its successor, so the new parts are not examined in this loop.
      for (int32_t k = 0; k < links->part_count; ++k) gl.insert(it, links->parts[k]);
      it = gl.erase(it);
    }
  }
  return 0;
}

}  // namespace kyro
