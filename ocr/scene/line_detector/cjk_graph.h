// The records of the CJK line builder: one graph node per glyph and
// direction, the band lines of a hypothesis, and the hypotheses grown over
// the graph. Internal to the line finder.
#ifndef OCR_SCENE_LINE_DETECTOR_CJK_GRAPH_H_
#define OCR_SCENE_LINE_DETECTOR_CJK_GRAPH_H_

#include <cstdint>
#include <limits>
#include <vector>

#include "ocr/scene/line_detector/geometry.h"
#include "ocr/scene/line_detector/glyph.h"

namespace kyro {

struct LineHypothesis;

// Anchor columns of a node.
constexpr int kAnchorBottomCentre = 0;
constexpr int kAnchorTopCentre = 1;
constexpr int kAnchorRightMiddle = 2;
constexpr int kAnchorLeftMiddle = 3;

// The breadth-first ring holds at most this many entries.
constexpr int32_t kQueueSlots = 256;

struct GraphNode {
  LineHypothesis* hypothesis = nullptr;  // owner while growing; null when free
  Glyph* glyph = nullptr;
  Box box;                     // working box; may grow into a character box
  Box start_box;               // the glyph's box at the start of the pass
  int16_t neighbours[9] = {};  // node indices; later the absorbed pieces
  int16_t depth = 0;
  int16_t stamp = -1;
  int16_t index = 0;
  float along_start = 0.0f;
  float along_end = 0.0f;
  Point2f anchors[4];  // bottom centre, top centre, right middle, left middle
  uint8_t neighbour_count = 0;
  uint8_t sorted_count = 0;
  uint8_t saved_count = 0;
  uint8_t intensity = 0;
  uint8_t dropped = 0;
  int8_t uses_left = 0;

  // Anchors of `b`, centres truncated toward zero.
  void SetAnchors(const Box& b);
  // (right - left + 1) * (bottom - top + 1) of the working box.
  int32_t Area() const;
};

struct BandLine {
  Point2f normal;     // unit
  Point2f direction;  // (-normal.y, normal.x)
  Point2f point;

  // Signed distance normal . (point - q).
  float Distance(Point2f q) const;
  // The same line moved by `offset` along its normal.
  BandLine Moved(float offset) const;
  static BandLine FromNormal(Point2f normal, Point2f point);
};

struct LineHypothesis {
  LineHypothesis() { members.reserve(64); }

  std::vector<GraphNode*> members;
  BandLine base_line;
  BandLine cap_line;
  float sum_x = 0, sum_y = 0, sum_xx = 0, sum_xy = 0, sum_yy = 0;
  GraphNode* nodes = nullptr;
  float spread = 0.0f;
  float height = 0.0f;
  uint8_t rejected = 0;
  uint8_t sums_valid = 0;
  uint8_t pair = 0;
  int32_t vertical = 0;
  uint8_t polarity = 0;
  float score = std::numeric_limits<float>::infinity();
  uint8_t reversed = 0;

  // Least squares line through the members' anchors `column` into *out;
  // returns the spread of the anchors about it, +infinity when the anchors
  // determine no line, 0 (leaving *out) when the line would pass through
  // the origin.
  float FitBaseLine(int column, BandLine* out);

  // Claims the members, adds the free neighbours that fit the band
  // between base and cap line (queue: the finder's ring of kQueueSlots),
  // estimates the height after the first ring and refits both lines.
  // False (and rejected) when fewer than 2 members remain or the height
  // is below 7 pixels.
  bool Grow(GraphNode** queue);

  // The character height: the largest anchor-`column` distance from `line`
  // shared by a quarter of the nodes (at least 2) within 15 %. Records the
  // smallest and largest area seen. 0 when none qualifies.
  float EstimateHeight(const std::vector<GraphNode*>& added, int column, float* min_area,
                       float* max_area, const BandLine& line) const;
};

// One reweighted least-squares step over anchors `column` of `nodes`.
void FitLineRobust(const std::vector<GraphNode*>& nodes, int column, BandLine* line, float scale);

// Removes (order kept) and frees every hypothesis that is rejected or has
// fewer than 2 members.
void DropRejected(std::vector<LineHypothesis*>* list);

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_CJK_GRAPH_H_
