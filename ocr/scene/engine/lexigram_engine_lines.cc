// LexigramEngine: line preparation (text classification, cropping,
// breakpoints) and the per-detection recognition of one run.
#include <leptonica/allheaders.h>
#include <limits.h>
#include <math.h>
#include <sys/resource.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "ocr/scene/classifiers/text_classifier.h"
#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/engine/lexigram_engine.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/internal/line_contrast.h"
#include "ocr/scene/internal/line_deskew.h"
#include "ocr/scene/public/box_util.h"
#include "ocr/scene/recognition/beam_search.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/recognition/line_ground.h"
#include "ocr/scene/recognition/word_recognizer.h"
#include "ocr/scene/segmentation/word_segmenter.h"
#include "ocr/scene/utils/engine_closures.h"
#include "util/timer/cycle_timer.h"

namespace ocr {
namespace scene {

using i18n::languages::Language;

struct LineBatchData {
  std::vector<Pix*> images;
  std::vector<Pix*> binary_images;
  std::vector<PixPtr> owned_binary_images;
  std::vector<Box*> boxes;  // the copies in box_copies, as the recognizer takes them
  std::vector<BoxPtr> box_copies;
  std::vector<OcrLineData*> records;
  std::vector<std::vector<LineBox>> results;
  std::vector<BeamSearchContext*> contexts;
  std::vector<int> languages;
  util::Status status;
};

namespace {

double UserCpuMs() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0;
}

double WallMs(int64_t start) {
  return static_cast<double>(CycleTimer::Now() - start) * CycleTimer::ms_per_cycle();
}

std::vector<int> LanguageInts(const std::vector<Language>* languages) {
  std::vector<int> out;
  if (languages != nullptr) {
    for (Language l : *languages) out.push_back(static_cast<int>(l));
  }
  return out;
}

float MinLineConfidence(const LexigramSettings& settings, int r) {
  return r >= 0 && r < settings.spare_floats_6_size() ? settings.spare_floats_6(r) : 0.0f;
}

// Scales a result line into the page and maps it through the detection box.
void MapLineToPage(const OcrLineData& record, LineBox* line) {
  if (record.scale != 1.0f) ScaleLineBox(false, line, record.scale, record.scale);
  TransformLineFromReferenceFrame(record.orig_box, line);
}

bool FiniteAndOrdered(const google::protobuf::RepeatedPtrField<Breakpoint>& breakpoints) {
  float last = -INFINITY;
  for (const Breakpoint& b : breakpoints) {
    if (!std::isfinite(b.x()) || b.x() < last || b.top() != -1.0f) return false;
    last = b.x();
  }
  return true;
}

// A crop margin of `factor` times `side` pixels, truncated. Factors come
// from configuration files: the margin is kept within 0..`limit` (the
// page's larger side, beyond which a margin adds nothing), since a margin
// that shrinks the box away or overflows its corners ends the process in the
// crop helpers.
int MarginPixels(float factor, int side, int limit) {
  const double v = static_cast<double>(factor) * side;
  if (!(v > 0)) return 0;
  return static_cast<int>(std::min<double>(v, limit));
}

}  // namespace

DetectionCrops::~DetectionCrops() = default;

void DetectionCrops::Reset(size_t n) {
  pixas.clear();
  masks.clear();
  boxas.clear();
  pixas.resize(n);
  masks.resize(n);
  boxas.resize(n);
  orig_detections.resize(n);
  orig_scales.resize(n);
  for (size_t i = 0; i < n; ++i) Forget(i);
}

void DetectionCrops::Forget(size_t i) {
  pixas[i].reset();
  masks[i].reset();
  boxas[i].reset();
  orig_detections[i] = BoundingBox();
  orig_scales[i] = 1.0f;
}

int LatinClassOfUtf8(const std::string& utf8) {
  if (utf8.empty()) return 0;
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), i, static_cast<int32_t>(utf8.size()), c);
  if (c < 0) return 2;
  UErrorCode error = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(c, &error);
  if (U_FAILURE(error)) return 2;
  if (script == USCRIPT_LATIN) return 0;
  if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED) return 1;
  return 2;
}

bool HasNoConfidentNonLatinSymbol(const LineBox& line, NonLatinCounts* counts, float threshold) {
  if (line.utf8_string().empty()) return true;
  for (const WordBox& word : line.words()) {
    for (const SymbolBox& symbol : word.symbols()) {
      ++counts->symbols;
      if (LatinClassOfUtf8(symbol.utf8_string()) >= 2) {
        ++counts->non_latin;
        if (symbol.confidence() > threshold) ++counts->confident;
      }
    }
  }
  return counts->confident == 0;
}

void RoundBreakpointPositions(std::vector<Breakpoint>* breakpoints) {
  for (size_t i = 0; i < breakpoints->size(); ++i) {
    Breakpoint& b = (*breakpoints)[i];
    b.set_x(i + 1 == breakpoints->size() ? std::floor(b.x()) : std::nearbyint(b.x()));
  }
}

void ComputeDetectionNuggets(Pix* page, std::vector<DetectionBox>* detections) {
  if (page == nullptr || detections->empty()) return;
  PixPtr binary(BinarizePix(page));
  if (binary == nullptr || pixGetDepth(binary.get()) != 1) return;
  const int w = pixGetWidth(binary.get()), h = pixGetHeight(binary.get());
  for (DetectionBox& d : *detections) {
    const BoundingBox& b = d.box();
    if (b.angle() != 0.0f || b.has_curved_box()) continue;
    d.clear_nuggets();
    const int x0 = std::max(0, b.left()), y0 = std::max(0, b.top());
    const int64_t x1 = std::min<int64_t>(w, int64_t{b.left()} + b.width());
    const int64_t y1 = std::min<int64_t>(h, int64_t{b.top()} + b.height());
    if (x1 <= x0 || y1 <= y0) continue;
    const BoxPtr region(boxCreate(x0, y0, static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)));
    const PixPtr crop(pixClipRectangle(binary.get(), region.get(), nullptr));
    if (crop == nullptr) continue;
    const BoxaPtr components(pixConnCompBB(crop.get(), 8));
    if (components == nullptr) continue;
    const BoxaPtr sorted(boxaSort(components.get(), L_SORT_BY_X, L_SORT_INCREASING, nullptr));
    for (int i = 0; sorted != nullptr && i < boxaGetCount(sorted.get()); ++i) {
      l_int32 x, y, bw, bh;
      boxaGetBoxGeometry(sorted.get(), i, &x, &y, &bw, &bh);
      BoundingBox* nugget = d.add_nuggets();
      nugget->set_left(x + x0);
      nugget->set_top(y + y0);
      nugget->set_width(bw);
      nugget->set_height(bh);
      nugget->set_angle(0);
    }
  }
}

