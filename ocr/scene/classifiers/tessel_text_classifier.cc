#include "ocr/scene/classifiers/tessel_text_classifier.h"

#include <leptonica/allheaders.h>
#include <math.h>

#include <algorithm>
#include <string>

#include "absl/strings/str_replace.h"
#include "base/logging.h"
#include "ocr/scene/classifiers/graph_checks.h"
#include "ocr/scene/detection/text_detector.h"
#include "ocr/scene/internal/image_analysis.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/public/box_util.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {

using norvane::tessel::ComputeGraphProto;
using norvane::tessel::GenericTensor;
using norvane::tessel::Tensor;

namespace {

constexpr char kClassName[] = "TesselTextClassifier";

}  // namespace

TesselTextClassifier::TesselTextClassifier(const TextClassifierSettings& envelope) {
  initialized_ = false;
  nnp_.softmax_scale = 1.0f;
  if (!envelope.has_classifier_settings()) {
    LOG(ERROR) << "No settings.";
    return;
  }
  if (envelope.classifier_name() != kClassName) {
    LOG(ERROR) << "Name mismatch: " << envelope.classifier_name() << " vs " << kClassName;
    return;
  }
  if (!settings_.ParseFromString(envelope.classifier_settings())) {
    LOG(ERROR) << "Damaged text classifier settings: not TesselTextClassifierSettings";
    return;
  }
  settings_.set_graph_file(
      absl::StrReplaceAll(settings_.graph_file(), {{"DATADIR", FLAGS_word_segmenter_data_dir}}));
  std::string bytes;
  if (!file::GetContents(settings_.graph_file(), &bytes, file::Defaults()).ok()) {
    LOG(ERROR) << "Load failed: " << settings_.graph_file();
    return;
  }
  ComputeGraphProto graph;
  if (!graph.ParseFromString(bytes)) {
    LOG(ERROR) << "Damaged model file " << settings_.graph_file() << ": not a compute graph";
    return;
  }
  if (settings_.specialized_conv() || settings_.full_specialization()) {
    if (settings_.image_height() != 24 || settings_.image_width() != 36) {
      LOG(ERROR) << "Invalid image size";
      return;
    }
    TesselClassifierClient::PrepareSpecializedNetwork(settings_.full_specialization(), false, false,
                                                      nullptr, nullptr, &graph, &nnp_);
    // A model defect, found at set-up rather than at the first request.
    if (!nnp_.gemm_layers.empty()) {
      CHECK_EQ(nnp_.gemm_layers[0].in_dim, 12 * 18 * nnp_.projection_conv_kernels)
          << "The dense layers do not read the front layer's output.";
    }
  }
  // The graph comes from a model file: tensors defined twice or never, or
  // other than the one window input the classifier feeds, would stop the
  // process as it is built or at the first page. (The sizes are followed
  // only for the glyph classifier's operators, which have no convolution.)
  std::string why;
  if (!CheckComputeGraph(graph, &why) || graph.input_size() != 1) {
    LOG(ERROR) << "Damaged model file " << settings_.graph_file() << ": "
               << (why.empty() ? "not one input tensor" : why);
    return;
  }
  client_.reset(new TesselClassifierClient(graph, 0.0f));
  if (settings_.image_width() >= 1 && settings_.image_height() >= 1) {
    window_stride_ =
        static_cast<int>(lrintf(settings_.window_step_ratio() * settings_.image_width()));
    // A stride below one pixel would never reach the end of a wide crop.
    if (window_stride_ < 1) {
      LOG(ERROR) << "Invalid window stride: " << window_stride_;
      return;
    }
    initialized_ = true;
  } else {
    LOG(ERROR) << "Invalid settings: " << settings_.image_width() << ", "
               << settings_.image_height();
  }
}

TesselTextClassifier::~TesselTextClassifier() = default;

