// Measurements of the grey image along segments and inside boxes: whether
// a straight gap holds only one polarity, the grey range along a segment,
// the slant of the strokes inside a box, the outline of a glyph at a
// threshold, and where a wide glyph should be cut. They read ByteImage
// buffers, never write them, and never fail; nothing outside the image is
// read.
//
// The polarity of a pixel is its top bit: 1 for values >= 128.
#ifndef OCR_SCENE_LINE_DETECTOR_PIXEL_MEASUREMENTS_H_
#define OCR_SCENE_LINE_DETECTOR_PIXEL_MEASUREMENTS_H_

#include <cstdint>

#include "ocr/scene/line_detector/geometry.h"
#include "ocr/scene/line_detector/image_buffer.h"
#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

// Histogram storage is an int32 array: the bin count B, then B bins.
// Writes `bins` (a negative count counts as 0) into storage[0], clears the
// bins and returns the first bin (storage itself when there is none).
int32_t* InitHistogram(int32_t* storage, int32_t bins);

// The 2 x 2 cells of a rect {x0, y0, x1, y1} are those with top-left
// corner x0 <= x < x1, y0 <= y < y1, clipped so that no corner lies beyond
// column width - 1 or row height - 1 (a rect cut to the image as
// {0, 0, width, height} thus visits the cells up to width - 2, height - 2).

// Adds to `histogram` (the storage of InitHistogram: bin count first) the
// slopes dx/dy, over (-1, 1) in B bins centred on B / 2, of the steep pieces
// of the iso-line at `threshold` inside `rect`: a vertical edge votes B / 2,
// an edge moving half a pixel right per row 3B/4; near-horizontal pieces
// do not vote.
void AccumulateContourSlopes(const ByteImage& image, int32_t threshold, const Box& rect,
                             int32_t* histogram);

// The box of the iso-line's crossing points on the cell edges inside `rect`
// (every cell row, or only the first and the last when edge_rows_only),
// empty when no edge is crossed; *out_min and *out_max get the smallest and
// largest corner value of the visited cells (255 and 0 when none).
FloatBox ContourBounds(const ByteImage& image, int32_t threshold, const Box& rect,
                       int32_t* out_min, int32_t* out_max, bool edge_rows_only);

// True when every pixel visited along the segment (x0, y0)-(x1, y1) has
// `polarity`: one pixel per row (from the end with the smaller y) when the
// segment is at least as tall as wide, else one per column (from the end
// with the smaller x), both ends included, positions truncated. Pixels
// outside the image are not visited.
bool SegmentHasPolarity(const ByteImage& image, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                        int32_t polarity);

// True when x_end < x_start or every pixel (x, y), x_start <= x <= x_end,
// inside the image has `polarity`.
bool RowSpanHasPolarity(const ByteImage& image, int32_t x_start, int32_t x_end, int32_t y,
                        int32_t polarity);

// Samples the segment a-b at t = 0, 1/len, 2/len, ... <= 1 (Lerp, positions
// truncated, points outside the image skipped). *out_min starts as
// 0xFFFFFFFF and *out_max as 0xFF000000, and each takes a sample only when
// it passes a running extreme started at 255 and 0: a segment of only 255
// (or only 0) leaves the initial word. Callers compare *out_max - *out_min
// as signed integers. A segment of 2^24 pixels or more is not sampled.
void SegmentMinMax(const ByteImage& image, uint32_t* out_min, uint32_t* out_max, Point2f a,
                   Point2f b);

// Cut positions along a glyph run whose base line goes from p0 to p1 and
// whose height is the distance from p0 to p2: a profile of the run every
// half pixel (bright gaps high, inverted when !dark) is cut at its highest
// admissible sample while a piece is longer than `threshold` heights (3 x
// once cut), keeping min_gap to each end. Writes the cuts as distances in
// pixels from p0 into out (room for 13) and returns their number, or
// returns 0 leaving out untouched when no cut or more than 13 would result.
// The profile is sized to the line, in `arena`'s storage, given back before
// return; 0 when `arena` is null or has no room.
int32_t FindSplitPositions(const ByteImage& image, float* out, bool dark, const MemStackRef* arena,
                           bool wide, Point2f p0, Point2f p1, Point2f p2, float threshold);

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_PIXEL_MEASUREMENTS_H_