bool LexigramEngine::TextLineVerdicts(Pix* pix, const std::vector<DetectionBox>& detections,
                                      std::vector<bool>* text) {
  CHECK(text_classifier_ != nullptr);
  if (detections.empty()) {
    text->clear();
    return true;
  }
  std::vector<const DetectionBox*> pointers;
  for (const DetectionBox& d : detections) pointers.push_back(&d);
  // Only whether each line reaches the floor matters here, not its score.
  std::vector<bool> reached;
  if (!text_classifier_->DetectionsReach(pix, pointers, settings_.min_text_classifier_score(),
                                         &reached) ||
      reached.size() != detections.size()) {
    return false;
  }
  *text = std::move(reached);
  return true;
}

bool LexigramEngine::ClassifyTextLines(Pix* pix, std::vector<DetectionBox>* detections) {
  if (detections->empty()) return true;
  std::vector<bool> text;
  if (!TextLineVerdicts(pix, *detections, &text)) return false;
  for (size_t i = 0; i < detections->size(); ++i) {
    if (!text[i]) (*detections)[i].set_confidence(-1);
  }
  return true;
}

namespace {

// Strokes of at least this mean width (in pixels) keep their shape under
// grain once the turn has averaged it; thinner ones (a typewriter face) break
// up unless the grain is smoothed.
constexpr double kGrainProofStroke = 1.8;

// Whether the ink of `line` within `box` is lighter than its ground.
bool LightInkInBox(Pix* line, const Box* box) {
  LineLevels levels;
  return MeasureLineLevelsIn(line, box, &levels) && levels.inverted;
}

// The line's crop turned level at `slope`, and its box redrawn; false, the
// arrays untouched, when it cannot be turned.
bool TurnLineLevel(const DetectionBox& d, const BoundingBox& orig_detection, float orig_scale,
                   double slope, Pixa* images, Boxa* boxes) {
  Box* level_box = nullptr;
  Pix* level = DeskewLineCropAtSlope(images->pix[0], boxes->box[0], d, orig_detection, orig_scale,
                                     slope, &level_box);
  if (level == nullptr) return false;
  pixaReplacePix(images, 0, level, nullptr);
  boxaReplaceBox(boxes, 0, level_box);
  return true;
}

// The segmenter's binarisation and the classifiers' templates expect dark ink
// on white, without grain and under even light; each line is brought to that
// from its own pixels: noise first (it would shift the levels), then the
// light along the line, then its two levels, then the ground away from the
// ink (a picture behind print) made paper. A tilted line is read along its
// own angle, as its glyphs give it; its levels are measured in its own box,
// as the crop around a short tilted line is mostly paper and its darkest few
// percent are no longer ink. Touches only the line's own arrays.
void PrepareLineCrop(const DetectionBox& d, const BoundingBox& orig_detection, float orig_scale,
                     Pixa* images, Boxa* boxes) {
  double slope = 0;
  const bool turn = boxaGetCount(boxes) > 0 && LineNeedsTurn(d, &slope);
  // Dark print is turned level first, as it was photographed: the turn's
  // interpolation averages the grain, and the ground is cleared around the
  // level line. Strokes of some width then need only their specks taken out
  // (smoothed once more, their edges grew so soft that marks were read in
  // narrow word gaps); thin ones still have the grain smoothed. The white the
  // turn brings in would be ink to light print: that is turned once clean.
  bool turned = false;
  if (turn && !LightInkInBox(images->pix[0], boxes->box[0])) {
    turned = TurnLineLevel(d, orig_detection, orig_scale, slope, images, boxes);
  }
  for (Pix* (*prepare)(Pix*) :
       {SuppressLineNoise, EvenLineLight, NormalizeLineContrast, ClearGroundAwayFromInk}) {
    Pix* prepared = nullptr;
    if (prepare == SuppressLineNoise && turned &&
        LineStrokeWidthIn(images->pix[0], boxes->box[0]) >= kGrainProofStroke) {
      prepared = SuppressLineSpecks(images->pix[0]);
    } else if (prepare == NormalizeLineContrast && turn) {
      prepared = NormalizeLineContrastIn(images->pix[0], boxes->box[0]);
    } else {
      prepared = prepare(images->pix[0]);
    }
    if (prepared != nullptr) pixaReplacePix(images, 0, prepared, nullptr);
  }
  if (turn && !turned) TurnLineLevel(d, orig_detection, orig_scale, slope, images, boxes);
}

}  // namespace

void LexigramEngine::CropDetections(Pix* pix, const std::vector<DetectionBox>& detections,
                                    DetectionCrops* crops, OcrQueryContext* context) {
  CutDetections(pix, detections, crops);
  PrepareCrops(detections, crops);
  RecordCrops(detections, *crops, context);
}

