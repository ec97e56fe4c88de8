// Image analysis of the OCR library, over leptonica images: binarisation by a
// binarizer kind, the inversion test of 1-bit images, a local thresholder
// over summed-area tables, colour gradients from lookup tables, a saturation
// image, the foreground box, geometry (clips, crops, scaling of line
// triples), debug images and drawing, and conversions between UTF-8 and code
// points. Results are new images owned by the caller (pixDestroy); inputs are
// not changed. The only shared state, the gradient tables, is built once
// under the module's mutex.
#ifndef OCR_SCENE_INTERNAL_IMAGE_ANALYSIS_H_
#define OCR_SCENE_INTERNAL_IMAGE_ANALYSIS_H_

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "base/commandlineflags.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "vision/detectors/text/integral_image.h"

struct Box;
struct Pix;

// The binarizer kind of BinarizePix(pix).
DECLARE_int32(default_binarizer_type);
// Debug images: the directory they go to (none are written when empty) and
// how many are written under one name.
DECLARE_string(debug_image_dir);
DECLARE_int32(debug_image_limit);
// The scale method (see ScalePixByMethod) of the general scaling operations.
DECLARE_int32(configured_scale_method);

namespace ocr {
namespace scene {

// A 1-bit (or, for kinds 0 and 12-14, 8-bit) image of `pix` scaled by
// `scale`, or null. Kinds: 0 the (scaled) grey image itself; 6 Otsu over
// one tile; 9, 10 the local thresholder reduced to 1 bit; 12-14 its ternary
// 8-bit image; 16 an empty 1-bit image of the input's size (no scaling);
// 17 and above nothing; the others log "Binarizer <kind> not supported:
// falling back to Leptonica Otsu thresholder" and use Otsu. A 1-bit result
// that looks inverted is inverted. `pix` must not be null.
Pix* BinarizePix(const Pix* pix, int kind, float scale);
// The default kind (the default_binarizer_type setting, 6) at scale 1.
Pix* BinarizePix(const Pix* pix);

// The local thresholder: a new 8-bit image of 0 (clearly darker than the
// local mean), 255 (clearly brighter) or 128 (undecided). Statistics come
// from windows of growing radius around a grid of nodes every `grid_step`
// pixels. `pix` is 8- or 32-bit; `grid_step` must be at least 1 (fatal);
// a `min_radius` below 1 counts as 1 (negative: the default).
Pix* AdaptiveBinarizePix(const Pix* pix, int min_radius = -1, int max_radius = -1,
                         int grid_step = 2, double min_stddev = 10.0, double radius_step = 0.4);

// The radii AdaptiveBinarizePix tries for an image of w x h.
std::vector<int> AdaptiveBinarizeRadii(int width, int height, int min_radius, int max_radius,
                                       double radius_step);

// Per pixel magnitude and angle (in [0, pi]) of the strongest channel's
// gradient; either output may be null. The arrays hold w x h floats; the
// vector form resizes them.
void ComputeGradients(const Pix* pix, float* grad_mag_array, float* grad_angle_array);
void ComputeGradients(const Pix* pix, std::vector<float>* grad_mags,
                      std::vector<float>* grad_angles);

// ---- Image geometry ----

// A new image of the box's size: the part inside the image, filled out with
// a mirrored border (none when the border would be wider or taller than the
// part inside), or with the edge rows and columns repeated (Variant). None
// when the box misses the image.
Pix* ClipPixWithBorder(const Pix* pix, const Box* box);
Pix* ClipPixWithBorderVariant(const Pix* pix, const Box* box);
// A new upright image of the box's width and height holding the content of
// the rotated box (quarter turns first, then the residual rotation of the
// clip); 32-bit clips become grey with `to_gray`. None when the box misses.
Pix* CropRotatedBox(const Pix* pix, const BoundingBox& box, bool to_gray);
// The grey of one 32-bit pixel, red in the high byte: (77 R + 150 G + 29 B
// + 128) >> 8. Every conversion of colour to grey uses it, so that each road
// sees the same grey.
inline uint32_t GreyOfRgbPixel(uint32_t p) {
  return (77 * (p >> 24) + 150 * ((p >> 16) & 255) + 29 * ((p >> 8) & 255) + 128) >> 8;
}
// The grey of `n` 32-bit pixels, one byte each, by GreyOfRgbPixel.
void GreyBytesOfRgb(const uint32_t* in, int64_t n, uint8_t* out);
// A new 8-bit image of a 32-bit one, by GreyOfRgbPixel.
// Other pieces call this ConvertRgbToGray too.
Pix* ConvertRgbToGray(const Pix* pix);
// pixThresholdToBinary(pix, threshold) of an 8-bit image without colour map
// (0 <= threshold <= 256; null otherwise): a 1-bit image of the same size,
// resolution and input format, on where the grey is below `threshold`,
// padding clear. Four pixels a word, without leptonica's test per pixel.
Pix* ThresholdGreyToBinary(const Pix* pix, int threshold);
// Scales by method 0 (`sampled`) or the configured method for 8 bits and
// more; by pixScale or pixScaleGeneral below 8 bits.
Pix* ScalePixBilinearOrSampled(const Pix* pix, bool sampled, float scale_x, float scale_y);
// The same to a width and/or height (a missing one follows the other's
// factor); at least one must be positive (fatal otherwise).
Pix* ScalePixToSize(const Pix* pix, int width, int height, bool sampled);
// Where ScalePixToSize(pix, width, height, false) can be made a few columns
// at a time (8-bit images by the general method's own scalers): the size of
// its image, and columns [first, first + count) of it as an image of their
// own, without the others. False and null otherwise.
bool ColumnScalableSize(const Pix* pix, int width, int height, int* out_width, int* out_height);
Pix* ScalePixToSizeColumns(const Pix* pix, int width, int height, int first, int count);
// ScalePixToSize(crop, width, height, false) of the region x, y, w x h of
// the 8-bit `pix` (inside it), each pixel times `unit`, row after row into
// `out`, made without the crop or the scaled image: where the general
// method's linear scaler makes exactly width x height pixels of the crop.
// False otherwise (nothing written); ScalePixToSize then tells.
bool ScaleRegionToSizeAsFloats(const Pix* pix, int x, int y, int w, int h, int width, int height,
                               float unit, float* out);
// Completes a line triple: a missing image comes from the 1-bit one, a
// missing 1-bit image from BinarizePix, a missing box covers the image.
// Outputs may be the inputs themselves; release with ReleaseScratchImages.
void PrepareLinePixes(Pix* pix, Pix* binary_pix, Box* box, Pix** out_pix, Pix** out_binary_pix,
                      Box** out_box);
// Destroys the outputs that are not the inputs (out_binary_pix may be null).
void ReleaseScratchImages(Pix* pix, Pix* binary_pix, Box* box, Pix** out_pix, Pix** out_binary_pix,
                          Box** out_box);

// ---- Debug images ----

// Writes `pix` (not null) as <dir>/<key>_NN.png, the key being the name in
// lower case with blanks as underscores ("displaypix" when empty) and NN the
// number of images already written under it, at most debug_image_limit per
// key. Without a debug image directory nothing is written (camera content
// does not go to shared storage unasked); that is logged once. Dumps from
// several threads never share a file. The flag of the second form is not
// read: callers in other stages pass one.
void DumpDebugPix(const Pix* pix, const std::string& name);
void DumpDebugPix(const Pix* pix, const std::string& name, bool flag);

// New 32-bit copies of `pix` with the outlines (curved bands included) of
// the boxes, each in its own colour from leptonica's random colour map.
Pix* DrawBoxesOnPix(const Pix* pix, const std::vector<BoundingBox>& bounding_boxes, int width);
// The detections drawn each in its colour (one colour per detection, fatal
// otherwise); without detections, a new reference to `pix`.
Pix* DrawDetectionsOnPix(const Pix* pix, const std::vector<DetectionBox>& detections,
                         const std::vector<uint32_t>& colors);

// The library has no image encoder or patch decoder: these produce nothing
// (false, the string unchanged; no image).
bool EncodePixToImageString(const Pix* pix, int format, std::string* out);
bool EncodePixToImageStringFormat4(const Pix* pix, std::string* out);
Pix* GetPatchPix(const ImagePatch& patch);
Pix* GetPatchAuxPix(const ImagePatch& patch);

// UTF-8 of one code point, and of `count` codes up to the first 0 (the
// zeros behind a short text are not characters). `codes` must not be null.
std::string CodepointToUtf8(int code);
std::string CodesToUtf8(const int* codes, int count);

// The image-analysis half of ImageUtil (image_util_common.h).
class ImageAnalysis {
 public:
  ImageAnalysis() = delete;

