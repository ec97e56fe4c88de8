// Line hypotheses of the CJK builder: the glyph graph and the seeding of
// hypotheses, their growing and band fitting, and the choice of character
// height with the scoring of each hypothesis.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "ocr/scene/line_detector/cjk_graph.h"
#include "ocr/scene/line_detector/line_finder.h"

namespace kyro {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kMinLineHeight = 7.0f;

float Dot(Point2f a, Point2f b) { return a.x * b.x + a.y * b.y; }
// Width and Height leave out the extra pixel that GraphNode::Area counts, so a box one pixel wide
// has width 0 but a nonzero area.
int32_t Width(const Box& b) { return b.right - b.left; }
int32_t Height(const Box& b) { return b.bottom - b.top; }
Point2f ToFloat(Point2i p) { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }

// The fixed ring of the breadth-first searches.
class Ring {
 public:
  // The slots are borrowed, and several searches reuse the same array one after another. Two rings
  // over the same slots must not be in use at once.
  explicit Ring(GraphNode** slots) : slots_(slots) {}
  // Refuses a node once 255 entries are waiting, which leaves the last slot for the marker.
  // Callers ignore the result: a refused node is simply not expanded in that search.
  bool Push(GraphNode* n) {
    if (size_ >= kQueueSlots - 1) return false;
    slots_[(first_ + size_++) % kQueueSlots] = n;
    return true;
  }
  // Pushes even into the last slot (the end marker).
  void PushMarker() {
    if (size_ < kQueueSlots) slots_[(first_ + size_++) % kQueueSlots] = nullptr;
  }
  // The ring must not be empty. In Grow a null result is the marker, not the end of the queue.
  GraphNode* Pop() {
    GraphNode* n = slots_[first_];
    first_ = (first_ + 1) % kQueueSlots;
    --size_;
    return n;
  }
  bool empty() const { return size_ == 0; }

 private:
  GraphNode** slots_;
  int32_t first_ = 0;
  int32_t size_ = 0;
};

}  // namespace

void GraphNode::SetAnchors(const Box& b) {
  const float cx = static_cast<float>((b.left + b.right) / 2);
  const float cy = static_cast<float>((b.top + b.bottom) / 2);
  anchors[kAnchorBottomCentre] = {cx, static_cast<float>(b.bottom)};
  anchors[kAnchorTopCentre] = {cx, static_cast<float>(b.top)};
  anchors[kAnchorRightMiddle] = {static_cast<float>(b.right), cy};
  anchors[kAnchorLeftMiddle] = {static_cast<float>(b.left), cy};
}

int32_t GraphNode::Area() const { return (box.right - box.left + 1) * (box.bottom - box.top + 1); }

// The result is positive on the side the normal points away from. With normal (0, 1) and a line at
// y = 100, an anchor at y = 60 gives +40, so heights above a horizontal base line are positive.
float BandLine::Distance(Point2f q) const { return Dot(normal, point - q); }

BandLine BandLine::Moved(float offset) const {
  BandLine l = *this;
  l.point = point + normal * offset;
  return l;
}

// The direction is the normal after a quarter turn. Normal (0, 1) gives (-1, 0), so the position
// used elsewhere, direction . (point - q), grows with x on such a line.
BandLine BandLine::FromNormal(Point2f normal, Point2f point) {
  return {normal, {-normal.y, normal.x}, point};
}

float LineHypothesis::FitBaseLine(int column, BandLine* out) {
  sum_x = sum_y = sum_xx = sum_xy = sum_yy = 0.0f;
  for (const GraphNode* m : members) {
    const Point2f q = m->anchors[column];
    sum_x += q.x, sum_y += q.y;
    sum_xx += q.x * q.x, sum_xy += q.x * q.y, sum_yy += q.y * q.y;
  }
  sums_valid = 1;
  // This is the determinant of the 2x2 normal equations for n . q = 1. It vanishes when the
  // anchors coincide or lie on a ray through the origin, where that form of line has no unique
  // solution.
  if (sum_xx * sum_yy - sum_xy * sum_xy < 1e-4f) return kInfinity;
  // Cramer's rule without the division, since only the direction matters. Anchors (10, 100) and
  // (30, 100) give v = (0, 40000), hence the normal (0, 1) and the offset 100. The normal points
  // away from the origin, so moving a line by a negative offset shifts it toward the origin.
  const Point2f v = {sum_yy * sum_x - sum_xy * sum_y, sum_xx * sum_y - sum_xy * sum_x};
  if (Dot(v, v) < 1e-4f) return 0.0f;
  const Point2f n = Normalize(v, nullptr);
  const float k = static_cast<float>(members.size());
  float d = 0.0f, dd = 0.0f;
  for (const GraphNode* m : members) {
    const float t = Dot(n, m->anchors[column]);
    d += t, dd += t * t;
  }
  d /= k;
  dd /= k;
  *out = BandLine::FromNormal(n, n * d);
  // Rounding can push the variance of collinear anchors slightly below zero, so it is clamped
  // before the root.
  const float variance = dd - d * d;
  return variance > 0.0f ? std::sqrt(variance) : 0.0f;
}