std::vector<int> TesselTextClassifier::WindowOffsets(int crop_width, int window_width, int stride) {
  CHECK_GE(stride, 1);
  std::vector<int> offsets;
  for (int x = 0;; x += stride) {
    if (x + window_width < crop_width) {
      offsets.push_back(x);
    } else {
      offsets.push_back(crop_width - window_width);
      break;
    }
  }
  return offsets;
}

bool TesselTextClassifier::CutWindows(const Pix* crop, Pixa* windows) const {
  const int w = settings_.image_width();
  const int h = settings_.image_height();
  PixPtr upright(pixClone(const_cast<Pix*>(crop)));
  if (settings_.handle_vertical_lines() && IsVertical(crop)) {
    upright.reset(pixRotateOrth(const_cast<Pix*>(crop), 3));
    if (upright == nullptr) return false;
  }
  const int crop_width = pixGetWidth(upright.get());
  if (crop_width < w) {
    Pix* scaled = ScalePixToSize(upright.get(), w, h, false);
    if (scaled == nullptr) return false;
    pixaAddPix(windows, scaled, L_INSERT);
    return true;
  }
  for (int x : WindowOffsets(crop_width, w, window_stride_)) {
    BoxPtr box(boxCreate(x, 0, w, h));
    PixPtr window(pixClipRectangle(upright.get(), box.get(), nullptr));
    if (window == nullptr) return false;
    // A crop of another height still gives windows of the network's size.
    if (pixGetWidth(window.get()) != w || pixGetHeight(window.get()) != h) {
      window.reset(ScalePixToSize(window.get(), w, h, false));
      if (window == nullptr) return false;
    }
    pixaAddPix(windows, window.release(), L_INSERT);
  }
  return true;
}

bool TesselTextClassifier::PlanWindows(const Pix* crop, std::vector<PixPtr>* sources,
                                       std::vector<WindowRef>* windows) const {
  const int w = settings_.image_width();
  const int h = settings_.image_height();
  PixPtr upright(pixClone(const_cast<Pix*>(crop)));
  if (settings_.handle_vertical_lines() && IsVertical(crop)) {
    upright.reset(pixRotateOrth(const_cast<Pix*>(crop), 3));
    if (upright == nullptr) return false;
  }
  if (pixGetWidth(upright.get()) >= w && pixGetHeight(upright.get()) >= h) {
    // The windows are the crop's top h rows at the offsets, read in place.
    const int source = static_cast<int>(sources->size());
    for (int x : WindowOffsets(pixGetWidth(upright.get()), w, window_stride_)) {
      windows->push_back({source, x});
    }
    sources->push_back(std::move(upright));
    return true;
  }
  // Narrower or lower than a window: each window is scaled to the
  // network's size.
  PixArrayPtr cut(pixaCreate(0));
  if (!CutWindows(crop, cut.get())) return false;
  for (int i = 0; i < pixaGetCount(cut.get()); ++i) {
    windows->push_back({static_cast<int>(sources->size()), 0});
    sources->emplace_back(pixaGetPix(cut.get(), i, L_CLONE));
  }
  return true;
}

bool TesselTextClassifier::PlanCropWindows(const Pixa* crops, std::vector<PixPtr>* sources,
                                           std::vector<WindowRef>* windows,
                                           std::vector<int>* first_window) const {
  Pixa* pixa = const_cast<Pixa*>(crops);
  for (int i = 0; i < pixaGetCount(pixa); ++i) {
    first_window->push_back(static_cast<int>(windows->size()));
    PixPtr crop(pixaGetPix(pixa, i, L_CLONE));
    if (!PlanWindows(crop.get(), sources, windows)) return false;
  }
  first_window->push_back(static_cast<int>(windows->size()));
  return true;
}