void LexigramEngine::CutDetections(Pix* pix, const std::vector<DetectionBox>& detections,
                                   DetectionCrops* crops) const {
  const size_t n = detections.size();
  crops->Reset(n);
  for (size_t i = 0; i < n; ++i) {
    if (detections[i].confidence() < 0) continue;
    // Detections may come from the caller: a box without area or with an
    // angle that is not a number cannot be cut (the crop helpers treat such
    // boxes as invariant violations), so it is not read.
    const BoundingBox& b = detections[i].box();
    if (b.width() <= 0 || b.height() <= 0 || !std::isfinite(b.angle())) {
      LOG(WARNING) << "Detection " << i << " has no usable box; not read";
      continue;
    }
    // Cutting and mapping through a curved box are fatal, and detections
    // from the caller may carry a curve: such a detection is cut, and its
    // lines mapped back, through its straight box.
    DetectionBox straight;
    const bool curved = detections[i].box().has_curved_box();
    if (curved) {
      straight = detections[i];
      straight.mutable_box()->clear_curved_box();
    }
    const DetectionBox& d = curved ? straight : detections[i];
    const int m = std::min(d.box().width(), d.box().height());
    const int limit = std::max(pixGetWidth(pix), pixGetHeight(pix));
    // The crop images go to the record only when the cut gave some.
    PixArrayPtr images(pixaCreate(0));
    crops->boxas[i].reset(boxaCreate(0));
    Pix* mask = nullptr;
    const util::Status status = TextDetector::CropDetection(
        pix, d, settings_.crop_flag_first(), settings_.crop_flag_second(),
        MarginPixels(settings_.crop_margin_first(), m, limit),
        MarginPixels(settings_.crop_margin_second(), m, limit), images.get(),
        settings_.crop_image_kind() == 17 ? &mask : nullptr, crops->boxas[i].get(),
        &crops->orig_detections[i], &crops->orig_scales[i]);
    crops->masks[i].reset(mask);
    if (!status.ok() || pixaGetCount(images.get()) == 0) continue;
    crops->pixas[i] = std::move(images);
  }
}

void LexigramEngine::PrepareCrop(const DetectionBox& d, DetectionCrops* crops, size_t i) const {
  if (crops->pixas[i] == nullptr) return;
  PrepareLineCrop(d, crops->orig_detections[i], crops->orig_scales[i], crops->pixas[i].get(),
                  crops->boxas[i].get());
}

bool DetectionCrops::OwnImages() const {
  for (const PixArrayPtr& p : pixas) {
    if (p != nullptr && pixGetRefcount(p->pix[0]) != 1) return false;
  }
  return true;
}

void LexigramEngine::PrepareCrops(const std::vector<DetectionBox>& detections,
                                  DetectionCrops* crops) const {
  std::vector<size_t> cut;
  for (size_t i = 0; i < crops->pixas.size(); ++i) {
    if (crops->pixas[i] != nullptr) cut.push_back(i);
  }
  // Each line is prepared from its own pixels alone, so lines go to helper
  // threads (the clean-up took a tenth of the calling thread's page),
  // largest first.
  const int threads = settings_.second_num_threads();
  if (crops->OwnImages() && threads >= 2 && cut.size() >= 2) {
    std::vector<size_t> order = cut;
    auto area = [crops](size_t i) {
      const Pix* p = crops->pixas[i]->pix[0];
      return int64_t{pixGetWidth(p)} * pixGetHeight(p);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return area(a) > area(b); });
    RunOnCallerAndPool(threads, static_cast<int>(order.size()),
                       [&](int k) { PrepareCrop(detections[order[k]], crops, order[k]); });
  } else {
    for (size_t i : cut) PrepareCrop(detections[i], crops, i);
  }
}

void LexigramEngine::RecordCrops(const std::vector<DetectionBox>& detections,
                                 const DetectionCrops& crops, OcrQueryContext* context) {
  if (context == nullptr) return;
  context->crop_images.reset(pixaCreate(0));
  context->crop_boxes.reset(boxaCreate(0));
  for (size_t i = 0; i < crops.pixas.size(); ++i) {
    if (crops.pixas[i] == nullptr) continue;
    context->detection_boxes.push_back(detections[i].box());
    pixaAddPix(context->crop_images.get(), pixaGetPix(crops.pixas[i].get(), 0, L_CLONE), L_INSERT);
    if (boxaGetCount(crops.boxas[i].get()) > 0) {
      boxaAddBox(context->crop_boxes.get(), boxaGetBox(crops.boxas[i].get(), 0, L_COPY), L_INSERT);
    }
  }
}

namespace {

// A segmenter's breakpoints into the line's context.
void StoreBreakpoints(std::vector<Breakpoint> breakpoints, BeamSearchContext* c) {
  if (breakpoints.size() >= 3 && !breakpoints[1].has_confidence()) {
    c->use_precomputed_scores = true;
  }
  c->breakpoints = std::move(breakpoints);
}

bool UsableCrop(const DetectionCrops& crops, size_t i) {
  return crops.pixas[i] != nullptr && pixaGetCount(crops.pixas[i].get()) > 0 &&
         crops.boxas[i] != nullptr && boxaGetCount(crops.boxas[i].get()) > 0;
}

// SegmentBatch over crop i alone, in a one-line batch of its own: leptonica's
// reference counts are not atomic, so a thread touches only its own line.
// What the segmenter gave is kept even when it reports a failure.
bool SegmentCrop(WordSegmenter* segmenter, const DetectionCrops& crops, size_t i,
                 BeamSearchContext* c) {
  PixArrayPtr pixa(pixaCreate(1));
  pixaAddPix(pixa.get(), pixaGetPix(crops.pixas[i].get(), 0, L_CLONE), L_INSERT);
  BoxaPtr boxa(boxaCreate(1));
  boxaAddBox(boxa.get(), boxaGetBox(crops.boxas[i].get(), 0, L_COPY), L_INSERT);
  std::vector<std::vector<Breakpoint>> breakpoints(1);
  const bool ok = segmenter->SegmentBatch(pixa.get(), nullptr, boxa.get(), &breakpoints);
  StoreBreakpoints(std::move(breakpoints[0]), c);
  return ok;
}

}  // namespace

int LexigramEngine::SegmenterIndex(int32_t recognizer) const {
  return std::min(std::max(recognizer, 0), static_cast<int>(segmenters_.size()) - 1);
}