void FitLineRobust(const std::vector<GraphNode*>& nodes, int column, BandLine* line, float scale) {
  float sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
  std::vector<float> weights;
  weights.reserve(nodes.size());
  for (const GraphNode* n : nodes) {
    const Point2f q = n->anchors[column];
    // The residual is measured in tenths of the scale, so distant anchors lose influence smoothly.
    // With scale 40, an anchor 4 pixels off has r = 1 and weight 0.5, and one 12 pixels off has
    // weight 0.1. The incoming line matters only through these weights.
    const float r = line->Distance(q) / (0.1f * scale);
    const float w = 1.0f / (1.0f + r * r);
    weights.push_back(w);
    sw += w;
    sx += w * q.x, sy += w * q.y;
    sxx += w * q.x * q.x, sxy += w * q.x * q.y, syy += w * q.y * q.y;
  }
  if (sxx * syy - sxy * sxy < 1e-4f) return;
  const Point2f v = {syy * sx - sxy * sy, sxx * sy - sxy * sx};
  // When the weighted anchors determine no line, the incoming line stays as it is. The negated
  // test also stops on a weight sum that is NaN.
  if (Dot(v, v) < 1e-4f || !(sw > 0.0f)) return;
  const Point2f n = Normalize(v, nullptr);
  float d = 0.0f;
  for (size_t i = 0; i < nodes.size(); ++i) d += weights[i] * Dot(n, nodes[i]->anchors[column]);
  *line = BandLine::FromNormal(n, n * (d / sw));
}

float LineHypothesis::EstimateHeight(const std::vector<GraphNode*>& added, int column,
                                     float* min_area, float* max_area, const BandLine& line) const {
  *min_area = kInfinity;
  *max_area = 0.0f;
  std::vector<float> values;
  values.reserve(members.size() + added.size());
  for (const std::vector<GraphNode*>* list : {&members, &added}) {
    for (const GraphNode* n : *list) {
      const float a = static_cast<float>(n->Area());
      *min_area = std::min(*min_area, a);
      *max_area = std::max(*max_area, a);
      values.push_back(line.Distance(n->anchors[column]));
    }
  }
  // Sorting lets the search below start from the largest distance and stop at the first one with
  // enough support. For 38, 40, 41 and 90 the support is 2: 90 stands alone within 76.5 to 103.5,
  // while 41 has three values within 34.85 to 47.15 and is returned.
  std::sort(values.begin(), values.end());
  const int32_t k = static_cast<int32_t>(values.size());
  const int32_t support = std::max(k / 4, 2);
  for (int32_t i = k - 1; i >= 0; --i) {
    const float v = values[i];
    const float lo = 0.85f * v, hi = 1.15f * v;
    int32_t count = 0;
    // For a negative distance the 15 % bounds change places, hence the min and max. The value
    // counts itself, so a support of 2 needs one other node.
    for (float w : values) count += (w >= std::min(lo, hi) && w <= std::max(lo, hi)) ? 1 : 0;
    if (count >= support) return v;
  }
  return 0.0f;
}

bool LineHypothesis::Grow(GraphNode** queue_slots) {
  // The anchor constants are paired so that the cap column is the base column plus one: bottom and
  // top centre for a horizontal line, right and left middle for a vertical one.
  const int b = vertical ? kAnchorRightMiddle : kAnchorBottomCentre;
  Ring queue(queue_slots);
  std::vector<GraphNode*> kept;
  kept.reserve(members.size());
  float smallest = kInfinity;
  int32_t tallest = 0;
  for (GraphNode* m : members) {
    // A node belongs to one hypothesis at a time. Members already claimed by a hypothesis grown
    // earlier are left out here, so the calling order decides who keeps shared nodes.
    if (m->hypothesis != nullptr) continue;
    m->hypothesis = this;
    queue.Push(m);
    kept.push_back(m);
    smallest = std::min(smallest, static_cast<float>(m->Area()));
    tallest = std::max(tallest, Height(m->box));
  }
  members.swap(kept);
  if (members.size() < 2) {
    rejected = 1;
    // A lone member is released so that a later hypothesis can still claim it.
    for (GraphNode* m : members) m->hypothesis = nullptr;
    return false;
  }
  // The marker follows the starting members. When it comes out, their queued neighbours have been
  // tested, and added holds the first ring, on which the height estimate rests.
  queue.PushMarker();
  // Until the first ring is in, the height is a guess: the tallest member box, unless a usable
  // height is already set.
  float h = height >= kMinLineHeight ? height : static_cast<float>(tallest);
  float floor = 0.1f * smallest;
  // The fitted normal points away from the origin, so the negative offset puts the cap line above
  // a horizontal base line, or to the left of a vertical one.
  cap_line = base_line.Moved(-h);
  float E = 0.9f * h, F = 0.42f * h, G = 0.025f * h, T = -0.9f * h;
  std::vector<GraphNode*> added;
  added.reserve(128);
  bool marker_seen = false;
  while (!queue.empty()) {
    GraphNode* t = queue.Pop();
    if (t == nullptr) {
      if (marker_seen) continue;
      marker_seen = true;
      float min_area, max_area;
      h = EstimateHeight(added, b + 1, &min_area, &max_area, base_line);
      if (h < kMinLineHeight) {
        for (GraphNode* n : added) n->hypothesis = nullptr;
        rejected = 1;
        return false;
      }
      height = h;
      floor = 0.1f * min_area;
      std::vector<GraphNode*> all(members);
      all.insert(all.end(), added.begin(), added.end());
      const float k = static_cast<float>(all.size());
      // Few nodes make the refit stricter: with height 40, four nodes give scale 20 and sixteen
      // give 32, so the weight halves at 2 and 3.2 pixels from the line.
      const float s = k / (k + 4.0f) * h;
      // The order matters, as a fit weights the anchors by their distance to the line passed in.
      // The base fit places the cap line, the cap fit then places the base line anew, and the last
      // fit starts from there, so both edges of the text influence the result.
      FitLineRobust(all, b, &base_line, s);
      cap_line = base_line.Moved(-h);
      FitLineRobust(all, b + 1, &cap_line, s);
      base_line = cap_line.Moved(h);
      FitLineRobust(all, b, &base_line, s);
      // The limits follow the new height, so nodes beyond the first ring are tested against the
      // refitted band.
      E = 0.9f * h, F = 0.42f * h, G = 0.025f * h, T = -0.9f * h;
      continue;
    }
    for (int32_t i = 0; i < t->neighbour_count; ++i) {
      GraphNode* p = &nodes[t->neighbours[i]];
      if (p->hypothesis != nullptr) continue;
      if (!(static_cast<float>(p->Area()) > floor)) continue;
      if (!(static_cast<float>(Height(p->box)) > G)) continue;
      const float L = base_line.Distance(p->anchors[b]);
      if (!(L < E)) continue;
      const float M = cap_line.Distance(p->anchors[b + 1]);
      if (!(M > T)) continue;
      // The overshoot above the cap line and the overhang below the base line share one allowance.
      // At height 40 it is 16.8 pixels: 10 above and 5 below pass, 12 above and 5 below do not.
      if (!(std::max(M, 0.0f) - std::min(L, 0.0f) <= F)) continue;
      // Claiming the node at once keeps it from being added again through another neighbour.
      p->hypothesis = this;
      added.push_back(p);
      queue.Push(p);
    }
  }
  members.insert(members.end(), added.begin(), added.end());
  return true;
}

