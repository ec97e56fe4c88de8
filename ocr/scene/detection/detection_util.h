// Images and masks of detections: storing an image in a DetectionBox,
// cutting the upright image of a (possibly tilted) detection out of the
// page, attaching a mask, fitting a rotated box to a binary mask, and the
// column runs of text pixels of nearly horizontal detections. Shared by the
// detectors and the engine; reentrant.
#ifndef OCR_SCENE_DETECTION_DETECTION_UTIL_H_
#define OCR_SCENE_DETECTION_DETECTION_UTIL_H_

#include <cstdint>
#include <vector>

#include "ocr/scene/proto/image_portable.pb.h"

struct Box;
struct Pix;

namespace ocr {
namespace scene {

// Options of the rotated mask fit.
struct MaskOptions {
  int32_t margin = 0;       // pixels added on every side of the fitted box
  float min_aspect = 0.0f;  // the fit runs only for boxes at least this wide per height
  float min_angle = 0.0f;   // degrees
  float max_angle = 0.0f;
  float angle_step = 0.0f;
  float min_gain = 0.0f;  // smallest best / unsheared score that accepts an angle
};

class DetectionUtil {
 public:
  DetectionUtil() = delete;
  // TextDetector::SerializePix, then the image kind (0 crop of the page,
  // 1 mask stored as grey) in every case.
  static void SerializePix(const Pix* image, int32_t kind, DetectionBox* detection);
};

// Stores the upright crop of the detection (CropDetectionImage at scale 1)
// as the detection's image.
void AttachDetectionImage(const Pix* page, DetectionBox* detection);

// A new 8-bit image (owned by the caller) of the box's content: the plain
// clip for an upright box inside the page, else the bilinear warp of the
// box's hull to exactly width x height. Null for a page that is not 8 or 32
// bits deep ("Invalid depth "), a box missing the page, a curved box, and a
// box whose width or height is not positive or longer than the page's
// diagonal ("Failed conversion for pix ").
Pix* CropDetectionImage(const Pix* page, const BoundingBox& box, float scale);

// Sets the detection's box to `box` (upright) and clears its mask bytes.
// A mask (may be null) agreeing with the box in width or height is stored
// (deeper than 1 bit as the image, kind 1; 1 bit as mask bytes, which this
// system cannot encode); another size is logged ("Invalid mask for
// detection :") and gives false.
bool SetDetectionMask(const Pix* mask, const Box* box, DetectionBox* detection);

// Fits a box turned by the mask's skew to a 1-bit mask of exactly the box's
// size and, when the fitted box lies inside the image, stores it with the
// mask crop; false (nothing changed) when the fit declines.
bool FitRotatedMask(const Pix* mask, const Box* box, int32_t image_width, int32_t image_height,
                    const MaskOptions& options, DetectionBox* detection);

// The vertical-shear angle in degrees that best lines up the mask's rows
// (sweeping min_angle to max_angle by step, both signs), or 0 when none
// gains at least `min_gain` over the unsheared mask.
float EstimateMaskSkew(const Pix* mask, float min_angle, float max_angle, float angle_step,
                       float min_gain);

// Replaces the member boxes of every detection tilted by at most 3 degrees
// with the column runs of its text pixels (relative to the box). The page
// must be 8 bits deep (fatal otherwise). Boxes whose width or height is not
// positive or longer than the page's diagonal are skipped ("Failed
// conversion for pix ").
void SegmentDetectionsByColumns(const Pix* page, std::vector<DetectionBox>* detections);

// Where SegmentDetectionsByColumns samples a detection of w' x h' pixels
// (the box's sides times the cosine of its angle) for its threshold: the
// columns [x0, x1) and rows [y0, y1) of a window of at most 4 h' columns in
// the middle of the box, every `step`-th pixel both ways.
struct ColumnSampleWindow {
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, step = 1;
  int64_t Count() const;
};
ColumnSampleWindow SampleWindow(int64_t left, int64_t top, int64_t w, int64_t h, int64_t page_width,
                                int64_t page_height);

// EstimateIntensityThreshold, which the detectors use on their samples, is
// in ocr/scene/internal/line_metrics_util.h.

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_DETECTION_UTIL_H_