  // ---- Image analysis ----

  // Whether a 1-bit image came out inverted: more than 60 % foreground, or a
  // border ring more than 80 % foreground.
  static bool LooksInverted(const Pix* pix);
  // A new 1-bit image of the ternary image's dark pixels, or of its bright
  // ones when those are fewer than the dark.
  static Pix* TernaryToBinary(const Pix* ternary);
  // Fills the tables ((h + 1) x (w + 1), checked) with the prefix sums of the
  // grey values and of their squares; 32-bit images give their luminance.
  static void ComputeIntegralImages(const Pix* pix, IntegralImage<int32_t>* iimage,
                                    IntegralImage<int64_t>* iimage_sq);
  // Per pixel x and y differences of the channel (red, green, blue, first
  // wins ties) with the largest squared magnitude; 0 on the border. Arrays
  // of w x h, indexed y * w + x; the vector form resizes them.
  static void ComputeGradientXY(const Pix* pix, int16_t* grad_x_array, int16_t* grad_y_array);
  static void ComputeGradientXY(const Pix* pix, std::vector<int16_t>* grad_x_array,
                                std::vector<int16_t>* grad_y_array);
  // Creates the process-wide magnitude and angle tables once.
  static void InitGradientTables();
  // A new 8-bit image of about 255 (max - min) / max of each pixel's colour
  // bytes, 0 below a chroma of 21. Other pieces call this
  // ConvertRgbToSaturation. `pix` must be 32-bit.
  static Pix* ComputeSaturationPix(const Pix* pix);
  // A new box of the 1-bit image's foreground; (0, 0, 0, 0) when it spans
  // less than two rows or two columns.
  static Box* ForegroundBoundingBox(const Pix* pix);