bool LexigramEngine::SegmentDetections(const DetectionCrops& crops,
                                       const std::vector<int32_t>& recognizers,
                                       std::vector<BeamSearchContext>* contexts) {
  const size_t n = crops.boxas.size();
  CHECK(contexts->size() == n);
  if (segmenters_.empty()) return true;
  const int line_threads = settings_.second_num_threads();
  std::map<int, std::vector<size_t>> groups;
  for (size_t i = 0; i < n; ++i) {
    const int s = SegmenterIndex(i < recognizers.size() ? recognizers[i] : 0);
    if (segmenters_[s] != nullptr && UsableCrop(crops, i)) groups[s].push_back(i);
  }
  for (auto& group : groups) {
    // A plain name, not a structured binding: lambdas capture it below.
    std::vector<size_t>& members = group.second;
    WordSegmenter* segmenter = segmenters_[group.first].get();
    bool ok = true;
    if (line_threads >= 2 && members.size() >= 2 && segmenter->IsReentrant()) {
      // Each line on the first free worker, the largest first: it is the one
      // the calling thread takes.
      auto area = [&crops](size_t i) {
        const Pix* p = crops.pixas[i]->pix[0];
        return int64_t{pixGetWidth(p)} * pixGetHeight(p);
      };
      std::stable_sort(members.begin(), members.end(),
                       [&](size_t a, size_t b) { return area(a) > area(b); });
      std::vector<char> segmented(members.size(), 0);
      RunOnCallerAndPool(line_threads, static_cast<int>(members.size()), [&](int k) {
        segmented[k] = SegmentCrop(segmenter, crops, members[k], &(*contexts)[members[k]]);
      });
      ok = std::all_of(segmented.begin(), segmented.end(), [](char c) { return c != 0; });
    } else {
      PixArrayPtr pixa(pixaCreate(0));
      BoxaPtr boxa(boxaCreate(0));
      for (size_t i : members) {
        pixaAddPix(pixa.get(), pixaGetPix(crops.pixas[i].get(), 0, L_CLONE), L_INSERT);
        boxaAddBox(boxa.get(), boxaGetBox(crops.boxas[i].get(), 0, L_COPY), L_INSERT);
      }
      std::vector<std::vector<Breakpoint>> breakpoints(members.size());
      ok = segmenter->SegmentBatch(pixa.get(), nullptr, boxa.get(), &breakpoints);
      if (ok) {
        CHECK(members.size() == breakpoints.size());
        for (size_t k = 0; k < members.size(); ++k) {
          StoreBreakpoints(std::move(breakpoints[k]), &(*contexts)[members[k]]);
        }
      }
    }
    if (!ok) {
      LOG(ERROR) << "Batch segmentation failure.";
      return false;
    }
  }
  return true;
}

BeamSearch* LexigramEngine::BuildLineSegments(const DetectionCrops& crops, size_t i, int32_t r,
                                              BeamSearchContext* c, bool* all) {
  if (crops.pixas[i] == nullptr) return nullptr;
  CHECK_AS(crops.boxas[i] != nullptr, "cropped_boxas->boxa[i] != nullptr");
  if (c->breakpoints.empty()) {
    c->boxes.reset();
    return nullptr;
  }
  if (pixaGetCount(crops.pixas[i].get()) == 0) return nullptr;
  // The recognizers come from a configuration file: one that cannot build
  // segments reads its lines with its own classification.
  BeamSearch* search = static_cast<size_t>(r) < recognizers_.size()
                           ? dynamic_cast<BeamSearch*>(recognizers_[r].get())
                           : nullptr;
  if (search == nullptr) {
    LOG(ERROR) << "Batch classification needs a beam search recognizer; recognizer " << r
               << " is not one";
    *all = false;
    return nullptr;
  }
  Pix* line_image = crops.pixas[i]->pix[0];
  BoxPtr line_box(boxaGetBox(crops.boxas[i].get(), 0, L_CLONE));
  CHECK(line_box != nullptr);
  CHECK_AS(c->boxes != nullptr, "beam_search_context.boxes.get() != nullptr");
  if (line_box->h <= 0) return nullptr;
  RoundBreakpointPositions(&c->breakpoints);
  c->line_image = line_image;
  search->BuildSegments(c->breakpoints, line_box->y, line_box->h, pixGetWidth(line_image),
                        pixGetHeight(line_image), c->boxes.get(), &c->segment_indices,
                        1.0f / line_box->h);
  CHECK_AS(c->aligned_boxes != nullptr, "beam_search_context.aligned_boxes.get() != nullptr");
  return search;
}

bool LexigramEngine::BatchClassifyDetections(const DetectionCrops& crops,
                                             const std::vector<int32_t>& recognizers,
                                             std::vector<BeamSearchContext>* contexts) {
  const size_t n = crops.pixas.size();
  CHECK_AS(contexts->size() == n, "beam_search_context_vec->size() == num_detections");
  CHECK_AS(crops.boxas.size() == n, "boxaaGetCount(cropped_boxas) == num_detections");
  bool all = true;
  std::map<int32_t, std::vector<BeamSearchContext*>> groups;
  for (size_t i = 0; i < n; ++i) {
    const int32_t r = std::max(i < recognizers.size() ? recognizers[i] : 0, 0);
    BeamSearchContext* c = &(*contexts)[i];
    if (BuildLineSegments(crops, i, r, c, &all) != nullptr) groups[r].push_back(c);
  }
  const int threads = std::max(settings_.num_threads(), 1);
  for (const auto& [r, members] : groups) {
    static_cast<BeamSearch*>(recognizers_[r].get())->ClassifyAllSamples(threads, members);
  }
  return all;
}

bool LexigramEngine::PrepareLineForSearch(const DetectionBox& d, DetectionCrops* crops, size_t i,
                                          BeamSearchContext* c, const std::function<bool()>* keep) {
  PrepareCrop(d, crops, i);
  if (keep != nullptr && !(*keep)()) return false;
  WordSegmenter* segmenter = segmenters_[SegmenterIndex(0)].get();
  if (segmenter != nullptr && UsableCrop(*crops, i) && !SegmentCrop(segmenter, *crops, i, c)) {
    LOG(ERROR) << "Batch segmentation failure.";
  }
  if (keep != nullptr && !(*keep)()) return false;
  bool all = true;
  BeamSearch* search = BuildLineSegments(*crops, i, 0, c, &all);
  if (search != nullptr) search->ClassifyAllSamples(1, {c});
  return true;
}

