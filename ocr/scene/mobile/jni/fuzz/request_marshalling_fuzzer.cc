// libFuzzer entry point: libocr's requests as Java hands them over, on the
// echo engine (the marshalling is under test, not recognition).
// One input is five messages, each a 2-byte LE length and its bytes:
//   the engine's settings file, the assist message (TextImage: assist boxes
//   and query options), the given detections (DetectionBoxes), compute
//   resource preferences, and corrections (TextImage)
// then the pixel request: downscale, rotation, format (one of six codes), image width and
// height (a byte each), left, top, width, height (2 bytes LE each, signed),
// and the rest as the pixel bytes.
// Every message is parsed as ParseMessageFromJava parses it; a message that
// does not parse is refused as the native methods refuse it.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ocr/scene/mobile/jni/engine_host.h"
#include "ocr/scene/mobile/jni/request_marshalling.h"
#include "ocr/scene/proto/compute_resource.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "util/files/file.h"

namespace {

namespace mobile = ocr::scene::mobile;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Chunk(std::string* out) {
    uint16_t n = 0;
    if (!Bytes(&n, 2)) return false;
    if (n > size_) n = static_cast<uint16_t>(size_);
    out->assign(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    size_ -= n;
    return true;
  }
  bool Bytes(void* out, size_t n) {
    if (size_ < n) return false;
    std::memcpy(out, data_, n);
    data_ += n;
    size_ -= n;
    return true;
  }
  const uint8_t* rest() const { return data_; }
  size_t rest_size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// A data directory of this process, removed at exit.
const std::string& DataDir() {
  static const std::string* dir = [] {
    char pattern[] = "/tmp/request_marshalling_fuzzer_XXXXXX";
    std::string* d = new std::string(mkdtemp(pattern) != nullptr ? pattern : "");
    atexit([] {
      unlink((DataDir() + "/rpn_lstm_engine_mosaro_quant.bincfg").c_str());
      rmdir(DataDir().c_str());
    });
    return d;
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (DataDir().empty()) return 0;
  Reader in(data, size);
  std::string settings, assist_bytes, detection_bytes, preference_bytes, correction_bytes;
  if (!in.Chunk(&settings) || !in.Chunk(&assist_bytes) || !in.Chunk(&detection_bytes) ||
      !in.Chunk(&preference_bytes) || !in.Chunk(&correction_bytes)) {
    return 0;
  }
  uint8_t small[5];
  int16_t rect[4];
  if (!in.Bytes(small, sizeof(small)) || !in.Bytes(rect, sizeof(rect))) return 0;

  // The echo engine's "hold_init" and "block" make it wait for a test to let
  // it go, which nothing here does: they are the test double's controls,
  // not the marshalling under test.
  if (settings.find("echo:hold_init") != std::string::npos ||
      settings.find("echo:block") != std::string::npos) {
    return 0;
  }
  // A fresh engine from this input's settings file.
  mobile::DeinitializeEngine();
  if (!file::SetContents(DataDir() + "/rpn_lstm_engine_mosaro_quant.bincfg", settings,
                         file::Defaults())
           .ok()) {
    return 0;
  }
  mobile::StartEngine(DataDir(), 0);

  ocr::scene::TextImage assist;
  ocr::scene::DetectionBoxes given;
  mobile::RecognitionInput input;
  ocr::scene::QueryMetaResults meta;
  std::vector<ocr::scene::LineBox> lines;
  mobile::PixelRequest request;
  request.downscale = static_cast<int8_t>(small[0]);
  request.rotation = small[1];
  request.left = rect[0];
  request.top = rect[1];
  request.width = rect[2];
  request.height = rect[3];
  // The bitmap codes and the raw converter's.
  static const int kFormats[] = {1, 4, 8, 16, 17, 0x32315659};
  const int format = kFormats[small[2] % 6];
  const int width = small[3];
  const int height = small[4];
  if (assist.ParseFromString(assist_bytes) && given.ParseFromString(detection_bytes)) {
    input.assist_boxes.assign(assist.assist_boxes().begin(), assist.assist_boxes().end());
    input.options = assist.query_options();
    input.detections.assign(given.detection_boxes().begin(), given.detection_boxes().end());
    mobile::RecognizePixels(in.rest(), static_cast<int64_t>(in.rest_size()), format, width, height,
                            request, input, &meta, &lines);
  }
  std::string out;
  mobile::BuildResultTextImage(lines, meta).SerializeToString(&out);

  ocr::scene::QueryMetaResults detect_meta;
  std::vector<ocr::scene::DetectionBox> detections;
  mobile::DetectPixels(in.rest(), static_cast<int64_t>(in.rest_size()), format, width, height,
                       request, &detect_meta, &detections);
  mobile::BuildResultDetectionBoxes(detections, detect_meta).SerializeToString(&out);

  ocr::scene::TextImage corrections;
  corrections.ParseFromString(correction_bytes);
  std::vector<ocr::scene::LineBox> corrected(assist.lines().begin(), assist.lines().end());
  std::vector<ocr::scene::TextBox> boxes(corrections.assist_boxes().begin(),
                                         corrections.assist_boxes().end());
  mobile::EngineApplyCorrections(boxes, &corrected);
  mobile::BuildResultTextImage(corrected, ocr::scene::QueryMetaResults()).SerializeToString(&out);

  ocr::scene::ComputeResourcePreferences preferences;
  if (preferences.ParseFromString(preference_bytes)) {
    mobile::EngineSetComputeResourcePreferences(preferences);
    mobile::EngineGetComputeResourcePreferences(&preferences);
    preferences.SerializeToString(&out);
  }
  return 0;
}
