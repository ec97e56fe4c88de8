// LexigramEngine: the recognition flow of one image.
#include <leptonica/allheaders.h>
#include <math.h>
#include <stdio.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "ocr/scene/detection/detection_util.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/engine/lexigram_engine.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/layout_util.h"
#include "ocr/scene/internal/line_metrics_util.h"
#include "ocr/scene/public/box_util.h"
#include "ocr/scene/recognition/assist_recognizer.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/recognition/compute_resource_tags.h"
#include "util/timer/cycle_timer.h"
#include "util/tracing/tracewell.h"

namespace ocr {
namespace scene {
namespace {

using i18n::languages::Language;

constexpr Language kUnknownLanguage = i18n::languages::UNKNOWN_LANGUAGE;

double UserCpuMs() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0;
}

double NowMs() { return static_cast<double>(CycleTimer::Now()) * CycleTimer::ms_per_cycle(); }

struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// The stage times of one request: each measured stage is the wall time since
// the previous mark.
class StageClock {
 public:
  void Mark() { marks_.push_back(NowMs()); }
  float Stage() {
    const double now = NowMs();
    const float ms = static_cast<float>(now - marks_.back());
    marks_.push_back(now);
    return ms;
  }

 private:
  std::vector<double> marks_;
};

bool EmptyBox(const BoundingBox& b) {
  return b.left() < 0 || b.top() < 0 || b.width() < 1 || !(b.height() > 0);
}

// Joins the pieces of one printed line that the detector boxed apart (a wide
// gap after a period in fixed-pitch print splits a line's chain of glyphs):
// read apart, the piece of the line's start was laid out in a block of its
// own and could come out after the next line. Two upright lines are pieces
// of one when they share their band (the shorter one lies at least 60% inside
// the other's rows and is at least half its height), stand side by side at
// most 1.25 line heights apart (below the white run at which the layout cuts
// a block into columns, about 1.5 em), and no other line stands between
// them. Each joined line is its words in reading order.
void JoinLinePieces(std::vector<LineBox>* lines) {
  constexpr float kMaxAngle = 1.0f;
  const size_t n = lines->size();
  auto upright = [&](size_t i) {
    const LineBox& l = (*lines)[i];
    return l.words_size() > 0 && !l.box().has_curved_box() && l.box().height() > 0 &&
           std::fabs(l.box().angle()) <= kMaxAngle;
  };
  auto right = [](const BoundingBox& b) { return int64_t{b.left()} + b.width(); };
  auto bottom = [](const BoundingBox& b) { return int64_t{b.top()} + b.height(); };
  std::vector<bool> gone(n, false);
  bool joined = false;
  std::vector<size_t> order;
  for (size_t i = 0; i < n; ++i) {
    if (upright(i)) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return (*lines)[a].box().left() < (*lines)[b].box().left();
  });
  for (size_t i : order) {
    if (gone[i]) continue;
    LineBox& line = (*lines)[i];
    while (true) {
      const BoundingBox a = line.box();
      size_t best = n;
      int64_t best_gap = 0;
      for (size_t j : order) {
        if (j == i || gone[j]) continue;
        const BoundingBox& b = (*lines)[j].box();
        const int64_t lo = std::min(a.height(), b.height());
        const int64_t hi = std::max(a.height(), b.height());
        const int64_t shared = std::min(bottom(a), bottom(b)) - std::max<int64_t>(a.top(), b.top());
        if (2 * lo < hi || 10 * shared < 6 * lo) continue;
        const int64_t gap = b.left() - right(a);
        if (4 * gap < -lo || 4 * gap > 5 * hi) continue;
        if (best == n || gap < best_gap) best = j, best_gap = gap;
      }
      if (best == n) break;
      const BoundingBox& b = (*lines)[best].box();
      // Another line in the gap (or across it) keeps them apart.
      const int64_t gap_left = std::min(right(a), int64_t{b.left()});
      const int64_t gap_right = std::max(right(a), int64_t{b.left()});
      const int64_t band_top = std::max<int64_t>(a.top(), b.top());
      const int64_t band_bottom = std::min(bottom(a), bottom(b));
      bool between = false;
      for (size_t k = 0; k < n && !between; ++k) {
        if (k == i || k == best || gone[k]) continue;
        const BoundingBox& c = (*lines)[k].box();
        between = c.left() < gap_right && right(c) > gap_left && c.top() < band_bottom &&
                  bottom(c) > band_top;
      }
      if (between) break;
      LineBox& piece = (*lines)[best];
      line.mutable_words(line.words_size() - 1)->set_space_after(true);
      std::vector<WordBox> words(piece.words().begin(), piece.words().end());
      ImageUtil::RebuildLineFromWords(words, /*recompute_boxes=*/true, /*merge_words=*/false,
                                      &line);
      gone[best] = true;
      joined = true;
    }
  }
  if (!joined) return;
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (gone[i]) continue;
    if (kept != i) (*lines)[kept] = std::move((*lines)[i]);
    ++kept;
  }
  lines->resize(kept);
}

}  // namespace

