// Colours of a strip for drawing its text again over the picture: the text
// colour along the strip's middle and the ground colours just above and
// below it, read from the input's colour image at the pixels that the
// engine's levelled image marks as text or as ground. Strip points are in
// engine coordinates and map into the colour image by a turn about the
// frame centre.
#ifndef OCR_SCENE_LINE_DETECTOR_STRIP_COLORS_H_
#define OCR_SCENE_LINE_DETECTOR_STRIP_COLORS_H_

#include <cstdint>

#include "ocr/scene/line_detector/frame_records.h"
#include "ocr/scene/line_detector/geometry.h"
#include "ocr/scene/line_detector/kyro_image.h"

namespace kyro {

struct OCRInput;

constexpr uint32_t kMissingColor = 0xFF00FF00;
constexpr uint32_t kNoGroundColor = 0xFF808080;

// Averages the colour image along `color_segment` ({x0, y0, x1, y1}) over
// the points where the selector, along `selector_segment` at the same
// parameter, is below `threshold` (after XOR 0xFF with invert). Both
// segments are clamped into their images first. False, leaving *out, when
// no point qualifies; with invert each channel gains 2 (clamped to 255).
bool SampleSegmentColor(const KYROImage& color_image, const FloatBox& color_segment,
                        const KYROImage& selector, const FloatBox& selector_segment, bool invert,
                        int32_t threshold, uint32_t* out);

// The map from engine coordinates into in->color_image: in->image's size
// is the frame, turned by in->rotation_degrees about its centre. False
// when either image is missing or empty.
bool StripColorMap(const OCRInput* in, Affine2f* map);

// Sets strip->text_color from the quad's middle line (selector: `first`
// for polarity 1, else `second`). With *option set the colour is the
// marker 0xFF00FF00 and the result true; otherwise false when nothing was
// sampled, the colour then black (polarity 1) or white.
bool SampleStripTextColor(const uint8_t* option, const OCRInput* in, const KYROImage& first,
                          const KYROImage& second, const Quad& quad, uint8_t polarity,
                          Strip* strip);

// Samples n + 1 ground colours above and below the quad (n: bytes of the
// strip's text, at least 1) into the strip's four arrays, filling gaps from
// their neighbours. False, the strip untouched, without a colour map, with
// n below 1, or when the arena cannot hold the arrays.
bool SampleStripGroundColors(const OCRInput* in, const KYROImage& first, const KYROImage& second,
                             const Quad& quad, int32_t n, uint8_t polarity, Strip* strip);

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_STRIP_COLORS_H_