void DropRejected(std::vector<LineHypothesis*>* list) {
  size_t kept = 0;
  for (LineHypothesis* h : *list) {
    if (h->rejected || h->members.size() < 2) {
      delete h;
    } else {
      (*list)[kept++] = h;
    }
  }
  list->resize(kept);
}

GraphNode* LineFinder::NodeOf(const Glyph* g, GraphNode* nodes_of_pass) const {
  // line_index is trusted only if the node it names points back to the same glyph. Otherwise the
  // result is null, and callers skip the glyph.
  if (g->line_index < 0 || g->line_index >= glyph_count) return nullptr;
  GraphNode* n = &nodes_of_pass[g->line_index];
  return n->glyph == g ? n : nullptr;
}

int32_t LineFinder::InkIntensity(Glyph* glyph) {
  // A negative ink_level means not yet computed; the value is cached in the glyph, so later passes
  // reuse it.
  if (glyph->ink_level >= 0) return glyph->ink_level;
  int32_t value = glyph->polarity ? 255 : 0;
  const int32_t w = gray->width, h = gray->height;
  // Points come in right and left pairs, with y in the high 16 bits and x in the low 16;
  // 0x000A0014 is y 10, x 20. The sample is taken midway between the two, and a point without a
  // partner is ignored.
  for (int32_t i = 0; i + 1 < glyph->point_count; i += 2) {
    const int32_t right = points[glyph->first_point + i];
    const int32_t left = points[glyph->first_point + i + 1];
    const int32_t y = right >> 16;
    const int32_t x =
        (static_cast<int16_t>(right & 0xFFFF) + static_cast<int16_t>(left & 0xFFFF)) / 2;
    if (x < 0 || x >= w || y < 0 || y >= h) continue;
    const int32_t below = std::min(y + 1, h - 1);
    const int32_t a = gray->data[static_cast<int64_t>(y) * w + x];
    const int32_t c = gray->data[static_cast<int64_t>(below) * w + x];
    const int32_t sample = (a + c) / 2;
    // Nonzero polarity keeps the darkest sample, zero the brightest: samples 90, 40 and 60 give 40
    // or 90. If no midpoint lies inside the image, the start value 255 or 0 remains.
    value = glyph->polarity ? std::min(value, sample) : std::max(value, sample);
  }
  glyph->ink_level = value;
  return value;
}

