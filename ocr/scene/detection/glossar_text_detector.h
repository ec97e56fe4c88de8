// GlossarTextDetector: the text detector over the classical line-detector
// engine (kyro::OCRMain, line finding only). Each Detect turns the page
// into an 8-bit grey image (and, for colour pages with saturation_pass, a
// saturation image on a private pool of one or two threads), scales it
// under max_image_size, pads it to multiples of 32, runs one engine frame
// per image, converts the engine's glyphs into line boxes, filters, merges
// and pads them, and appends one DetectionBox per line. Registered as
// "GlossarTextDetector". Not safe for concurrent calls.
#ifndef OCR_SCENE_DETECTION_GLOSSAR_TEXT_DETECTOR_H_
#define OCR_SCENE_DETECTION_GLOSSAR_TEXT_DETECTOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/proto/detector_settings.pb.h"

namespace kyro {
class KYROImage;
struct OCRResources;
}  // namespace kyro

namespace ocr {
namespace scene {

class GlossarTextDetector : public TextDetector {
 public:
  // Parses the envelope ("No settings.", "Name mismatch: ", "Parse
  // failed.") and sets the engine up; IsInitialized tells whether both
  // succeeded. `manager` is kept, not owned.
  GlossarTextDetector(const TextDetectorSettings& settings, ComputeResourceManager* manager);
  ~GlossarTextDetector() override;

  // Appends the page's lines to `detections`. Besides the engine's errors:
  // OUT_OF_RANGE when the page was read shrunk (max_image_size, or an arena
  // that could not hold it) and no line was found, with the least text
  // height in page pixels that such a frame still finds.
  util::Status Detect(const Pix* image, const Box* region,
                      std::vector<DetectionBox>* detections) override;
  // The option has no meaning here.
  util::Status Detect(const Pix* image, const Box* region, bool option,
                      std::vector<DetectionBox>* detections) override;
  // Detect, reading the given grey of a colour page (see TextDetector)
  // where it would convert the page.
  util::Status DetectWithGrey(const Pix* image, const Pix* grey, const Box* region,
                              std::vector<DetectionBox>* detections) override;
  bool IsInitialized() const override { return initialized_; }
  int GetNumThreads() const override { return num_threads_; }
  void SetNumThreads(int num_threads) override;
  // The longest side of the grey pass's image (`max_image_size`; 0 for no
  // limit): larger pages are scaled down to it before detection, since the
  // engine's arena holds frames of a few megapixels only. Not synchronised
  // with Detect.
  int GetMaxImageSize() const override { return settings_.max_image_size(); }
  void SetMaxImageSize(int max_image_size) override {
    settings_.set_max_image_size(max_image_size);
  }
  // UNIMPLEMENTED with an empty message: this detector has no box-array path.
  util::Status DetexPixImpl(const Pix* image, Boxa** boxes, std::vector<float>* confidences,
                            Pixa** masks) override;

  const GlossarDetectorSettings& settings() const { return settings_; }

  // The scale that brings the longer side of width x height under `limit`
  // (1 when limit < 1 or it fits): limit / side, or 1 / downscale when that
  // is enough.
  static float ScaleForLimit(int32_t width, int32_t height, int32_t limit, float downscale);
  // A new image: `pix` scaled by `scale` (when not 1), then padded on the
  // right and bottom with its last column and row to multiples of 32. Null
  // when scaling fails or leaves a side below one pixel.
  static Pix* ScaleAndPad(const Pix* pix, float scale);
  // A new 8-bit engine image of `gray` (at least 32 x 32, 8 bits; false
  // otherwise) cut to a multiple of 32 columns, painted 0 outside `region`
  // when given.
  static bool PixToKYROImage(const Pix* gray, const Box* region, kyro::KYROImage* image);
  // The engine image of a 32-bit colour page at scale 1, in one pass: the
  // grey of ConvertRgbToGray, padded as ScaleAndPad pads it and painted 0
  // outside `region` as PixToKYROImage paints, written into `pixels` (grown
  // as needed) and borrowed by `image`. False for another depth.
  static bool RgbToKYROImage(const Pix* rgb, const Box* region, std::vector<uint8_t>* pixels,
                             kyro::KYROImage* image);
  // Flattens streaks of the saturation image (rows of at least 6, runs
  // longer than `min_streak` with at least 9 edges in the row 5 above).
  static void CleanSaturationStreaks(Pix* saturation, int32_t min_streak);
  // Builds the arena (`arena_size` bytes, at least 1) and the engine into
  // `resources`; false, logged, for a bad arena size, an arena the heap
  // cannot give, or a language other than "en", "zh", "ja", "ko".
  static bool SetUpGlossarEngine(kyro::OCRResources* resources, bool full, const char* language,
                                 int32_t arena_size);
  // The rotated-lines test: more than max(1, trunc(fraction x n)) of the
  // lines tilted beyond `max_angle` (angles above 180 fold to 360 - a).
  static bool TooManyRotatedLines(const std::vector<BoundingBox>& lines, float max_angle,
                                  float fraction);

