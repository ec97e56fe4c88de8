// libFuzzer entry point: boxes as a caller hands them over, through the box
// clip and extension of box_util, the crops of a detection, and the request
// path of libocr on the main road's engine (given detections and assist
// boxes mapped through the request's crop, downscale and turn, then cut and
// read). No box may reach a fatal check or read outside an image.
//
// One input: page width and height (a byte each, 1 to 256), downscale
// (signed byte), rotation (byte), the request rectangle (4 x 2 bytes LE,
// signed), then up to 8 boxes of 22 bytes each: left, top, width, height
// (4 bytes LE each, signed), angle (4 bytes, a float's bits), a margin
// (signed byte) and a kind (byte: even a detection, odd an assist box).
#include <leptonica/allheaders.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ocr/scene/detection/detection_util.h"
#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/internal/image_analysis.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/mobile/jni/engine_host.h"
#include "ocr/scene/mobile/jni/request_marshalling.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "ocr/scene/public/box_util.h"

namespace {

namespace scene = ocr::scene;
namespace mobile = ocr::scene::mobile;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Bytes(void* out, size_t n) {
    if (size_ < n) return false;
    std::memcpy(out, data_, n);
    data_ += n;
    size_ -= n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

struct RawBox {
  int32_t left, top, width, height;
  float angle;
  int8_t margin;
  uint8_t kind;
};

scene::BoundingBox ToBoundingBox(const RawBox& r) {
  scene::BoundingBox b;
  b.set_left(r.left);
  b.set_top(r.top);
  b.set_width(r.width);
  b.set_height(r.height);
  b.set_angle(r.angle);
  return b;
}

// The box utilities on one box, as the detection crops call them.
void BoxUtilities(const Pix* page, const RawBox& r) {
  const scene::BoundingBox b = ToBoundingBox(r);
  scene::BoxPtr box(scene::BoundingBoxToBox(b));
  if (box != nullptr) {
    scene::BoxPtr grown(scene::ExtendAndClipBox(box.get(), page, r.margin, r.margin));
    if (grown != nullptr) scene::PixPtr clip(scene::ClipPixWithBorder(page, grown.get()));
  }
  scene::PixPtr turned(scene::CropRotatedBox(page, b, true));
  scene::PixPtr crop(scene::CropDetectionImage(page, b, 1.0f));

  scene::DetectionBox d;
  *d.mutable_box() = b;
  scene::PixArrayPtr crops(pixaCreate(0));
  scene::BoxaPtr boxes(boxaCreate(0));
  scene::BoundingBox crop_box;
  float scale = 1.0f;
  // Margins as the engine makes them: never negative.
  const int pad = r.margin < 0 ? -(r.margin + 1) : r.margin;
  scene::TextDetector::CropDetection(page, d, false, false, pad, pad, crops.get(), nullptr,
                                     boxes.get(), &crop_box, &scale);
}

bool EngineStarted() {
  static const bool started = mobile::StartOcr(LATIN_DIR, "latin_script_glossar");
  return started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  uint8_t head[4];
  int16_t rect[4];
  if (!in.Bytes(head, sizeof(head)) || !in.Bytes(rect, sizeof(rect))) return 0;
  const int width = head[0] + 1, height = head[1] + 1;
  std::vector<RawBox> raw;
  for (int i = 0; i < 8; ++i) {
    RawBox r;
    if (!in.Bytes(&r.left, 4) || !in.Bytes(&r.top, 4) || !in.Bytes(&r.width, 4) ||
        !in.Bytes(&r.height, 4) || !in.Bytes(&r.angle, 4) || !in.Bytes(&r.margin, 1) ||
        !in.Bytes(&r.kind, 1)) {
      break;
    }
    raw.push_back(r);
  }

  // A page with dark bars, so that crops have content.
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0xff);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if ((y / 4) % 3 == 1 && (x / 3) % 4 != 3) {
        uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = p[1] = p[2] = 0;
      }
    }
  }
  scene::PixPtr grey(pixCreate(width, height, 8));
  pixSetAll(grey.get());
  for (const RawBox& r : raw) BoxUtilities(grey.get(), r);

  if (!EngineStarted()) return 0;
  mobile::PixelRequest request;
  request.downscale = static_cast<int8_t>(head[2]);
  request.rotation = head[3];
  request.left = rect[0];
  request.top = rect[1];
  request.width = rect[2];
  request.height = rect[3];
  mobile::RecognitionInput input;
  for (const RawBox& r : raw) {
    if (r.kind % 2 == 0) {
      scene::DetectionBox d;
      *d.mutable_box() = ToBoundingBox(r);
      input.detections.push_back(d);
    } else {
      scene::TextBox t;
      *t.mutable_box() = ToBoundingBox(r);
      t.set_text("ab");
      input.assist_boxes.push_back(t);
    }
  }
  scene::QueryMetaResults meta;
  std::vector<scene::LineBox> lines;
  mobile::RecognizePixels(rgba.data(), static_cast<int64_t>(rgba.size()), 1, width, height, request,
                          input, &meta, &lines);
  std::string out;
  mobile::BuildResultTextImage(lines, meta).SerializeToString(&out);
  return 0;
}