void LineFinder::BuildGlyphGraph(bool horizontal) {
  GraphNode* nodes_of_pass = pass_nodes;
  MemStack* stack = frame_alloc->stack;
  for (int32_t i = 0; i < glyph_count; ++i) {
    GraphNode* q = &nodes_of_pass[i];
    if (q->uses_left <= 0) continue;
    Box search = q->box;
    if (horizontal) {
      // The search reaches two box widths to both sides, or two heights up and down in a vertical
      // pass. A box from x 100 to 120 searches from 60 to 160.
      const int32_t grow = static_cast<int32_t>(2.0f * static_cast<float>(Width(q->box)));
      search.left -= grow, search.right += grow;
    } else {
      const int32_t grow = static_cast<int32_t>(2.0f * static_cast<float>(Height(q->box)));
      search.top -= grow, search.bottom += grow;
    }
    // The found list is used only between this mark and the matching pop; only node indices are
    // carried beyond it.
    stack->PushMark(frame_alloc->from_top);
    BoxGrid::Node* found = nullptr;
    grids[q->glyph->polarity ? 0 : 1].CollectInRect(search, &found, kGlyphExcluded);
    for (BoxGrid::Node* f = found; f != nullptr; f = f->next) {
      GraphNode* p = NodeOf(f->glyph, nodes_of_pass);
      if (p == nullptr || p->index == q->index) continue;
      if (p->box.Contains(q->box) || q->box.Contains(p->box)) continue;
      if (std::abs(static_cast<int32_t>(p->intensity) - q->intensity) > 80) continue;
      const int32_t wp = Width(p->box), wq = Width(q->box), hp = Height(p->box),
                    hq = Height(q->box);
      // Agreement within a factor of 7 in one dimension is enough, so a flat stroke 40 wide and 2
      // high can still be linked to a character of 40 by 40.
      const bool similar =
          std::max(wp, wq) < 7 * std::min(wp, wq) || std::max(hp, hq) < 7 * std::min(hp, hq);
      // The array holds nine entries. Further candidates are ignored in the order the grid returns
      // them, so the nine kept need not be the nearest.
      if (similar && q->neighbour_count <= 8) q->neighbours[q->neighbour_count++] = p->index;
    }
    stack->PopMark(frame_alloc->from_top);
    // The second sweep runs a binary search on this sorted part. Its own additions go behind
    // sorted_count, unsorted, and are checked one by one.
    std::sort(q->neighbours, q->neighbours + q->neighbour_count);
    q->sorted_count = q->neighbour_count;
  }
  // Adds the reverse of the links found above, so searches can cross them from either end. A link
  // stays one-way when the other node's list is full.
  for (int32_t i = 0; i < glyph_count; ++i) {
    GraphNode* r = &nodes_of_pass[i];
    if (r->uses_left <= 0) continue;
    for (int32_t k = 0; k < r->neighbour_count; ++k) {
      GraphNode* s = &nodes_of_pass[r->neighbours[k]];
      if (std::binary_search(s->neighbours, s->neighbours + s->sorted_count, r->index)) continue;
      // Already appended unsorted in this sweep?
      bool present = false;
      for (int32_t j = s->sorted_count; j < s->neighbour_count; ++j)
        present |= s->neighbours[j] == r->index;
      if (!present && s->neighbour_count <= 8) s->neighbours[s->neighbour_count++] = r->index;
    }
  }
}

void LineFinder::CollectAlongSeed(const BandLine& seed_line, int16_t stamp, GraphNode* seed,
                                  GraphNode* partner, int32_t depth_limit,
                                  LineHypothesis* hypothesis, float min_area, float max_area) {
  const int c = pass_horizontal ? kAnchorBottomCentre : kAnchorRightMiddle;
  hypothesis->members.clear();
  Ring ring(queue);
  for (GraphNode* n : {seed, partner}) {
    n->stamp = stamp;
    n->depth = 0;
    ring.Push(n);
  }
  // An anchor may lie 12 % of the seed's height off the line: 6 pixels for a seed 50 high. A seed
  // of height 0 collects nothing, as the comparison is strict.
  const float tolerance = 0.12f * static_cast<float>(Height(seed->box));
  while (!ring.empty()) {
    GraphNode* t = ring.Pop();
    // Nodes leave the ring in order of depth, so the first one at the limit ends the search. With
    // a limit of 7, members come from depths 0 to 6.
    if (t->depth >= depth_limit) break;
    for (int32_t i = 0; i < t->neighbour_count; ++i) {
      GraphNode* p = &pass_nodes[t->neighbours[i]];
      // Stamps are seed indices, and seeds are tried in rising order, so a lower stamp means not
      // visited in this search. This saves a reset of the nodes between seeds; trying seeds in
      // another order would break it.
      if (p->stamp >= stamp) continue;
      p->stamp = stamp;
      p->depth = static_cast<int16_t>(t->depth + 1);
      ring.Push(p);
    }
    const float area = static_cast<float>(t->Area());
    // A node that fails this test has already passed on its neighbours, so the search can cross a
    // stray mark to reach the characters behind it.
    if (area >= min_area && area <= max_area &&
        std::fabs(seed_line.Distance(t->anchors[c])) < tolerance) {
      hypothesis->members.push_back(t);
    }
  }
}

