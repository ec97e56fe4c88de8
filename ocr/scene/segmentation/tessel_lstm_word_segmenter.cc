/*
 * Turns the column scores of a TesselLstmClient into breakpoints along x in the coordinates of the
 * source image. The constructor loads settings and model and sets usable_ if both fit together.
 * Segment() wraps one word as a batch of one; SegmentBatch() scales each word to the model's input
 * height, scores the crops together, takes the maxima of the break class and maps them back.
 * Without a usable model, or for a word that yields no crop, the result is the two box ends and a
 * false return.
 */
#include "ocr/scene/segmentation/tessel_lstm_word_segmenter.h"

#include <leptonica/allheaders.h>

#include <string>

#include "base/logging.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace {

constexpr char kSegmenterName[] = "TesselLstmWordSegmenter";

Breakpoint MakeBreakpoint(float x, float confidence) {
  Breakpoint b;
  b.set_x(x);
  b.set_confidence(confidence);
  b.set_segmenter_name(kSegmenterName);
  return b;
}

}  // namespace

REGISTER_WORD_SEGMENTER(TesselLstmWordSegmenter,
                        "./ocr/scene/segmentation/tessel_lstm_word_segmenter");

constexpr char TesselLstmWordSegmenter::kDefaultSettingsFile[];

// Settings passed in win over the default file, and settings that cannot be read or parsed end the
// process. A model that fails to load is only logged, and usable_ is then not set.
TesselLstmWordSegmenter::TesselLstmWordSegmenter(const WordSegmenterSettings& settings)
    : WordSegmenter(settings) {
  if (settings.has_segmenter_settings()) {
    CHECK(settings_.ParseFromString(settings.segmenter_settings()));
  } else {
    std::string settings_string;
    // One line: the check's text is the expression as written.
    // clang-format off
    CHECK(file::GetContents(file::JoinPath(FLAGS_word_segmenter_data_dir, kDefaultSettingsFile), &settings_string, file::Defaults()).ok());  // NOLINT
    // clang-format on
    CHECK(settings_.ParseFromString(settings_string));
  }
  client_.reset(new TesselLstmClient(settings_.lstm_client_settings()));
  break_class_ = settings_.breakpoint_class();
  if (!client_->initialized()) {
    LOG(ERROR) << "TesselLstmWordSegmenter: the model did not load; words get their box ends only.";
  } else if (break_class_ < 0 || break_class_ >= client_->output_depth()) {
    LOG(ERROR) << "TesselLstmWordSegmenter: break class " << break_class_
               << " is not below the model's " << client_->output_depth()
               << " classes; words get their box ends only.";
  } else {
    usable_ = true;
  }
}

TesselLstmWordSegmenter::~TesselLstmWordSegmenter() = default;

int32_t TesselLstmWordSegmenter::GetNumThreads() const { return client_->settings().num_batches(); }

void TesselLstmWordSegmenter::SetNumThreads(int32_t num_threads) {
  client_->set_num_batches(num_threads);
}

bool TesselLstmWordSegmenter::Segment(const Pix* pix, const Pix* binary_pix, const Box* box,
                                      std::vector<Breakpoint>* breakpoints) {
  CHECK(breakpoints != nullptr);
  CHECK(pix != nullptr);
  CHECK(box != nullptr);
  breakpoints->clear();
  PixArrayPtr pixa(pixaCreate(1));
  // L_CLONE raises the reference count instead of copying, so the caller's handle stays valid when
  // the arrays are destroyed.
  pixaAddPix(pixa.get(), const_cast<Pix*>(pix), L_CLONE);
  BoxaPtr boxa(boxaCreate(1));
  boxaAddBox(boxa.get(), const_cast<Box*>(box), L_CLONE);
  std::vector<std::vector<Breakpoint>> lists;
  const bool ok = SegmentBatch(pixa.get(), nullptr, boxa.get(), &lists);
  if (!lists.empty()) breakpoints->swap(lists[0]);
  return ok;
}

void TesselLstmWordSegmenter::BoxEnds(const Box* box, std::vector<Breakpoint>* breakpoints) const {
  const BoxGeometry b = GetBoxGeometry(box);
  breakpoints->clear();
  breakpoints->push_back(MakeBreakpoint(static_cast<float>(b.x), 1.0f));
  breakpoints->push_back(MakeBreakpoint(static_cast<float>(b.x + b.w), 1.0f));
}

