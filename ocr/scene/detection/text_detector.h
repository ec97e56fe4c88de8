// TextDetector: the abstract text detector of the OCR library. A detector
// finds the text lines of a page and reports them as DetectionBox records
// (rotated line boxes with confidences, optionally images, masks and member
// boxes). Detector classes register a factory under their class name in
// TextDetectorRegisterer from a static initialiser; the engine creates the
// configured one by name with TextDetector::Create. The base also holds the
// shared defaults: batch detection, the box-array path with validation of
// the boxes a subclass reports, and the crop and debug helpers the engine
// runs on detections.
//
// A detector is not safe for concurrent calls; the engine serialises them.
#ifndef OCR_SCENE_DETECTION_TEXT_DETECTOR_H_
#define OCR_SCENE_DETECTION_TEXT_DETECTOR_H_

#include <string>
#include <vector>

#include "ocr/scene/proto/detector_settings.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"
#include "util/registration/registerer.h"
#include "util/status/status.h"

struct Box;
struct Boxa;
struct Pix;
struct Pixa;

namespace ocr {
namespace scene {

class ComputeResourceManager;
struct MaskOptions;

class TextDetector {
 public:
  TextDetector() = default;
  TextDetector(const TextDetector&) = delete;
  TextDetector& operator=(const TextDetector&) = delete;
  virtual ~TextDetector();

  // Appends the lines found in `image` (inside `region`, in image
  // coordinates, when not null) to *detections.
  virtual util::Status Detect(const Pix* image, const Box* region,
                              std::vector<DetectionBox>* detections) = 0;
  // The same with a subclass-defined option.
  virtual util::Status Detect(const Pix* image, const Box* region, bool option,
                              std::vector<DetectionBox>* detections) = 0;
  // Detect for a caller that holds the page's grey already: `grey`, when not
  // null, is ConvertRgbToGray of the 32-bit `image` (the same size, not
  // kept), which a detector may read instead of converting the page again.
  // The same detections as Detect. The default ignores `grey`.
  virtual util::Status DetectWithGrey(const Pix* image, const Pix* grey, const Box* region,
                                      std::vector<DetectionBox>* detections) {
    (void)grey;
    return Detect(image, region, detections);
  }

  // Detects every image of the array (no region, option false) into
  // (*detections)[i], resized to the image count; every image is tried.
  // OK when any image succeeded, else the first image's status;
  // INVALID_ARGUMENT "null" for a null array, INVALID_ARGUMENT with no
  // message for an empty one.
  virtual util::Status DetectBatch(const Pixa* images,
                                   std::vector<std::vector<DetectionBox>>* detections);

  virtual float GetFloatHint() const { return -1.0f; }
  // Whether construction (settings and set-up) succeeded.
  virtual bool IsInitialized() const = 0;
  virtual bool IsCapable() const { return false; }
  virtual bool HasCalibratedConfidence() const { return false; }
  // The defaults log ERROR "This detector does not provide a threshold";
  // GetThreshold then returns 0, SetThreshold changes nothing.
  virtual float GetThreshold() const;
  virtual void SetThreshold(float threshold);
  virtual int GetNumThreads() const = 0;
  virtual void SetNumThreads(int num_threads) = 0;
  virtual int GetMaxImageSize() const = 0;
  virtual void SetMaxImageSize(int max_image_size) = 0;

  // The box-array detection of a subclass: *boxes receives a new array
  // owned by the caller; confidences and masks may be null.
  virtual util::Status DetexPixImpl(const Pix* image, Boxa** boxes, std::vector<float>* confidences,
                                    Pixa** masks) = 0;
  // DetexPixImpl with its boxes checked against the image: a box reaching
  // outside is clipped (its mask with it), one wholly outside is removed
  // with its confidence and mask; masks whose count differs from the boxes'
  // are dropped. With a region, detection runs on the region's crop and the
  // boxes come back in image coordinates. `boxes` must not be null (fatal);
  // a null image is INVALID_ARGUMENT "null".
  virtual util::Status DetectBoxes(const Pix* image, const Box* region, Boxa** boxes,
                                   std::vector<float>* confidences, Pixa** masks);
  // DetectBoxes turned into DetectionBox records (with their masks) in
  // *detections, which is cleared first. `mask_options` may be null.
  virtual util::Status DetectWithMasks(const Pix* image, const Box* region,
                                       const MaskOptions* mask_options,
                                       std::vector<DetectionBox>* detections);