bool LexigramEngine::StopIfProcessingDisabled(const char* stage, OcrQueryContext* context) const {
  if (processing_enabled_.load()) return false;
  LOG(ERROR) << "Aborted at " << stage;
  if (context != nullptr) {
    SetQueryMetaResultsFromStatus(util::Status(util::error::CANCELLED, stage),
                                  &context->meta_results);
  }
  return true;
}

void LexigramEngine::RedetectSmallPrint(Pix* pix, const Pix* grey,
                                        std::vector<DetectionBox>* detections) {
  // Lines of 10 px print come out 13-17 px high.
  constexpr int32_t kSmallLineHeight = 18;
  // Pages of up to 1000 px a side are doubled: that bounds the second
  // detection's cost.
  constexpr int64_t kMaxDoubledSide = 2000;
  if (detections->empty()) return;
  if (2 * int64_t{std::max(pixGetWidth(pix), pixGetHeight(pix))} > kMaxDoubledSide) return;
  std::vector<int32_t> heights;
  int64_t found = 0;
  bool cropped = false;
  for (const DetectionBox& d : *detections) {
    heights.push_back(d.box().height());
    found += std::max(d.box().width(), 0);
    cropped = cropped || d.has_image();
  }
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  if (heights[heights.size() / 2] >= kSmallLineHeight) return;
  PixPtr doubled(pixScale(pix, 2.0f, 2.0f));
  PixPtr doubled_grey(grey != nullptr ? pixScale(const_cast<Pix*>(grey), 2.0f, 2.0f) : nullptr);
  if (doubled == nullptr || (grey != nullptr && doubled_grey == nullptr)) return;
  std::vector<DetectionBox> again;
  if (!DetectTextLinesWithGrey(doubled.get(), doubled_grey.get(), nullptr, {}, &again).ok()) return;
  int64_t found_again = 0;
  for (DetectionBox& d : again) {
    ScaleBoundingBox(d.mutable_box(), 0.5f, 0.5f);
    for (BoundingBox& n : *d.mutable_nuggets()) ScaleBoundingBox(&n, 0.5f, 0.5f);
    // A crop of the doubled page is of no use on this one.
    d.clear_image();
    d.clear_mask();
    d.clear_image_kind();
    if (cropped) AttachDetectionImage(grey != nullptr ? grey : pix, &d);
    found_again += std::max(d.box().width(), 0);
  }
  VLOG(1) << "Small print: " << found << " px of lines, doubled " << found_again;
  if (4 * found_again < 5 * found) return;
  *detections = std::move(again);
}

void LexigramEngine::PostprocessRunLines(const std::vector<DetectionBox>& detections, Pix* pix,
                                         std::vector<LineBox>* lines) {
  if (settings_.spare_bool_47()) LayoutUtil::FitLineBox(lines, detections);
  if (settings_.merge_line_boxes()) {
    JoinLinePieces(lines);
    MergeLineBoxes(pix, lines);
  }
  if (settings_.spare_bool_16()) {
    for (const DetectionBox& d : detections) {
      LineBox* line = &lines->emplace_back();
      *line->mutable_box() = d.box();
      line->set_confidence(d.confidence());
    }
  }
}