// False means no hypothesis was formed, and the caller reuses h for the next seed. True hands h
// over to the list even when it is marked rejected.
bool LineFinder::SeedHypothesis(int32_t index, LineHypothesis* h) {
  GraphNode* r = &pass_nodes[index];
  const int c = pass_horizontal ? kAnchorBottomCentre : kAnchorRightMiddle;
  if (r->neighbour_count == 0) return false;
  const float a = static_cast<float>(r->Area());
  const float low_factor = is_korean ? 0.05f : 0.2f;
  GraphNode* w = nullptr;
  Point2f delta;
  float slope = 0.0f;
  for (int32_t i = 0; i < r->neighbour_count; ++i) {
    GraphNode* n = &pass_nodes[r->neighbours[i]];
    const float area = static_cast<float>(n->Area());
    if (n->uses_left < 1 || area < low_factor * a || area > 6.0f * a) continue;
    const Point2f d = n->anchors[c] - r->anchors[c];
    if (Dot(d, d) < 0.01f) continue;
    const float s = pass_horizontal ? std::fabs(d.y / d.x) : std::fabs(d.x / d.y);
    // The line may lean by at most 0.6 across per pixel along. An offset of (50, 20) has slope 0.4
    // and passes; one straight across the line divides by zero, gives infinity and fails. The
    // first neighbour to pass is taken, not the nearest.
    if (!(s <= 0.6f)) continue;
    w = n, delta = d, slope = s;
    break;
  }
  if (w == nullptr) return false;
  const BandLine seed_line =
      BandLine::FromNormal(Normalize({delta.y, -delta.x}, nullptr), r->anchors[c]);
  const float aw = static_cast<float>(w->Area());
  CollectAlongSeed(seed_line, static_cast<int16_t>(index), r, w, 7, h, low_factor * std::min(a, aw),
                   6.0f * std::max(a, aw));
  // Two members always fit a line, so a pair has to meet stricter limits: slope at most 0.12 and
  // centres no farther apart than twice the taller height, or 80 pixels for heights 30 and 40.
  if (h->members.size() == 2) {
    const int32_t reach = 2 * std::max(Height(r->box), Height(w->box));
    if (slope > 0.12f || DistanceInt(r->box.Center(), w->box.Center()) > reach) return false;
    h->pair = 1;
  }
  // The seed line remains in place if FitBaseLine returns without setting its output.
  h->base_line = seed_line;
  if (h->members.empty()) {
    h->polarity = r->glyph->polarity;
    h->rejected = 1;
    return true;
  }
  int32_t tallest = 0;
  for (GraphNode* m : h->members) {
    // Membership costs one of a glyph's two uses, even if the hypothesis is rejected below. A
    // glyph with none left can neither start a seed nor be its partner, but the collection along
    // another seed's line can still pick it up.
    m->uses_left = static_cast<int8_t>(m->uses_left - 1);
    tallest = std::max(tallest, Height(m->box));
  }
  h->polarity = r->glyph->polarity;
  if (tallest <= 5) {
    h->rejected = 1;
  } else {
    h->rejected = h->members.size() < 2;
    if (!h->rejected) {
      h->spread = h->FitBaseLine(c, &h->base_line);
      h->rejected = std::isinf(h->spread);
    }
  }
  return true;
}

// Joins neighbouring members that overlap along the line into one character. The members must
// already be sorted along the line, because only the current run and the next member are compared.
void LineFinder::MergeOverlappingMembers(std::vector<GraphNode*>* dropped, LineHypothesis* hyp) {
  if (hyp->members.empty()) return;
  const bool horizontal = !hyp->vertical;
  const int start = horizontal ? kAnchorLeftMiddle : kAnchorTopCentre;
  const int end = horizontal ? kAnchorRightMiddle : kAnchorBottomCentre;
  const BandLine& base = hyp->base_line;
  auto pos = [&](Point2f q) { return Dot(base.direction, base.point - q); };
  std::vector<GraphNode*> kept;
  GraphNode* r = hyp->members[0];
  float l = pos(r->anchors[start]), h = pos(r->anchors[end]);
  auto close = [&](GraphNode* n) {
    n->glyph->box = n->box;
    // The count of pieces joined here is saved so that GrowCharacterBoxes can return to this state
    // before trying another size.
    n->saved_count = n->neighbour_count;
    kept.push_back(n);
  };
  for (size_t i = 1; i < hyp->members.size(); ++i) {
    GraphNode* p = hyp->members[i];
    const float o = pos(p->anchors[start]), t = pos(p->anchors[end]);
    // The overlap is measured against the shorter extent. With the current run at 0 to 40, a
    // member at 35 to 75 overlaps by 0.125 and starts a new character, while one at 20 to 60
    // overlaps by 0.5 and is joined.
    if (h <= o || (h - o) / std::min(t - o, h - l) <= 0.25f) {
      close(r);
      r = p, l = o, h = t;
      continue;
    }
    if (r->neighbour_count <= 8) r->neighbours[r->neighbour_count++] = p->index;
    r->box.Union(p->glyph->box);
    p->dropped = 1;
    dropped->push_back(p);
    h = std::max(h, t);
  }
  close(r);
  hyp->members.swap(kept);
}

namespace {

// Being too large costs twice as much as being too small: against a target of 40, 44 costs 8 and
// 36 costs 4. This restrains the joining of pieces.
float Deviation(float d, float target) { return d >= target ? 2.0f * (d - target) : target - d; }

}  // namespace