void TesselTextClassifier::FillWindows(const std::vector<PixPtr>& sources,
                                       const std::vector<WindowRef>& windows,
                                       GenericTensor* input) const {
  const int w = settings_.image_width();
  const int h = settings_.image_height();
  Tensor<float>* tensor = input->GetMutable<float>();
  // Overlapping windows of a line are read straight from the line into the
  // tensor: cutting each out first cost an image allocation and a copy per
  // window.
  tensor->Resize(static_cast<int>(windows.size()), h, w, 1);
  // The same values as the client's own copy of a window: byte / 255.
  float unit[256];
  for (int v = 0; v < 256; ++v) unit[v] = static_cast<float>(v) * (1.0f / 255.0f);
  float* out = tensor->data();
  for (const WindowRef& window : windows) {
    Pix* source = sources[window.source].get();
    const l_uint32* data = pixGetData(source);
    const int wpl = pixGetWpl(source);
    for (int y = 0; y < h; ++y) {
      const l_uint32* line = data + static_cast<int64_t>(y) * wpl;
      for (int x = window.x; x < window.x + w; ++x) *out++ = unit[GET_DATA_BYTE(line, x)];
    }
  }
}

bool TesselTextClassifier::RunWindows(GenericTensor* input, size_t count, size_t classes,
                                      int crops, std::vector<std::vector<float>>* dense) const {
  if (!client_->ClassifyTaking({input}, &nnp_, false, 0, dense, nullptr, 0.0f) ||
      dense->size() != count) {
    LOG(ERROR) << "Failure processing " << crops << "pixs.";
    return false;
  }
  for (const std::vector<float>& window : *dense) {
    if (window.size() != classes) {
      LOG(ERROR) << "The graph scores " << window.size() << " classes, not " << classes;
      return false;
    }
  }
  return true;
}

bool TesselTextClassifier::ProcessPixa(const Pixa* crops, bool per_class,
                                       std::vector<std::vector<float>>* outputs) const {
  Pixa* pixa = const_cast<Pixa*>(crops);
  const int n = pixaGetCount(pixa);
  if (per_class) {
    outputs->assign(n, {});
  } else {
    outputs->assign(1, std::vector<float>(n, kNoScore));
  }
  if (n == 0) return true;
  // A single score is the text class's of two; per class, one per class.
  const size_t classes = per_class ? static_cast<size_t>(std::max(settings_.num_classes(), 0)) : 2;
  std::vector<int> first_window;
  GenericTensor input;
  if (nnp_.specialized_conv_kernels > 0) {
    const int w = settings_.image_width();
    const int h = settings_.image_height();
    PixArrayPtr windows(pixaCreate(0));
    for (int i = 0; i < n; ++i) {
      first_window.push_back(pixaGetCount(windows.get()));
      PixPtr crop(pixaGetPix(pixa, i, L_CLONE));
      if (!CutWindows(crop.get(), windows.get())) return false;
    }
    const int num_windows = pixaGetCount(windows.get());
    first_window.push_back(num_windows);
    const int p = nnp_.projection_conv_kernels;
    Tensor<float>* tensor = input.GetMutable<float>();
    tensor->Resize(num_windows, h / 2, w / 2, p);
    for (int i = 0; i < num_windows; ++i) {
      PixPtr window(pixaGetPix(windows.get(), i, L_CLONE));
      RunSpecializedLayer36x24(window.get(), nnp_,
                               tensor->data() + static_cast<size_t>(i) * (h / 2) * (w / 2) * p);
    }
  } else {
    std::vector<PixPtr> sources;
    std::vector<WindowRef> windows;
    if (!PlanCropWindows(crops, &sources, &windows, &first_window)) return false;
    FillWindows(sources, windows, &input);
  }
  std::vector<std::vector<float>> dense;
  if (!RunWindows(&input, static_cast<size_t>(first_window.back()), classes, n, &dense)) {
    return false;
  }
  for (int i = 0; i < n; ++i) {
    const std::vector<std::vector<float>> columns(dense.begin() + first_window[i],
                                                  dense.begin() + first_window[i + 1]);
    if (per_class) {
      (*outputs)[i].assign(settings_.num_classes(), kNoScore);
      CombinePerClassScores(columns, settings_.score_combination(), settings_.num_classes(),
                            &(*outputs)[i]);
    } else {
      (*outputs)[0][i] = CombineSingleScore(columns);
    }
  }
  return true;
}