void LexigramEngine::PadWordStarts(Pix* pix, std::vector<LineBox>* lines) const {
  const int page_w = pixGetWidth(pix), page_h = pixGetHeight(pix);
  for (LineBox& line : *lines) {
    const float a = line.box().angle();
    const int pad = static_cast<int>(settings_.spare_float_38() * line.box().height());
    bool vertical = false;
    int sign = -1;
    if (a > 60 && a < 135) {
      vertical = true;
      sign = -1;
    } else if (a > -135 && a < -60) {
      vertical = true;
      sign = 1;
    } else {
      sign = (a > -135 && a < 135) ? -1 : 1;
    }
    auto shift_box = [&](BoundingBox* b, int shift) {
      if (vertical) {
        b->set_top(b->top() + sign * shift);
        b->set_height(b->height() + shift);
      } else {
        b->set_left(b->left() + sign * shift);
        b->set_width(b->width() + shift);
      }
    };
    for (int k = 0; k < line.words_size(); ++k) {
      WordBox* word = line.mutable_words(k);
      const BoundingBox& b = word->box();
      int64_t distance;
      if (!vertical) {
        distance = sign == -1 ? b.left() : int64_t{page_w} - b.left();
      } else {
        distance = sign == -1 ? b.top() : int64_t{page_h} - b.top();
      }
      const int shift = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(distance, pad)));
      shift_box(word->mutable_box(), shift);
      if (word->symbols_size() > 0) shift_box(word->mutable_symbols(0)->mutable_box(), shift);
      if (k == 0) shift_box(line.mutable_box(), shift);
    }
  }
}

