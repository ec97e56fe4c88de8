// Connected components of a one-bit image as glyphs: the 8-connected
// components of its clear pixels, in the order a row-by-row scan meets
// them, each recorded as runs in the frame's point list, every pixel
// reached set. FindComponents labels the image's runs (union-find over
// each pair of rows) in one pass; FindComponentsByFill floods each
// component from the scan's first pixel with FloodFillComponent, a
// scanline fill over the bits themselves.
#ifndef OCR_SCENE_LINE_DETECTOR_FLOOD_FILL_H_
#define OCR_SCENE_LINE_DETECTOR_FLOOD_FILL_H_

#include <cstdint>

#include "ocr/scene/line_detector/geometry.h"
#include "ocr/scene/line_detector/glyph.h"
#include "ocr/scene/line_detector/image_buffer.h"

namespace kyro {

// Statuses of FindComponents.
constexpr int32_t kComponentsDone = 0;
constexpr int32_t kComponentsPoolFull = 1;
constexpr int32_t kComponentsRunListFull = 13;
// The image's arena could not give a component its side record.
constexpr int32_t kComponentsArenaExhausted = 15;

// The frame's point list: each run adds its right end, then its left end,
// packed by PackPoint.
struct RunList {
  int32_t* points = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
};

// Pending seeds of a fill. It grows as a component needs (a fixed stack
// would overwrite pending seeds and split large components), so its size is
// bounded only by the image: every seed is a clear pixel next to a run.
class SeedStack {
 public:
  SeedStack();
  SeedStack(const SeedStack&) = delete;
  SeedStack& operator=(const SeedStack&) = delete;
  ~SeedStack();

  // False when the heap cannot grow the stack.
  bool Push(int32_t x, int32_t y) {
    if (size_ == capacity_ && !Grow()) return false;
    seeds_[2 * size_] = x;
    seeds_[2 * size_ + 1] = y;
    ++size_;
    if (size_ > peak_) peak_ = size_;
    return true;
  }
  bool Pop(int32_t* x, int32_t* y) {
    if (size_ == 0) return false;
    --size_;
    *x = seeds_[2 * size_];
    *y = seeds_[2 * size_ + 1];
    return true;
  }
  bool empty() const { return size_ == 0; }
  void Clear() { size_ = 0; }
  // The most seeds pending at once so far.
  int64_t peak() const { return peak_; }

 private:
  // Doubles the room; false when the heap cannot.
  bool Grow();

  int32_t* seeds_ = nullptr;  // x, y pairs
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t peak_ = 0;
};

// Fills the component of the clear pixel `seed` of `image`, sets all its
// pixels, appends its runs to `runs` and gives `glyph` its box, first_point
// and point_count. False when a run would bring the count to within 2 of the
// capacity, or the seed stack cannot grow; the glyph then has the box found
// so far and no point count. The image's outermost rows and columns must be
// set (FindComponents sets them), so that runs stay inside the image.
bool FloodFillComponent(BitImage* image, Point2i seed, RunList* runs, Glyph* glyph,
                        SeedStack* stack);

// Scans rows rect.top to rect.bottom - 1 of `image` (the whole row each;
// rect's right and bottom are exclusive ends, the line finder passes
// {0, 0, width, height}) and turns each component into a glyph of `pool`
// with `polarity`, after setting the image's frame (first and last rows and
// columns). Per component, *thin_count counts a box with an extent of 0;
// single pixels and components within 2 pixels of rect are given back;
// *width1_count and *width2_count count kept glyphs whose smaller extent is
// 1 or 2, and each kept glyph gets a GlyphLinks from image->arena. The scan
// ends with kComponentsDone when done or when the pool holds
// max_components glyphs (the last one is given back then, so at most
// max_components - 1 remain), kComponentsPoolFull, kComponentsRunListFull,
// or kComponentsArenaExhausted. *count (run entries in `points`, whose
// room is `capacity`) is written back in every case. An image whose width
// is not a positive multiple of 32 has no components.
//
// A component's runs are in scan order, starting with the run of its first
// pixel (the one the component was found at). The labels take 40 bytes of
// heap per run for the call (at least 12 per word of the image); when the
// heap cannot give them, or rect.top is below row 1 (a component may then
// start above the scan), the call is FindComponentsByFill's.
int32_t FindComponents(BitImage* image, const Box& rect, int32_t* points, int32_t capacity,
                       int32_t* count, GlyphPool* pool, uint8_t polarity, int32_t* thin_count,
                       int32_t* width1_count, int32_t* width2_count, int32_t max_components);

// FindComponents by FloodFillComponent from each component's first pixel:
// the same glyphs, counts, status and image afterwards, bit for bit, and
// each component's runs the same, starting with the same run, but in the
// fill's order; it needs no heap beyond the seed stack. The component the
// run list fills up in is left as this fill leaves it by both.
int32_t FindComponentsByFill(BitImage* image, const Box& rect, int32_t* points, int32_t capacity,
                             int32_t* count, GlyphPool* pool, uint8_t polarity, int32_t* thin_count,
                             int32_t* width1_count, int32_t* width2_count, int32_t max_components);

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_FLOOD_FILL_H_
