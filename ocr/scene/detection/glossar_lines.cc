/*
 * Turns an engine's result into line and glyph boxes, then thins out, trims and joins those lines.
 * ConvertEngineLines filters the glyphs and drops lines that ring or lie within print of the other
 * polarity; the functions that reshape lines take line boxes with a parallel list of glyph indices
 * into one shared glyph vector. Removing or absorbing a line blanks its box in place, which keeps
 * both lists aligned, while MergeGroupedLines rebuilds the two together. The Join functions do
 * nothing when the lists differ in length, and skip blanked lines.
 */
#include "ocr/scene/detection/glossar_lines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/logging.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/layout_util.h"
#include "ocr/scene/line_detector/frame_records.h"
#include "ocr/scene/line_detector/glyph.h"
#include "ocr/scene/public/box_util.h"

namespace ocr {
namespace scene {
namespace {

std::string EncodedTextString(const kyro::EncodedText& text) {
  if (text.data == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text.data), text.size);
}

// The angle is in radians, and with y growing downwards a positive one turns clockwise on the
// image: (1, 0) turned by 90 degrees about the origin becomes (0, 1).
void RotateAbout(float xc, float yc, float a, float* x, float* y) {
  const float c = std::cos(a), s = std::sin(a);
  const float dx = *x - xc, dy = *y - yc;
  *x = xc + dx * c - dy * s;
  *y = yc + dx * s + dy * c;
}

}  // namespace

// Marks a line as removed without erasing it, so the indices of its neighbours stay valid. Only
// these five fields are reset.
void BlankBoundingBox(BoundingBox* box) {
  box->set_left(0);
  box->set_top(0);
  box->set_width(0);
  box->set_height(0);
  box->set_angle(0.0f);
}

bool IsBlankedBoundingBox(const BoundingBox& box) {
  return box.left() == 0 && box.top() == 0 && box.width() == 0 && box.height() == 0 &&
         box.angle() == 0.0f;
}

// Blank boxes end here too, as their width is 0, so callers may pass on a box they could not fill.
// An aspect limit of 0 or less turns that test off; a limit of 5 drops a 60 x 10 box (6), while a
// tall narrow one passes.
void FilterNugget(const GlossarDetectorSettings& settings, const BoundingBox& box,
                  std::vector<BoundingBox>* line_glyphs) {
  const int32_t w = box.width(), h = box.height();
  if (w < 1 || h <= 0) {
    VLOG(1) << "Filtered nugget based on <= 0 height and/or width.";
    return;
  }
  const float aspect = static_cast<float>(w) / static_cast<float>(h);
  if (settings.max_nugget_aspect_ratio() > 0 && aspect > settings.max_nugget_aspect_ratio()) {
    VLOG(1) << "Filtered nugget based on aspect ratio: " << aspect;
    return;
  }
  line_glyphs->push_back(box);
}

// Leaves the box blank when the quad reaches the right or bottom bound or its top edge does not
// run to the right; AddGlyphBox takes the zero angle as the sign to use the upright box. The
// accepted angles therefore lie between -90 and 90 degrees.
void RotatedBoxFromQuad(const kyro::Glyph& glyph, int32_t width, int32_t height, BoundingBox* box) {
  const kyro::Point2f tl = glyph.quad.corner[0], tr = glyph.quad.corner[1];
  const kyro::Point2f br = glyph.quad.corner[2], bl = glyph.quad.corner[3];
  BlankBoundingBox(box);
  if (br.x >= width || tr.x >= width || br.y >= height || bl.y >= height) return;
  if (tr.x - tl.x <= 0) return;
  const float theta = std::atan2(tr.y - tl.y, tr.x - tl.x);
  kyro::Point2f p[4] = {tl, tr, br, bl};
  // Turned level about its top left corner, the quad can be measured along its own axes. A top
  // edge from (10, 10) to (40, 50) becomes about 50 long.
  for (kyro::Point2f& q : p) RotateAbout(tl.x, tl.y, -theta, &q.x, &q.y);
  const float left = std::min(p[0].x, p[3].x);
  box->set_width(TruncateToInt(std::max(p[1].x, p[2].x) - left));
  box->set_height(TruncateToInt(p[3].y - p[0].y));
  float x = left, y = p[0].y;
  RotateAbout(std::trunc(tl.x), tl.y, theta, &x, &y);
  box->set_left(TruncateToInt(x));
  box->set_top(TruncateToInt(y));
  box->set_angle(static_cast<float>(theta * 180.0 / 3.14159265358979323846));
}

void AddGlyphBox(const GlossarDetectorSettings& settings, const kyro::Glyph& glyph, int32_t width,
                 int32_t height, std::vector<BoundingBox>* line_glyphs) {
  BoundingBox upright;
  const kyro::Box& b = glyph.box;
  if (b.right < width && b.bottom < height) {
    upright.set_left(b.left);
    upright.set_top(b.top);
    upright.set_width(b.right - b.left);
    upright.set_height(b.bottom - b.top);
  } else {
    BlankBoundingBox(&upright);
  }
  if (!settings.rotated_glyph_boxes()) {
    FilterNugget(settings, upright, line_glyphs);
    return;
  }
  BoundingBox rotated;
  RotatedBoxFromQuad(glyph, width, height, &rotated);
  // Zero stands both for a level quad and for one that was turned down; the upright box serves in
  // either case, and is filtered out itself if blank.
  if (rotated.angle() == 0.0f) {
    FilterNugget(settings, upright, line_glyphs);
    return;
  }
  FilterNugget(settings, rotated, line_glyphs);
  // One glyph can thus add two boxes, and both then count in the line's number of glyphs.
  if (settings.keep_upright_glyph_boxes()) FilterNugget(settings, upright, line_glyphs);
}

void ConvertEngineLines(const GlossarDetectorSettings& settings, const kyro::OCRResult* result,
                        int32_t width, int32_t height, std::vector<BoundingBox>* lines,
                        std::vector<BoundingBox>* glyphs) {
  lines->clear();
  glyphs->clear();
  if (result == nullptr || result->lines.empty()) return;
  struct Found {
    BoundingBox box;
    std::vector<BoundingBox> glyphs;
    int polarity;
  };
  std::vector<Found> found;
  std::vector<BoundingBox> line_glyphs;
  for (size_t i = 0; i < result->lines.size(); ++i) {
    const kyro::TextLine* line = result->lines[i];
    if (line == nullptr) continue;
    line_glyphs.clear();
    if (settings.use_glyph_list()) {
      for (const kyro::Glyph* g : line->glyphs) {
        if (g != nullptr) AddGlyphBox(settings, *g, width, height, &line_glyphs);
      }
    } else {
      // The text is put together for the log alone; the boxes do not depend on it.
      std::string text;
      for (const kyro::WordSegment& segment : line->segments) {
        if (!text.empty()) text += ' ';
        text += EncodedTextString(segment.text);
      }
      VLOG(1) << "line " << i << " : " << text;
      for (size_t k = 0; k < line->glyph_vector.size(); ++k) {
        const kyro::Glyph* g = line->glyph_vector[k];
        if (g == nullptr) continue;
        VLOG(1) << "char: " << (k < text.size() ? std::string(1, text[k]) : std::string())
                << ", conf: " << g->accept_count;
        AddGlyphBox(settings, *g, width, height, &line_glyphs);
      }
    }
    if (line_glyphs.empty()) continue;
    Found f;
    GetEnclosingBoundingBox(line_glyphs, &f.box);
    f.glyphs = line_glyphs;
    f.polarity = line->polarity;
    found.push_back(std::move(f));
  }
  std::vector<std::vector<BoundingBox>> found_glyphs;
  std::vector<int> found_polarity;
  for (const Found& f : found) {
    found_glyphs.push_back(f.glyphs);
    found_polarity.push_back(f.polarity);
  }
  const std::vector<bool> rings = RingLines(found_glyphs, found_polarity);
  // Rings go before the test of lines inside others: a line of rings
  // holds more glyphs than a short piece of the print it covers.
  std::vector<LineOfPolarity> summary;
  std::vector<size_t> kept;
  for (size_t i = 0; i < found.size(); ++i) {
    if (rings[i]) {
      VLOG(1) << "Dropped line " << i << " of rings around print of the other polarity.";
      continue;
    }
    summary.push_back(
        {found[i].box, found[i].polarity, static_cast<int32_t>(found[i].glyphs.size())});
    kept.push_back(i);
  }
  const std::vector<bool> inside = LinesInsideOtherPolarity(summary);
  for (size_t k = 0; k < kept.size(); ++k) {
    const size_t i = kept[k];
    if (inside[k]) {
      VLOG(1) << "Dropped line " << i << " inside a line of the other polarity.";
      continue;
    }
    lines->push_back(found[i].box);
    glyphs->insert(glyphs->end(), found[i].glyphs.begin(), found[i].glyphs.end());
  }
}

// A line counts as rings when more than half its glyphs each hold kRingGlyphs or more glyphs of
// one line of another polarity. Entries past the shorter input stay false, and the result is as
// long as glyphs.
std::vector<bool> RingLines(const std::vector<std::vector<BoundingBox>>& glyphs,
                            const std::vector<int>& polarity) {
  const size_t n = std::min(glyphs.size(), polarity.size());
  std::vector<bool> rings(glyphs.size(), false);
  // Shared edges count as held here, whereas meets needs a real overlap. The sums are made in 64
  // bits so that left plus width cannot overflow.
  auto holds = [](const BoundingBox& outer, const BoundingBox& inner) {
    return inner.left() >= outer.left() && inner.top() >= outer.top() &&
           int64_t{inner.left()} + inner.width() <= int64_t{outer.left()} + outer.width() &&
           int64_t{inner.top()} + inner.height() <= int64_t{outer.top()} + outer.height();
  };
  auto meets = [](const BoundingBox& a, const BoundingBox& b) {
    return int64_t{a.left()} + a.width() > b.left() && int64_t{b.left()} + b.width() > a.left() &&
           int64_t{a.top()} + a.height() > b.top() && int64_t{b.top()} + b.height() > a.top();
  };
  // Lines beside a line are passed by on their boxes alone, and a line
  // is given up once too few of its glyphs are left to make it rings.
  std::vector<BoundingBox> boxes(n);
  for (size_t j = 0; j < n; ++j) {
    if (!glyphs[j].empty()) GetEnclosingBoundingBox(glyphs[j], &boxes[j]);
  }
  std::vector<size_t> near;
  for (size_t i = 0; i < n; ++i) {
    near.clear();
    for (size_t j = 0; j < n; ++j) {
      if (polarity[j] != polarity[i] && !glyphs[i].empty() && !glyphs[j].empty() &&
          meets(boxes[i], boxes[j])) {
        near.push_back(j);
      }
    }
    if (near.empty()) continue;
    const size_t count = glyphs[i].size();
    size_t ring_glyphs = 0, other_glyphs = 0;
    for (const BoundingBox& g : glyphs[i]) {
      // Stops once a majority is out of reach: with 10 glyphs, 5 failures leave at most 5 rings,
      // and 2 * 5 > 10 does not hold.
      if (2 * (count - other_glyphs) <= count) break;
      bool ring = false;
      for (size_t k = 0; k < near.size() && !ring; ++k) {
        const size_t j = near[k];
        if (!meets(g, boxes[j])) continue;
        // The count starts again for each neighbouring line, so glyphs of two lines do not add up
        // to one ring.
        int32_t held = 0;
        for (const BoundingBox& o : glyphs[j]) {
          if (holds(g, o) && ++held >= kRingGlyphs) break;
        }
        ring = held >= kRingGlyphs;
      }
      ring_glyphs += ring;
      other_glyphs += !ring;
    }
    rings[i] = 2 * ring_glyphs > glyphs[i].size();
  }
  return rings;
}

// Marks the lines to drop in two passes: the first finds lines covered by others of another
// polarity, the second spares lines whose coverer is itself the better one to drop.
std::vector<bool> LinesInsideOtherPolarity(const std::vector<LineOfPolarity>& lines) {
  const size_t n = lines.size();
  std::vector<std::vector<size_t>> covers(n);
  std::vector<int64_t> cover_glyphs(n, 0);
  std::vector<bool> inside(n, false);
  for (size_t i = 0; i < n; ++i) {
    const BoundingBox& a = lines[i].box;
    const double area = static_cast<double>(a.width()) * a.height();
    if (area <= 0) continue;
    // The engine may cut the covering line into pieces (at quote marks, at
    // wide gaps): their covers and glyphs add up.
    double covered = 0.0;
    for (size_t j = 0; j < n; ++j) {
      if (j == i || lines[j].polarity == lines[i].polarity) continue;
      const BoundingBox& b = lines[j].box;
      // The overlap's width is the smaller right edge minus the larger left one: 0 to 100 against
      // 60 to 150 gives 100 - 60 = 40. Zero or less means the boxes do not overlap.
      const int64_t w =
          std::min<int64_t>(int64_t{a.left()} + a.width(), int64_t{b.left()} + b.width()) -
          std::max(a.left(), b.left());
      const int64_t h =
          std::min<int64_t>(int64_t{a.top()} + a.height(), int64_t{b.top()} + b.height()) -
          std::max(a.top(), b.top());
      if (w <= 0 || h <= 0) continue;
      covered += static_cast<double>(w) * static_cast<double>(h);
      cover_glyphs[i] += lines[j].glyph_count;
      covers[i].push_back(j);
    }
    inside[i] = covered >= kInsideOtherPolarity * area && cover_glyphs[i] > lines[i].glyph_count;
  }
  // Short pieces of a line (its last word, cut off at a gap) can lie inside
  // one inverse line that holds more glyphs than each piece, while that line
  // lies inside the pieces together: the side with more glyphs stays.
  std::vector<bool> dropped = inside;
  for (size_t i = 0; i < n; ++i) {
    if (!inside[i]) continue;
    for (size_t j : covers[i]) {
      // Take an inverse line of 8 glyphs over pieces of 7 and 5, each inside by the first pass.
      // The inverse line has 12 covering glyphs and each piece has 8: 12 >= 8 spares the pieces, 8
      // >= 12 fails and the inverse line goes. The test reads inside, not dropped, so the order of
      // the lines does not matter.
      if (inside[j] && cover_glyphs[j] >= cover_glyphs[i]) {
        dropped[i] = false;
        break;
      }
    }
  }
  return dropped;
}

// Gives the top of the capitals when a few glyphs stand above it, and otherwise the highest glyph
// top. Each doubtful case returns that highest top, with which FitLinesToBodies cuts nothing off
// the glyphs.
int32_t BodyTop(const std::vector<BoundingBox>& glyphs) {
  int32_t top = std::numeric_limits<int32_t>::max();
  std::vector<int32_t> tops, heights;
  for (const BoundingBox& g : glyphs) {
    top = std::min(top, g.top());
    tops.push_back(g.top());
    heights.push_back(g.height());
  }
  if (glyphs.size() < kMinGlyphsForBodyTop) return top;
  // Takes its vector by copy, since nth_element reorders it. For an even count it picks the upper
  // middle: {1, 2, 3, 4} gives 3. The vector must not be empty.
  auto median = [](std::vector<int32_t> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const int32_t median_height = median(heights);
  // The glyphs that rise above most (capitals and ascenders) give the top
  // line of the body. On a line mostly of capitals and digits the median
  // top is that line itself, and only the glyphs above it rise: the tops
  // of the lowest quarter (the x-height) are then what the capitals rise
  // above.
  std::vector<int32_t> rising_tops, rising_heights;
  std::vector<int32_t> sorted_tops = tops;
  std::sort(sorted_tops.begin(), sorted_tops.end());
  for (const int32_t reference :
       {sorted_tops[sorted_tops.size() / 2], sorted_tops[3 * sorted_tops.size() / 4]}) {
    rising_tops.clear();
    rising_heights.clear();
    for (const BoundingBox& g : glyphs) {
      // Tops grow downwards, so a positive difference means higher up. With a median height of 20,
      // a glyph rises when its top is 4 or more above the reference.
      if (reference - g.top() >= 0.2 * median_height) {
        rising_tops.push_back(g.top());
        rising_heights.push_back(g.height());
      }
    }
    if (rising_tops.size() >= 3) break;
  }
  if (rising_tops.size() < 3) return top;
  const int32_t cap_top = median(rising_tops);
  const int32_t cap_height = median(rising_heights);
  // With cap_top 100 and cap_height 20 the limit is 96: a top of 95 counts as above, a top of 97
  // can still become the body top. The floor of 2 keeps small print from being split by a single
  // pixel of difference.
  const double limit = cap_top - std::max(2.0, 0.2 * cap_height);
  int32_t body_top = cap_top;
  int32_t lowest_cap = cap_top;
  size_t above = 0;
  for (const BoundingBox& g : glyphs) {
    if (g.top() < limit) {
      ++above;
    } else {
      body_top = std::min(body_top, g.top());
    }
  }
  for (int32_t t : rising_tops) {
    if (t >= limit) lowest_cap = std::max(lowest_cap, t);
  }
  // Only a level line has one top line (the tops of a tilted line's capitals
  // climb along it); and a few glyphs standing above it are a ring or an
  // accent on a capital, many are the body itself.
  if (lowest_cap - body_top > std::max(1.0, 0.15 * cap_height)) return top;
  // Fewer than 16 glyphs allow one above the body; 24 allow 3.
  if (above == 0 || above > std::max<size_t>(1, glyphs.size() / 8)) return top;
  return body_top;
}

void FitLinesToBodies(const std::vector<BoundingBox>& glyphs,
                      const std::vector<std::vector<int32_t>>& glyph_indices,
                      std::vector<BoundingBox>* lines) {
  std::vector<BoundingBox> members;
  for (size_t i = 0; i < lines->size() && i < glyph_indices.size(); ++i) {
    BoundingBox& line = (*lines)[i];
    if (line.angle() != 0.0f || IsBlankedBoundingBox(line)) continue;
    members.clear();
    for (int32_t g : glyph_indices[i]) {
      if (g >= 0 && static_cast<size_t>(g) < glyphs.size() && glyphs[g].angle() == 0.0f) {
        members.push_back(glyphs[g]);
      }
    }
    if (members.empty()) continue;
    const int32_t top = BodyTop(members);
    // The bottom is fixed before the top moves, so only the upper edge changes: a line from 100 to
    // 140 with body top 108 becomes 108 to 140, 32 high. A top at or past the bottom leaves the
    // line as it was.
    const int32_t bottom = line.top() + line.height();
    if (top > line.top() && top < bottom) {
      line.set_height(bottom - top);
      line.set_top(top);
    }
  }
}

// Of each group of lines that GroupBoxesIntoLines puts together, keeps one, chosen by how near its
// glyphs lie to its middle, and blanks the others, so glyph_indices still matches.
void RemoveDuplicateLines(const GlossarDetectorSettings& settings,
                          const std::vector<BoundingBox>& glyphs,
                          const std::vector<std::vector<int32_t>>& glyph_indices,
                          std::vector<BoundingBox>* lines) {
  GroupingSettings grouping;
  grouping.set_vertical_window_factor(1.0f);
  grouping.set_min_strict_overlap(settings.duplicate_min_overlap());
  grouping.set_strict_overlap_ignore_zero_angle_boxes(true);
  std::vector<std::vector<int32_t>> groups;
  GroupBoxesIntoLines(*lines, grouping, &groups);
  const float undefined = std::numeric_limits<float>::quiet_NaN();
  for (const std::vector<int32_t>& group : groups) {
    if (group.size() < 2) continue;
    // Mean distance of the glyph centres from the line's half height, measured in the line's own
    // frame so that rotated lines can be compared too. Without a valid glyph it is NaN, for which
    // e < best is false.
    auto error = [&](int32_t j) -> float {
      if (j < 0 || static_cast<size_t>(j) >= glyph_indices.size() || glyph_indices[j].empty()) {
        return undefined;
      }
      const BoundingBox& line = (*lines)[j];
      double sum = 0.0;
      int n = 0;
      for (int32_t g : glyph_indices[j]) {
        if (g < 0 || static_cast<size_t>(g) >= glyphs.size()) continue;
        BoundingBox in_line = glyphs[g];
        TransformToReferenceFrame(line, &in_line);
        sum += std::abs((in_line.top() + in_line.height() / 2) - line.height() / 2);
        ++n;
      }
      return n > 0 ? static_cast<float>(sum / n) : undefined;
    };
    size_t chosen = 0;
    float best = error(group[0]);
    for (size_t j = 1; j < group.size(); ++j) {
      const float e = error(group[j]);
      if (e < best) chosen = j;
      if (std::isnan(best)) {
        best = e;
      } else if (!std::isnan(e)) {
        best = std::min(best, e);
      }
    }
    for (size_t j = 0; j < group.size(); ++j) {
      if (j != chosen) BlankBoundingBox(&(*lines)[group[j]]);
    }
  }
}

// Builds one line per group, uniting the boxes and chaining the glyph indices in the group's
// order. A line in no group is gone afterwards. The two lists come out equally long even if
// glyph_indices was shorter, which the Join functions require.
void MergeGroupedLines(const GroupingSettings& grouping, std::vector<BoundingBox>* lines,
                       std::vector<std::vector<int32_t>>* glyph_indices) {
  std::vector<std::vector<int32_t>> groups;
  GroupBoxesIntoLines(*lines, grouping, &groups);
  std::vector<BoundingBox> merged;
  std::vector<std::vector<int32_t>> merged_indices;
  for (const std::vector<int32_t>& group : groups) {
    if (group.empty()) continue;
    BoundingBox line = (*lines)[group[0]];
    std::vector<int32_t> indices;
    for (size_t k = 0; k < group.size(); ++k) {
      const int32_t member = group[k];
      if (k > 0) UnionBoundingBoxes((*lines)[member], &line);
      if (static_cast<size_t>(member) < glyph_indices->size()) {
        const std::vector<int32_t>& own = (*glyph_indices)[member];
        indices.insert(indices.end(), own.begin(), own.end());
      }
    }
    merged.push_back(line);
    merged_indices.push_back(std::move(indices));
  }
  // Swapped in only now, as every group still reads the old lists through its indices.
  lines->swap(merged);
  glyph_indices->swap(merged_indices);
}

// The first pass allows gaps of 3 but only a small vertical distance; the second allows more
// vertical distance but gaps of 1. The second sees the lines as merged by the first.
void MergeLines(const GlossarDetectorSettings& settings, std::vector<BoundingBox>* lines,
                std::vector<std::vector<int32_t>>* glyph_indices) {
  GroupingSettings grouping;
  grouping.set_vertical_window_factor(1.0f);
  grouping.set_max_height_ratio(1.3f);
  grouping.set_reject_nonzero_angles(false);
  grouping.set_max_strict_vertical_distance(0.2f);
  grouping.set_max_horizontal_gap(3.0f);
  VLOG(1) << "merge pass 1, detection_boxes->size():" << lines->size();
  MergeGroupedLines(grouping, lines, glyph_indices);
  if (settings.second_merge_param() > 0) {
    VLOG(1) << "merge pass 2, detection_boxes->size():" << lines->size();
    grouping.set_max_height_ratio(settings.second_merge_param());
    grouping.set_max_strict_vertical_distance(0.5f);
    grouping.set_max_horizontal_gap(1.0f);
    MergeGroupedLines(grouping, lines, glyph_indices);
  }
  VLOG(1) << "merge done, detection_boxes->size():" << lines->size();
}

namespace {

// Line `from` becomes part of line `into`: its box and its glyphs; `from` is
// left blank.
void MoveLineInto(size_t from, size_t into, std::vector<BoundingBox>* lines,
                  std::vector<std::vector<int32_t>>* glyph_indices) {
  // The two indices must differ: with one line for both, the vector would be inserted into itself
  // and then cleared. No element of lines is added or removed, so references held by callers stay
  // valid.
  UnionBoundingBoxes((*lines)[from], &(*lines)[into]);
  std::vector<int32_t>& to = (*glyph_indices)[into];
  std::vector<int32_t>& moved = (*glyph_indices)[from];
  to.insert(to.end(), moved.begin(), moved.end());
  moved.clear();
  BlankBoundingBox(&(*lines)[from]);
}

// The median height of a line's glyphs; 0 when it has none.
int32_t MedianGlyphHeight(const std::vector<BoundingBox>& glyphs,
                          const std::vector<int32_t>& indices) {
  std::vector<int32_t> heights;
  for (int32_t g : indices) {
    if (g >= 0 && static_cast<size_t>(g) < glyphs.size()) heights.push_back(glyphs[g].height());
  }
  if (heights.empty()) return 0;
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  return heights[heights.size() / 2];
}

// A blank line fails here, so a piece that was joined is not taken up again by the loops that ask
// this.
bool UsableUpright(const BoundingBox& b) {
  return b.angle() == 0.0f && !b.has_curved_box() && b.width() > 0 && b.height() > 0 &&
         !IsBlankedBoundingBox(b);
}

}  // namespace

// Joins a short piece into the nearest longer line of its row, provided the row has print to both
// sides of it. Joins take effect at once, so later pieces are measured against the grown line.
void JoinLetterPieces(const std::vector<BoundingBox>& glyphs, std::vector<BoundingBox>* lines,
                      std::vector<std::vector<int32_t>>* glyph_indices) {
  if (glyph_indices->size() != lines->size()) return;
  for (size_t p = 0; p < lines->size(); ++p) {
    const BoundingBox piece = (*lines)[p];
    const size_t piece_glyphs = (*glyph_indices)[p].size();
    if (!UsableUpright(piece) || piece_glyphs == 0 || piece_glyphs > kMaxPieceGlyphs) continue;
    const int64_t piece_right = int64_t{piece.left()} + piece.width();
    const int64_t piece_bottom = int64_t{piece.top()} + piece.height();
    size_t best = lines->size();
    int64_t best_gap = 0;
    bool left_side = false, right_side = false;
    for (size_t l = 0; l < lines->size(); ++l) {
      const BoundingBox& line = (*lines)[l];
      // The line must hold more glyphs than the piece, so two equal pieces do not absorb each
      // other.
      if (l == p || !UsableUpright(line) || (*glyph_indices)[l].size() <= piece_glyphs) continue;
      // Letters, not marks (JoinMarksToLines takes those), of the line's
      // size and within its rows.
      if (3 * int64_t{piece.height()} < line.height() || piece.height() > line.height()) continue;
      const int64_t glyph_h = MedianGlyphHeight(glyphs, (*glyph_indices)[l]);
      if (glyph_h == 0 || 2 * int64_t{line.height()} > 5 * glyph_h) continue;
      const int64_t line_bottom = int64_t{line.top()} + line.height();
      const int64_t slack = line.height() / 8;
      if (piece.top() < line.top() - slack || piece_bottom > line_bottom + slack) continue;
      const int64_t line_right = int64_t{line.left()} + line.width();
      const int64_t gap = std::max<int64_t>(
          0, std::max(int64_t{line.left()} - piece_right, int64_t{piece.left()} - line_right));
      if (gap > 3 * int64_t{line.height()}) continue;
      // The two sides may come from different lines. For a piece from 100 to 120, a line from 20
      // to 90 gives the left side and one from 130 to 200 the right; with both gaps 10, the
      // earlier line is chosen.
      if (line.left() < piece.left()) left_side = true;
      if (line_right > piece_right) right_side = true;
      if (best == lines->size() || gap < best_gap) {
        best = l;
        best_gap = gap;
      }
    }
    // Only between two pieces of the row: over a photograph, shapes of its
    // texture stand beside a line's ends.
    if (best == lines->size() || !left_side || !right_side) continue;
    MoveLineInto(p, best, lines, glyph_indices);
  }
}

namespace {

// A level line's glyph height and baseline (the median bottom of its
// glyphs); false for a line without glyphs or one whose box is more than
// 2.5 times as high as that height (tilted, or rows of others).
bool LevelRow(const std::vector<BoundingBox>& glyphs, const BoundingBox& line,
              const std::vector<int32_t>& indices, int64_t* height, int64_t* baseline) {
  std::vector<int64_t> heights, bottoms;
  for (int32_t g : indices) {
    if (g < 0 || static_cast<size_t>(g) >= glyphs.size()) continue;
    heights.push_back(glyphs[g].height());
    bottoms.push_back(int64_t{glyphs[g].top()} + glyphs[g].height());
  }
  if (heights.empty()) return false;
  // The upper quartile: a piece of small letters and one of capitals or
  // digits measure alike only when neither is all small letters.
  const size_t upper = heights.size() * 3 / 4;
  std::nth_element(heights.begin(), heights.begin() + upper, heights.end());
  std::nth_element(bottoms.begin(), bottoms.begin() + bottoms.size() / 2, bottoms.end());
  *height = heights[upper];
  *baseline = bottoms[bottoms.size() / 2];
  return *height > 0 && 2 * int64_t{line.height()} <= 5 * *height;
}

}  // namespace

// Grows each row from its leftmost piece by taking in the nearest fitting piece to the right until
// none is left. Each join turns one level flag off, which ends the loop.
void JoinRowPieces(const std::vector<BoundingBox>& glyphs, std::vector<BoundingBox>* lines,
                   std::vector<std::vector<int32_t>>* glyph_indices) {
  if (glyph_indices->size() != lines->size()) return;
  const size_t n = lines->size();
  // Measured once per piece: a growing row keeps the height and baseline of its first piece, while
  // its box is read anew after each join.
  std::vector<int64_t> height(n, 0), baseline(n, 0);
  std::vector<bool> level(n, false);
  for (size_t i = 0; i < n; ++i) {
    level[i] = UsableUpright((*lines)[i]) &&
               LevelRow(glyphs, (*lines)[i], (*glyph_indices)[i], &height[i], &baseline[i]);
  }
  // Left to right, so that a row's pieces gather into its first one.
  std::vector<size_t> order;
  for (size_t i = 0; i < n; ++i) {
    if (level[i]) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return (*lines)[a].left() < (*lines)[b].left(); });
  for (size_t a : order) {
    if (!level[a]) continue;
    while (true) {
      const BoundingBox& left = (*lines)[a];
      const int64_t left_right = int64_t{left.left()} + left.width();
      size_t best = n;
      int64_t best_gap = 0;
      for (size_t b : order) {
        if (b == a || !level[b]) continue;
        const BoundingBox& right = (*lines)[b];
        // Pieces may overlap: a mark between them can go to both.
        if (right.left() <= left.left() || int64_t{right.left()} + right.width() <= left_right) {
          continue;
        }
        const int64_t h = std::min(height[a], height[b]);
        // Print of one size on one baseline.
        if (2 * std::max(height[a], height[b]) > 3 * h) continue;
        // The baselines may differ by a quarter of the smaller height, with a floor of 2 pixels: 5
        // for a height of 20, 2 for a height of 6.
        if (4 * std::llabs(baseline[a] - baseline[b]) > std::max<int64_t>(h, 8)) continue;
        // Negative when the pieces overlap, and then preferred over any true gap.
        const int64_t gap = int64_t{right.left()} - left_right;
        if (gap > kRowPieceGap * h) continue;
        if (best == n || gap < best_gap) {
          best = b;
          best_gap = gap;
        }
      }
      if (best == n) break;
      MoveLineInto(best, a, lines, glyph_indices);
      level[best] = false;
    }
  }
}

// Gives small marks to the nearest level line. Unlike in JoinLetterPieces, print on one side is
// enough, so a mark at a line's end can join.
void JoinMarksToLines(const std::vector<BoundingBox>& glyphs, std::vector<BoundingBox>* lines,
                      std::vector<std::vector<int32_t>>* glyph_indices) {
  if (glyph_indices->size() != lines->size()) return;
  auto usable = [](const BoundingBox& b) {
    return b.angle() == 0.0f && !b.has_curved_box() && b.width() > 0 && b.height() > 0 &&
           !IsBlankedBoundingBox(b);
  };
  auto glyph_height = [&](size_t l) { return MedianGlyphHeight(glyphs, (*glyph_indices)[l]); };
  for (size_t m = 0; m < lines->size(); ++m) {
    const BoundingBox mark = (*lines)[m];
    const size_t mark_glyphs = (*glyph_indices)[m].size();
    if (!usable(mark) || mark_glyphs == 0 || mark_glyphs > kMaxMarkGlyphs) continue;
    const int64_t mark_right = int64_t{mark.left()} + mark.width();
    const int64_t mark_bottom = int64_t{mark.top()} + mark.height();
    size_t best = lines->size();
    int64_t best_gap = 0;
    for (size_t l = 0; l < lines->size(); ++l) {
      const BoundingBox& line = (*lines)[l];
      if (l == m || !usable(line) || int64_t{2} * mark.height() > line.height() ||
          mark.width() > line.height()) {
        continue;
      }
      // Only a level line: the upright box of a tilted one spans rows of
      // its neighbours, whose words would pass for its marks.
      const int64_t glyph_h = glyph_height(l);
      if (glyph_h == 0 || 2 * int64_t{line.height()} > 5 * glyph_h) continue;
      // Glyphs eight times the mark's rows (a glyph box's height is one
      // less) are no print it belongs to: a box of large shapes over small
      // print takes in the print's marks.
      if (glyph_h > kMarkScale * (int64_t{mark.height()} + 1)) continue;
      const int64_t line_right = int64_t{line.left()} + line.width();
      const int64_t line_bottom = int64_t{line.top()} + line.height();
      // A mark's anti-aliased edge may reach a row past the line's glyphs.
      const int64_t slack = line.height() / 8;
      if (mark.top() < line.top() - slack || mark_bottom > line_bottom + slack) continue;
      const int64_t gap = std::max<int64_t>(
          0, std::max(int64_t{line.left()} - mark_right, int64_t{mark.left()} - line_right));
      if (2 * gap > line.height()) continue;
      if (best == lines->size() || gap < best_gap) {
        best = l;
        best_gap = gap;
      }
    }
    if (best == lines->size()) continue;
    MoveLineInto(m, best, lines, glyph_indices);
  }
}

namespace {

struct GlyphCentre {
  double x, y, height, left, right;
};

// The line's glyphs that lie in the image (a stale index adds nothing).
std::vector<GlyphCentre> Centres(const std::vector<BoundingBox>& glyphs,
                                 const std::vector<int32_t>& indices) {
  std::vector<GlyphCentre> out;
  for (int32_t g : indices) {
    if (g < 0 || static_cast<size_t>(g) >= glyphs.size()) continue;
    const BoundingBox& b = glyphs[g];
    if (b.width() < 1 || b.height() < 1) continue;
    out.push_back({b.left() + b.width() / 2.0, b.top() + b.height() / 2.0,
                   static_cast<double>(b.height()), static_cast<double>(b.left()),
                   static_cast<double>(b.left()) + b.width()});
  }
  return out;
}

// The list must not be empty; for an even count the upper of the two middle values is returned.
double MedianOf(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

constexpr double kPi = 3.14159265358979323846;

// A tilted piece's centre line y = slope x + offset and its median glyph
// height; false for a piece too short or too level (or too steep).
bool TiltedLine(const std::vector<GlyphCentre>& c, double* slope, double* offset, double* height) {
  if (c.size() < kMinTiltedGlyphs) return false;
  // Most lines are level: a least-squares slope below 1 degree passes them
  // by in one sweep over their glyphs.
  double mx = 0, my = 0;
  for (const GlyphCentre& g : c) mx += g.x, my += g.y;
  mx /= static_cast<double>(c.size());
  my /= static_cast<double>(c.size());
  double sxx = 0, sxy = 0;
  for (const GlyphCentre& g : c) sxx += (g.x - mx) * (g.x - mx), sxy += (g.x - mx) * (g.y - my);
  // Compares sxy with sxx instead of dividing, as sxx may be 0 for centres in one column. Such a
  // column passes here as 0 >= 0 and fails below for want of slopes. The negated form also turns
  // down NaN.
  if (!(std::fabs(sxy) >= std::tan(kPi / 180.0) * sxx)) return false;
  std::vector<double> heights;
  for (const GlyphCentre& g : c) heights.push_back(g.height);
  *height = MedianOf(heights);
  // The median slope between centres two glyph heights or more apart, as
  // the line crops are turned level.
  std::vector<double> slopes;
  for (size_t i = 0; i < c.size(); ++i) {
    for (size_t j = i + 1; j < c.size(); ++j) {
      const double dx = c[j].x - c[i].x;
      // Close neighbours are left out, because a small difference in glyph height would swing
      // their slope. At a height of 20, centres must be 40 apart in x.
      if (std::fabs(dx) >= 2 * *height) slopes.push_back((c[j].y - c[i].y) / dx);
    }
  }
  if (slopes.size() < 4) return false;
  *slope = MedianOf(slopes);
  const double degrees = std::fabs(std::atan(*slope)) * 180.0 / kPi;
  if (!(degrees >= kMinTiltDegrees && degrees <= kMaxTiltDegrees)) return false;
  std::vector<double> offsets;
  // With slope 0.1, a centre at (100, 60) gives the offset 50. The median keeps a few stray
  // glyphs, such as marks, from moving the line.
  for (const GlyphCentre& g : c) offsets.push_back(g.y - *slope * g.x);
  *offset = MedianOf(offsets);
  return std::isfinite(*offset);
}

}  // namespace

// Extends each tilted line by the nearest piece that lies on its extended centre line, then fits
// the line again from the glyphs it now holds. The joined piece may come before or after it in the
// list.
void JoinTiltedPieces(const std::vector<BoundingBox>& glyphs, std::vector<BoundingBox>* lines,
                      std::vector<std::vector<int32_t>>* glyph_indices) {
  if (glyph_indices->size() != lines->size()) return;
  auto usable = [](const BoundingBox& b) {
    return b.angle() == 0.0f && !b.has_curved_box() && b.width() > 0 && b.height() > 0 &&
           !IsBlankedBoundingBox(b);
  };
  for (size_t a = 0; a < lines->size(); ++a) {
    while (usable((*lines)[a])) {
      const std::vector<GlyphCentre> own = Centres(glyphs, (*glyph_indices)[a]);
      double slope = 0, offset = 0, height = 0;
      if (!TiltedLine(own, &slope, &offset, &height)) break;
      double own_left = own[0].left, own_right = own[0].right;
      for (const GlyphCentre& g : own) {
        own_left = std::min(own_left, g.left);
        own_right = std::max(own_right, g.right);
      }
      size_t best = lines->size();
      double best_gap = 0;
      for (size_t b = 0; b < lines->size(); ++b) {
        if (b == a || !usable((*lines)[b])) continue;
        // Lines far beside the piece are passed by on their boxes alone (a
        // box encloses its glyphs): a page of many lines costs a sweep of
        // boxes per tilted piece, not one of all glyphs.
        const BoundingBox& box = (*lines)[b];
        // For a piece to either side, one of the two terms is its gap and the other is negative.
        const double box_gap = std::max(box.left() - own_right,
                                        own_left - (static_cast<double>(box.left()) + box.width()));
        if (box_gap > 3 * height) continue;
        const std::vector<GlyphCentre> other = Centres(glyphs, (*glyph_indices)[b]);
        if (other.empty()) continue;
        double left = other[0].left, right = other[0].right;
        std::vector<double> off, heights;
        for (const GlyphCentre& g : other) {
          left = std::min(left, g.left);
          right = std::max(right, g.right);
          off.push_back(std::fabs(g.y - (slope * g.x + offset)));
          heights.push_back(g.height);
        }
        // Beside the piece, not across it.
        const double gap = std::max(left - own_right, own_left - right);
        // For a height of 20 this allows an overlap of 5 up to a gap of 50. The negated forms here
        // and below turn down NaN as well.
        if (!(gap >= -0.25 * height && gap <= 2.5 * height)) continue;
        const double h = MedianOf(heights);
        if (!(2 * h >= height && h <= 2 * height)) continue;
        // Half the glyphs or more must lie within a third of the height from the line, about 6.7
        // for a height of 20, so a few outliers do not rule the piece out.
        if (!(3 * MedianOf(off) <= height)) continue;
        if (best == lines->size() || gap < best_gap) best = b, best_gap = gap;
      }
      if (best == lines->size()) break;
      // The line at a grows and the loop measures it again; each join blanks one line, so the loop
      // ends.
      MoveLineInto(best, a, lines, glyph_indices);
    }
  }
}

}  // namespace scene
}  // namespace ocr