// Completes characters toward extent x along the line and the hypothesis height across it, then
// scores the result. The enlarged boxes live only in glyph->box, where ScoreHypothesis reads them;
// m->box stays unchanged, so the next trial starts from the same state.
float LineFinder::GrowCharacterBoxes(LineHypothesis* hyp, std::vector<GraphNode*>* dropped,
                                     bool final, float x) {
  const bool horizontal = !hyp->vertical;
  const float e = hyp->height;
  const float tw = horizontal ? x : e, th = horizontal ? e : x;
  auto cost = [&](const Box& b) {
    return Deviation(static_cast<float>(Width(b)), tw) / tw +
           Deviation(static_cast<float>(Height(b)), th) / th;
  };
  const int32_t u = static_cast<int32_t>(0.5f * x);
  for (GraphNode* m : hyp->members) {
    m->neighbour_count = m->saved_count;
    m->sorted_count = 0;
  }
  MemStack* stack = frame_alloc->stack;
  for (GraphNode* m : hyp->members) {
    if (m->dropped) continue;
    Box box = m->box;
    if (cost(box) > 0.0f) {
      const Point2i c = box.Center();
      const float o = hyp->base_line.Distance(ToFloat(c));
      Box query;
      // The query spans the band from cap to base line around the box centre. With height 40 and a
      // centre 15 above the base line, it reaches 25 up and 15 down.
      const int32_t before = static_cast<int32_t>(e - o), after = static_cast<int32_t>(o);
      if (horizontal) {
        query = {c.x - u, c.y - before, c.x + u, c.y + after};
      } else {
        query = {c.x - before, c.y - u, c.x + after, c.y + u};
      }
      stack->PushMark(frame_alloc->from_top);
      BoxGrid::Node* found = nullptr;
      grids[hyp->polarity ? 0 : 1].CollectInRect(query, &found, 0);
      // Greedy: a round absorbs the best piece, then measures the rest against the enlarged box.
      // It ends when no piece lowers the cost, and absorbed pieces are marked dropped, so none is
      // taken twice.
      while (true) {
        const float current = cost(box);
        GraphNode* best = nullptr;
        float best_rank = kInfinity;
        for (BoxGrid::Node* f = found; f != nullptr; f = f->next) {
          GraphNode* n = NodeOf(f->glyph, pass_nodes);
          if (n == nullptr || n == m || n->dropped) continue;
          if (std::abs(static_cast<int32_t>(n->intensity) - m->intensity) > 50) continue;
          Box joined = box;
          joined.Union(f->glyph->box);
          const float J = cost(joined);
          Box overlap = box;
          overlap.Intersect(f->glyph->box);
          // A piece must bring the box closer to the target. It must also overlap the box, or the
          // joined box must fit at least as well as the piece does alone, which protects a
          // neighbour that is already a good character.
          if (!(J < current) || !(overlap.IsValid() || J <= cost(f->glyph->box))) continue;
          const float rank =
              J + static_cast<float>(DistanceInt(joined.Center(), box.Center())) / th;
          if (rank < best_rank) best_rank = rank, best = n;
        }
        if (best == nullptr) break;
        dropped->push_back(best);
        best->dropped = 1;
        box.Union(best->glyph->box);
        if (m->neighbour_count <= 8) m->neighbours[m->neighbour_count++] = best->index;
        // The pieces that best had absorbed move along with it, as far as the nine entries allow;
        // best itself goes back to its saved count.
        for (int32_t i = 0; i < best->neighbour_count && m->neighbour_count <= 8; ++i) {
          m->neighbours[m->neighbour_count++] = best->neighbours[i];
        }
        best->sorted_count = 0;
        best->neighbour_count = best->saved_count;
      }
      stack->PopMark(frame_alloc->from_top);
    }
    m->glyph->box = box;
  }
  const float score = ScoreHypothesis(hyp, dropped, final);
  for (GraphNode* m : hyp->members) m->glyph->box = m->box;
  return score;
}