  // A new detector of the envelope's class (owned by the caller), or null:
  // no class name ("Unrecognized settings."), an unregistered one ("Invalid
  // name: " and the name), or a detector that failed to initialise (it is
  // destroyed). `manager` is kept by the detector, not owned.
  static TextDetector* Create(const TextDetectorSettings& settings,
                              ComputeResourceManager* manager);
  // The same from a class name and that class's serialised settings.
  static TextDetector* Create(const std::string& name, const std::string& settings,
                              ComputeResourceManager* manager);

  // Stores `image` (may be null: nothing happens) in the detection's image
  // field as leptonica's serialised form; a failure is logged and leaves
  // the detection unchanged.
  static void SerializePix(const Pix* image, DetectionBox* detection);

  // The crops the recognisers work on. From the detection's stored image
  // when `use_stored` or `want_mask` and it has one (U: the image; M: the
  // mask, which this system cannot decode), else from the page, padded by
  // (pad_x, pad_y). Appends images to `crops` and the detection's box inside
  // each to `boxes` (both required, fatal otherwise); *crop_box receives the
  // cropped region in page coordinates and *scale the crop's scale; *mask
  // (may be null) receives a reference to the mask. Stored data that does
  // not decode or does not fit gives INTERNAL "no cropped pix".
  static util::Status CropDetection(const Pix* page, const DetectionBox& detection, bool use_stored,
                                    bool want_mask, int pad_x, int pad_y, Pixa* crops, Pix** mask,
                                    Boxa* boxes, BoundingBox* crop_box, float* scale);

  // Writes the page with every detection drawn in its own colour as the
  // debug image "Text detections" (only with a debug directory set).
  static void DumpDetectionsPicture(const Pix* page, const std::vector<DetectionBox>& detections);

 private:
  // DetexPixImpl, then the box checks of DetectBoxes on `image` itself.
  util::Status DetectValidatedBoxes(const Pix* image, Boxa** boxes, std::vector<float>* confidences,
                                    Pixa** masks);
};

// The registry of detector classes; factories take the envelope and the
// resource manager and return a new detector that the caller owns.
using TextDetectorRegisterer =
    registration::Registerer<TextDetector, const TextDetectorSettings&, ComputeResourceManager*>;

}  // namespace scene
}  // namespace ocr

#define CALYRA_TEXT_DETECTOR_NAME_JOIN(prefix, line) prefix##_##line
#define CALYRA_TEXT_DETECTOR_NAME(prefix, line) CALYRA_TEXT_DETECTOR_NAME_JOIN(prefix, line)

// Registers `classname` under its own name from the header `header` (a
// literal path) for as long as the library is loaded.
#define REGISTER_TEXT_DETECTOR(classname, header)                                               \
  static ::registration::Registrant<::ocr::scene::TextDetector,                                 \
                                    const ::ocr::scene::TextDetectorSettings&,                  \
                                    ::ocr::scene::ComputeResourceManager*>                      \
  CALYRA_TEXT_DETECTOR_NAME(text_detector_registrant_##classname, __LINE__)(                    \
      #classname, header,                                                                       \
      +[](const ::ocr::scene::TextDetectorSettings& s, ::ocr::scene::ComputeResourceManager* m) \
          -> ::ocr::scene::TextDetector* { return new classname(s, m); })

#endif  // OCR_SCENE_DETECTION_TEXT_DETECTOR_H_