void LexigramEngine::CopyDetectionBreakpoints(const std::vector<DetectionBox>& detections,
                                              const DetectionCrops& crops,
                                              std::vector<BeamSearchContext>* contexts) const {
  for (size_t i = 0; i < detections.size() && i < contexts->size(); ++i) {
    const DetectionBox& d = detections[i];
    if (!d.aux_flag_b()) continue;
    // Breakpoints may come from Java: positions that are not finite or go
    // backwards break the segment arithmetic, and character-box estimates
    // are fatal in batch segment building.
    if (!FiniteAndOrdered(d.breakpoints())) {
      LOG(WARNING) << "Detection " << i << ": breakpoints not usable, read without them";
      continue;
    }
    std::vector<Breakpoint>& out = (*contexts)[i].breakpoints;
    out.assign(d.breakpoints().begin(), d.breakpoints().end());
    const float left = static_cast<float>(crops.orig_detections[i].left());
    for (Breakpoint& b : out) b.set_x(std::max(0.0f, b.x() - left));
  }
}

void LexigramEngine::OcrLine(OcrLineData* record) {
  *record->status = util::Status();
  const int64_t start = CycleTimer::Now();
  Pix* binary = record->binary_pix;
  PixPtr made;
  if (binary == nullptr && settings_.crop_image_kind() != 0) {
    made.reset(BinarizePix(record->pix, settings_.crop_image_kind(), 1.0f));
    binary = made.get();
  }
  if (pixGetWidth(record->pix) < 4 || pixGetHeight(record->pix) < 4) return;
  const int r = record->recognizer_index;
  WordRecognizer* recognizer = recognizers_[r].get();
  const std::vector<int> languages = LanguageInts(record->languages);
  std::vector<LineBox> results;
  if (record->context != nullptr && !record->context->breakpoints.empty()) {
    *record->status =
        recognizer->RecognizeFromContext(record->pix, binary, record->box, record->context,
                                         settings_.spare_int_10(), nullptr, &languages, &results);
  } else {
    *record->status =
        recognizer->Recognize(record->pix, binary, record->box, nullptr, settings_.spare_int_10(),
                              false, nullptr, &languages, &results);
  }
  VLOG(1) << "OCRed line " << record->line_index << " recognizer " << r << " in "
          << static_cast<int64_t>(WallMs(start))
          << "ms : " << (results.empty() ? std::string("null") : results[0].utf8_string());
  if (!record->status->ok()) return;
  for (LineBox& line : results) {
    if (!(line.confidence() > MinLineConfidence(settings_, r))) continue;
    MapLineToPage(*record, &line);
    record->output->push_back(std::move(line));
  }
}

void LexigramEngine::RecognizeLineBatch(int32_t r, LineBatchData* batch) {
  const int64_t start = CycleTimer::Now();
  const double cpu_start = UserCpuMs();
  batch->status = recognizers_[r]->RecognizeBatchFromContext(
      &batch->images, &batch->binary_images, &batch->boxes, &batch->contexts,
      settings_.spare_int_10(), nullptr, &batch->languages, &batch->results);
  VLOG(1) << "Line data " << batch << " recognizer " << r << " lines " << batch->images.size()
          << " time " << WallMs(start) << " utime " << UserCpuMs() - cpu_start;
}

void LexigramEngine::OcrLines(std::vector<OcrLineData*>* group) {
  const int64_t start = CycleTimer::Now();
  const int n = static_cast<int>(recognizers_.size());
  std::vector<std::unique_ptr<LineBatchData>> batches(n);
  const bool all_to_first = settings_.spare_bool_44();
  std::vector<Closure*> tasks;
  size_t taken = 0;
  for (int r = 0; r < n; ++r) {
    batches[r] = std::make_unique<LineBatchData>();
    LineBatchData* batch = batches[r].get();
    for (OcrLineData* record : *group) {
      if (!(record->recognizer_index == r || (r == 0 && all_to_first))) continue;
      if (pixGetWidth(record->pix) < 4 || pixGetHeight(record->pix) < 4) continue;
      batch->images.push_back(record->pix);
      Pix* binary = record->binary_pix;
      const int kind = settings_.crop_image_kind();
      if (binary == nullptr && kind != 0 && kind != 17) {
        binary = BinarizePix(record->pix, kind, 1.0f);
        batch->owned_binary_images.emplace_back(binary);
      }
      batch->binary_images.push_back(binary);
      batch->box_copies.emplace_back(boxCopy(record->box));
      batch->boxes.push_back(batch->box_copies.back().get());
      batch->records.push_back(record);
      batch->contexts.push_back(record->context);
    }
    if (batch->images.empty()) continue;
    taken += batch->records.size();
    batch->languages = LanguageInts(batch->records[0]->languages);
    VLOG(1) << "Pre-ocr time " << WallMs(start);
    tasks.push_back(NewCallback(this, &LexigramEngine::RecognizeLineBatch, r, batch));
  }
  RunOnEnginePool(settings_.spare_int_45() >= 2 ? settings_.spare_int_45() : 1, tasks);
  VLOG(1) << "OCRed " << taken << " lines in " << WallMs(start) << "ms";
  const float threshold = settings_.spare_float_49();
  for (int r = 0; r < n; ++r) {
    LineBatchData* batch = batches[r].get();
    for (size_t k = 0; k < batch->records.size(); ++k) {
      OcrLineData* record = batch->records[k];
      *record->status = batch->status;
      if (!batch->status.ok() || k >= batch->results.size()) continue;
      const LineBox* earlier =
          (r > 0 && !record->output->empty()) ? &record->output->front() : nullptr;
      const LineBox earlier_copy = earlier != nullptr ? *earlier : LineBox();
      std::vector<LineBox>& results = batch->results[k];
      for (size_t j = 0; j < results.size(); ++j) {
        LineBox line = results[j];
        VLOG(1) << "Line " << k << " pix " << pixGetWidth(record->pix) << " "
                << pixGetHeight(record->pix) << " " << pixGetDepth(record->pix) << ": "
                << line.utf8_string() << " conf " << line.confidence();
        if (!(line.confidence() > MinLineConfidence(settings_, r))) continue;
        MapLineToPage(*record, &line);
        if (r > 0 && j == 0) {
          NonLatinCounts c;
          const bool latin = HasNoConfidentNonLatinSymbol(line, &c, threshold);
          if (latin && earlier != nullptr) {
            VLOG(1) << "Latin " << line.utf8_string() << " " << c.confident << " " << c.non_latin
                    << " " << c.symbols << " " << line.confidence() << " replaced by "
                    << earlier_copy.utf8_string() << " " << earlier_copy.confidence();
            break;
          }
          if (latin && c.non_latin == 0) {
            VLOG(1) << "Latin " << line.utf8_string() << " " << c.confident << " " << c.non_latin
                    << " " << c.symbols << " " << line.confidence() << " removed.";
            record->output->clear();
            break;
          }
          if (!latin && earlier != nullptr) {
            VLOG(1) << "Non-latin " << line.utf8_string() << " " << c.confident << " "
                    << c.non_latin << " " << c.symbols << " " << line.confidence() << " replaces "
                    << earlier_copy.utf8_string() << " " << earlier_copy.confidence();
            record->output->clear();
            earlier = nullptr;
          }
        }
        record->output->push_back(std::move(line));
      }
    }
  }
}

