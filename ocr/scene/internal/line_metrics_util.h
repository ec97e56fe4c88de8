// Line metrics: a two-class threshold of grey values, the text and paper
// grey level and colour of recognised words, and line boxes without the
// descender zone. Plain functions over leptonica images and result messages;
// they keep no state (the debug word setting is only read) and run on the
// caller's thread.
#ifndef OCR_SCENE_INTERNAL_LINE_METRICS_UTIL_H_
#define OCR_SCENE_INTERNAL_LINE_METRICS_UTIL_H_

#include <stdint.h>

#include <vector>

#include "base/commandlineflags.h"
#include "ocr/scene/proto/image_portable.pb.h"

struct Pix;

// Words whose text holds this string ("*": every word) get debug images of
// their colour estimate. Empty (none) by default.
DECLARE_string(line_metrics_debug_word);

namespace ocr {
namespace scene {

// Otsu's threshold of 8-bit grey values: the first t in 0..255 whose
// between-class score beats every earlier one, or -1 when no t splits the
// values (empty list, all values equal). *count (may be null) receives the
// number of values <= t, 0 for -1. A value outside 0..255 is a fatal check
// ("Intensities must be between 0 and 255"). Any number of values is
// accepted: the sums are kept in 64 bits. The text detectors call this
// LineMetricsUtil::IntensityHistogram.
int32_t EstimateIntensityThreshold(const std::vector<int32_t>& values, int32_t* count);

// The four colours of a word, in the order the WordBox stores them.
struct WordColors {
  int32_t foreground_gray = 0;
  int32_t background_gray = 0;
  uint32_t foreground_color = 0;  // leptonica RGB pixel (red in the top byte)
  uint32_t background_color = 0;
};

// Samples four scan lines across the word's box (at -margin, 0.33, 0.67 and
// 1 + margin of its height, along its angle; coordinates clamped into both
// images), splits the grey samples at their threshold and takes the median
// of each class; the larger class is the paper (equal sizes: the low class
// is the text). `colour` is 32 bits per pixel; `grey` (8 bits, may be null:
// then the colour image converted) must cover the same page. True with *out
// written; false with *out untouched when `colour` is null, the box is at
// most 2 pixels wide, an image has another depth (all warned) or one class
// is empty.
bool EstimateWordColors(const Pix* colour, const Pix* grey, const WordBox& word, WordColors* out,
                        float margin);

// Runs EstimateWordColors on the upright hull of every word of every line;
// sets each word's color_estimated to the result and, on success only, its
// four colour fields. The engine's notes call this ComputeLineMetrics.
void EstimateLineWordColors(const Pix* colour, const Pix* grey, std::vector<LineBox>* lines,
                            float margin);

// Sets every line's no_descender_box: a copy of its box, 0.8 as high when
// the line's text holds a letter of the "udescender" character set.
void SetNoDescenderBoxes(std::vector<LineBox>* lines);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_LINE_METRICS_UTIL_H_
