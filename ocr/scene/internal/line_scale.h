// Small print binarised and cut enlarged. At a dozen pixels a glyph's
// strokes are a pixel or two wide and neighbouring glyphs touch through the
// grey of their anti-aliased edges: binarised at its own size, a line of
// small print runs into components of two or three glyphs, which the cut
// segmenter cannot part. Enlarged by linear interpolation first, the grey
// between two glyphs falls on both sides of the threshold at sub-pixel
// positions and the gaps open.
#ifndef OCR_SCENE_INTERNAL_LINE_SCALE_H_
#define OCR_SCENE_INTERNAL_LINE_SCALE_H_

#include <leptonica/allheaders.h>

namespace ocr {
namespace scene {

// The least line box height, in pixels, at which a line is cut as it is; a
// lower one is enlarged to reach it. Chosen on rendered pages of training
// text: lower leaves 16 px print merged, higher parts the hairlines of
// serif print at 24 px.
constexpr int kMinReadLineHeight = 32;
constexpr int kMaxLineUpscale = 4;

// The least whole factor that brings a line box `height` pixels high to at
// least `min_height`, at most kMaxLineUpscale; 1 for a line that high
// already, for a box without height and for `min_height` <= 0.
int LineUpscaleFactor(int height, int min_height = kMinReadLineHeight);

// A new 8-bit image of `line` (8 bits, no colormap) `factor` times larger
// by linear interpolation. Null when `factor` is below 2 or above
// kMaxLineUpscale, or `line` is not such an image: the caller keeps the line
// as it is.
Pix* UpscaleLine(Pix* line, int factor);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_LINE_SCALE_H_