namespace {

void RunLineTask(const std::function<void(size_t)>* task, size_t i) { (*task)(i); }

void RunBesideLines(const std::function<void()>* task) { (*task)(); }

// A line's search state once its lines are read, freed on the line's own
// thread: freed with the request, a page's contexts took a fifth of a
// millisecond of the calling thread after the last line. Whether the line
// had an image stays, for the records.
void ReleaseSearchState(BeamSearchContext* c) {
  Pix* const image = c->line_image;
  *c = BeamSearchContext();
  std::vector<std::vector<int32_t>>().swap(c->segment_parts);
  std::vector<bool>().swap(c->active_samples);
  std::vector<BeamSearchContext::SparseScoreList>().swap(c->sparse_scores);
  c->line_image = image;
}

}  // namespace

// The inputs of one OcrDetectionBoxes call, with the turned copies of an
// upside-down reading appended, and the records its line tasks fill.
class LexigramEngine::DetectionReading {
 public:
  DetectionReading(LexigramEngine* engine, const std::vector<DetectionBox>& detections,
                   const DetectionCrops& crops, const std::vector<int32_t>& recognizer_indexes,
                   const std::vector<Language>& languages, std::vector<BeamSearchContext>* contexts,
                   const std::function<void(size_t)>* prepare_line)
      : engine_(*engine),
        settings_(engine->settings_),
        crops_(crops),
        languages_(languages),
        prepare_line_(prepare_line),
        detections_(&detections),
        recognizer_indexes_(&recognizer_indexes),
        contexts_(contexts),
        orig_detections_(crops.orig_detections),
        orig_scales_(crops.orig_scales) {
    for (const PixArrayPtr& p : crops.pixas) pixas_.push_back(p.get());
    for (const BoxaPtr& b : crops.boxas) boxas_.push_back(b.get());
    for (const PixPtr& m : crops.masks) masks_.push_back(m.get());
  }

  // Every detection once more after all of them, turned half a turn, read
  // from copies of their contexts.
  void AddTurnedCopies();
  // The lines' slots, filled and read: the line tasks run to their end.
  void ReadLines(bool upside_down, const std::function<void()>* beside_lines);
  // The slots kept, as [*first, *end): all of them, or those of the
  // direction an upside-down page reads better in.
  void KeptSlots(bool upside_down, size_t* first, size_t* end) const;
  // The lines of slots [first, end) with their detections' marks, and the
  // detections read or left unread; true when a line was read.
  bool CollectLines(size_t first, size_t end, std::vector<BoundingBox>* out_boxes,
                    std::vector<LineBox>* out_lines, std::vector<DetectionBox>* out_unread);

 private:
  void FillRecords(size_t i);
  // A detection's lines in turn; prepared first when the request leaves
  // that to the line's own task.
  void ReadDetection(size_t i);
  // One task per detection with crops, with its weight.
  void AddLineTasks(const std::function<void(size_t)>* read_detection);
  // One task per worker, each with a group of lines of about equal weight.
  void AddBatchedTasks(int threads);
  // The tasks, the heaviest first on workers, with `beside_lines` second.
  void RunTasks(int threads, const std::function<void()>* beside_lines);
  bool SlotOk(size_t s) const { return filled_[s] && records_[s].status->ok(); }

  LexigramEngine& engine_;
  const LexigramSettings& settings_;
  const DetectionCrops& crops_;
  const std::vector<Language>& languages_;
  const std::function<void(size_t)>* const prepare_line_;
  const std::vector<DetectionBox>* detections_;
  const std::vector<int32_t>* recognizer_indexes_;
  std::vector<BeamSearchContext>* contexts_;
  // The turned copies of the upside-down reading.
  std::vector<DetectionBox> all_detections_;
  std::vector<int32_t> all_indexes_;
  std::vector<BeamSearchContext> all_contexts_;
  std::vector<PixArrayPtr> turned_pixas_;
  std::vector<BoxaPtr> turned_boxas_;
  // Borrowed views of the crops, which the turned copies are appended to.
  std::vector<Pixa*> pixas_;
  std::vector<Boxa*> boxas_;
  std::vector<Pix*> masks_;
  std::vector<BoundingBox> orig_detections_;
  std::vector<float> orig_scales_;

  std::vector<std::vector<LineBox>> slots_;
  std::vector<util::Status> statuses_;
  std::vector<OcrLineData> records_;
  // Written by the line tasks, a slot each: no bit vector.
  std::vector<char> filled_;
  // The records' clones of their lines and boxes, held for as long as the
  // records are read.
  std::vector<PixPtr> clone_pix_;
  std::vector<BoxPtr> clone_box_;
  std::vector<size_t> lines_;  // the detections with crops
  std::vector<Closure*> line_tasks_;
  // A line's search takes about as long as the line is long in glyphs: its
  // width over its height.
  std::vector<float> task_weights_;
  // The batched road's groups, read by its tasks until they have all run.
  std::vector<std::vector<OcrLineData*>> groups_;
};

namespace {

float LineWeight(Boxa* boxa, int k) {
  l_int32 x = 0, y = 0, w = 0, h = 0;
  if (boxaGetBoxGeometry(boxa, k, &x, &y, &w, &h) != 0) return 0.0f;
  return h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 0.0f;
}

}  // namespace

