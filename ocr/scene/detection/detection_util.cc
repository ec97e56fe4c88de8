/*
 * Turns boxes found on a page into image crops, masks and finer boxes stored in a DetectionBox.
 * Cropping cuts the page under a box's upright hull and, for a turned box, resamples that cut into
 * the box's own frame. For masks, a shear search estimates the skew, and the fitting step uses
 * that angle to straighten the mask, box its foreground and turn the box back into page
 * coordinates. Column segmentation works on the grey page directly: it samples a window to find a
 * threshold, then groups neighbouring columns holding text into nuggets. Box angles are in degrees
 * throughout and become radians only at the trigonometric, warp and Leptonica calls.
 */
#include "ocr/scene/detection/detection_util.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/logging.h"
#include "ocr/scene/detection/anigauss/affine_warp.h"
#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/internal/line_metrics_util.h"

namespace ocr {
namespace scene {
namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// The page's diagonal: no box of a detection on the page is longer.
bool FitsPage(int64_t width, int64_t height, const Pix* page) {
  // On a 1200 x 900 page the diagonal is 1500, so a side of 1500 passes and 1501 does not. The
  // sides come as signed 64-bit values, so zero and negative ones fail here too, and a crop buffer
  // never exceeds the diagonal squared.
  const double diagonal =
      std::hypot(static_cast<double>(PixWidth(page)), static_cast<double>(PixHeight(page)));
  return width > 0 && height > 0 && width <= diagonal && height <= diagonal;
}

void LogFailedConversion(const Pix* page) {
  LOG(ERROR) << "Failed conversion for pix " << PixWidth(page) << "x" << PixHeight(page) << "x"
             << PixDepth(page);
}

// The normalised square sum of the row counts and the foreground fraction.
bool SkewScore(Pix* pix, float* score, float* fraction) {
  // The score compares the row counts with an even spread: 100 pixels in 10 equal rows give 1, the
  // same pixels packed into 2 rows give 5. It rises as text lines align with the rows. The outputs
  // are written only on success, and the column ratio is dropped.
  float hratio = 0.0f, vratio = 0.0f, fract = 0.0f;
  if (pixFindNormalizedSquareSum(pix, &hratio, &vratio, &fract) != 0) return false;
  *score = hratio;
  *fraction = fract;
  return true;
}

}  // namespace

void DetectionUtil::SerializePix(const Pix* image, int32_t kind, DetectionBox* detection) {
  TextDetector::SerializePix(image, detection);
  detection->set_image_kind(kind);
}

// The crop is owned here and freed on return. When CropDetectionImage refuses the box, the null is
// passed on to SerializePix.
void AttachDetectionImage(const Pix* page, DetectionBox* detection) {
  PixPtr crop(CropDetectionImage(page, detection->box(), 1.0f));
  TextDetector::SerializePix(crop.get(), detection);
}

// The caller owns the returned Pix. Null means a depth other than 8 or 32, a curved box, a size or
// angle out of range, a box wholly off the page, or a failed grey conversion. A 32-bit page is
// reduced to grey; an 8-bit one is cut as it is.
Pix* CropDetectionImage(const Pix* page, const BoundingBox& box, float scale) {
  const int depth = PixDepth(page);
  if (depth != 8 && depth != 32) {
    LOG(ERROR) << "Invalid depth " << depth;
    return nullptr;
  }
  // There is no crop of curved boxes.
  if (box.has_curved_box()) return nullptr;
  // The output is width x height pixels of a caller's box: refuse sizes no
  // detection on this page can have before anything is allocated, and
  // angles the warp cannot turn by.
  if (!FitsPage(box.width(), box.height(), page) || !std::isfinite(box.angle())) {
    LogFailedConversion(page);
    return nullptr;
  }
  // Only the part of the hull on the page is read. From here on, h is the origin and size of that
  // clipped part, and the warp's offsets must be taken from it rather than from the box.
  BoxPtr hull(BoundingBoxHull(box));
  BoxPtr clipped(boxClipToRectangle(hull.get(), PixWidth(page), PixHeight(page)));
  if (clipped == nullptr) return nullptr;
  const BoxGeometry h = GetBoxGeometry(clipped.get());
  PixPtr crop;
  if (depth == 32) {
    crop.reset(ImageUtil::ConvertRgbRegionToGray(page, clipped.get()));
    if (crop == nullptr) return nullptr;
  } else {
    crop.reset(pixClipRectangle(const_cast<Pix*>(page), clipped.get(), nullptr));
    CHECK_AS(crop != nullptr, "cropped_pix != nullptr");
  }
  // An upright box needs no resampling. The result then has the clipped size: a box of width 50 at
  // left -10 gives 40 columns, whereas the warp below gives the box's full width and height.
  if (scale == 1.0f && box.angle() == 0.0f && PixWidth(crop.get()) == h.w &&
      PixHeight(crop.get()) == h.h) {
    return crop.release();
  }
  const int64_t out_w = box.width(), out_h = box.height();
  std::vector<uint8_t> src_buffer;
  anigauss::GrayImage src;
  anigauss::PixToGrayImage(crop.get(), &src_buffer, &src);
  std::vector<uint8_t> dst_buffer(static_cast<size_t>(out_w * out_h));
  anigauss::GrayImage dst;
  // dst only points into dst_buffer, whose rows are packed without padding, so the vector must not
  // be resized or freed before the final conversion.
  dst.data = dst_buffer.data();
  dst.width = static_cast<int32_t>(out_w);
  dst.height = static_cast<int32_t>(out_h);
  dst.pixel_step = 1;
  dst.row_step = static_cast<int32_t>(out_w);
  const float theta = static_cast<float>(box.angle() * kDegToRad);
  // The matrix takes box coordinates to crop coordinates: output pixel (0, 0) lands on the box's
  // top left corner, left - h.x and top - h.y, and the axes turn by theta. Positions outside the
  // clipped crop take the nearest edge pixel through the replicating border.
  anigauss::AffineMatrix m;
  m.m00 = std::cos(theta);
  m.m01 = -std::sin(theta);
  m.m10 = std::sin(theta);
  m.m11 = std::cos(theta);
  m.tx = static_cast<float>(box.left() - h.x);
  m.ty = static_cast<float>(box.top() - h.y);
  anigauss::WarpParams params;
  params.interpolation = anigauss::kInterpBilinear;
  params.border = anigauss::kBorderReplicate;
  params.invert = false;
  params.border_value = 0;
  anigauss::WarpAffine(m, params, src, &dst);
  return anigauss::GrayImageToPix(dst);
}

// The box is stored and the old mask cleared before the size check, so a false return still leaves
// the detection changed. A null mask is valid and means a box alone. Deeper masks are stored as an
// image of kind 1, one-bit masks in the mask field.
bool SetDetectionMask(const Pix* mask, const Box* box, DetectionBox* detection) {
  BoxToBoundingBox(box, detection->mutable_box());
  detection->set_mask("");
  if (mask == nullptr) return true;
  const BoxGeometry b = GetBoxGeometry(box);
  const int mw = PixWidth(mask), mh = PixHeight(mask), md = PixDepth(mask);
  if (mw == b.w || mh == b.h) {
    if (md > 1) {
      DetectionUtil::SerializePix(mask, 1, detection);
    } else {
      EncodePixToImageString(mask, 4, detection->mutable_mask());
    }
    return true;
  }
  const BoundingBox& d = detection->box();
  LOG(ERROR) << "Invalid mask for detection :"
             << " w=" << mw << " h=" << mh << " d=" << md << " detection=" << d.left() << " "
             << d.top() << " " << d.width() << " " << d.height();
  return false;
}

// Returns the shear angle in degrees that best lines the foreground up with the rows, or 0 when no
// angle gains enough or the search cannot run.
float EstimateMaskSkew(const Pix* mask, float min_angle, float max_angle, float angle_step,
                       float min_gain) {
  // The negated comparison also catches a NaN step. A zero or negative step would keep the search
  // loop from ending.
  if (mask == nullptr || !(angle_step > 0.0f)) return 0.0f;
  // Shearing shifts a column by its distance from the corner times the tangent, so this many empty
  // rows above and below keep the foreground inside. A mask 200 wide at 10 degrees needs
  // trunc(35.27) + 2 = 37. The next test turns away NaN, negative and outsized padding before the
  // cast to int.
  const double pad_rows = std::trunc(std::tan(max_angle * kDegToRad) * PixWidth(mask)) + 2;
  if (!(pad_rows >= 0) || pad_rows > PixHeight(mask) * 4.0 + 64) return 0.0f;
  const int pad = static_cast<int>(pad_rows);
  PixPtr padded(pixAddBorderGeneral(const_cast<Pix*>(mask), 0, 0, pad, pad, 0));
  if (padded == nullptr) return 0.0f;
  float s0 = 0.0f, f0 = 0.0f;
  // The unsheared score is the baseline for the gain and a divisor at the end, so it must be
  // positive.
  if (!SkewScore(padded.get(), &s0, &f0) || s0 <= 0.0f) return 0.0f;
  const float t0 = std::max(min_angle, angle_step);
  if (t0 > max_angle) return 0.0f;
  float best = s0, angle = 0.0f;
  // Each direction is climbed from the smallest angle and left at the first drop in score, or once
  // the foreground fraction falls below the unsheared one, which means pixels were lost. The best
  // score carries over, so positive angles must at least equal the best negative one.
  for (int sign = -1; sign <= 1; sign += 2) {
    for (float t = t0; t <= max_angle; t += angle_step) {
      PixPtr sheared(pixVShearCorner(nullptr, padded.get(),
                                     static_cast<float>(sign * t * kDegToRad), L_BRING_IN_WHITE));
      float score = 0.0f, fraction = 0.0f;
      if (sheared == nullptr || !SkewScore(sheared.get(), &score, &fraction)) break;
      if (score < best || fraction < f0) break;
      best = score;
      angle = sign * t;
    }
  }
  return best / s0 >= min_gain ? angle : 0.0f;
}

// Every false return leaves the detection untouched, because it is written only after the last
// check.
bool FitRotatedMask(const Pix* mask, const Box* box, int32_t image_width, int32_t image_height,
                    const MaskOptions& options, DetectionBox* detection) {
  if (mask == nullptr) return false;
  const BoxGeometry b = GetBoxGeometry(box);
  // The height test comes first to keep the division from zero.
  if (b.h <= 0 || static_cast<float>(b.w) / b.h < options.min_aspect) return false;
  const int mw = PixWidth(mask), mh = PixHeight(mask), md = PixDepth(mask);
  if (md != 1 || mw != b.w || mh != b.h) {
    LOG(ERROR) << "Invalid mask/box pair: " << mw << " " << mh << " " << md << " " << b.w << " "
               << b.h;
    return false;
  }
  const float a = EstimateMaskSkew(mask, options.min_angle, options.max_angle, options.angle_step,
                                   options.min_gain);
  if (a == 0.0f) return false;
  // Zero width and height make Leptonica keep the mask's size instead of enlarging it, so the
  // centre used below to turn the box back is also the centre of this rotation.
  PixPtr rotated(pixRotate(const_cast<Pix*>(mask), static_cast<float>(a * kDegToRad),
                           L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0));
  if (rotated == nullptr) return false;
  Box* raw = nullptr;
  if (pixClipBoxToForeground(rotated.get(), nullptr, nullptr, &raw) != 0 || raw == nullptr) {
    return false;
  }
  BoxPtr r(raw);
  const BoxGeometry rg = GetBoxGeometry(r.get());
  CHECK_AS(rg.w > 0, "rotated_box->w > 0");
  CHECK_AS(rg.h > 0, "rotated_box->h > 0");
  BoundingBox fitted;
  // The margin goes on while the box is still upright, so it widens the text's own frame equally
  // on all sides; only then is the box turned back by -a.
  fitted.set_left(rg.x - options.margin);
  fitted.set_top(rg.y - options.margin);
  fitted.set_width(rg.w + 2 * options.margin);
  fitted.set_height(rg.h + 2 * options.margin);
  fitted.set_angle(0.0f);
  const float cx = PixWidth(rotated.get()) / 2.0f, cy = PixHeight(rotated.get()) / 2.0f;
  RotateBoundingBox(&fitted, cx, cy, -a);
  // The crop of the rotated mask under the fitted box's hull, the mask grown
  // with empty pixels where the hull leaves it.
  BoxPtr hull(BoundingBoxHull(fitted));
  const BoxGeometry hg = GetBoxGeometry(hull.get());
  // A hull starting at x = -3 adds 3 columns on the left, and the cut then starts at -3 + 3 = 0.
  // Without this shift the clip would lose the part outside the mask.
  const int left = std::max(0, -hg.x), top = std::max(0, -hg.y);
  const int right = std::max(0, hg.x + hg.w - PixWidth(rotated.get()));
  const int bottom = std::max(0, hg.y + hg.h - PixHeight(rotated.get()));
  PixPtr grown(pixAddBorderGeneral(rotated.get(), left, right, top, bottom, 0));
  if (grown == nullptr) return false;
  BoxPtr cut(boxCreate(hg.x + left, hg.y + top, hg.w, hg.h));
  PixPtr crop(pixClipRectangle(grown.get(), cut.get(), nullptr));
  // The move to page coordinates must follow the crop, which needs the box in the mask's
  // coordinates.
  TranslateBoundingBox(b.x, b.y, &fitted);
  if (!IsBoundingBoxInsideImage(fitted, image_width, image_height)) return false;
  *detection->mutable_box() = fitted;
  detection->set_mask("");
  // A failed crop is not an error: the fitted box stays, with an empty mask.
  if (crop != nullptr) EncodePixToImageString(crop.get(), 4, detection->mutable_mask());
  return true;
}

int64_t ColumnSampleWindow::Count() const {
  // Rounds up, as the sampling loops do: from 0 to 10 with step 4 they visit 0, 4 and 8, and (10 +
  // 3) / 4 is 3. An empty range counts 0.
  const auto n = [this](int64_t a, int64_t b) { return b > a ? (b - a + step - 1) / step : 0; };
  return n(x0, x1) * n(y0, y1);
}

ColumnSampleWindow SampleWindow(int64_t left, int64_t top, int64_t w, int64_t h, int64_t page_width,
                                int64_t page_height) {
  ColumnSampleWindow win;
  // Long boxes are sampled only in a middle part of at most four heights. For w = 1000 and h = 50
  // that is 200 columns starting 400 from the left; its 10000 pixels exceed 4 * 1024 but not 16 *
  // 1024, so a step growing from 1 stops at 4.
  const int64_t sw = std::min(w, 4 * h);
  win.x0 = std::max<int64_t>(0, left + (w - sw) / 2);
  win.x1 = std::min(page_width, win.x0 + sw);
  win.y0 = std::max<int64_t>(0, top);
  win.y1 = std::min(page_height, top + h);
  // The smallest power of two that keeps the samples to about 1024.
  while (win.step * win.step * 1024 < sw * h) win.step *= 2;
  return win;
}

void SegmentDetectionsByColumns(const Pix* page, std::vector<DetectionBox>* detections) {
  CHECK_AS(page != nullptr, "pix != nullptr");
  CHECK_EQ(PixDepth(page), 8) << "pix->d == 8";
  CHECK(detections != nullptr);
  const int64_t pw = PixWidth(page), ph = PixHeight(page);
  Pix* p = const_cast<Pix*>(page);
  const l_uint32* data = pixGetData(p);
  const int32_t wpl = pixGetWpl(p);
  // There is no bounds check here, so each loop that calls this must clamp its ranges to the page.
  // Reading bytes is valid only because the depth was checked to be 8.
  auto at = [&](int64_t x, int64_t y) -> int32_t {
    return GET_DATA_BYTE(data + y * wpl, static_cast<int32_t>(x));
  };
  std::vector<int32_t> samples;
  for (DetectionBox& detection : *detections) {
    const BoundingBox& box = detection.box();
    // Skipped detections keep the nuggets they came with, since clearing happens only after these
    // checks. Within 3 degrees, a sloping top edge is enough to follow the text without warping.
    if (box.has_curved_box() || std::fabs(box.angle()) > 3.0f) continue;
    const double theta = box.angle() * kDegToRad;
    const int64_t w = static_cast<int64_t>(std::cos(theta) * box.width());
    const int64_t h = static_cast<int64_t>(std::cos(theta) * box.height());
    if (!FitsPage(w, h, page)) {
      LogFailedConversion(page);
      continue;
    }
    detection.clear_nuggets();
    const int64_t left = box.left(), top = box.top();
    const ColumnSampleWindow win = SampleWindow(left, top, w, h, pw, ph);
    samples.clear();
    for (int64_t y = win.y0; y < win.y1; y += win.step) {
      for (int64_t x = win.x0; x < win.x1; x += win.step) samples.push_back(at(x, y));
    }
    int32_t k = 0;
    const int32_t t = EstimateIntensityThreshold(samples, &k);
    // The side holding fewer samples is taken as text: with 1000 samples, k = 300 makes values up
    // to t text, while k = 500 or more makes the values above t text.
    const bool dark_text = 2 * static_cast<int64_t>(k) < static_cast<int64_t>(samples.size());
    auto is_text = [&](int32_t v) { return dark_text ? v <= t : v > t; };
    const double sin_theta = std::sin(theta);
    const int64_t e = std::min(pw, left + w);
    int64_t run_start = -1, run_top = 0, run_bottom = 0;
    // The column i is exclusive. With left at 100, text in columns 105 to 109 and an empty column
    // 110, the nugget has left 5 and width 5. Resetting run_start marks that no run is open.
    auto close_run = [&](int64_t i) {
      BoundingBox* run = detection.add_nuggets();
      run->set_left(static_cast<int32_t>(run_start - left));
      run->set_top(static_cast<int32_t>(run_top));
      run->set_width(static_cast<int32_t>(i - run_start));
      run->set_height(static_cast<int32_t>(run_bottom - run_top));
      run->set_angle(0.0f);
      run_start = -1;
    };
    for (int64_t i = std::max<int64_t>(0, left); i < e; ++i) {
      // The top edge drops with the tilt: at 3 degrees, 200 columns to the right, it lies 10 rows
      // lower. Text rows are kept relative to this edge, so tops and bottoms of different columns
      // can be compared directly.
      const int64_t r = top + static_cast<int64_t>(sin_theta * (i - left));
      const int64_t j0 = std::max<int64_t>(0, r);
      const int64_t j1 = std::min(ph, j0 + h);
      int64_t a = -1, b = -1;
      for (int64_t j = j0; j < j1; ++j) {
        if (is_text(at(i, j))) {
          if (a < 0) a = j - r;
          b = j - r;
        }
      }
      if (a >= 0) {
        if (run_start < 0) {
          run_start = i;
          run_top = a;
          run_bottom = b;
        } else {
          run_top = std::min(run_top, a);
          run_bottom = std::max(run_bottom, b);
        }
      } else if (run_start >= 0) {
        close_run(i);
      }
    }
    // Text reaching the right edge has no empty column after it to close the run.
    if (run_start >= 0) close_run(e);
  }
  std::vector<int32_t>().swap(samples);
}

}  // namespace scene
}  // namespace ocr