  // ---- Image geometry ----

  // The quarter-turn index (0..3) of an angle in degrees: the reading
  // direction of a line whose box has that angle (44 degrees reads as
  // upright, 45 ties to even).
  static int QuarterTurnIndex(float angle);

  // The steps of CropRotatedBox for a box angle: quarter turns of the clip
  // (clockwise) and the residual rotation in degrees.
  static void CropRotationSteps(float angle, int* quarter_turns, float* residual_degrees);
  // Not supported: fatal "Unsupported".
  [[noreturn]] static void CropCurvedBox(const Pix* pix, const BoundingBox& box);
  // A new 8-bit image of the part of the box inside the 32-bit image; none
  // when nothing is inside. Other pieces call this CropRgbToGray.
  static Pix* ConvertRgbRegionToGray(const Pix* pix, const Box* box);
  // Scales a line triple (either image may be null, not both; the box may
  // be null). The 1-bit result is resized to match the scaled image.
  static void ScalePix(const Pix* pix, const Pix* binary_pix, const Box* box, Pix** out_pix,
                       Pix** out_binary_pix, Box** out_box, float scale_x, float scale_y);
  // Brings the triple to the target height when its box's height is off by
  // more than the tolerance and returns the factor (else 1, the outputs
  // being the inputs). An output slot is destroyed first only when it holds
  // an object that is not one of the inputs, so the same slots can be used
  // for several calls. Other pieces call this ScaleLineToHeight.
  static float NormalizeHeight(Pix* pix1, Pix* pix2, Box* box, Pix** out_pix1, Pix** out_pix2,
                               Box** out_box, float target_height, float tolerance);
  // The same by a whole factor (or its inverse): up when the box is below
  // 0.9 target heights, down when at least twice. Other pieces call this
  // NormalizeLineHeight.
  static float NormalizeHeightByIntegerFactor(Pix* pix1, Pix* pix2, Box* box, int target_height,
                                              Pix** out_pix1, Pix** out_pix2, Box** out_box);

  // ---- Drawing (colours are red << 24 | green << 16 | blue << 8) ----

  // A new 32-bit copy with all box outlines in one colour.
  static Pix* DrawBoxesInColor(const Pix* pix, const std::vector<BoundingBox>& bounding_boxes,
                               int width, uint32_t color);
  // Each box in its own colour; as many colours as boxes (fatal otherwise).
  static Pix* DrawBoxes(const Pix* pix, const std::vector<BoundingBox>& bounding_boxes, int width,
                        const std::vector<uint32_t>& colors);
  // The detection's box (width 2) and its nuggets (width 1).
  static Pix* DrawDetection(const Pix* pix, const DetectionBox& detection, uint32_t color);
  // Other pieces call this DrawDetections.
  static Pix* DrawDetectionsInColor(const Pix* pix, const std::vector<DetectionBox>& detections,
                                    uint32_t color);
  // Line i's box in hue 3 i (black from line 81 on) with "i : block_index"
  // written above it.
  static Pix* DrawText(const Pix* pix, int width, const std::vector<LineBox>& lines);
  // Lines in the hue of their block, wider for later lines of the block; the
  // first line of a block gets a marker in the opposite hue.
  static Pix* DrawLineGroups(const Pix* pix, int width, const std::vector<LineBox>& lines);

  // The code points of an internal text; fatal ("Error decoding " and the
  // text) when it is ill-formed or holds U+FFFD.
  static void DecodeUtf8ToCodes(const std::string& text, std::vector<int>* out_codes);
  // The same for host text: false, with an ERROR line "Error decoding " and
  // the text, instead of aborting.
  static bool TryDecodeUtf8ToCodes(const std::string& text, std::vector<int>* out_codes);
  // Writes exactly num_codes ints: the codes of the (internal) text, then
  // zeros; fatal when the text has more codes.
  static void DecodeUtf8ToCodesLimited(const std::string& text, int num_codes, int* codes_out);
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_INTERNAL_IMAGE_ANALYSIS_H_