// A trial call returns a cost, lower being better, and leaves lines and membership alone. The
// final call refits both lines, trims outliers at the ends, sets rejected and score, and returns
// 0.
float LineFinder::ScoreHypothesis(LineHypothesis* hyp, std::vector<GraphNode*>* dropped,
                                  bool final) {
  const bool horizontal = !hyp->vertical;
  const int base_col = horizontal ? kAnchorBottomCentre : kAnchorRightMiddle;
  const int cap_col = base_col + 1;
  const int start = horizontal ? kAnchorLeftMiddle : kAnchorTopCentre;
  const int end = horizontal ? kAnchorRightMiddle : kAnchorBottomCentre;
  std::vector<GraphNode*> S;
  S.reserve(hyp->members.size());
  for (GraphNode* m : hyp->members) {
    if (m->dropped) continue;
    m->SetAnchors(m->glyph->box);
    S.push_back(m);
  }
  if (final) {
    FitLineRobust(S, base_col, &hyp->base_line, hyp->height);
    FitLineRobust(S, cap_col, &hyp->cap_line, hyp->height);
  }
  const int32_t k = static_cast<int32_t>(S.size());
  // With fewer than two characters there is no gap to measure. After a final call the caller's
  // filtering leaves too few members, and DropRejected removes the hypothesis.
  if (k < 2) return kInfinity;
  const BandLine& base = hyp->base_line;
  const BandLine& cap = hyp->cap_line;
  // Positions are negated for a reversed line so that they rise in reading order, which the gap
  // and span computations below need.
  auto u = [&](Point2f q) {
    const float p = Dot(base.direction, base.point - q);
    return hyp->reversed ? -p : p;
  };
  std::vector<float> Y(k), dev(k), ext(k), gp(k, 0.0f), us(k), ue(k);
  float minY = kInfinity, maxY = -kInfinity, minW = kInfinity, maxW = -kInfinity;
  for (int32_t i = 0; i < k; ++i) {
    const GraphNode* m = S[i];
    const Point2f qb = m->anchors[base_col], qc = m->anchors[cap_col];
    const float db = base.Distance(qb), dc = cap.Distance(qc);
    // Adding the normal times the signed distance lands on the line, so Y is the band height
    // measured at this character.
    const Point2f fb = qb + base.normal * db, fc = qc + cap.normal * dc;
    Y[i] = Length(fb - fc);
    dev[i] = std::max(std::fabs(db), std::fabs(dc)) / Y[i];
    us[i] = u(m->anchors[start]);
    ue[i] = u(m->anchors[end]);
    ext[i] = ue[i] - us[i];
    if (i >= 1) {
      const float g = us[i] - ue[i - 1];
      float p = 0.0f;
      if (g <= 0.1f * Y[i]) {
        p = 0.1f * Y[i] - g;
      } else if (g >= 0.4f * Y[i]) {
        p = g - 0.4f * Y[i];
      }
      // Gaps between 0.1 and 0.4 of the band height cost nothing, and the penalty beyond stays
      // below 1. At height 40 a gap of 26 exceeds 16 by 10 and costs 10 / (10 + 10) = 0.5.
      gp[i] = p / (0.25f * Y[i] + p);
    }
    minY = std::min(minY, Y[i]), maxY = std::max(maxY, Y[i]);
    const float w = static_cast<float>(Width(m->glyph->box));
    minW = std::min(minW, w), maxW = std::max(maxW, w);
  }
  if (!final) {
    float sum_gp = 0, sum_dev = 0, sum_ext = 0;
    for (int32_t i = 0; i < k; ++i) sum_gp += gp[i], sum_dev += dev[i], sum_ext += ext[i];
    const float span = ue[k - 1] - us[0];
    // Adds the mean gap penalty, the mean deviation, the uncovered share of the span and the
    // spread of heights and widths. The last term rewards keeping characters: with 8 of 10 members
    // left, it and the constant 1 add 0.2.
    return sum_gp / static_cast<float>(k - 1) + 1.0f + sum_dev / static_cast<float>(k) +
           std::max(1.0f - std::fabs(sum_ext / span), 0.0f) + (maxY - minY) / (maxY + minY) +
           (maxW - minW) / (maxW + minW) -
           static_cast<float>(k) / static_cast<float>(hyp->members.size());
  }
  // Quality of the member range [b, f], its span given.
  auto quality = [&](int32_t b, int32_t f, float span) {
    float sum_gp = 0, sum_dev = 0, sum_ext = 0;
    for (int32_t i = b + 1; i <= f; ++i) sum_gp += gp[i];
    for (int32_t i = b; i <= f; ++i) sum_dev += dev[i], sum_ext += ext[i];
    // Lower is better. The range needs at least two members for the division, which holds because
    // the trimming below stops at two.
    return (sum_gp / static_cast<float>(f - b) + sum_dev / static_cast<float>(f - b + 1) +
            std::max(1.0f - std::fabs(sum_ext / span), 0.0f)) /
           3.0f;
  };
  auto drop = [&](int32_t i) {
    S[i]->dropped = 1;
    dropped->push_back(S[i]);
  };
  int32_t b = 0, f = k - 1;
  // An end member is dropped only if the rest improves by more than 0.2, so one distant mark goes
  // while slight irregularity stays.
  while (f - b + 1 >= 3 &&
         quality(0, f, ue[f] - us[0]) - quality(0, f - 1, ue[f - 1] - us[0]) > 0.2f) {
    drop(f--);
  }
  // Once the end has been trimmed, the span runs to the start of the first trimmed member, so the
  // gap before it counts as uncovered.
  auto front_span = [&](int32_t from) { return (f + 1 < k ? us[f + 1] : ue[f]) - us[from]; };
  while (f - b + 1 >= 3 &&
         quality(b, f, front_span(b)) - quality(b + 1, f, front_span(b + 1)) > 0.2f) {
    drop(b++);
  }
  float score = quality(b, f, front_span(b));
  // A band of no height gives no score: too irregular as well.
  hyp->rejected = !(score <= 0.45f);
  if (!hyp->rejected) {
    float sizes = 0.0f;
    for (int32_t i = b; i < f; ++i) {
      sizes += static_cast<float>(Width(S[i]->glyph->box) + Height(S[i]->glyph->box));
    }
    const float frame = static_cast<float>(gray->width + gray->height) * static_cast<float>(f - b);
    // Larger text gets a lower, better score. A mean width plus height of 80 in a 640 by 480 image
    // gives sqrt(80 / 1120), about 0.27, and the score shrinks by that share.
    score *= 1.0f - std::sqrt(sizes / frame);
  }
  hyp->score = score;
  return 0.0f;
}

// What is chosen is the character extent along the line; hyp->height stays fixed. False means that
// too few members remain after merging or that no candidate size was usable.
bool LineFinder::ChooseCharacterHeight(std::vector<GraphNode*>* dropped, LineHypothesis* hyp) {
  dropped->clear();
  MergeOverlappingMembers(dropped, hyp);
  if (hyp->members.size() < 2) return false;
  const bool vertical = hyp->vertical != 0;
  std::vector<float> sizes;
  for (const GraphNode* m : hyp->members) {
    sizes.push_back(static_cast<float>(vertical ? Height(m->box) : Width(m->box)));
  }
  std::sort(sizes.begin(), sizes.end());
  const int32_t k = static_cast<int32_t>(sizes.size());
  const float e = hyp->height;
  // Width over height in both directions, as the height of a vertical hypothesis is measured
  // across its column.
  auto ratio = [&](float x) { return vertical ? e / x : x / e; };
  // Only the top 30 % of the sorted sizes are searched, since smaller ones may be fragments. With
  // 11 members the pairs start at indices 9, 8 and 7. Two adjacent sizes closer than 6 % of the
  // height settle the choice without trials.
  const int32_t c = (14 * k - 14) / 20;
  for (int32_t i = k - 2; i >= c; --i) {
    const float g = sizes[i], h = sizes[i + 1];
    if ((h - g) / e < 0.06f) {
      const float l = (g + h) / 2.0f;
      const float q = ratio(l);
      if (q > 0.4f && q < 1.5f) {
        GrowCharacterBoxes(hyp, dropped, true, l);
        return true;
      }
    }
  }
  // In a horizontal line the candidate 0 stands for no joining: the cost is infinite before and
  // after, so nothing is absorbed and the boxes are scored as they are.
  const float candidates[] = {sizes[k - 1], sizes[k - 2], e, 0.0f};
  bool tried = false;
  float choice = 0.0f, lowest = kInfinity;
  for (float x : candidates) {
    const float q = ratio(x);
    if (!(q == 0.0f || (q >= 0.4f && q <= 1.5f))) continue;
    const size_t mark = dropped->size();
    const float score = GrowCharacterBoxes(hyp, dropped, false, x);
    // Undoes the trial's drops but keeps those of the merging step, which lie before the mark.
    for (size_t i = mark; i < dropped->size(); ++i) (*dropped)[i]->dropped = 0;
    dropped->resize(mark);
    // On equal scores the later candidate wins.
    if (!tried || !(score > lowest)) choice = x;
    lowest = tried ? std::min(lowest, score) : score;
    tried = true;
  }
  if (!tried) return false;
  GrowCharacterBoxes(hyp, dropped, true, choice);
  return true;
}