bool TesselTextClassifier::DetectionsReach(const Pix* pix,
                                           const std::vector<const DetectionBox*>& detections,
                                           float floor, std::vector<bool>* reached) {
  if (nnp_.specialized_conv_kernels > 0) {
    return TextClassifier::DetectionsReach(pix, detections, floor, reached);
  }
  PixPtr page(ConvertTo8Bit(pix));
  if (page == nullptr) return false;
  const int n = static_cast<int>(detections.size());
  // A line of print has text in nearly every window, a picture in none:
  // each crop's first and middle windows are read first, all in one batch
  // on this thread; only the crops where neither reaches the floor are read
  // whole, on the workers. A crop's score is the largest of its windows'
  // either way (CombineSingleScore's fold). Most crops are only ever read
  // at those two windows, so where the scaling allows, only their columns
  // are scaled; the rest of a crop is scaled when it is read whole.
  // The crops kept unscaled meanwhile are bounded: past kMaxKeptCutPixels
  // (the lines of a large frame) a crop is scaled whole at once, as all were.
  constexpr int64_t kMaxKeptCutPixels = int64_t{8} << 20;
  int64_t kept_pixels = 0;
  std::vector<PixPtr> cuts(n), scaled(n);
  std::vector<PixPtr> sources;
  std::vector<WindowRef> batch;
  std::vector<int> owner;
  for (int i = 0; i < n; ++i) {
    CHECK(detections[i] != nullptr);
    if (!CutDetection(page.get(), *detections[i], &cuts[i], &scaled[i]) ||
        !PlanFirstWindows(cuts[i].get(), &scaled[i], &sources, &batch)) {
      return false;
    }
    owner.resize(batch.size(), i);
    if (scaled[i] == nullptr) {
      kept_pixels += int64_t{pixGetWidth(cuts[i].get())} * pixGetHeight(cuts[i].get());
      if (kept_pixels > kMaxKeptCutPixels && !ScaleCut(cuts[i].get(), &scaled[i])) return false;
    }
    if (scaled[i] != nullptr) cuts[i].reset();
  }
  std::vector<float> best(n, kNoScore);
  std::vector<std::vector<float>> dense;
  if (!batch.empty()) {
    GenericTensor input;
    FillWindows(sources, batch, &input);
    if (!RunWindows(&input, batch.size(), 2, n, &dense)) return false;
  }
  for (size_t j = 0; j < dense.size(); ++j) best[owner[j]] = std::max(best[owner[j]], dense[j][1]);
  PixArrayPtr rest(pixaCreate(0));
  std::vector<int> rest_index;
  for (int i = 0; i < n; ++i) {
    if (best[i] >= floor) continue;
    if (scaled[i] == nullptr && !ScaleCut(cuts[i].get(), &scaled[i])) return false;
    pixaAddPix(rest.get(), pixClone(scaled[i].get()), L_INSERT);
    rest_index.push_back(i);
  }
  if (!rest_index.empty()) {
    std::vector<std::vector<float>> scores;
    if (!RunInParallel(rest.get(), false, settings_.num_workers(), CropScorer(), &scores)) {
      return false;
    }
    for (size_t j = 0; j < rest_index.size(); ++j) {
      best[rest_index[j]] = std::max(best[rest_index[j]], scores[0][j]);
    }
  }
  *reached = ScoresReach(best, floor);
  return true;
}