  // The grey pass: `gray` (8 bits, the size of `page`) scaled by `scale` and
  // padded, one engine pass; when the engine's arena cannot hold the frame,
  // again at smaller scales, a few times at most.
  // `first_attempt` counts the smaller frames already tried.
  util::Status DetectGray(const Pix* gray, const Pix* page, const Box* region, float scale,
                          std::vector<DetectionBox>* detections, int first_attempt = 0);
  // One engine pass on `gray` (the page at `scale`); see the .cc.
  util::Status RunEngine(const Pix* gray, const Box* region, const Pix* page, bool attach_crops,
                         std::vector<DetectionBox>* detections, float scale, float max_overlap);

 private:
  // Detect without the report of an empty shrunk frame.
  // `grey`, when not null, is the colour page's grey (see DetectWithGrey).
  util::Status DetectScaled(const Pix* image, const Pix* grey, const Box* region,
                            std::vector<DetectionBox>* detections);
  // After a shrunk frame: the lines from `first` on that were small at
  // `scale` found again at full size, in the one part of the frame that
  // holds them (see the .cc).
  void RedetectSmallLines(const Pix* image, const Pix* grey, const Box* region, float scale,
                          size_t first, std::vector<DetectionBox>* detections);
  // One engine pass on `gray` (8 bits, the page's size) scaled by `scale`:
  // the frame of ScaleAndPad and PixToKYROImage, made straight into the
  // kept frame pixels.
  util::Status RunScaledFrame(const Pix* gray, const Box* region, const Pix* page, float scale,
                              std::vector<DetectionBox>* detections);
  // The output of the conversion of one colour page (grey or saturation).
  static void ConvertAndScale(const Pix* image, bool saturation, Pix** output, float scale);
  // The grey pass of a colour page, when nothing scales it: one frame made
  // straight from the colour pixels, then DetectGray's smaller frames if the
  // arena cannot hold it.
  util::Status DetectColourAtFullSize(const Pix* page, const Pix* grey, const Box* region,
                                      std::vector<DetectionBox>* detections);
  // One engine pass on a frame made ready (`image`, the page at `scale`);
  // `gray`, when known, is the frame's grey image for the glyph debug image.
  util::Status RunFrame(kyro::KYROImage* image, const Pix* page, bool attach_crops,
                        std::vector<DetectionBox>* detections, float scale, float max_overlap,
                        const Pix* gray);

  GlossarDetectorSettings settings_;
  std::unique_ptr<kyro::OCRResources> resources_;
  bool initialized_ = false;
  int32_t num_threads_ = 0;
  ComputeResourceManager* compute_resource_manager_ = nullptr;  // not owned
  // The colour road's frame pixels, kept from one page to the next: a fresh
  // frame's pages were faulted in one by one, at more cost than the grey
  // conversion that fills them.
  std::vector<uint8_t> frame_pixels_;
  // The scale of the last grey frame of the current Detect.
  float frame_scale_ = 1.0f;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_GLOSSAR_TEXT_DETECTOR_H_