bool LexigramEngine::OcrBoxedPix(Pix* orig_pix, Pix* binary_mask, Box* box, void* unused,
                                 const std::vector<Language>& languages,
                                 const std::vector<DetectionBox>& given_detections,
                                 const std::vector<TextBox>& assist_boxes,
                                 std::vector<LineBox>* lines, OcrQueryContext* context,
                                 OcrEngineMeasurements* measurements) {
  CHECK(orig_pix != nullptr);
  CycleTimer::InitConstantsOnce();
  const QueryOptions default_options;
  const QueryOptions& options = context != nullptr ? context->query_options : default_options;
  QueryMetaResults* meta = context != nullptr ? &context->meta_results : nullptr;

  std::string hint_text = "Language hints: ";
  std::vector<Language> hints;
  for (Language l : languages) {
    const char* name = i18n::languages::LanguageEnglishName(l);
    hint_text += std::string(name != nullptr ? name : "") + " ";
    if (l != kUnknownLanguage) hints.push_back(l);
  }
  VLOG(1) << hint_text;

  const int32_t pref_threads = compute_resource_manager_->preferences().num_threads();
  if (pref_threads > 0) SetComponentThreads(pref_threads);

  PixPtr converted;
  Pix* prepared = orig_pix;
  if (pixGetDepth(prepared) < 8) {
    converted.reset(pixConvertTo8(prepared, 0));
    prepared = converted.get();
  }
  if (prepared != nullptr && pixGetColormap(prepared) != nullptr) {
    PixPtr removed(pixRemoveColormap(prepared, REMOVE_CMAP_BASED_ON_SRC));
    if (removed == nullptr) {
      const util::Status status(util::error::INVALID_ARGUMENT, "remove colormap failed.");
      SetQueryMetaResultsFromStatus(status, meta);
      LOG(ERROR) << status.ToString();
      return false;
    }
    converted = std::move(removed);
    prepared = converted.get();
  }
  if (prepared == nullptr) {
    const util::Status status(util::error::INVALID_ARGUMENT, "image conversion failed.");
    SetQueryMetaResultsFromStatus(status, meta);
    LOG(ERROR) << status.ToString();
    return false;
  }

  const double cpu_start = UserCpuMs();
  const double wall_start = NowMs();
  if (StopIfProcessingDisabled("Starting detection", context)) return false;

  // The grey page serves the detector and every later step: converted once.
  PixPtr grey;
  Pix* page = prepared;
  if (pixGetDepth(prepared) == 32) {
    grey.reset(ConvertRgbToGray(prepared));
    page = grey.get();
  }
  std::vector<DetectionBox> detections;
  const util::Status detection_status =
      DetectTextLinesWithGrey(prepared, grey.get(), box, given_detections, &detections);
  // Print of about 10 px falls apart in the detector: its glyphs are too
  // small to chain, and whole stretches of its lines are lost. When the
  // lines found are that small, the page is detected again at twice its size;
  // where that finds more of the print, its lines (halved) are read on the
  // page as it is.
  if (detection_status.ok() && given_detections.empty() && box == nullptr) {
    RedetectSmallPrint(prepared, grey.get(), &detections);
  }
  const double cpu_detection = UserCpuMs() - cpu_start;
  VLOG(1) << "Detected " << detections.size() << " lines in " << cpu_detection << "ms";
  std::unique_ptr<OcrEngineMeasurements> m;
  StageClock clock;
  if (measurements != nullptr || engine_stats_ != nullptr) {
    m = std::make_unique<OcrEngineMeasurements>();
    m->set_detection_cpu_time_ms(static_cast<float>(cpu_detection));
    m->set_num_detections(static_cast<int32_t>(detections.size()));
    m->set_detection_time_ms(static_cast<float>(NowMs() - wall_start));
    m->set_runs(1);
  }
  clock.Mark();
  if (!detection_status.ok()) {
    SetQueryMetaResultsFromStatus(detection_status, meta);
    LOG(ERROR) << detection_status.ToString();
    return false;
  }

  std::vector<int32_t> recognizer_indexes;
  SelectRecognizers(hints, &recognizer_indexes);

  if (StopIfProcessingDisabled("Starting text classification", context)) return false;
  if (!detections.empty() && text_classifier_ != nullptr) ClassifyTextLines(page, &detections);

  if (StopIfProcessingDisabled("Starting scriptid", context)) return false;
  int long_lines = 0;
  for (const DetectionBox& d : detections) {
    const BoundingBox& b = d.box();
    if (b.height() >= 11 && b.width() > 10 * int64_t{b.height()}) ++long_lines;
  }
  const bool upside_down = settings_.spare_int_46() > 0 && long_lines <= settings_.spare_int_46();
  std::vector<int32_t> scripts;
  std::vector<DetectionBox> pruned;
  if (!detections.empty() && script_detector_ != nullptr) {
    DetectLineScripts(page, &detections, &scripts, &pruned);
    if (settings_.spare_bool_43()) {
      for (DetectionBox& d : pruned) {
        detections.push_back(std::move(d));
        if (settings_.recognizer_script_size() > 0) scripts.push_back(0);
      }
      pruned.clear();
    }
    if (recognizer_indexes.size() >= 2) {
      scripts.clear();
      pruned.clear();
    }
  }
  if (m != nullptr) m->set_filter_time_ms(clock.Stage());
  lines->clear();
  if ((assist_recognizer_ != nullptr && !assist_boxes.empty()) || settings_.spare_bool_50()) {
    ComputeDetectionNuggets(page, &detections);
  }

  if (recognizer_indexes.empty()) {
    // Reported as a failure: with an untouched status the caller would read
    // "success, no text".
    LOG(ERROR) << "Unsupported language hints";
    SetQueryMetaResultsFromStatus(
        util::Status(util::error::INVALID_ARGUMENT, "Unsupported language hints"), meta);
    return false;
  }

  if (StopIfProcessingDisabled("Starting assist recognition", context)) return false;
  const double assist_wall_start = NowMs();
  std::vector<LineBox> assist_lines;
  if (assist_recognizer_ != nullptr) {
    const double cpu = UserCpuMs();
    assist_recognizer_->RecognizeFromAssistData(assist_boxes, &detections, &assist_lines);
    if (m != nullptr) m->set_prepare_cpu_time_ms(static_cast<float>(UserCpuMs() - cpu));
  }
  if (options.ignore_detections()) {
    detections.clear();
    scripts.clear();
  }
  if (m != nullptr) m->set_prepare_time_ms(static_cast<float>(NowMs() - assist_wall_start));

  DetectionCrops crops;
  CropDetections(page, detections, &crops, context);
  std::vector<BeamSearchContext> contexts(detections.size());
  const bool per_detection = scripts.size() == detections.size() && !scripts.empty();

  if (StopIfProcessingDisabled("Starting segmentation", context)) return false;
  if (!segmenters_.empty()) {
    SegmentDetections(crops, per_detection ? scripts : std::vector<int32_t>(), &contexts);
  } else {
    CopyDetectionBreakpoints(detections, crops, &contexts);
  }
  if (StopIfProcessingDisabled("Starting classification", context)) return false;
  if (m != nullptr) m->set_segmentation_time_ms(clock.Stage());
  if (settings_.spare_bool_26()) {
    BatchClassifyDetections(crops, per_detection ? scripts : std::vector<int32_t>(), &contexts);
  }
  if (context != nullptr) {
    for (const BeamSearchContext& c : contexts) {
      if (c.line_image == nullptr) continue;
      std::vector<BoundingBox>& out = context->segment_boxes.emplace_back();
      for (int i = 0; c.boxes != nullptr && i < boxaGetCount(c.boxes); ++i) {
        Box* b = boxaGetBox(c.boxes, i, L_CLONE);
        BoundingBox& bb = out.emplace_back();
        BoxToBoundingBox(b, &bb);
        bb.set_angle(0);
        boxDestroy(&b);
      }
    }
  }
  if (m != nullptr) m->set_classification_time_ms(clock.Stage());

  if (StopIfProcessingDisabled("Starting recognition", context)) return false;
  const size_t num_runs = recognizer_indexes.size();
  std::vector<std::vector<LineBox>> run_lines(num_runs);
  std::vector<std::vector<BoundingBox>> run_boxes(num_runs);
  std::vector<float> run_scores(num_runs, -1.0f);
  util::Status run_status;
  bool success = !assist_lines.empty() || detections.empty();
  for (size_t i = 0; i < num_runs; ++i) {
    const int32_t r = recognizer_indexes[i];
    VLOG(1) << "Running recognizer "
            << (r < settings_.recognizer_settings_file_size()
                    ? settings_.recognizer_settings_file(r)
                    : std::string());
    util::Status this_run;
    if (binary_mask != nullptr) {
      if (detections.size() != 1) {
        LOG(ERROR) << "Error: binary_mask != nullptr && detections.size() == " << detections.size();
        return false;
      }
      if (box == nullptr) {
        LOG(ERROR) << "Error: box == nullptr";
        return false;
      }
      OcrLineData record;
      record.pix = page;
      record.binary_pix = binary_mask;
      record.box = box;
      record.orig_box.set_left(0);
      record.orig_box.set_top(0);
      record.orig_box.set_width(pixGetWidth(page));
      record.orig_box.set_height(pixGetHeight(page));
      record.orig_box.set_angle(0);
      record.scale = 1.0f;
      record.line_index = 0;
      record.languages = &hints;
      record.recognizer_index = r;
      record.output = &run_lines[i];
      record.status = &this_run;
      OcrLine(&record);
    } else {
      const std::vector<int32_t> per_run = per_detection ? scripts : std::vector<int32_t>{r};
      const bool ok = OcrDetectionBoxes(detections, crops, per_run, hints, upside_down, &contexts,
                                        &run_boxes[i], &run_lines[i], &pruned);
      if (text_detector_ != nullptr) {
        const int w = pixGetWidth(page), h = pixGetHeight(page);
        for (LineBox& line : run_lines[i]) {
          ClipBoundingBoxToImage(w, h, line.mutable_box());
          for (int k = 0; k < line.words_size(); ++k) {
            WordBox* word = line.mutable_words(k);
            ClipBoundingBoxToImage(w, h, word->mutable_box());
            for (SymbolBox& s : *word->mutable_symbols()) {
              ClipBoundingBoxToImage(w, h, s.mutable_box());
            }
            if (k == 0 && EmptyBox(word->box())) {
              BoundingBox* b = word->mutable_box();
              b->set_left(line.box().left());
              b->set_top(line.box().top());
              b->set_height(line.box().height());
              b->set_width(1);
              b->set_angle(line.box().angle());
            }
          }
        }
      }
      run_lines[i].insert(run_lines[i].end(), assist_lines.begin(), assist_lines.end());
      if (!ok && assist_lines.empty()) this_run = util::Status(util::error::INTERNAL, "");
    }
    if (StopIfProcessingDisabled("Recognition iteraton complete", context)) return false;
    if (run_status.ok() && !this_run.ok()) run_status = this_run;
    if (!run_status.ok()) {
      run_scores[i] = -1.0f;
    } else {
      run_scores[i] = WeightedWordConfidence(run_lines[i], settings_.spare_float_14());
      success = true;
    }
  }
  if (!run_status.ok()) LOG(INFO) << run_status.ToString();
  const double cpu_runs = UserCpuMs() - cpu_start;
  if (VLOG_IS_ON(1)) {
    char text[200];
    snprintf(text, sizeof(text), "OCR completed with success=%d runs=%d first_score=%f  in %f ms",
             success ? 1 : 0, static_cast<int>(num_runs), run_scores.empty() ? 0.0 : run_scores[0],
             cpu_runs - cpu_detection);
    VLOG(1) << text;
  }
  if (m != nullptr) {
    m->set_recognition_cpu_time_ms(static_cast<float>(cpu_runs - cpu_detection));
    m->set_decoding_time_ms(clock.Stage());
    m->set_recognition_time_ms(static_cast<float>(NowMs() - assist_wall_start));
    m->set_num_result_lines(
        static_cast<int32_t>(num_runs > 0 ? run_lines[num_runs - 1].size() : 0));
  }

  if (success) {
    const double post_cpu = UserCpuMs();
    for (size_t i = 0; i < num_runs; ++i) PostprocessRunLines(detections, page, &run_lines[i]);
    size_t best = 0;
    for (size_t i = 1; i < num_runs; ++i) {
      if (run_scores[i] > run_scores[best]) best = i;
    }
    if (num_runs > 0 && (run_scores[best] > 0 || settings_.spare_bool_16())) {
      *lines = std::move(run_lines[best]);
    }
    if (settings_.spare_bool_28()) {
      EstimateLineWordColors(orig_pix, page, lines, settings_.spare_float_48());
    }
    if (StopIfProcessingDisabled("Starting layout", context)) return false;
    if (settings_.group_line_boxes()) {
      std::vector<LineBox> grouped;
      LayoutUtil::LayoutLines(options, *lines, &grouped);
      *lines = std::move(grouped);
    }
    if (settings_.spare_float_38() > 0) PadWordStarts(page, lines);
    if (settings_.spare_bool_43()) AssignLineScripts(lines);
    AppendPrunedDetectionsAsLines(pruned, lines);
    if (m != nullptr) {
      m->set_postproc_cpu_time_ms(static_cast<float>(UserCpuMs() - post_cpu));
      m->set_postproc_time_ms(clock.Stage());
    }
  }

  if (m != nullptr) {
    m->set_total_cpu_time_ms(static_cast<float>(UserCpuMs() - cpu_start));
    m->set_total_time_ms(static_cast<float>(NowMs() - wall_start));
    if (measurements != nullptr) {
      AccumulateMeasurements(*m, measurements);
    } else {
      VLOG(stats_log_level_) << "Current " << FormatLatency(*m);
      CHECK(engine_stats_ != nullptr);
      AccumulateMeasurements(*m, engine_stats_.get());
      if (engine_stats_->runs() >= 2) {
        VLOG(stats_log_level_) << "Average " << FormatLatency(*engine_stats_);
      }
    }
  }
  if (context != nullptr) context->final_detections = detections;
  if (VLOG_IS_ON(1)) {
    char text[100];
    snprintf(text, sizeof(text), "Finished OcrBoxedPix: %.2fms. Lines: %d.",
             UserCpuMs() - cpu_start, static_cast<int>(detections.size()));
    VLOG(1) << text;
  }
  tracewell::WriteTrace();
  const int code = run_status.code();
  if (success && code != util::error::CANCELLED && code != util::error::DEADLINE_EXCEEDED) {
    return true;
  }
  SetQueryMetaResultsFromStatus(run_status, meta);
  LOG(INFO) << run_status.ToString();
  return false;
}

}  // namespace scene
}  // namespace ocr