bool TesselTextClassifier::PlanFirstWindows(const Pix* cut, PixPtr* scaled,
                                            std::vector<PixPtr>* sources,
                                            std::vector<WindowRef>* batch) const {
  const int w = settings_.image_width();
  const int h = settings_.image_height();
  const bool turns = settings_.handle_vertical_lines();
  int scaled_w = 0, scaled_h = 0;
  // Neither the cut nor the scaled crop may be turned (IsVertical of each).
  if (*scaled == nullptr && !(turns && IsVertical(cut)) &&
      ColumnScalableSize(cut, 0, h, &scaled_w, &scaled_h) && scaled_w >= w && scaled_h >= h &&
      !(turns && IsVerticalSize(scaled_w, scaled_h))) {
    // The windows PlanWindows would read in place, each scaled alone.
    const std::vector<int> offsets = WindowOffsets(scaled_w, w, window_stride_);
    std::vector<int> first = {offsets[0]};
    if (offsets.size() >= 2) first.push_back(offsets[offsets.size() / 2]);
    for (int x : first) {
      PixPtr window(ScalePixToSizeColumns(cut, 0, h, x, w));
      if (window == nullptr) return false;
      batch->push_back({static_cast<int>(sources->size()), 0});
      sources->push_back(std::move(window));
    }
    return true;
  }
  if (*scaled == nullptr && !ScaleCut(cut, scaled)) return false;
  std::vector<WindowRef> windows;
  if (!PlanWindows(scaled->get(), sources, &windows)) return false;
  const size_t count = windows.size();
  if (count >= 1) batch->push_back(windows[0]);
  if (count >= 2) batch->push_back(windows[count / 2]);
  return true;
}

bool TesselTextClassifier::ScaleCut(const Pix* cut, PixPtr* scaled) const {
  scaled->reset(
      ScaleCropToHeight(cut, settings_.image_height(), settings_.handle_vertical_lines()));
  return *scaled != nullptr;
}

bool TesselTextClassifier::CutDetection(const Pix* page, const DetectionBox& detection, PixPtr* cut,
                                        PixPtr* scaled) const {
  const int w = settings_.image_width();
  const int h = settings_.image_height();
  if (settings_.expand_to_aspect_ratio()) {
    const BoundingBox& box = detection.box();
    // The box comes from the caller: one far larger than the page is not
    // a region of it, and cutting it out would allocate its whole size.
    const int64_t limit = 4 * static_cast<int64_t>(std::max(pixGetWidth(page), pixGetHeight(page)));
    if (box.width() <= 0 || box.height() <= 0 || box.width() > limit || box.height() > limit) {
      LOG(ERROR) << "Invalid detection box: " << box.width() << " x " << box.height();
      return false;
    }
    const int64_t pad = static_cast<int64_t>(w) * box.height() / h - box.width();
    if (pad >= 2) {
      BoundingBox wide = box;
      ExtendBoundingBox(static_cast<int>(pad / 2), 0, &wide);
      PixPtr padded(CropRotatedBox(page, wide, false));
      // A box from the caller that cannot be cut fails this call only.
      if (padded == nullptr) return false;
      scaled->reset(ScalePixToSize(padded.get(), w, h, false));
      return *scaled != nullptr;
    }
  }
  PixArrayPtr pieces(pixaCreate(1));
  BoxaPtr boxes(boxaCreate(1));
  BoundingBox crop_box;
  float scale = 1.0f;
  const util::Status status =
      TextDetector::CropDetection(page, detection, /*use_stored=*/false, false, 0, 0, pieces.get(),
                                  nullptr, boxes.get(), &crop_box, &scale);
  if (!status.ok() || pixaGetCount(pieces.get()) < 1) return false;
  cut->reset(pixaGetPix(pieces.get(), 0, L_CLONE));
  return true;
}

bool TesselTextClassifier::PrepareDetectionPixa(const Pix* pix,
                                                const std::vector<const DetectionBox*>& detections,
                                                Pixa* crops) const {
  PixPtr page(ConvertTo8Bit(pix));
  if (page == nullptr) return false;
  for (const DetectionBox* it : detections) {
    CHECK(it != nullptr);
    PixPtr cut, scaled;
    if (!CutDetection(page.get(), *it, &cut, &scaled)) return false;
    if (scaled == nullptr && !ScaleCut(cut.get(), &scaled)) return false;
    pixaAddPix(crops, scaled.release(), L_INSERT);
  }
  return true;
}

REGISTER_TEXT_CLASSIFIER(TesselTextClassifier, "./ocr/scene/classifiers/tessel_text_classifier");

}  // namespace scene
}  // namespace ocr
