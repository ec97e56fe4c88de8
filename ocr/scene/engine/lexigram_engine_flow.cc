// LexigramEngine: the recognition flow of one image.
#include <leptonica/allheaders.h>
#include <math.h>
#include <stdio.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "ocr/scene/detection/detection_util.h"
#include "ocr/scene/engine/compute_resource_manager.h"
#include "ocr/scene/engine/lexigram_engine.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/layout_util.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/internal/line_metrics_util.h"
#include "ocr/scene/public/box_util.h"
#include "ocr/scene/recognition/assist_recognizer.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/recognition/compute_resource_tags.h"
#include "ocr/scene/segmentation/word_segmenter.h"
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

PixPtr LexigramEngine::DoubleSmallPrint(Pix* pix, const Pix* grey,
                                        std::vector<DetectionBox>* detections) {
  // Lines of 10 px print come out 13-17 px high: the detector loses whole
  // stretches of them, and finds them again at twice the size.
  constexpr int32_t kLostLineHeight = 18;
  // Lines of print up to 16 px come out under 28 px high (18 px print: 29).
  constexpr int32_t kSmallLineHeight = 28;
  // Pages of up to 1000 px a side are doubled: that bounds the cost of
  // reading them at twice the size.
  constexpr int64_t kMaxDoubledSide = 2000;
  if (detections->empty()) return nullptr;
  if (2 * int64_t{std::max(pixGetWidth(pix), pixGetHeight(pix))} > kMaxDoubledSide) return nullptr;
  std::vector<int32_t> heights;
  int64_t found = 0;
  bool cropped = false;
  for (const DetectionBox& d : *detections) {
    heights.push_back(d.box().height());
    found += std::max(d.box().width(), 0);
    cropped = cropped || d.has_image();
  }
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  const int32_t median = heights[heights.size() / 2];
  if (median >= kSmallLineHeight) return nullptr;
  // The grey page is read; a colour page is doubled as well only for the
  // detector, which reads its colours.
  const bool redetect = median < kLostLineHeight;
  PixPtr doubled_grey(pixScale(const_cast<Pix*>(grey != nullptr ? grey : pix), 2.0f, 2.0f));
  PixPtr doubled(grey != nullptr && redetect ? pixScale(pix, 2.0f, 2.0f) : nullptr);
  if (doubled_grey == nullptr || (grey != nullptr && redetect && doubled == nullptr)) {
    return nullptr;
  }
  std::vector<DetectionBox> again;
  int64_t found_again = 0;
  if (redetect) {
    Pix* page = grey != nullptr ? doubled.get() : doubled_grey.get();
    const Pix* page_grey = grey != nullptr ? doubled_grey.get() : nullptr;
    if (DetectTextLinesWithGrey(page, page_grey, nullptr, {}, &again).ok()) {
      for (const DetectionBox& d : again) found_again += std::max(d.box().width(), 0);
    }
  }
  VLOG(1) << "Small print: " << found << " px of lines, doubled " << found_again;
  // Where the doubled page shows more of the print, its lines are read;
  // else the page's own, doubled.
  if (4 * found_again >= 5 * int64_t{2} * found) {
    *detections = std::move(again);
  } else {
    for (DetectionBox& d : *detections) ScaleDetectionBox(&d, 2.0f);
  }
  for (DetectionBox& d : *detections) {
    // A crop of the page as it is is of no use on the doubled one.
    d.clear_image();
    d.clear_mask();
    d.clear_image_kind();
    if (cropped) AttachDetectionImage(doubled_grey.get(), &d);
  }
  return doubled_grey;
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

namespace {

// The text classifier's verdict on each detection, taken once by whichever
// thread needs it first (any other that needs it meanwhile waits for it);
// until it has come every detection counts as text.
class TextVerdicts {
 public:
  explicit TextVerdicts(size_t n) : text_(n, true) {}

  // Runs `classify` unless it has run; it fills the verdicts, or leaves them
  // all true when the classifier could not run.
  void Take(const std::function<void(std::vector<bool>*)>& classify) {
    std::call_once(once_, [&] {
      std::vector<bool> text;
      classify(&text);
      if (text.size() == text_.size()) text_ = std::move(text);
      decided_.store(true, std::memory_order_release);
    });
  }

  bool Keeps(size_t i) const { return !decided_.load(std::memory_order_acquire) || text_[i]; }

 private:
  std::once_flag once_;
  std::vector<bool> text_;
  std::atomic<bool> decided_{false};
};

}  // namespace

// One OcrBoxedPix call: its inputs, what each step hands the next, and the
// steps in the order the request runs them. Every step that can stop the
// request returns false, having reported why as the flow always has.
class LexigramEngine::BoxedPixRequest {
 public:
  BoxedPixRequest(LexigramEngine* engine, Pix* orig_pix, Pix* binary_mask, Box* box,
                  const std::vector<DetectionBox>& given_detections,
                  const std::vector<TextBox>& assist_boxes, OcrQueryContext* context,
                  OcrEngineMeasurements* measurements)
      : engine_(*engine),
        settings_(engine->settings_),
        orig_pix_(orig_pix),
        binary_mask_(binary_mask),
        box_(box),
        given_detections_(given_detections),
        assist_boxes_(assist_boxes),
        context_(context),
        measurements_(measurements),
        options_(context != nullptr ? context->query_options : default_options_),
        meta_(context != nullptr ? &context->meta_results : nullptr) {}

  bool Run(const std::vector<Language>& languages, std::vector<LineBox>* lines) {
    hints_ = LanguageHints(languages);
    const int32_t pref_threads = engine_.compute_resource_manager_->preferences().num_threads();
    if (pref_threads > 0) engine_.SetComponentThreads(pref_threads);
    if (!PrepareImage()) return false;
    cpu_start_ = UserCpuMs();
    wall_start_ = NowMs();
    if (Stopped("Starting detection")) return false;
    if (!Detect()) return false;
    engine_.SelectRecognizers(hints_, &recognizer_indexes_);
    if (Stopped("Starting text classification")) return false;
    if (!detections_.empty() && engine_.text_classifier_ != nullptr) {
      classify_beside_lines_ = ClassifiesBesideLines();
      if (!classify_beside_lines_) engine_.ClassifyTextLines(page_, &detections_);
    }
    if (Stopped("Starting scriptid")) return false;
    RouteScripts();
    if (m_ != nullptr) m_->set_filter_time_ms(clock_.Stage());
    lines->clear();
    if ((engine_.assist_recognizer_ != nullptr && !assist_boxes_.empty()) ||
        settings_.spare_bool_50()) {
      ComputeDetectionNuggets(page_, &detections_);
    }
    if (recognizer_indexes_.empty()) {
      // Reported as a failure: with an untouched status the caller would read
      // "success, no text".
      LOG(ERROR) << "Unsupported language hints";
      SetQueryMetaResultsFromStatus(
          util::Status(util::error::INVALID_ARGUMENT, "Unsupported language hints"), meta_);
      return false;
    }
    if (Stopped("Starting assist recognition")) return false;
    RecognizeAssist();
    if (!SegmentAndClassify()) return false;
    if (Stopped("Starting recognition")) return false;
    if (!RunRecognizers()) return false;
    HalveDoubledPage();
    if (success_ && !FinishLines(lines)) return false;
    RecordTimes();
    if (context_ != nullptr) context_->final_detections = detections_;
    if (VLOG_IS_ON(1)) {
      char text[100];
      snprintf(text, sizeof(text), "Finished OcrBoxedPix: %.2fms. Lines: %d.",
               UserCpuMs() - cpu_start_, static_cast<int>(detections_.size()));
      VLOG(1) << text;
    }
    tracewell::WriteTrace();
    const int code = run_status_.code();
    if (success_ && code != util::error::CANCELLED && code != util::error::DEADLINE_EXCEEDED) {
      return true;
    }
    SetQueryMetaResultsFromStatus(run_status_, meta_);
    LOG(INFO) << run_status_.ToString();
    return false;
  }

 private:
  bool Stopped(const char* stage) const {
    return engine_.StopIfProcessingDisabled(stage, context_);
  }

  // The known languages among `languages`, all of them logged.
  static std::vector<Language> LanguageHints(const std::vector<Language>& languages) {
    std::string hint_text = "Language hints: ";
    std::vector<Language> hints;
    for (Language l : languages) {
      const char* name = i18n::languages::LanguageEnglishName(l);
      hint_text += std::string(name != nullptr ? name : "") + " ";
      if (l != kUnknownLanguage) hints.push_back(l);
    }
    VLOG(1) << hint_text;
    return hints;
  }

  // Below 8 bits the image is widened, a colour map resolved.
  bool PrepareImage() {
    prepared_ = orig_pix_;
    if (pixGetDepth(prepared_) < 8) {
      converted_.reset(pixConvertTo8(prepared_, 0));
      prepared_ = converted_.get();
    }
    if (prepared_ != nullptr && pixGetColormap(prepared_) != nullptr) {
      PixPtr removed(pixRemoveColormap(prepared_, REMOVE_CMAP_BASED_ON_SRC));
      if (removed == nullptr) return Fail("remove colormap failed.");
      converted_ = std::move(removed);
      prepared_ = converted_.get();
    }
    if (prepared_ == nullptr) return Fail("image conversion failed.");
    return true;
  }

  bool Fail(const char* message) {
    const util::Status status(util::error::INVALID_ARGUMENT, message);
    SetQueryMetaResultsFromStatus(status, meta_);
    LOG(ERROR) << status.ToString();
    return false;
  }

  bool Detect() {
    // The grey page serves the detector and every later step: converted once.
    page_ = prepared_;
    if (pixGetDepth(prepared_) == 32) {
      grey_.reset(ConvertRgbToGray(prepared_));
      page_ = grey_.get();
    }
    const util::Status detection_status = engine_.DetectTextLinesWithGrey(
        prepared_, grey_.get(), box_, given_detections_, &detections_);
    // Small print reads better at twice its size: a page whose lines are
    // that small is read doubled, and its lines are halved after the reading
    // (HalveDoubledPage). Print of about 10 px also falls apart in the
    // detector (its glyphs are too small to chain, and whole stretches of
    // its lines are lost): the doubled page is detected again.
    if (detection_status.ok() && given_detections_.empty() && box_ == nullptr &&
        binary_mask_ == nullptr && assist_boxes_.empty()) {
      doubled_ = engine_.DoubleSmallPrint(prepared_, grey_.get(), &detections_);
      if (doubled_ != nullptr) page_ = doubled_.get();
    }
    cpu_detection_ = UserCpuMs() - cpu_start_;
    VLOG(1) << "Detected " << detections_.size() << " lines in " << cpu_detection_ << "ms";
    if (measurements_ != nullptr || engine_.engine_stats_ != nullptr) {
      m_ = std::make_unique<OcrEngineMeasurements>();
      m_->set_detection_cpu_time_ms(static_cast<float>(cpu_detection_));
      m_->set_num_detections(static_cast<int32_t>(detections_.size()));
      m_->set_detection_time_ms(static_cast<float>(NowMs() - wall_start_));
      m_->set_runs(1);
    }
    clock_.Mark();
    if (!detection_status.ok()) {
      SetQueryMetaResultsFromStatus(detection_status, meta_);
      LOG(ERROR) << detection_status.ToString();
      return false;
    }
    return true;
  }

  // Few long lines read as a page turned over.
  bool ReadsBothWaysUp() const {
    int long_lines = 0;
    for (const DetectionBox& d : detections_) {
      const BoundingBox& b = d.box();
      if (b.height() >= 11 && b.width() > 10 * int64_t{b.height()}) ++long_lines;
    }
    return settings_.spare_int_46() > 0 && long_lines <= settings_.spare_int_46();
  }

  // The text classifier's verdict is first needed by a line's search: when
  // every line is read in a task of its own and no step before the lines
  // reads the verdict (scripts, assist, nuggets), the classifier runs in a
  // task of its own while the lines' tasks start their clean-up.
  bool ClassifiesBesideLines() const {
    return engine_.script_detector_ == nullptr && engine_.assist_recognizer_ == nullptr &&
           !settings_.spare_bool_50() && !ReadsBothWaysUp() && ReadsLineByLine();
  }

  // Detections of a script no recognizer reads are set aside (or kept, by
  // the settings).
  void RouteScripts() {
    upside_down_ = ReadsBothWaysUp();
    if (detections_.empty() || engine_.script_detector_ == nullptr) return;
    engine_.DetectLineScripts(page_, &detections_, &scripts_, &pruned_);
    if (settings_.spare_bool_43()) {
      for (DetectionBox& d : pruned_) {
        detections_.push_back(std::move(d));
        if (settings_.recognizer_script_size() > 0) scripts_.push_back(0);
      }
      pruned_.clear();
    }
    if (recognizer_indexes_.size() >= 2) {
      scripts_.clear();
      pruned_.clear();
    }
  }

  void RecognizeAssist() {
    assist_wall_start_ = NowMs();
    if (engine_.assist_recognizer_ != nullptr) {
      const double cpu = UserCpuMs();
      engine_.assist_recognizer_->RecognizeFromAssistData(assist_boxes_, &detections_,
                                                          &assist_lines_);
      if (m_ != nullptr) m_->set_prepare_cpu_time_ms(static_cast<float>(UserCpuMs() - cpu));
    }
    if (options_.ignore_detections()) {
      detections_.clear();
      scripts_.clear();
    }
    if (m_ != nullptr) m_->set_prepare_time_ms(static_cast<float>(NowMs() - assist_wall_start_));
  }

  // The detections cropped, their breakpoints found, and their segments
  // classified in batches where the settings ask for it. When one reading
  // serves every line (ReadsLineByLine), only the cut happens here: each
  // line's task in the recognition run prepares, segments and classifies
  // its line before reading it, so the segmentation and classification
  // times then count with the decoding.
  bool SegmentAndClassify() {
    contexts_.resize(detections_.size());
    per_detection_ = scripts_.size() == detections_.size() && !scripts_.empty();
    if (ReadsLineByLine()) {
      engine_.CutDetections(page_, detections_, &crops_);
      line_by_line_ = crops_.OwnImages();
      if (!line_by_line_ && classify_beside_lines_) {
        // Step by step after all: the verdict first, and the lines it drops
        // are not cut.
        classify_beside_lines_ = false;
        engine_.ClassifyTextLines(page_, &detections_);
        engine_.CutDetections(page_, detections_, &crops_);
      }
      if (!line_by_line_) {
        engine_.PrepareCrops(detections_, &crops_);
        LexigramEngine::RecordCrops(detections_, crops_, context_);
      }
    } else {
      engine_.CropDetections(page_, detections_, &crops_, context_);
    }
    if (Stopped("Starting segmentation")) return false;
    if (!line_by_line_) {
      if (!engine_.segmenters_.empty()) {
        engine_.SegmentDetections(crops_, per_detection_ ? scripts_ : std::vector<int32_t>(),
                                  &contexts_);
      } else {
        engine_.CopyDetectionBreakpoints(detections_, crops_, &contexts_);
      }
    }
    if (Stopped("Starting classification")) return false;
    if (m_ != nullptr) m_->set_segmentation_time_ms(clock_.Stage());
    if (settings_.spare_bool_26() && !line_by_line_) {
      engine_.BatchClassifyDetections(crops_, per_detection_ ? scripts_ : std::vector<int32_t>(),
                                      &contexts_);
    }
    if (context_ != nullptr && !line_by_line_) RecordSegmentBoxes();
    if (m_ != nullptr) m_->set_classification_time_ms(clock_.Stage());
    return true;
  }

  // One recognizer reads every line, one way up, from the first segmenter's
  // breakpoints and batch-classified segments, each line a recognition task
  // of its own (not the batched road), on more than one thread: then a line
  // can go from clean-up to text on one thread, without waiting for the
  // slowest line at every step.
  bool ReadsLineByLine() const {
    if (engine_.segmenters_.empty() || !settings_.spare_bool_26() || per_detection_ ||
        recognizer_indexes_.size() != 1 || binary_mask_ != nullptr || upside_down_ ||
        settings_.spare_bool_29() || settings_.second_num_threads() < 2) {
      return false;
    }
    const WordSegmenter* segmenter = engine_.segmenters_[engine_.SegmenterIndex(0)].get();
    return segmenter != nullptr && segmenter->IsReentrant();
  }

  static std::vector<BoundingBox> SegmentBoxesOf(const BeamSearchContext& c) {
    std::vector<BoundingBox> out;
    for (int i = 0; c.boxes != nullptr && i < boxaGetCount(c.boxes.get()); ++i) {
      const BoxPtr b(boxaGetBox(c.boxes.get(), i, L_CLONE));
      BoundingBox& bb = out.emplace_back();
      BoxToBoundingBox(b.get(), &bb);
      bb.set_angle(0);
    }
    return out;
  }

  void RecordSegmentBoxes() {
    for (const BeamSearchContext& c : contexts_) {
      if (c.line_image != nullptr) context_->segment_boxes.push_back(SegmentBoxesOf(c));
    }
  }

  // One run per selected recognizer, each scored.
  bool RunRecognizers() {
    const size_t num_runs = recognizer_indexes_.size();
    run_lines_.resize(num_runs);
    run_boxes_.resize(num_runs);
    run_scores_.assign(num_runs, -1.0f);
    success_ = !assist_lines_.empty() || detections_.empty();
    for (size_t i = 0; i < num_runs; ++i) {
      const int32_t r = recognizer_indexes_[i];
      VLOG(1) << "Running recognizer "
              << (r < settings_.recognizer_settings_file_size()
                      ? settings_.recognizer_settings_file(r)
                      : std::string());
      util::Status this_run;
      if (binary_mask_ != nullptr) {
        if (!RunOnBinaryMask(r, &run_lines_[i], &this_run)) return false;
      } else {
        RunOnDetections(r, i, &this_run);
      }
      if (Stopped("Recognition iteraton complete")) return false;
      if (run_status_.ok() && !this_run.ok()) run_status_ = this_run;
      if (!run_status_.ok()) {
        run_scores_[i] = -1.0f;
      } else {
        run_scores_[i] = WeightedWordConfidence(run_lines_[i], settings_.spare_float_14());
        success_ = true;
      }
    }
    if (!run_status_.ok()) LOG(INFO) << run_status_.ToString();
    const double cpu_runs = UserCpuMs() - cpu_start_;
    if (VLOG_IS_ON(1)) {
      char text[200];
      snprintf(text, sizeof(text), "OCR completed with success=%d runs=%d first_score=%f  in %f ms",
               success_ ? 1 : 0, static_cast<int>(num_runs),
               run_scores_.empty() ? 0.0 : run_scores_[0], cpu_runs - cpu_detection_);
      VLOG(1) << text;
    }
    if (m_ != nullptr) {
      m_->set_recognition_cpu_time_ms(static_cast<float>(cpu_runs - cpu_detection_));
      m_->set_decoding_time_ms(clock_.Stage());
      m_->set_recognition_time_ms(static_cast<float>(NowMs() - assist_wall_start_));
      m_->set_num_result_lines(
          static_cast<int32_t>(num_runs > 0 ? run_lines_[num_runs - 1].size() : 0));
    }
    return true;
  }

  // The one line of `box_` read with the given binary mask; false (logged)
  // when the request does not name exactly one line.
  bool RunOnBinaryMask(int32_t recognizer, std::vector<LineBox>* out, util::Status* this_run) {
    if (detections_.size() != 1) {
      LOG(ERROR) << "Error: binary_mask != nullptr && detections.size() == " << detections_.size();
      return false;
    }
    if (box_ == nullptr) {
      LOG(ERROR) << "Error: box == nullptr";
      return false;
    }
    OcrLineData record;
    record.pix = page_;
    record.binary_pix = binary_mask_;
    record.box = box_;
    record.orig_box.set_left(0);
    record.orig_box.set_top(0);
    record.orig_box.set_width(pixGetWidth(page_));
    record.orig_box.set_height(pixGetHeight(page_));
    record.orig_box.set_angle(0);
    record.scale = 1.0f;
    record.line_index = 0;
    record.languages = &hints_;
    record.recognizer_index = recognizer;
    record.output = out;
    record.status = this_run;
    engine_.OcrLine(&record);
    return true;
  }

  void RunOnDetections(int32_t recognizer, size_t run, util::Status* this_run) {
    std::vector<LineBox>& out = run_lines_[run];
    const std::vector<int32_t> per_run =
        per_detection_ ? scripts_ : std::vector<int32_t>{recognizer};
    // The segment boxes of each line, taken before its search uses them.
    std::vector<std::vector<BoundingBox>> segment_boxes(line_by_line_ ? contexts_.size() : 0);
    TextVerdicts verdicts(detections_.size());
    const std::function<void()> classify = [&] {
      verdicts.Take(
          [&](std::vector<bool>* text) { engine_.TextLineVerdicts(page_, detections_, text); });
    };
    const std::function<void(size_t)> prepare_line = [&](size_t i) {
      if (!classify_beside_lines_) {
        engine_.PrepareLineForSearch(detections_[i], &crops_, i, &contexts_[i]);
      } else if (!PrepareIfText(i, classify, &verdicts)) {
        return;
      }
      if (context_ != nullptr && contexts_[i].line_image != nullptr) {
        segment_boxes[i] = SegmentBoxesOf(contexts_[i]);
      }
    };
    const bool ok = engine_.OcrDetectionBoxes(
        detections_, crops_, per_run, hints_, upside_down_, &contexts_, &run_boxes_[run], &out,
        &pruned_, line_by_line_ ? &prepare_line : nullptr,
        line_by_line_ && classify_beside_lines_ ? &classify : nullptr);
    if (classify_beside_lines_) {
      // Marked and uncut, as if classified before the lines were cut.
      classify();
      for (size_t i = 0; i < detections_.size(); ++i) {
        if (verdicts.Keeps(i)) continue;
        detections_[i].set_confidence(-1);
        crops_.Forget(i);
      }
    }
    if (line_by_line_) {
      LexigramEngine::RecordCrops(detections_, crops_, context_);
      for (size_t i = 0; context_ != nullptr && i < contexts_.size(); ++i) {
        if (contexts_[i].line_image != nullptr) {
          context_->segment_boxes.push_back(std::move(segment_boxes[i]));
        }
      }
    }
    if (engine_.text_detector_ != nullptr) ClipLinesToPage(&out);
    out.insert(out.end(), assist_lines_.begin(), assist_lines_.end());
    // Nothing read is a failure only where there was a line to read: a page
    // whose detections the text classifier all dropped has no text, as a
    // page without detections. A line that could not be cut (a given box of
    // no area, or outside the page) was one to read.
    const bool any_to_read = std::any_of(detections_.begin(), detections_.end(),
                                         [](const DetectionBox& d) { return d.confidence() >= 0; });
    if (!ok && assist_lines_.empty() && any_to_read) {
      *this_run = util::Status(util::error::INTERNAL, "");
    }
  }

  // Line i's steps up to its search, beside the text classifier: they stop
  // as soon as a verdict that drops the line has come, and the search waits
  // for the verdict (taken here when no thread has started it). A dropped
  // line is left without crop images, so that it is not searched.
  bool PrepareIfText(size_t i, const std::function<void()>& classify, TextVerdicts* verdicts) {
    const std::function<bool()> keep = [verdicts, i] { return verdicts->Keeps(i); };
    if (keep() && engine_.PrepareLineForSearch(detections_[i], &crops_, i, &contexts_[i], &keep)) {
      classify();
      if (keep()) return true;
    }
    // Emptied, not freed: the run holds the crop lists until it ends.
    contexts_[i] = BeamSearchContext();
    pixaClear(crops_.pixas[i].get());
    boxaClear(crops_.boxas[i].get());
    return false;
  }

  // Boxes clipped to the page; a line's first word left empty by the clip
  // gets a one-pixel box at the line's start.
  void ClipLinesToPage(std::vector<LineBox>* lines) const {
    const int w = pixGetWidth(page_), h = pixGetHeight(page_);
    for (LineBox& line : *lines) {
      ClipBoundingBoxToImage(w, h, line.mutable_box());
      for (int k = 0; k < line.words_size(); ++k) {
        WordBox* word = line.mutable_words(k);
        ClipBoundingBoxToImage(w, h, word->mutable_box());
        for (SymbolBox& s : *word->mutable_symbols()) ClipBoundingBoxToImage(w, h, s.mutable_box());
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

  // Back from a doubled page (DoubleSmallPrint) to the page as it is: the
  // runs' lines and the detections halved.
  void HalveDoubledPage() {
    if (doubled_ == nullptr) return;
    for (std::vector<LineBox>& run : run_lines_) {
      for (LineBox& line : run) ScaleLineBox(false, &line, 0.5f, 0.5f);
    }
    for (DetectionBox& d : detections_) ScaleDetectionBox(&d, 0.5f);
    for (DetectionBox& d : pruned_) ScaleDetectionBox(&d, 0.5f);
    page_ = grey_ != nullptr ? grey_.get() : prepared_;
    doubled_.reset();
  }

  // The best-scoring run's lines, post-processed and laid out.
  bool FinishLines(std::vector<LineBox>* lines) {
    const double post_cpu = UserCpuMs();
    const size_t num_runs = run_lines_.size();
    for (size_t i = 0; i < num_runs; ++i) {
      engine_.PostprocessRunLines(detections_, page_, &run_lines_[i]);
    }
    size_t best = 0;
    for (size_t i = 1; i < num_runs; ++i) {
      if (run_scores_[i] > run_scores_[best]) best = i;
    }
    if (num_runs > 0 && (run_scores_[best] > 0 || settings_.spare_bool_16())) {
      *lines = std::move(run_lines_[best]);
    }
    if (settings_.spare_bool_28()) {
      EstimateLineWordColors(orig_pix_, page_, lines, settings_.spare_float_48());
    }
    if (Stopped("Starting layout")) return false;
    if (settings_.group_line_boxes()) {
      std::vector<LineBox> grouped;
      LayoutUtil::LayoutLines(options_, *lines, &grouped);
      *lines = std::move(grouped);
    }
    if (settings_.spare_float_38() > 0) engine_.PadWordStarts(page_, lines);
    if (settings_.spare_bool_43()) engine_.AssignLineScripts(lines);
    AppendPrunedDetectionsAsLines(pruned_, lines);
    if (m_ != nullptr) {
      m_->set_postproc_cpu_time_ms(static_cast<float>(UserCpuMs() - post_cpu));
      m_->set_postproc_time_ms(clock_.Stage());
    }
    return true;
  }

  // This request's times into the caller's record, or into the running total.
  void RecordTimes() {
    if (m_ == nullptr) return;
    m_->set_total_cpu_time_ms(static_cast<float>(UserCpuMs() - cpu_start_));
    m_->set_total_time_ms(static_cast<float>(NowMs() - wall_start_));
    if (measurements_ != nullptr) {
      AccumulateMeasurements(*m_, measurements_);
      return;
    }
    VLOG(engine_.stats_log_level_) << "Current " << FormatLatency(*m_);
    CHECK(engine_.engine_stats_ != nullptr);
    AccumulateMeasurements(*m_, engine_.engine_stats_.get());
    if (engine_.engine_stats_->runs() >= 2) {
      VLOG(engine_.stats_log_level_) << "Average " << FormatLatency(*engine_.engine_stats_);
    }
  }

  LexigramEngine& engine_;
  const LexigramSettings& settings_;
  Pix* const orig_pix_;
  Pix* const binary_mask_;
  Box* const box_;
  const std::vector<DetectionBox>& given_detections_;
  const std::vector<TextBox>& assist_boxes_;
  OcrQueryContext* const context_;
  OcrEngineMeasurements* const measurements_;
  const QueryOptions default_options_;
  const QueryOptions& options_;
  QueryMetaResults* const meta_;

  std::vector<Language> hints_;
  PixPtr converted_;
  Pix* prepared_ = nullptr;
  // The grey of a 32-bit page, and the page every step after detection reads.
  PixPtr grey_;
  Pix* page_ = nullptr;
  // The grey page at twice its size, while a page of small print is read.
  PixPtr doubled_;
  double cpu_start_ = 0, wall_start_ = 0, cpu_detection_ = 0, assist_wall_start_ = 0;
  std::unique_ptr<OcrEngineMeasurements> m_;
  StageClock clock_;

  std::vector<DetectionBox> detections_;
  std::vector<int32_t> recognizer_indexes_;
  bool upside_down_ = false;
  std::vector<int32_t> scripts_;
  std::vector<DetectionBox> pruned_;
  std::vector<LineBox> assist_lines_;
  DetectionCrops crops_;
  std::vector<BeamSearchContext> contexts_;
  bool per_detection_ = false;
  // The recognition run prepares each line in the line's own task.
  bool line_by_line_ = false;
  // The text classifier runs beside the lines' tasks (ClassifiesBesideLines).
  bool classify_beside_lines_ = false;

  std::vector<std::vector<LineBox>> run_lines_;
  std::vector<std::vector<BoundingBox>> run_boxes_;
  std::vector<float> run_scores_;
  util::Status run_status_;
  bool success_ = false;
};

bool LexigramEngine::OcrBoxedPix(Pix* orig_pix, Pix* binary_mask, Box* box, void* unused,
                                 const std::vector<Language>& languages,
                                 const std::vector<DetectionBox>& given_detections,
                                 const std::vector<TextBox>& assist_boxes,
                                 std::vector<LineBox>* lines, OcrQueryContext* context,
                                 OcrEngineMeasurements* measurements) {
  CHECK(orig_pix != nullptr);
  CycleTimer::InitConstantsOnce();
  BoxedPixRequest request(this, orig_pix, binary_mask, box, given_detections, assist_boxes, context,
                          measurements);
  return request.Run(languages, lines);
}

}  // namespace scene
}  // namespace ocr