void LexigramEngine::DetectionReading::AddTurnedCopies() {
  const std::vector<DetectionBox>& detections_in = *detections_;
  const std::vector<int32_t>& recognizer_indexes_in = *recognizer_indexes_;
  const size_t n = detections_in.size();
  all_detections_ = detections_in;
  all_indexes_ = recognizer_indexes_in;
  all_contexts_ = *contexts_;
  for (size_t i = 0; i < n; ++i) {
    DetectionBox turned = detections_in[i];
    ShiftBoundingBoxCorners(2, turned.mutable_box());
    all_detections_.push_back(turned);
    BoundingBox orig = crops_.orig_detections[i];
    ShiftBoundingBoxCorners(2, &orig);
    orig_detections_.push_back(orig);
    orig_scales_.push_back(crops_.orig_scales[i]);
    all_contexts_.push_back((*contexts_)[i]);
    if (recognizer_indexes_in.size() >= 2) {
      all_indexes_.push_back(recognizer_indexes_in[std::min(i, recognizer_indexes_in.size() - 1)]);
    }
    masks_.push_back(nullptr);
    PixArrayPtr tp;
    BoxaPtr tb;
    PixPtr crop;
    if (crops_.pixas[i] != nullptr && pixaGetCount(crops_.pixas[i].get()) > 0) {
      crop.reset(pixaGetPix(crops_.pixas[i].get(), 0, L_CLONE));
      tp.reset(pixaCreate(1));
      pixaAddPix(tp.get(), pixRotate180(nullptr, crop.get()), L_INSERT);
    }
    if (crop != nullptr && crops_.boxas[i] != nullptr && boxaGetCount(crops_.boxas[i].get()) > 0) {
      l_int32 x, y, w, h;
      boxaGetBoxGeometry(crops_.boxas[i].get(), 0, &x, &y, &w, &h);
      tb.reset(boxaCreate(1));
      boxaAddBox(tb.get(),
                 boxCreate(pixGetWidth(crop.get()) - x - w, pixGetHeight(crop.get()) - y - h, w, h),
                 L_INSERT);
    }
    pixas_.push_back(tp.get());
    boxas_.push_back(tb.get());
    turned_pixas_.push_back(std::move(tp));
    turned_boxas_.push_back(std::move(tb));
  }
  detections_ = &all_detections_;
  recognizer_indexes_ = &all_indexes_;
  contexts_ = &all_contexts_;
}

void LexigramEngine::DetectionReading::FillRecords(size_t i) {
  Pixa* pixa = pixas_[i];
  Boxa* boxa = boxas_[i];
  const int num_pixs = pixaGetCount(pixa);
  CHECK_AS(boxaGetCount(boxa) == num_pixs, "boxaGetCount(cropped_boxa) == num_pixs");
  CHECK(num_pixs <= 2);
  for (int k = 0; k < num_pixs; ++k) {
    const size_t slot = 2 * i + k;
    OcrLineData& rec = records_[slot];
    rec.pix = pixaGetPix(pixa, k, L_CLONE);
    rec.box = boxaGetBox(boxa, k, L_CLONE);
    clone_pix_[slot].reset(rec.pix);
    clone_box_[slot].reset(rec.box);
    rec.binary_pix = masks_[i];
    rec.context = &(*contexts_)[i];
    rec.orig_box = orig_detections_[i];
    rec.scale = orig_scales_[i];
    rec.line_index = static_cast<int32_t>(i);
    rec.languages = &languages_;
    rec.recognizer_index = (*recognizer_indexes_)[std::min(i, recognizer_indexes_->size() - 1)];
    rec.output = &slots_[slot];
    rec.status = &statuses_[slot];
    filled_[slot] = 1;
  }
}

void LexigramEngine::DetectionReading::ReadDetection(size_t i) {
  if (prepare_line_ != nullptr) {
    (*prepare_line_)(i);
    FillRecords(i);
  }
  for (size_t slot = 2 * i; slot < 2 * i + 2; ++slot) {
    if (filled_[slot]) engine_.OcrLine(&records_[slot]);
  }
  // The line's segment boxes were taken when it was prepared.
  if (prepare_line_ != nullptr) ReleaseSearchState(&(*contexts_)[i]);
}

void LexigramEngine::DetectionReading::AddLineTasks(
    const std::function<void(size_t)>* read_detection) {
  for (size_t i : lines_) {
    line_tasks_.push_back(NewCallback(&RunLineTask, read_detection, i));
    float weight = 0.0f;
    for (int k = 0; k < boxaGetCount(boxas_[i]); ++k) weight += LineWeight(boxas_[i], k);
    task_weights_.push_back(weight);
  }
}

void LexigramEngine::DetectionReading::AddBatchedTasks(int threads) {
  // One group per worker; the count comes from configuration or Java.
  const int num_groups = std::min(std::max(threads, 1), kMaxEngineThreads);
  groups_.resize(num_groups);
  std::vector<float> weights(num_groups, 0.0f);
  for (size_t s = 0; s < records_.size(); ++s) {
    if (!filled_[s]) continue;
    CHECK_AS(records_[s].pix != nullptr, "line_data_vec[i].pix != nullptr");
    if (records_[s].box == nullptr) continue;
    const size_t g = std::min_element(weights.begin(), weights.end()) - weights.begin();
    groups_[g].push_back(&records_[s]);
    weights[g] += LineWeight(boxas_[s / 2], static_cast<int>(s % 2));
  }
  for (auto& group : groups_) {
    line_tasks_.push_back(NewCallback(&engine_, &LexigramEngine::OcrLines, &group));
  }
  task_weights_ = weights;
}

void LexigramEngine::DetectionReading::RunTasks(int threads,
                                                const std::function<void()>* beside_lines) {
  // On workers the heaviest goes first: the calling thread takes it. On the
  // calling thread alone the lines keep their order. A task is a line's
  // whole reading, so every helper is offered the tasks: one that wakes late
  // would otherwise hold its line back by as long.
  std::vector<size_t> order(line_tasks_.size());
  for (size_t t = 0; t < order.size(); ++t) order[t] = t;
  if (threads >= 2) {
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return task_weights_[a] > task_weights_[b]; });
  }
  std::vector<Closure*> ordered_tasks;
  for (size_t t : order) ordered_tasks.push_back(line_tasks_[t]);
  if (beside_lines != nullptr) {
    // Second, for the first helper to come: the calling thread, already
    // running, starts the heaviest line at once.
    ordered_tasks.insert(ordered_tasks.begin() + (ordered_tasks.empty() ? 0 : 1),
                         NewCallback(&RunBesideLines, beside_lines));
  }
  RunLongItemsOnEnginePool(threads, ordered_tasks);
}

