/*
 * Creates detectors by registered name and wraps their raw output in checks and conversions.
 * DetectWithMasks calls DetectBoxes, which crops to a region and calls DetectValidatedBoxes, which
 * runs the detector's own DetexPixImpl and repairs its boxes. Boxes, confidences and masks travel
 * as parallel arrays, so whatever removes an entry from one must remove it from the others.
 * CropDetection and DumpDetectionsPicture work later, on finished detections.
 */
#include "ocr/scene/detection/text_detector.h"

#include <leptonica/allheaders.h>

#include <cstdint>
#include <memory>

#include "base/logging.h"
#include "ocr/scene/detection/detection_util.h"
#include "ocr/scene/detection/spix.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"

namespace ocr {
namespace scene {
namespace {

util::Status InvalidArgument(const char* message) {
  return util::Status(util::error::INVALID_ARGUMENT, message);
}
util::Status Internal(const char* message) { return util::Status(util::error::INTERNAL, message); }

}  // namespace

TextDetector::~TextDetector() = default;

float TextDetector::GetThreshold() const {
  LOG(ERROR) << "This detector does not provide a threshold";
  return 0.0f;
}

void TextDetector::SetThreshold(float) {
  LOG(ERROR) << "This detector does not provide a threshold";
}

// Returns null on every failure after logging the ones found here. The caller owns the returned
// detector.
TextDetector* TextDetector::Create(const TextDetectorSettings& settings,
                                   ComputeResourceManager* manager) {
  if (!settings.has_detector_name()) {
    LOG(ERROR) << "Unrecognized settings.";
    return nullptr;
  }
  const std::string& name = settings.detector_name();
  // Must come before FindOrDie, so that an unknown name gives a null result instead of ending the
  // process.
  if (!TextDetectorRegisterer::IsValidName(name)) {
    LOG(ERROR) << "Invalid name: " << name;
    return nullptr;
  }
  TextDetector* detector = TextDetectorRegisterer::FindOrDie(name).factory->Run(settings, manager);
  if (detector == nullptr) return nullptr;
  // A factory can hand back an object whose setup failed; it is deleted here so that callers only
  // receive initialised detectors.
  if (!detector->IsInitialized()) {
    delete detector;
    return nullptr;
  }
  return detector;
}

TextDetector* TextDetector::Create(const std::string& name, const std::string& settings,
                                   ComputeResourceManager* manager) {
  TextDetectorSettings envelope;
  envelope.set_detector_name(name);
  envelope.set_detector_settings(settings);
  return Create(envelope, manager);
}

// Gives one result entry per image, in input order. The status is OK as soon as one image
// succeeds, so a partial failure shows only as an OK status; if all fail, the first error is
// returned. An empty array is an invalid argument.
util::Status TextDetector::DetectBatch(const Pixa* images,
                                       std::vector<std::vector<DetectionBox>>* detections) {
  if (images == nullptr) return InvalidArgument("null");
  const int n = pixaGetCount(const_cast<Pixa*>(images));
  if (n == 0) return util::Status(util::error::INVALID_ARGUMENT, "");
  detections->resize(n);
  util::Status first_error;
  bool any_ok = false;
  for (int i = 0; i < n; ++i) {
    PixPtr pix(pixaGetPix(const_cast<Pixa*>(images), i, L_CLONE));
    util::Status status = Detect(pix.get(), nullptr, false, &(*detections)[i]);
    if (status.ok()) {
      any_ok = true;
    } else if (first_error.ok()) {
      first_error = status;
    }
  }
  return any_ok ? util::Status() : first_error;
}

// Without a region this only forwards to DetectValidatedBoxes. With one, detection and its bounds
// checks work in the crop's coordinates, and the boxes are moved to the image's coordinates
// afterwards.
util::Status TextDetector::DetectBoxes(const Pix* image, const Box* region, Boxa** boxes,
                                       std::vector<float>* confidences, Pixa** masks) {
  CHECK_AS(boxes != nullptr, "detection_boxa != nullptr");
  if (image == nullptr) return InvalidArgument("null");
  if (region == nullptr) return DetectValidatedBoxes(image, boxes, confidences, masks);
  PixPtr crop(pixClipRectangle(const_cast<Pix*>(image), const_cast<Box*>(region), nullptr));
  if (crop == nullptr) return Internal("clip failed");
  util::Status status = DetectValidatedBoxes(crop.get(), boxes, confidences, masks);
  // Done whatever the status, so boxes delivered along with an error are moved too. For a region
  // at (100, 50) a box at (5, 8) becomes (105, 58). Masks need no change, being relative to their
  // own box.
  if (*boxes != nullptr) {
    const BoxGeometry r = GetBoxGeometry(region);
    const int n = BoxaCount(*boxes);
    for (int i = 0; i < n; ++i) {
      // A clone: the shift lands in the entry itself.
      const BoxPtr b(boxaGetBox(*boxes, i, L_CLONE));
      if (b == nullptr) continue;
      b->x += r.x;
      b->y += r.y;
    }
  }
  return status;
}

// On success each remaining box lies inside the image, and confidences, if requested and there
// were boxes, match them in number. A detector error is returned at once, with its outputs left
// unchecked.
util::Status TextDetector::DetectValidatedBoxes(const Pix* image, Boxa** boxes,
                                                std::vector<float>* confidences, Pixa** masks) {
  CHECK_AS(image != nullptr, "pix != nullptr");
  CHECK_AS(boxes != nullptr, "detection_boxa != nullptr");
  util::Status status = DetexPixImpl(image, boxes, confidences, masks);
  if (!status.ok()) return status;
  if (*boxes == nullptr || BoxaCount(*boxes) == 0) return util::Status();
  int n = BoxaCount(*boxes);
  if (confidences != nullptr) {
    // A detector that gives no confidences gets zeros. Any other count that differs from the
    // number of boxes ends the process, since the pairing would be unknown.
    if (confidences->empty()) confidences->resize(n, 0.0f);
    CHECK_EQ(confidences->size(), static_cast<size_t>(n))
        << "confidence_vec->size() == num_detections";
  }
  // A wrong number of masks is treated more mildly than a wrong number of confidences: the masks
  // are dropped and the boxes survive.
  if (masks != nullptr && *masks != nullptr && pixaGetCount(*masks) > 0 &&
      pixaGetCount(*masks) != n) {
    LOG(ERROR) << "Number of detections boxes=" << n
               << " does not match number of binary masks=" << pixaGetCount(*masks);
    pixaDestroy(masks);
    *masks = nullptr;
  }
  // Read after the check above, so it is null when the masks were dropped.
  Pixa* mask_array = (masks != nullptr) ? *masks : nullptr;
  const int width = PixWidth(image), height = PixHeight(image);
  // The index advances only when entry i is kept. After a removal the next entry has moved into
  // slot i and must be checked there.
  for (int i = 0; i < n;) {
    // A clone: a copy would go through boxCreate, which cuts off the
    // negative parts this check is looking for.
    BoxPtr box(boxaGetBox(*boxes, i, L_CLONE));
    const BoxGeometry g = GetBoxGeometry(box.get());
    // The sums use 64 bits because x + w could overflow an int for a bad box and then appear to be
    // inside.
    const bool inside =
        g.x >= 0 && g.y >= 0 && int64_t{g.x} + g.w <= width && int64_t{g.y} + g.h <= height;
    if (inside) {
      ++i;
      continue;
    }
    LOG(ERROR) << "Out of boundaries detection: " << g.x << " " << g.y << " " << g.w << " " << g.h
               << " " << width << " " << height;
    // Null when the box does not overlap the image at all; such a box is removed further down.
    BoxPtr clipped(boxClipToRectangle(box.get(), width, height));
    if (clipped != nullptr) {
      const BoxGeometry c = GetBoxGeometry(clipped.get());
      if (mask_array != nullptr && i < pixaGetCount(mask_array)) {
        PixPtr mask(pixaGetPix(mask_array, i, L_CLONE));
        // The part of the mask that survives, in the mask's own coordinates. A box with x = -5 and
        // w = 20 is clipped to x = 0 and w = 15, so the mask is cut from column 5 for 15 columns.
        BoxPtr part(boxCreate(c.x - g.x, c.y - g.y, c.w, c.h));
        Pix* clipped_mask = pixClipRectangle(mask.get(), part.get(), nullptr);
        CHECK_AS(clipped_mask != nullptr, "clipped_binary_mask != nullptr");
        // The array takes ownership of the new mask and releases its reference to the old one.
        pixaReplacePix(mask_array, i, clipped_mask, nullptr);
      }
      boxaReplaceBox(*boxes, i, clipped.release());
      ++i;
      continue;
    }
    LOG(ERROR) << "Skipping invalid detection: " << g.x << " " << g.y << " " << g.w << " " << g.h
               << " " << width << " " << height;
    boxaRemoveBox(*boxes, i);
    if (confidences != nullptr) confidences->erase(confidences->begin() + i);
    // Compares with n before it is decremented, so the mask is removed only while the arrays still
    // match. Moving --n above this line would leave the masks one entry too long.
    if (mask_array != nullptr && pixaGetCount(mask_array) == n) pixaRemovePix(mask_array, i);
    --n;
  }
  return util::Status();
}

// Turns the parallel arrays into one DetectionBox per entry. The output is cleared first, so it is
// empty after an error.
util::Status TextDetector::DetectWithMasks(const Pix* image, const Box* region,
                                           const MaskOptions* mask_options,
                                           std::vector<DetectionBox>* detections) {
  CHECK(detections != nullptr);
  detections->clear();
  Boxa* raw_boxes = nullptr;
  Pixa* raw_masks = nullptr;
  std::vector<float> confidences;
  util::Status status = DetectBoxes(image, region, &raw_boxes, &confidences, &raw_masks);
  // Ownership is taken before the status is looked at, so arrays a failing detector has already
  // allocated are freed.
  BoxaPtr boxes(raw_boxes);
  PixArrayPtr masks(raw_masks);
  if (!status.ok()) return status;
  const int n = boxes ? BoxaCount(boxes.get()) : 0;
  CHECK_AS(confidences.empty() || confidences.size() == static_cast<size_t>(n),
           "confidence_vec.empty() || confidence_vec.size() == num_detections")
      << "invalid size for confidence vector: " << confidences.size() << " != " << n;
  CHECK_AS(masks == nullptr || pixaGetCount(masks.get()) == n,
           "binary_mask_pixa == nullptr || pixaGetCount(binary_mask_pixa.get()) == num_detections")
      << "invalid size for binary masks: " << pixaGetCount(masks.get()) << " != " << n;
  for (int i = 0; i < n; ++i) {
    DetectionBox detection;
    BoxPtr box(boxaGetBox(boxes.get(), i, L_CLONE));
    PixPtr mask(masks ? pixaGetPix(masks.get(), i, L_CLONE) : nullptr);
    if (mask != nullptr) {
      // Fitting a rotated box is tried only for 1-bit masks and when options were given. If it is
      // not tried or fails, the mask is attached with the upright box. The page size is that of
      // the whole image, matching the shifted boxes.
      const bool fitted = PixDepth(mask.get()) == 1 && mask_options != nullptr &&
                          FitRotatedMask(mask.get(), box.get(), PixWidth(image), PixHeight(image),
                                         *mask_options, &detection);
      if (!fitted) SetDetectionMask(mask.get(), box.get(), &detection);
    } else {
      BoxToBoundingBox(box.get(), detection.mutable_box());
    }
    if (!confidences.empty()) detection.set_confidence(confidences[i]);
    detections->push_back(std::move(detection));
  }
  return util::Status();
}

// Stores the image in the detection in Leptonica's serialised form. A null image or a failed write
// leaves the detection as it was. The buffer belongs to this method and is freed on both paths,
// after set_image has copied it.
void TextDetector::SerializePix(const Pix* image, DetectionBox* detection) {
  if (image == nullptr) return;
  l_uint8* data = nullptr;
  size_t size = 0;
  if (pixWriteMemSpix(&data, &size, const_cast<Pix*>(image)) != 0 || data == nullptr) {
    LOG(ERROR) << "Failed serializing pix " << PixWidth(image) << "x" << PixHeight(image) << "x"
               << PixDepth(image);
    lept_free(data);
    return;
  }
  detection->set_image(reinterpret_cast<const char*>(data), size);
  lept_free(data);
}

// Produces a crop together with the detection's place inside it; entry k of boxes belongs to entry
// k of crops. The source is the image stored in the detection if the flags ask for it and it
// exists, otherwise the page. The page is not touched when the stored image is used.
util::Status TextDetector::CropDetection(const Pix* page, const DetectionBox& detection,
                                         bool use_stored, bool want_mask, int pad_x, int pad_y,
                                         Pixa* crops, Pix** mask, Boxa* boxes,
                                         BoundingBox* crop_box, float* scale) {
  CHECK_AS(crops != nullptr, "cropped_pixa != nullptr");
  CHECK_AS(boxes != nullptr, "cropped_boxa != nullptr");
  // Outputs are reset before the first possible return, so results of an earlier call cannot be
  // mistaken for new ones.
  pixaClear(crops);
  boxaClear(boxes);
  if (mask != nullptr) *mask = nullptr;
  if (scale != nullptr) *scale = 1.0f;
  if (crop_box != nullptr) *crop_box = detection.box();

  if ((use_stored || want_mask) && detection.has_image()) {
    // The stored image and its inner box may come from a caller's
    // detections: both are checked before anything is cut or scaled.
    PixPtr stored(ReadSpixChecked(detection.image()));
    if (stored == nullptr) return Internal("no cropped pix");
    if (PixDepth(stored.get()) == 32) {
      // Zero for all three weights selects Leptonica's default grey weights. Inversion applies
      // only to images converted here; other depths pass unchanged.
      stored.reset(pixConvertRGBToGray(stored.get(), 0.0f, 0.0f, 0.0f));
      if (stored == nullptr) return Internal("no cropped pix");
      if (detection.image_kind() == 1) pixInvert(stored.get(), stored.get());
    }
    const int sw = PixWidth(stored.get()), sh = PixHeight(stored.get());
    // Without an inner box the detection is taken to fill the whole stored image.
    BoxGeometry inner{0, 0, sw, sh};
    if (detection.has_aux_box()) {
      BoxPtr hull(BoundingBoxHull(detection.aux_box()));
      inner = GetBoxGeometry(hull.get());
    }
    // Besides keeping the inner box within the image, this guarantees positive sides, which the
    // division below needs.
    if (inner.w <= 0 || inner.h <= 0 || inner.x < 0 || inner.y < 0 ||
        int64_t{inner.x} + inner.w > sw || int64_t{inner.y} + inner.h > sh) {
      return Internal("no cropped pix");
    }
    const BoundingBox& dbox = detection.box();
    // Page pixels per stored pixel, from the longer sides. A 200 x 50 detection stored with a 100
    // x 25 inner box gives 2.
    const float crop_scale = static_cast<float>(std::max(dbox.width(), dbox.height())) /
                             static_cast<float>(std::max(inner.w, inner.h));
    if (scale != nullptr) *scale = crop_scale;
    // Only needed when the stored image reaches beyond the inner box; otherwise crop_box stays the
    // detection's own box. The stored image's outline is first written relative to the inner box's
    // corner, for example (-10, -10) for an inner box at (10, 10), then scaled and moved into the
    // page by the detection's position and angle.
    if ((sw != inner.w || sh != inner.h) && crop_box != nullptr) {
      BoundingBox b;
      b.set_left(-inner.x);
      b.set_top(-inner.y);
      b.set_width(sw);
      b.set_height(sh);
      b.set_angle(0.0f);
      ScaleBoundingBox(&b, crop_scale, crop_scale);
      TransformFromReferenceFrame(dbox, &b);
      *crop_box = b;
    }
    if (use_stored) {
      pixaAddPix(crops, stored.get(), L_CLONE);
      boxaAddBox(boxes, boxCreate(inner.x, inner.y, inner.w, inner.h), L_INSERT);
    }
    if (mask != nullptr || want_mask) {
      if (!detection.has_mask()) return InvalidArgument("no binary mask");
      // This system has no decoder for the stored mask format.
      PixPtr decoded;
      if (decoded == nullptr || PixWidth(decoded.get()) != sw || PixHeight(decoded.get()) != sh) {
        return InvalidArgument("missing/bad cropped_mask");
      }
      if (mask != nullptr) *mask = pixClone(decoded.get());
      if (want_mask) {
        if (PixDepth(decoded.get()) != 1) pixInvert(decoded.get(), decoded.get());
        pixaAddPix(crops, decoded.release(), L_INSERT);
        boxaAddBox(boxes, boxCreate(inner.x, inner.y, inner.w, inner.h), L_INSERT);
      }
    }
    return util::Status();
  }

  const BoundingBox& dbox = detection.box();
  PixPtr image;
  BoxPtr inner;
  // A rotated detection is cut along its own axes. The padding is skipped for an empty box, and
  // the inner box comes from expressing the detection in the padded box's frame.
  if (dbox.angle() != 0.0f) {
    BoundingBox padded = dbox;
    if (dbox.width() > 0 && dbox.height() > 0) {
      ExtendBoundingBoxInImage(PixWidth(page), PixHeight(page), pad_x, pad_y, &padded);
    }
    if (crop_box != nullptr) *crop_box = padded;
    image.reset(CropRotatedBox(page, padded, false));
    BoundingBox in_crop = dbox;
    TransformToReferenceFrame(padded, &in_crop);
    inner.reset(BoundingBoxToBox(in_crop));
  } else {
    BoxPtr b(BoundingBoxToBox(dbox));
    if (b == nullptr) return Internal("");
    BoxPtr e(ExtendAndClipBox(b.get(), page, pad_x, pad_y));
    if (e == nullptr) return Internal("");
    const BoxGeometry bg = GetBoxGeometry(b.get()), eg = GetBoxGeometry(e.get());
    if (crop_box != nullptr) BoxToBoundingBox(e.get(), crop_box);
    image.reset(ClipPixWithBorder(page, e.get()));
    // Taken from the two boxes and not from the padding, so it stays right where clipping at the
    // page edge has cut the padding short. A detection at (100, 100) in a crop starting at (90,
    // 95) lies at (10, 5).
    inner.reset(boxCreate(bg.x - eg.x, bg.y - eg.y, bg.w, bg.h));
  }
  // Checked before either is added, so crops and boxes cannot end up with different lengths.
  if (image == nullptr || inner == nullptr) return Internal("");
  pixaAddPix(crops, image.release(), L_INSERT);
  boxaAddBox(boxes, inner.release(), L_INSERT);
  return util::Status();
}

void TextDetector::DumpDetectionsPicture(const Pix* page,
                                         const std::vector<DetectionBox>& detections) {
  PixPtr copy(pixClone(const_cast<Pix*>(page)));
  // A fixed seed: the same detections get the same colours in every call.
  uint64_t state = 1;
  std::vector<uint32_t> colors;
  colors.reserve(detections.size());
  for (size_t i = 0; i < detections.size(); ++i) {
    // A multiplicative generator with a prime modulus: starting from 1 it never reaches 0, and the
    // product fits easily in 64 bits. The first state is 48271, or 0x00BC8F, which becomes the
    // colour 0x00BC8FFF with the low byte set to 0xFF.
    state = (state * 48271u) % 2147483647u;
    const uint32_t rgb = static_cast<uint32_t>(state % 0x1000000u);
    colors.push_back(rgb << 8 | 0xFFu);
  }
  PixPtr picture(DrawDetectionsOnPix(copy.get(), detections, colors));
  if (picture != nullptr) DumpDebugPix(picture.get(), "Text detections", true);
}

}  // namespace scene
}  // namespace ocr