// Runs one direction from glyphs to scored hypotheses and appends them to out, which then holds
// the allocated objects. Their members point into nodes_of_pass, so that array must outlive them.
void LineFinder::RunDirectionPass(GlyphPool* pool, GraphNode* nodes_of_pass,
                                  std::vector<LineHypothesis*>* out, bool horizontal) {
  pass_nodes = nodes_of_pass;
  pass_horizontal = horizontal;
  for (int32_t i = 0; i < glyph_count; ++i) {
    Glyph* g = &pool->slots[(pool->head + static_cast<uint64_t>(i)) & pool->mask];
    GraphNode* n = new (&nodes_of_pass[i]) GraphNode();
    // Indices and stamps are 16 bits wide, so glyph_count must not exceed 32767. The position must
    // also match the glyph's line_index, or NodeOf will not find the node.
    n->index = static_cast<int16_t>(i);
    n->glyph = g;
    n->box = n->start_box = g->box;
    n->SetAnchors(g->box);
    n->intensity = static_cast<uint8_t>(InkIntensity(g) & 0xFF);
    n->uses_left = (g->flags & kGlyphExcluded) == 0 ? 2 : 0;
  }
  BuildGlyphGraph(horizontal);

  std::vector<LineHypothesis*> list;
  LineHypothesis* current = new LineHypothesis();
  current->vertical = !horizontal;
  current->nodes = nodes_of_pass;
  for (int32_t i = 0; i < glyph_count; ++i) {
    if (nodes_of_pass[i].uses_left < 1) continue;
    if (SeedHypothesis(i, current)) {
      list.push_back(current);
      current = new LineHypothesis();
      current->vertical = !horizontal;
      current->nodes = nodes_of_pass;
    }
  }
  delete current;
  DropRejected(&list);
  // Hypotheses with more members grow first and so get the first claim on shared nodes.
  std::stable_sort(list.begin(), list.end(), [](const LineHypothesis* a, const LineHypothesis* b) {
    if (a->members.size() != b->members.size()) return a->members.size() > b->members.size();
    return a->base_line.direction.x < b->base_line.direction.x;
  });
  for (LineHypothesis* h : list) h->Grow(queue);
  DropRejected(&list);

  const int q1 = horizontal ? kAnchorLeftMiddle : kAnchorTopCentre;
  const int q2 = horizontal ? kAnchorTopCentre : kAnchorBottomCentre;
  for (LineHypothesis* h : list) {
    const BandLine& base = h->base_line;
    for (GraphNode* m : h->members) {
      m->along_start = Dot(base.direction, base.point - m->anchors[q1]);
      m->along_end = Dot(base.direction, base.point - m->anchors[q2]);
    }
    // Tells whether positions fall in reading order. In a vertical line with normal (1, 0) and its
    // point at y = 0, a top at 10 gives -10 and a bottom at 50 gives -50, so it is reversed, and
    // sorting by falling start puts the topmost character first.
    h->reversed = h->members[0]->along_start > h->members[0]->along_end;
    const bool reversed = h->reversed;
    std::stable_sort(
        h->members.begin(), h->members.end(), [reversed](const GraphNode* a, const GraphNode* b) {
          return reversed ? a->along_start > b->along_start : a->along_start < b->along_start;
        });
  }
  // From here on the neighbour arrays list absorbed pieces instead of graph links, so this reset
  // has to follow the last Grow.
  for (int32_t i = 0; i < glyph_count; ++i) {
    nodes_of_pass[i].neighbour_count = nodes_of_pass[i].sorted_count = 0;
    nodes_of_pass[i].saved_count = 0;
  }
  std::vector<GraphNode*> dropped;
  dropped.reserve(128);
  for (LineHypothesis* h : list) {
    if (ChooseCharacterHeight(&dropped, h)) {
      std::vector<GraphNode*> kept;
      for (GraphNode* m : h->members) {
        if (!m->dropped) kept.push_back(m);
      }
      h->members.swap(kept);
    } else {
      h->rejected = 1;
    }
    // Also after a failure: a later hypothesis may still take these nodes.
    for (GraphNode* n : dropped) n->dropped = 0;
  }
  DropRejected(&list);
  // Merging and growing wrote to the shared glyph boxes. Restoring them lets a following pass
  // start from the original ones.
  for (int32_t i = 0; i < glyph_count; ++i)
    nodes_of_pass[i].glyph->box = nodes_of_pass[i].start_box;
  out->insert(out->end(), list.begin(), list.end());
}

}  // namespace kyro