void LexigramEngine::DetectionReading::ReadLines(bool upside_down,
                                                 const std::function<void()>* beside_lines) {
  const size_t num_detections = detections_->size();
  CHECK(orig_detections_.size() == num_detections);
  CHECK(orig_scales_.size() == num_detections);
  CHECK(recognizer_indexes_->size() == 1 || recognizer_indexes_->size() == num_detections);
  CHECK(contexts_->size() == num_detections);

  slots_.resize(2 * num_detections);
  statuses_.resize(2 * num_detections);
  records_.resize(2 * num_detections);
  filled_.assign(2 * num_detections, 0);
  clone_pix_.resize(2 * num_detections);
  clone_box_.resize(2 * num_detections);
  for (size_t i = 0; i < num_detections; ++i) {
    if (pixas_[i] != nullptr && boxas_[i] != nullptr) lines_.push_back(i);
  }
  const bool batched = settings_.spare_bool_29();
  CHECK(prepare_line_ == nullptr || (!batched && !upside_down));
  if (prepare_line_ == nullptr) {
    for (size_t i : lines_) FillRecords(i);
  }
  const int threads = settings_.second_num_threads();
  const std::function<void(size_t)> read_detection = [this](size_t i) { ReadDetection(i); };
  if (batched) {
    AddBatchedTasks(threads);
  } else {
    AddLineTasks(&read_detection);
  }
  RunTasks(threads, beside_lines);
}

void LexigramEngine::DetectionReading::KeptSlots(bool upside_down, size_t* first,
                                                 size_t* end) const {
  *first = 0;
  *end = slots_.size();
  if (!upside_down) return;
  const size_t h = slots_.size() / 2;
  float totals[2] = {0, 0};
  const float threshold = settings_.spare_float_49();
  for (size_t j = 0; j < h; ++j) {
    float c[2] = {0, 0}, area[2] = {0, 0};
    bool latin[2] = {true, true};
    for (int d = 0; d < 2; ++d) {
      const size_t s = j + d * h;
      if (!SlotOk(s) || slots_[s].empty()) continue;
      const LineBox& line = slots_[s][0];
      c[d] = line.confidence();
      const float height = std::max(1.0f, static_cast<float>(line.box().height()));
      area[d] = SumSymbolBoxAreas(line) / height;
      NonLatinCounts counts;
      latin[d] = HasNoConfidentNonLatinSymbol(line, &counts, threshold);
      VLOG(1) << "Line " << j << " dir " << d << ": " << line.utf8_string() << " conf:" << c[d];
    }
    const float* values = latin[0] != latin[1] ? area : c;
    const int w = values[0] < values[1] ? 1 : 0;
    totals[w] += c[w] * area[w];
  }
  VLOG(1) << "Horizontal:" << totals[0] << " Rotated:" << totals[1];
  if (totals[0] < totals[1]) {
    *first = h;
  } else {
    *end = h;
  }
}

bool LexigramEngine::DetectionReading::CollectLines(size_t first, size_t end,
                                                    std::vector<BoundingBox>* out_boxes,
                                                    std::vector<LineBox>* out_lines,
                                                    std::vector<DetectionBox>* out_unread) {
  bool result = false;
  for (size_t s = first; s < end; ++s) {
    const DetectionBox& d = (*detections_)[s / 2];
    if (!filled_[s]) {
      if (s % 2 == 0 && settings_.spare_bool_43()) out_unread->push_back(d);
      continue;
    }
    if (!records_[s].status->ok()) continue;
    result = true;
    if (slots_[s].empty() && settings_.spare_bool_43() && s % 2 == 0 &&
        (s + 1 >= slots_.size() || slots_[s + 1].empty())) {
      out_unread->push_back(d);
    }
    for (LineBox& line : slots_[s]) {
      line.set_detection_flag(d.aux_flag());
      if (d.has_image_kind()) {
        *line.mutable_detection_box()->mutable_box() = d.box();
        line.mutable_detection_box()->set_image_kind(d.image_kind());
      }
      if (!settings_.merge_line_boxes()) {
        line.set_block_index(static_cast<int32_t>((s - first) / 2));
        *line.mutable_detection_box()->mutable_confidence_components() = d.confidence_components();
        *line.mutable_detection_box()->mutable_box() = d.box();
      }
      if (settings_.spare_bool_43()) {
        for (WordBox& word : *line.mutable_words()) {
          word.set_script(d.script());
          word.set_detection_confidence(d.confidence());
        }
      }
      out_lines->push_back(std::move(line));
    }
  }
  if (!engine_.recognizers_.empty() && engine_.recognizers_[0] != nullptr) {
    VLOG(1) << engine_.recognizers_[0]->GetStats(1);
  }
  for (size_t i = first / 2; i < end / 2; ++i) {
    out_boxes->push_back((*detections_)[i].box());
  }
  return result;
}

bool LexigramEngine::OcrDetectionBoxes(
    const std::vector<DetectionBox>& detections, const DetectionCrops& crops,
    const std::vector<int32_t>& recognizer_indexes, const std::vector<Language>& languages,
    bool upside_down, std::vector<BeamSearchContext>* contexts, std::vector<BoundingBox>* out_boxes,
    std::vector<LineBox>* out_lines, std::vector<DetectionBox>* out_unread,
    const std::function<void(size_t)>* prepare_line, const std::function<void()>* beside_lines) {
  DetectionReading reading(this, detections, crops, recognizer_indexes, languages, contexts,
                           prepare_line);
  if (upside_down) reading.AddTurnedCopies();
  reading.ReadLines(upside_down, beside_lines);
  size_t first_kept = 0, end_kept = 0;
  reading.KeptSlots(upside_down, &first_kept, &end_kept);
  return reading.CollectLines(first_kept, end_kept, out_boxes, out_lines, out_unread);
}

}  // namespace scene
}  // namespace ocr
