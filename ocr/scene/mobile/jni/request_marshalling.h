// Between the native methods and the engine: the engine's image from the
// caller's pixels (crop, power-of-two subsampling, quarter turns), the request
// boxes moved into that image, the engine call under the host's engine mutex,
// and the result lines or detections moved back into the caller's pixel
// coordinates. Nothing here needs a Java environment; jni_marshalling.h adds
// the bitmap, byte-array and message conversions on top.
//
// Every failure is reported in the QueryMetaResults when one is given: code 3
// (INVALID_ARGUMENT) with the logged text for unusable pixels, code 9
// (FAILED_PRECONDITION) with kNoEngineMessage when no engine is current, so
// that a caller never mistakes a failure for "nothing found".
#ifndef OCR_SCENE_MOBILE_JNI_REQUEST_MARSHALLING_H_
#define OCR_SCENE_MOBILE_JNI_REQUEST_MARSHALLING_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "ocr/scene/proto/image_portable.pb.h"
#include "util/status/status.h"

struct Pix;

namespace ocr {
namespace scene {
namespace mobile {

// What a recognition or detection asks for besides the pixels.
struct PixelRequest {
  int downscale = 0;  // subsampling exponent s: the image is 2^s times smaller
  int rotation = 0;   // quarter turns clockwise; only the two low bits count
  int left = 0;       // the request rectangle, in the caller's pixels
  int top = 0;
  int width = 0;
  int height = 0;
};

struct RecognitionInput {
  std::string language_hints;            // language codes joined by '+'
  std::vector<TextBox> assist_boxes;     // in the caller's pixels
  std::vector<DetectionBox> detections;  // in the caller's pixels
  QueryOptions options;
};

// The reference frame between the subsampled crop (width x height before the
// turn) and the image turned by r quarter turns: angle 90 r and its corner
// where the crop's top-left pixel lands, so that a box mapped in and out
// round-trips and covers the same pixels in both images.
BoundingBox FrameBox(int width, int height, int rotation);

// Sets code 3 and `message` (also logged at ERROR) in `meta` when not null.
void ReportInvalidArgument(const std::string& message, QueryMetaResults* meta);

// Recognition on pixels of `format` (see pixels_to_pix.h) laid out with rows
// of image_width pixels, tightly packed. `lines` receives the lines with
// non-empty text, in the caller's pixel coordinates. True when the engine ran
// and succeeded.
bool RecognizePixels(const uint8_t* pixels, int64_t byte_length, int format, int image_width,
                     int image_height, const PixelRequest& request, const RecognitionInput& input,
                     QueryMetaResults* meta, std::vector<LineBox>* lines);

// The same from locked bitmap pixels: the row stride must be a whole number
// of pixels ("Invalid stride: "), and the request width is clipped to the
// bitmap before the call.
bool RecognizeBitmapPixels(const uint8_t* pixels, int format, int bitmap_width, int bitmap_height,
                           int row_stride, const PixelRequest& request,
                           const RecognitionInput& input, QueryMetaResults* meta,
                           std::vector<LineBox>* lines);

// Runs the current engine on `image` (not null): the detections and assist
// boxes are in the image's coordinates. Copies the request's status into
// `meta` when given; without an engine that is code 9 and kNoEngineMessage.
// Keeps only the result lines with non-empty text.
bool RunEngineOnPix(Pix* image, const RecognitionInput& input, QueryMetaResults* meta,
                    std::vector<LineBox>* lines);

// Detection only, in the caller's pixel coordinates; answers whether the
// status was OK.
bool DetectPixels(const uint8_t* pixels, int64_t byte_length, int format, int image_width,
                  int image_height, const PixelRequest& request, QueryMetaResults* meta,
                  std::vector<DetectionBox>* detections);
bool DetectBitmapPixels(const uint8_t* pixels, int format, int bitmap_width, int bitmap_height,
                        int row_stride, const PixelRequest& request, QueryMetaResults* meta,
                        std::vector<DetectionBox>* detections);

// The current engine's detections of `image`, its status copied into `meta`
// when given. Without an engine: FAILED_PRECONDITION with kNoEngineMessage
// (in `meta` too).
util::Status DetectOnPix(Pix* image, QueryMetaResults* meta, std::vector<DetectionBox>* detections);

// The result message of a recognition: `meta` and the lines, with an empty
// image. When a line lacks a required field the lines are dropped, and a
// status code of 0 becomes 13 with "Serialization error; result message not
// fully initialized." (logged at ERROR); a non-zero code stays.
TextImage BuildResultTextImage(const std::vector<LineBox>& lines, const QueryMetaResults& meta);
DetectionBoxes BuildResultDetectionBoxes(const std::vector<DetectionBox>& detections,
                                         const QueryMetaResults& meta);

}  // namespace mobile
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_MOBILE_JNI_REQUEST_MARSHALLING_H_