bool TesselLstmWordSegmenter::SegmentBatch(const Pixa* pixa, const Pixa* binary_pixa,
                                           const Boxa* boxa,
                                           std::vector<std::vector<Breakpoint>>* breakpoints) {
  Pixa* images = const_cast<Pixa*>(pixa);
  Boxa* boxes = const_cast<Boxa*>(boxa);
  const int n = pixaGetCount(images);
  if (n == 0) return true;
  CHECK(boxaGetCount(boxes) == n) << "one word box per image";
  breakpoints->assign(n, std::vector<Breakpoint>());
  std::vector<BoxPtr> word_boxes;
  for (int i = 0; i < n; ++i) word_boxes.emplace_back(boxaGetBox(boxes, i, L_COPY));
  if (!usable_) {
    for (int i = 0; i < n; ++i) BoxEnds(word_boxes[i].get(), &(*breakpoints)[i]);
    return false;
  }
  const float height = static_cast<float>(client_->lstm_input_height());
  PixArrayPtr crops(pixaCreate(n));
  // Words without a crop keep -1 and later crops move up: if the second of three words is empty,
  // the map is {0, -1, 1}.
  std::vector<int> crop_of(n, -1);
  std::vector<float> scales(n, 1.0f);
  bool all_cropped = true;
  for (int i = 0; i < n; ++i) {
    const BoxGeometry b = GetBoxGeometry(word_boxes[i].get());
    if (b.w <= 0 || b.h <= 0) {
      all_cropped = false;
      continue;
    }
    // A box 64 high and a model height of 32 give c = 0.5. Box and image are scaled alike, so the
    // box still frames the word.
    const float c = height / static_cast<float>(b.h);
    scales[i] = c;
    BoxPtr scaled_box(boxTransform(word_boxes[i].get(), 0, 0, c, c));
    PixPtr image(pixaGetPix(images, i, L_CLONE));
    PixPtr grey(PixDepth(image.get()) == 8 ? pixCopy(nullptr, image.get())
                                           : pixConvertTo8(image.get(), 0));
    PixPtr scaled(grey == nullptr ? nullptr : ScalePixBilinearOrSampled(grey.get(), true, c, c));
    PixPtr crop(scaled == nullptr || scaled_box == nullptr
                    ? nullptr
                    : ClipPixWithBorderVariant(scaled.get(), scaled_box.get()));
    // The client's depth check needs crops exactly the model's height.
    if (crop == nullptr || PixHeight(crop.get()) != client_->lstm_input_height()) {
      all_cropped = false;
      continue;
    }
    // The count before the add is the index the crop will get. L_INSERT hands the crop to the
    // array, hence release().
    crop_of[i] = pixaGetCount(crops.get());
    pixaAddPix(crops.get(), crop.release(), L_INSERT);
  }
  std::vector<ColumnScores> scores;
  bool r = true;
  if (pixaGetCount(crops.get()) > 0) r = client_->RunOnImages(crops.get(), &scores);
  for (int i = 0; i < n; ++i) {
    std::vector<Breakpoint>& list = (*breakpoints)[i];
    const BoxGeometry b = GetBoxGeometry(word_boxes[i].get());
    if (crop_of[i] < 0 || crop_of[i] >= static_cast<int>(scores.size())) {
      BoxEnds(word_boxes[i].get(), &list);
      continue;
    }
    const ColumnScores& columns = scores[crop_of[i]];
    std::vector<float> curve;
    curve.reserve(columns.size());
    for (const std::vector<float>& column : columns) {
      curve.push_back(break_class_ < static_cast<int32_t>(column.size()) ? column[break_class_]
                                                                         : 0.0f);
    }
    for (const Extremum& e : FindExtrema(curve)) {
      if (e.kind != ExtremumKind::kMaximum) continue;
      if (e.value > settings_.min_confidence()) list.push_back(MakeBreakpoint(e.centre, e.value));
    }
    // Scaling comes before the shift because column 0 of the curve is the box's left edge. At
    // scale 0.5 and b.x = 100, a maximum at column 20 goes to 40 and then to 140.
    ScaleBreakpoints(list, &list, 1.0f / scales[i]);
    for (Breakpoint& bp : list) bp.set_x(bp.x() + static_cast<float>(b.x));
    // The list runs from left to right, so checking its ends is enough. After this step it is not
    // empty, which back() below relies on.
    if (list.empty() || list.front().x() > static_cast<float>(b.x)) {
      list.insert(list.begin(), MakeBreakpoint(static_cast<float>(b.x), 1.0f));
    }
    if (list.back().x() < static_cast<float>(b.x + b.w)) {
      list.push_back(MakeBreakpoint(static_cast<float>(b.x + b.w), 1.0f));
    }
  }
  return r && all_cropped;
}

// Cuts the curve at its turning points into alternating minima and maxima, a plateau counting
// once. {0, 1, 1, 0, 0} gives a minimum at 0, a maximum over 1 to 2 with centre 1.5 and a minimum
// over 3 to 4 with centre 3.5.
std::vector<TesselLstmWordSegmenter::Extremum> TesselLstmWordSegmenter::FindExtrema(
    const std::vector<float>& v) {
  std::vector<Extremum> extrema;
  const int32_t n = static_cast<int32_t>(v.size());
  if (n == 0) return extrema;
  auto add = [&](ExtremumKind kind, int32_t first, int32_t last) {
    extrema.push_back({kind, first, last, (first + last) / 2.0f, v[first]});
  };
  int32_t e = 1;
  while (e < n && v[e] == v[0]) ++e;
  // e == n is tested first because v[e] does not exist then. A constant curve becomes one flat
  // entry, which SegmentBatch() skips.
  ExtremumKind kind = e == n            ? ExtremumKind::kFlat
                      : v[e] > v[e - 1] ? ExtremumKind::kMinimum
                                        : ExtremumKind::kMaximum;
  add(kind, 0, e - 1);
  int32_t q = e + 1;
  while (q < n) {
    // d marks where the level last changed, so a shoulder on the way up is passed over: in 0, 1,
    // 1, 2, 2 the maximum starts at index 3.
    int32_t d = q - 1;
    if (kind == ExtremumKind::kMinimum) {
      while (q < n && v[q - 1] <= v[q]) {
        if (v[q - 1] < v[q]) d = q;
        ++q;
      }
      kind = ExtremumKind::kMaximum;
    } else {
      while (q < n && v[q - 1] >= v[q]) {
        if (v[q - 1] > v[q]) d = q;
        ++q;
      }
      kind = ExtremumKind::kMinimum;
    }
    add(kind, d, q - 1);
    ++q;
  }
  return extrema;
}

}  // namespace scene
}  // namespace ocr
