// detect_lines [--model_dir DIR] SETTINGS.pb PAGE.png: runs a text detector
// on one page and prints one detection per line, "left top width height
// angle confidence". --model_dir names the directory the region-proposal
// detector's compiled models load their weights from.
// SETTINGS.pb is a TextDetectorSettings envelope in binary, as the engine's
// configuration carries it (the class name and that class's settings).
#include <leptonica/allheaders.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ocr/scene/detection/tensorflow/mobile_detector_client.h"
#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/proto/detector_settings.pb.h"

namespace {

// Settings files are small; anything larger is not one.
constexpr std::streamoff kMaxSettingsBytes = 1 << 20;

bool ReadFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxSettingsBytes) return false;
  in.seekg(0);
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return static_cast<bool>(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--model_dir") {
    detector_model_directory = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: detect_lines [--model_dir DIR] SETTINGS.pb PAGE.png\n");
    return 2;
  }
  std::string bytes;
  ocr::scene::TextDetectorSettings settings;
  if (!ReadFile(argv[1], &bytes) || !settings.ParseFromString(bytes)) {
    std::fprintf(stderr, "detect_lines: cannot read settings %s\n", argv[1]);
    return 1;
  }
  ocr::scene::ComputeResourceManager manager;
  std::unique_ptr<ocr::scene::TextDetector> detector(
      ocr::scene::TextDetector::Create(settings, &manager));
  if (detector == nullptr) {
    std::fprintf(stderr, "detect_lines: no detector from %s\n", argv[1]);
    return 1;
  }
  Pix* page = pixRead(argv[2]);
  if (page == nullptr) {
    std::fprintf(stderr, "detect_lines: cannot read page %s\n", argv[2]);
    return 1;
  }
  std::vector<ocr::scene::DetectionBox> detections;
  const util::Status status = detector->Detect(page, nullptr, &detections);
  pixDestroy(&page);
  if (!status.ok()) {
    std::fprintf(stderr, "detect_lines: %s\n", status.ToString().c_str());
    return 1;
  }
  for (const ocr::scene::DetectionBox& d : detections) {
    const ocr::scene::BoundingBox& b = d.box();
    std::printf("%d %d %d %d %.3f %.3f\n", b.left(), b.top(), b.width(), b.height(), b.angle(),
                d.confidence());
  }
  return 0;
}
