/*
 * Turns a caller's pixels and boxes into one engine call and brings the answer back in the
 * caller's coordinates. The bitmap entry points check the row stride, clip the request and pass on
 * to the packed-pixel ones. Those build the engine image together with a frame box that records
 * the turn, and stop there with a report if the pixels are unusable. Boxes go in by translate,
 * shrink, turn, and results come out by the inverse steps in reverse order, so a change on one
 * side needs its counterpart on the other. The last two functions pack results and status into
 * messages.
 */
#include "ocr/scene/mobile/jni/request_marshalling.h"

#include <leptonica/allheaders.h>

#include <cmath>
#include <memory>

#include "base/logging.h"
#include "ocr/scene/engine/ocr_engine.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/mobile/jni/engine_host.h"
#include "ocr/scene/mobile/jni/pixels_to_pix.h"
#include "ocr/scene/public/box_util.h"
#include "ocr/scene/recognition/character_sets.h"
#include "ocr/scene/recognition/compute_resource_tags.h"
#include "ocr/scene/utils/helper_pool.h"
#include "util/status/error_space.h"

namespace ocr {
namespace scene {
namespace mobile {
namespace {

constexpr char kImageFailed[] = "Failed to create image from pixels";
constexpr char kSerializationError[] = "Serialization error; result message not fully initialized.";

// The engine's image of the request and the frame between the subsampled
// crop and it; null (after the report) when the pixels cannot be used.
EngineImage MakeEngineImage(const uint8_t* pixels, int64_t byte_length, int format, int image_width,
                            int image_height, const PixelRequest& request, QueryMetaResults* meta,
                            BoundingBox* frame) {
  // The 0 is the row stride and means tightly packed rows, so image_width has to count any padding
  // pixels, as padded_width does for bitmaps.
  EngineImage image = PixelsToEngineImage(pixels, byte_length, format, image_width, image_height, 0,
                                          request.downscale, request.left, request.top,
                                          request.width, request.height);
  if (!image) {
    ReportInvalidArgument(kImageFailed, meta);
    return EngineImage();
  }
  // The mask also folds values outside 0..3: 5 becomes 1 and -1 becomes 3. The frame is taken
  // before the turn because FrameBox wants the crop's own width and height.
  const int r = request.rotation & 3;
  *frame = FrameBox(pixGetWidth(image.get()), pixGetHeight(image.get()), r);
  if (r != 0) {
    // The turn yields a second image, so source and result exist together until Reset adopts the
    // new one and hands the old storage back. Unturned requests skip this and stay in the storage
    // they were converted into.
    Pix* turned = pixRotateOrth(image.get(), r);
    if (turned == nullptr) {
      ReportInvalidArgument(kImageFailed, meta);
      return EngineImage();
    }
    image.Reset(turned);
  }
  return image;
}

}  // namespace

// Width and height stay those of the unturned crop; the turn shows in the corner and the angle
// alone. For a 23 x 17 crop the corner is (16, 0) after one quarter turn, (22, 16) after two and
// (0, 22) after three.
BoundingBox FrameBox(int width, int height, int rotation) {
  BoundingBox frame;
  frame.set_width(width);
  frame.set_height(height);
  // Corners follow the box convention (right = left + width - 1): pixel (x, y)
  // of the crop lands at (H-1-y, x), (W-1-x, H-1-y) or (y, W-1-x).
  switch (rotation & 3) {
    case 0:
      frame.set_left(0);
      frame.set_top(0);
      break;
    case 1:
      frame.set_left(height - 1);
      frame.set_top(0);
      frame.set_angle(90);
      break;
    case 2:
      frame.set_left(width - 1);
      frame.set_top(height - 1);
      frame.set_angle(180);
      break;
    case 3:
      frame.set_left(0);
      frame.set_top(width - 1);
      frame.set_angle(270);
      break;
  }
  return frame;
}

void ReportInvalidArgument(const std::string& message, QueryMetaResults* meta) {
  LOG(ERROR) << message;
  if (meta == nullptr) return;
  meta->set_status_code(util::error::INVALID_ARGUMENT);
  meta->set_status_message(message);
}

bool RecognizePixels(const uint8_t* pixels, int64_t byte_length, int format, int image_width,
                     int image_height, const PixelRequest& request, const RecognitionInput& input,
                     QueryMetaResults* meta, std::vector<LineBox>* lines) {
  BoundingBox frame;
  EngineImage image = MakeEngineImage(pixels, byte_length, format, image_width, image_height,
                                      request, meta, &frame);
  if (!image) return false;
  const int s = request.downscale;
  // Both factors are powers of two, so a float holds them exactly: s = 2 gives 0.25 and 4.
  const float shrink = std::ldexp(1.0f, -s);
  const float grow = std::ldexp(1.0f, s);

  RecognitionInput mapped;
  mapped.language_hints = input.language_hints;
  mapped.options = input.options;
  mapped.detections = input.detections;
  for (DetectionBox& d : mapped.detections) {
    // The order matters: left and top are in full-size pixels, so they come off before the shrink,
    // and the frame is in subsampled pixels, so it comes last. With left 8, top 4 and s = 1, a box
    // at (10, 6) of 20 x 8 moves to (2, 2), then shrinks to (1, 1) of 10 x 4, and is then turned.
    TranslateDetectionBox(-request.left, -request.top, &d);
    ScaleDetectionBox(&d, shrink);
    TransformDetectionBoxFromReferenceFrame(frame, &d);
  }
  mapped.assist_boxes = input.assist_boxes;
  for (TextBox& t : mapped.assist_boxes) {
    // mutable_box() would create a box where none was set, and the engine would then see an empty
    // box instead of a missing one.
    if (!t.has_box()) continue;
    TranslateBoundingBox(-request.left, -request.top, t.mutable_box());
    ScaleBoundingBox(t.mutable_box(), shrink, shrink);
    TransformFromReferenceFrame(frame, t.mutable_box());
  }

  const bool ok = RunEngineOnPix(image.get(), mapped, meta, lines);
  // Runs whatever the engine answered, so lines that come with a failure are in the caller's
  // pixels too. The turn is undone while sizes are still subsampled; then (1, 1) of 10 x 4 grows
  // to (2, 2) of 20 x 8 and moves to (10, 6).
  for (LineBox& line : *lines) {
    TransformLineToReferenceFrame(frame, &line);
    if (s != 0) ScaleLineBox(false, &line, grow, grow);
    TranslateLineBox(request.left, request.top, &line);
  }
  return ok;
}

namespace {

// The bitmap's rows as a packed image of stride / bytes-per-pixel pixels, and
// the request width clipped to the bitmap; false after the report for a
// stride that is not a whole number of pixels.
bool BitmapLayout(int format, int bitmap_width, int row_stride, PixelRequest* request,
                  int* padded_width, QueryMetaResults* meta) {
  const int b = BytesPerPixel(format);
  const int p = row_stride / b;
  // Multiplying back finds a remainder: 402 bytes at 4 per pixel give p = 100, and 400 is not 402.
  // A stride of 416 gives 104 pixels, which a bitmap 100 wide may have.
  if (row_stride <= 0 || p * b != row_stride || p < bitmap_width) {
    ReportInvalidArgument(
        "Invalid stride: " + std::to_string(row_stride) + " for pixel bytes: " + std::to_string(b),
        meta);
    return false;
  }
  // The callee is told the padded width, so without this cut it would read padding as picture.
  // Left 90 and width 50 in a bitmap 100 wide become width 10. The sum is 64-bit because two large
  // ints could overflow, and a left beyond the edge ends as width -1, an empty crop that is
  // refused later.
  if (int64_t{request->left} + request->width > bitmap_width) {
    int64_t w = int64_t{bitmap_width} - request->left;
    request->width = static_cast<int>(std::max<int64_t>(std::min<int64_t>(w, INT32_MAX), -1));
  }
  *padded_width = p;
  return true;
}

}  // namespace

bool RecognizeBitmapPixels(const uint8_t* pixels, int format, int bitmap_width, int bitmap_height,
                           int row_stride, const PixelRequest& request,
                           const RecognitionInput& input, QueryMetaResults* meta,
                           std::vector<LineBox>* lines) {
  PixelRequest clipped = request;
  int padded_width = 0;
  if (!BitmapLayout(format, bitmap_width, row_stride, &clipped, &padded_width, meta)) {
    return false;
  }
  // The product is widened before multiplying, and it counts the padding of the last row as well.
  return RecognizePixels(pixels, int64_t{bitmap_height} * row_stride, format, padded_width,
                         bitmap_height, clipped, input, meta, lines);
}

bool RunEngineOnPix(Pix* image, const RecognitionInput& input, QueryMetaResults* meta,
                    std::vector<LineBox>* lines) {
  std::vector<i18n::languages::Language> languages;
  ParseLanguages(input.language_hints, &languages);  // unknown codes are only logged
  bool ok = false;
  const bool have_engine = WithCurrentEngine([&](OcrEngine* engine, const std::string& key) {
    auto context = std::make_unique<OcrQueryContext>();
    context->query_options = input.options;
    ok = engine->OcrBoxedPix(image, nullptr, nullptr, nullptr, languages, input.detections,
                             input.assist_boxes, lines, context.get(), nullptr);
    // The status has to be copied before the context is handed to the helper below, which may
    // delete it at once.
    if (meta != nullptr) *meta = context->meta_results;
    VLOG(1) << "Recognized " << (ok ? 1 : 0) << " pix " << pixGetWidth(image) << " "
            << pixGetHeight(image) << " engine " << key << " lines " << lines->size();
    // Only the status is read here. The records the engine left in the
    // context (the line crops among them, which it holds alone now) are
    // freed on a helper: here that took a tenth of a millisecond.
    OcrQueryContext* records = context.release();
    RunDetachedOnHelper([records] { delete records; });
  });
  // The lines are left as they were on this path, since the filter below is not reached.
  if (!have_engine) {
    if (meta != nullptr) {
      meta->set_status_code(util::error::FAILED_PRECONDITION);
      meta->set_status_message(kNoEngineMessage);
    }
    return false;
  }
  // Filters on failure as well as success, and keeps the engine's order. The kept lines are moved,
  // so the old vector holds emptied ones until the swap discards it.
  std::vector<LineBox> kept;
  kept.reserve(lines->size());
  for (size_t i = 0; i < lines->size(); ++i) {
    LineBox& line = (*lines)[i];
    VLOG(1) << i << ": " << line.utf8_string() << " conf: " << line.confidence();
    if (!line.utf8_string().empty()) kept.push_back(std::move(line));
  }
  lines->swap(kept);
  return ok;
}

bool DetectPixels(const uint8_t* pixels, int64_t byte_length, int format, int image_width,
                  int image_height, const PixelRequest& request, QueryMetaResults* meta,
                  std::vector<DetectionBox>* detections) {
  BoundingBox frame;
  EngineImage image = MakeEngineImage(pixels, byte_length, format, image_width, image_height,
                                      request, meta, &frame);
  if (!image) return false;
  util::Status status = DetectOnPix(image.get(), meta, detections);
  const float grow = std::ldexp(1.0f, request.downscale);
  // No boxes go in here, so this is just the way back: turn, grow, translate. An unturned 24 x 16
  // box at the origin with downscale 1 becomes 48 x 32 and then moves to left and top.
  for (DetectionBox& d : *detections) {
    TransformDetectionBoxToReferenceFrame(frame, &d);
    ScaleDetectionBox(&d, grow);
    TranslateDetectionBox(request.left, request.top, &d);
  }
  return status.ok();
}

bool DetectBitmapPixels(const uint8_t* pixels, int format, int bitmap_width, int bitmap_height,
                        int row_stride, const PixelRequest& request, QueryMetaResults* meta,
                        std::vector<DetectionBox>* detections) {
  PixelRequest clipped = request;
  int padded_width = 0;
  if (!BitmapLayout(format, bitmap_width, row_stride, &clipped, &padded_width, meta)) {
    return false;
  }
  return DetectPixels(pixels, int64_t{bitmap_height} * row_stride, format, padded_width,
                      bitmap_height, clipped, meta, detections);
}

util::Status DetectOnPix(Pix* image, QueryMetaResults* meta,
                         std::vector<DetectionBox>* detections) {
  util::Status status;
  const bool have_engine = WithCurrentEngine([&](OcrEngine* engine, const std::string&) {
    status = engine->DetectTextLines(image, nullptr, {}, detections);
    SetQueryMetaResultsFromStatus(status, meta);
  });
  // The callback did not run, so the status it would have set is made here, for the caller and for
  // the message alike.
  if (!have_engine) {
    status = util::Status(util::error::FAILED_PRECONDITION, kNoEngineMessage);
    SetQueryMetaResultsFromStatus(status, meta);
  }
  return status;
}

TextImage BuildResultTextImage(const std::vector<LineBox>& lines, const QueryMetaResults& meta) {
  TextImage result;
  *result.mutable_query_meta_results() = meta;
  // Setting the field marks it as present, which is what has_image_data() reports.
  result.set_image_data("");
  for (const LineBox& line : lines) *result.add_lines() = line;
  // The check looks into nested messages, so one incomplete line costs the complete ones too. The
  // CHECK then stops the process if something other than the lines was incomplete.
  if (!result.IsInitialized()) {
    result.clear_lines();
    CHECK(result.IsInitialized());
    QueryMetaResults* m = result.mutable_query_meta_results();
    // An earlier failure keeps its own code and text; only a result that claimed success is turned
    // into an error.
    if (m->status_code() == 0) {
      m->set_status_code(util::error::INTERNAL);
      m->set_status_message(kSerializationError);
      LOG(ERROR) << kSerializationError;
    }
  }
  return result;
}

DetectionBoxes BuildResultDetectionBoxes(const std::vector<DetectionBox>& detections,
                                         const QueryMetaResults& meta) {
  DetectionBoxes result;
  *result.mutable_query_meta_results() = meta;
  for (const DetectionBox& d : detections) *result.add_detection_boxes() = d;
  return result;
}

}  // namespace mobile
}  // namespace scene
}  // namespace ocr
