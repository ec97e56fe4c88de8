/*
 * Scores page regions by cutting them out, scaling them to a fixed height, running the crops
 * through a model and folding each crop's columns into one score or one class vector. The
 * crop-array calls first collect the crops in input order; RunInParallel then splits them over
 * workers and puts the results back in that order, so an index means the same region from start to
 * end. TensorTextClassifier supplies the cutting of detections and the scoring step. A bad box or
 * a failed model run comes back as false, while a broken count between the steps stops in a CHECK.
 */
#include "ocr/scene/classifiers/text_classifier.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/logging.h"
#include "base/stringprintf.h"
#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/utils/helper_pool.h"

namespace ocr {
namespace scene {

bool TextClassifier::ScoreDetections(const Pix* pix, std::vector<DetectionBox*>* detections) {
  if (detections->empty()) return true;
  const std::vector<const DetectionBox*> read_only(detections->begin(), detections->end());
  std::vector<float> scores;
  // The count is checked before the first write, so a short score list cannot leave some
  // confidences new and others old.
  if (!ClassifyDetections(pix, read_only, &scores) || scores.size() != detections->size()) {
    return false;
  }
  for (size_t i = 0; i < scores.size(); ++i) (*detections)[i]->set_confidence(scores[i]);
  return true;
}

// The general version scores every detection in full and compares afterwards; `reached` is
// assigned only on success.
bool TextClassifier::DetectionsReach(const Pix* pix,
                                     const std::vector<const DetectionBox*>& detections,
                                     float floor, std::vector<bool>* reached) {
  std::vector<float> scores;
  if (!ClassifyDetections(pix, detections, &scores) || scores.size() != detections.size()) {
    return false;
  }
  *reached = ScoresReach(scores, floor);
  return true;
}

std::vector<bool> ScoresReach(const std::vector<float>& scores, float floor) {
  std::vector<bool> reached;
  // Written as "not below", so a score equal to the floor reaches it, and so does a NaN, for which
  // every comparison is false.
  for (float s : scores) reached.push_back(!(s < floor));
  return reached;
}

TextClassifier* GetTextClassifierFromSettings(const std::string& name,
                                              const std::string& settings) {
  TextClassifierSettings envelope;
  envelope.set_classifier_name(name);
  envelope.set_classifier_settings(settings);
  // Checked before the lookup, so an unknown name gives null instead of reaching FindOrDie.
  if (!TextClassifierRegisterer::IsValidName(name)) {
    LOG(ERROR) << "Invalid name: " << name;
    return nullptr;
  }
  TextClassifier* classifier = TextClassifierRegisterer::FindOrDie(name).factory->Run(envelope);
  // A constructor cannot return failure, so it reports through initialized_; the unusable object
  // is still owned here and must be deleted.
  if (classifier != nullptr && !classifier->IsInitialized()) {
    delete classifier;
    return nullptr;
  }
  return classifier;
}

// Greedy balancing in input order. Aspects 4, 1, 1, 3 on two workers: the first crop goes to
// worker 0 (load 4), and the other three to worker 1 at positions 0, 1 and 2, as its load before
// each is 0, 1 and 2.
std::vector<WorkerSlot> AssignCropsToWorkers(const std::vector<float>& aspect_ratios,
                                             int num_workers) {
  CHECK_GE(num_workers, 1);
  std::vector<float> load(num_workers, 0.0f);
  std::vector<int> count(num_workers, 0);
  std::vector<WorkerSlot> slots;
  for (float aspect : aspect_ratios) {
    const int w = static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
    slots.push_back({w, count[w]++});
    load[w] += aspect;
  }
  return slots;
}

bool RunInParallel(const Pixa* crops, bool per_class, int num_threads,
                   const ProcessCropsFn& process, std::vector<std::vector<float>>* outputs) {
  if (num_threads <= 1) return process(crops, per_class, outputs);
  Pixa* pixa = const_cast<Pixa*>(crops);
  const int n = pixaGetCount(pixa);
  // Every crop has a positive aspect ratio, so with as many workers as
  // crops each already has one of its own: more (the count comes from the
  // model's settings) would only be empty parts.
  num_threads = std::min(num_threads, std::max(n, 1));
  std::vector<float> aspects;
  for (int i = 0; i < n; ++i) {
    PixPtr crop(pixaGetPix(pixa, i, L_CLONE));
    aspects.push_back(static_cast<float>(pixGetWidth(crop.get())) /
                      static_cast<float>(std::max(pixGetHeight(crop.get()), 1)));
  }
  // With no crops one worker still remains, which the check in AssignCropsToWorkers requires.
  const std::vector<WorkerSlot> slots = AssignCropsToWorkers(aspects, num_threads);
  std::vector<PixArrayPtr> parts;
  for (int w = 0; w < num_threads; ++w) parts.emplace_back(pixaCreate(0));
  for (int i = 0; i < n; ++i) {
    // The part takes over a clone that shares its pixels with the caller's crop, so splitting
    // copies no image data. Adding in input order makes each crop's place in its part equal to its
    // slot's position.
    pixaAddPix(parts[slots[i].worker].get(), pixaGetPix(pixa, i, L_CLONE), L_INSERT);
  }
  // The non-empty parts, the caller taking the first: fewer crops than
  // workers leave some workers nothing to do.
  std::vector<int> busy;
  for (int w = 0; w < num_threads; ++w) {
    if (pixaGetCount(parts[w].get()) > 0) busy.push_back(w);
  }
  // Indexed by worker number, not by place in `busy`, so the slots can address it directly. Each
  // task writes only its own entry, so the tasks need no lock.
  std::vector<std::vector<std::vector<float>>> results(num_threads);
  const bool ok = RunFallibleOnHelpers(
      static_cast<int>(busy.size()) - 1, static_cast<int>(busy.size()),
      [&process, &parts, &results, &busy, per_class](int k) {
        const int w = busy[k];
        return process(parts[w].get(), per_class, &results[w]);
      });
  if (!ok) return false;
  // Needed because ClassifyDetectionCropsPerClass passes in a vector already resized; without it
  // the results would follow that many empty ones.
  outputs->clear();
  if (per_class) {
    for (int i = 0; i < n; ++i) {
      // Moving out is fine because each worker and position pair belongs to exactly one crop.
      outputs->push_back(std::move(results[slots[i].worker][slots[i].position]));
    }
  } else {
    // Added even without crops, as the single-score callers check for exactly one list.
    outputs->emplace_back();
    for (int i = 0; i < n; ++i) {
      outputs->back().push_back(results[slots[i].worker][0][slots[i].position]);
    }
  }
  return true;
}

// Columns (0.8, 0.2) and (0.3, 0.7) give 0.7: one convincing column is enough, however many others
// score low.
float CombineSingleScore(const std::vector<std::vector<float>>& columns) {
  float target = kNoScore;
  for (const std::vector<float>& it : columns) {
    CHECK_EQ(it.size(), 2u);
    target = std::max(target, it[1]);
  }
  return target;
}

void CombinePerClassScores(const std::vector<std::vector<float>>& columns,
                           ScoreCombination combination, int num_classes,
                           std::vector<float>* target) {
  const std::vector<std::vector<float>>& score_vec = columns;
  // AVERAGE divides by the number of columns, so callers must not pass an empty list.
  CHECK(!score_vec.empty());
  for (const std::vector<float>& scores : score_vec) {
    CHECK_EQ(scores.size(), static_cast<size_t>(num_classes));
  }
  if (combination == AVERAGE) {
    VLOG(1) << "AVERAGE";
    target->assign(num_classes, 0.0f);
    const float share = 1.0f / static_cast<float>(score_vec.size());
    for (const std::vector<float>& scores : score_vec) {
      // Adds each column's share as it goes: 0.2 and 0.6 with share 0.5 give 0.1 and then 0.4.
      for (int k = 0; k < num_classes; ++k) (*target)[k] = std::fma(scores[k], share, (*target)[k]);
    }
  } else if (combination == MAX) {
    VLOG(1) << "MAX";
    target->assign(num_classes, kNoScore);
    for (const std::vector<float>& scores : score_vec) {
      for (int k = 0; k < num_classes; ++k) (*target)[k] = std::max((*target)[k], scores[k]);
    }
  }
}

// The result is a reference the caller must release in both cases. For an 8-bit image it is a
// clone sharing the input's pixels, so writing to it would change the caller's page.
Pix* ConvertTo8Bit(const Pix* pix) {
  Pix* p = const_cast<Pix*>(pix);
  if (pixGetDepth(p) == 8) return pixClone(p);
  return pixConvertTo8(p, 0);
}

bool IsVertical(const Pix* crop) {
  Pix* p = const_cast<Pix*>(crop);
  return IsVerticalSize(pixGetWidth(p), pixGetHeight(p));
}

// At width 100, a height of 119 is not vertical and 121 is; square and slightly tall crops
// therefore stay as they are.
bool IsVerticalSize(int width, int height) {
  return static_cast<float>(height) > 1.2f * static_cast<float>(width);
}

Pix* ScaleCropToHeight(const Pix* crop, int height, bool rotate_vertical) {
  if (rotate_vertical && IsVertical(crop)) return ScalePixToSize(crop, height, 0, false);
  return ScalePixToSize(crop, 0, height, false);
}

bool CropBoxes(const Pix* pix8, const Boxa* boxes, int height, bool rotate_vertical, Pixa* crops) {
  Pix* page = const_cast<Pix*>(pix8);
  Boxa* list = const_cast<Boxa*>(boxes);
  const int n = boxaGetCount(list);
  for (int i = 0; i < n; ++i) {
    BoxPtr box(boxaGetBox(list, i, L_CLONE));
    l_int32 x = 0, y = 0, w = 0, h = 0;
    boxGetGeometry(box.get(), &x, &y, &w, &h);
    // Leptonica clips the box to the page, so a partly outside box yields its visible part, and
    // one with no overlap yields null.
    PixPtr clip(pixClipRectangle(page, box.get(), nullptr));
    if (clip == nullptr) {
      LOG(ERROR) << "Invalid detection box: "
                 << StringPrintf(" Box dims: x = %d, y = %d, w = %d, h = %d ", x, y, w, h)
                 << "; Pix dims: "
                 << StringPrintf(" Pix: w = %d, h = %d.", pixGetWidth(page), pixGetHeight(page));
      return false;
    }
    Pix* scaled = ScaleCropToHeight(clip.get(), height, rotate_vertical);
    if (scaled == nullptr) return false;
    // The array takes ownership of the scaled image. Crops added before a later failure stay in
    // it, so the caller must discard the array on false.
    pixaAddPix(crops, scaled, L_INSERT);
  }
  return true;
}

// ---- TensorTextClassifier ----

TensorTextClassifier::TensorTextClassifier(const TextClassifierSettings& envelope) {
  initialized_ = false;
  // Absent settings end the process, while unparsable ones or a non-positive size only leave
  // initialized_ false, which GetTextClassifierFromSettings turns into null.
  if (!envelope.has_classifier_settings()) LOG(FATAL) << "No settings.";
  if (!settings_.ParseFromString(envelope.classifier_settings())) {
    LOG(ERROR) << "Parse failed.";
    return;
  }
  if (settings_.image_width() > 0 && settings_.image_height() > 0) {
    initialized_ = true;
  } else {
    LOG(ERROR) << "Invalid settings: " << settings_.image_width() << ", "
               << settings_.image_height();
  }
}

bool TensorTextClassifier::PrepareDetectionPixa(const Pix* pix,
                                                const std::vector<const DetectionBox*>& detections,
                                                Pixa* crops) const {
  PixPtr page;
  if (pixGetDepth(const_cast<Pix*>(pix)) != 8) {
    // Another depth is logged but not refused; the conversion below makes the page 8-bit.
    LOG(ERROR) << "Pix depth " << pixGetDepth(const_cast<Pix*>(pix));
  }
  page.reset(ConvertTo8Bit(pix));
  if (page == nullptr) return false;
  for (const DetectionBox* it : detections) {
    CHECK(it != nullptr);
    PixArrayPtr pieces(pixaCreate(1));
    BoxaPtr boxes(boxaCreate(1));
    BoundingBox crop_box;
    float scale = 1.0f;
    const util::Status status =
        TextDetector::CropDetection(page.get(), *it, /*use_stored=*/true, false, 0, 0, pieces.get(),
                                    nullptr, boxes.get(), &crop_box, &scale);
    // One missing crop fails the whole call, because scores are matched to detections by index and
    // a gap would shift all later ones.
    if (!status.ok() || pixaGetCount(pieces.get()) < 1) return false;
    PixPtr crop(pixaGetPix(pieces.get(), 0, L_CLONE));
    Pix* scaled =
        ScaleCropToHeight(crop.get(), settings_.image_height(), settings_.handle_vertical_lines());
    if (scaled == nullptr) return false;
    // Stores the scaled crop before any quarter turn, so a vertical line is kept standing.
    if (settings_.store_line_images()) {
      // The caller's detections are stored into on request (ScoreDetections
      // hands its own mutable list through this read-only view).
      TextDetector::SerializePix(scaled, const_cast<DetectionBox*>(it));
    }
    pixaAddPix(crops, scaled, L_INSERT);
  }
  return true;
}

bool TensorTextClassifier::ProcessPixa(const Pixa* crops, bool per_class,
                                       std::vector<std::vector<float>>* outputs) const {
  Pixa* pixa = const_cast<Pixa*>(crops);
  const int n = pixaGetCount(pixa);
  if (per_class) {
    outputs->assign(n, {});
  } else {
    outputs->assign(1, std::vector<float>(n, kNoScore));
  }
  PixArrayPtr upright(pixaCreate(n));
  for (int i = 0; i < n; ++i) {
    PixPtr crop(pixaGetPix(pixa, i, L_CLONE));
    if (settings_.handle_vertical_lines() && IsVertical(crop.get())) {
      // Three clockwise quarter turns, that is one counterclockwise: 40 x 120 becomes 120 x 40.
      // The turned crop goes into a new array, leaving the caller's crops as they were.
      crop.reset(pixRotateOrth(crop.get(), 3));
    }
    pixaAddPix(upright.get(), crop.release(), L_INSERT);
  }
  std::vector<std::vector<std::vector<float>>> results;
  if (!RunModel(upright.get(), true, &results) || results.size() != static_cast<size_t>(n)) {
    LOG(ERROR) << "Failure processing " << n << "pixs.";
    return false;
  }
  // The model file decides what it outputs: a column of the wrong size (or
  // none where classes are asked for) refuses the crops instead of reaching
  // the combining steps' checks.
  const size_t column_size = per_class ? settings_.num_classes() : 2;
  for (int i = 0; i < n; ++i) {
    // An empty column list passes in single-score mode, where it becomes kNoScore, but not in
    // per-class mode, where CombinePerClassScores demands at least one column. All crops are
    // tested before any is combined.
    const bool fits =
        !(per_class && results[i].empty()) &&
        std::all_of(results[i].begin(), results[i].end(),
                    [&](const std::vector<float>& c) { return c.size() == column_size; });
    if (!fits) {
      LOG(ERROR) << "The model's scores for crop " << i << " are not columns of " << column_size;
      return false;
    }
  }
  for (int i = 0; i < n; ++i) {
    if (per_class) {
      (*outputs)[i].assign(settings_.num_classes(), kNoScore);
      // A combination other than AVERAGE or MAX writes nothing, and the kNoScore fill then stands.
      CombinePerClassScores(results[i], settings_.score_combination(), settings_.num_classes(),
                            &(*outputs)[i]);
    } else {
      (*outputs)[0][i] = CombineSingleScore(results[i]);
    }
  }
  return true;
}

bool ClassifyBoxCrops(const Pix* pix, const Boxa* boxes, int height, bool rotate_vertical,
                      int num_workers, const ProcessCropsFn& process, std::vector<float>* scores) {
  // Converted once here, so that all boxes are cut from the same grey page.
  PixPtr page(ConvertTo8Bit(pix));
  if (page == nullptr) return false;
  PixArrayPtr crops(pixaCreate(0));
  if (!CropBoxes(page.get(), boxes, height, rotate_vertical, crops.get())) return false;
  std::vector<std::vector<float>> confidence_vecs;
  if (!RunInParallel(crops.get(), false, num_workers, process, &confidence_vecs)) return false;
  CHECK_EQ(confidence_vecs.size(), 1u);
  *scores = confidence_vecs[0];
  return true;
}

bool ClassifyDetectionCrops(const Pix* pix, const std::vector<const DetectionBox*>& detections,
                            int num_workers, const PrepareDetectionCropsFn& prepare,
                            const ProcessCropsFn& process, std::vector<float>* scores) {
  PixArrayPtr crops(pixaCreate(0));
  if (!prepare(pix, detections, crops.get())) return false;
  std::vector<std::vector<float>> confidence_vecs;
  if (!RunInParallel(crops.get(), false, num_workers, process, &confidence_vecs)) return false;
  CHECK_EQ(confidence_vecs.size(), 1u);
  *scores = confidence_vecs[0];
  // Holds `prepare` to one crop per detection, in order; with another count the scores could not
  // be assigned to their detections.
  CHECK_EQ(scores->size(), detections.size());
  return true;
}

bool ClassifyDetectionCropsPerClass(const Pix* pix,
                                    const std::vector<const DetectionBox*>& detections,
                                    int num_workers, const PrepareDetectionCropsFn& prepare,
                                    const ProcessCropsFn& process,
                                    std::vector<std::vector<float>>* scores) {
  PixArrayPtr crops(pixaCreate(0));
  if (!prepare(pix, detections, crops.get())) return false;
  // The vector is changed before scoring starts, so after a false return its contents are not
  // results.
  scores->resize(detections.size());
  if (!RunInParallel(crops.get(), true, num_workers, process, scores)) return false;
  CHECK_EQ(scores->size(), detections.size());
  return true;
}

}  // namespace scene
}  // namespace ocr
