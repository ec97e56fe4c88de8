/*
 * Turns text lines on a page image into LineBox results by way of a sequence model. The
 * constructor runs Init, which fills settings_ and model_ from the settings and the labels file.
 * Recognize and RecognizeBatch then cut lines to the model's height with CutScaledLine, pass them
 * to the backend's ClassifyLines and hand each line's scores to FinishLine. The scale and scaled
 * box of a line travel with its scores, because FinishLine needs them to map boxes back to page
 * coordinates. The processing switch is read between these stages, so switching it off ends a call
 * at the next check with CANCELLED.
 */
#include "ocr/scene/recognition/mobile_lstm_recognizer.h"

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "i18n/utf8/strutil.h"
#include "leptonica/allheaders.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/public/box_util.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"
#include "util/timer/cycle_timer.h"

namespace ocr {
namespace scene {
namespace {

// Text without `from` comes back unchanged, so a model name that has no placeholder is used as a
// plain path.
std::string ReplaceFirst(const std::string& text, const std::string& from, const std::string& to) {
  std::string out = text;
  const size_t at = out.find(from);
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

// Both sides are checked because RecognizeBatch divides by the width for vertical lines and by the
// height otherwise. The position is not checked here: a box off the page is caught by the clipping
// in CutScaledLine.
bool BoxUsable(const Box* box) { return box != nullptr && box->w >= 1 && box->h >= 1; }

int64_t ElapsedMs(const CycleTimer& timer) { return timer.GetMs(); }

}  // namespace

// Works in two coordinate systems: the wanted box is computed in scaled pixels, then divided back
// to find which source pixels to scale. *scaled_box is written before the first null return and
// includes the shift. The caller owns the returned image.
Pix* CutScaledLine(Pix* image, const Box* box, float scale, int32_t shift,
                   BoundingBox* scaled_box) {
  const int32_t sx = static_cast<int32_t>(box->x * scale) + shift;
  const int32_t sy = static_cast<int32_t>(box->y * scale);
  const int32_t sw = static_cast<int32_t>(box->w * scale);
  const int32_t sh = static_cast<int32_t>(box->h * scale);
  scaled_box->set_left(sx);
  scaled_box->set_top(sy);
  scaled_box->set_width(sw);
  scaled_box->set_height(sh);
  // Truncation can empty a valid box: one pixel of width at scale 0.5 gives 0.
  if (sw < 1 || sh < 1) return nullptr;
  const int32_t iw = pixGetWidth(image), ih = pixGetHeight(image);
  // The source rectangle the scaled box needs, with a margin for the
  // interpolation, clipped to the image.
  const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(sx / scale)) - 2);
  const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(sy / scale)) - 2);
  const int32_t x1 = std::min(iw, static_cast<int32_t>(std::ceil((sx + sw) / scale)) + 2);
  const int32_t y1 = std::min(ih, static_cast<int32_t>(std::ceil((sy + sh) / scale)) + 2);
  // A box beyond the image ends up here: x = 500 at scale 4 on a page 200 wide gives x0 = 498 and
  // x1 = 200.
  if (x1 <= x0 || y1 <= y0) return nullptr;
  // Example: box (30, 20, 100, 20) at scale 2 without shift wants (60, 40, 200, 40). With the
  // margin, the source region runs from (28, 18) to (132, 42), which is 104 x 24 and scales to 208
  // x 48.
  BoxPtr region(boxCreate(x0, y0, x1 - x0, y1 - y0));
  PixPtr part(pixClipRectangle(image, region.get(), nullptr));
  if (part == nullptr) return nullptr;
  PixPtr scaled(scale == 1.0f ? pixClone(part.get())
                              : ScalePixBilinearOrSampled(part.get(), false, scale, scale));
  if (scaled == nullptr) return nullptr;
  // The scaled part has its own origin, so the wanted box must be moved by the scaled corner of
  // the region. In the example above the corner is (56, 36), and the cut starts at (4, 4) in the
  // part.
  const int32_t ox = static_cast<int32_t>(std::lround(x0 * scale));
  const int32_t oy = static_cast<int32_t>(std::lround(y0 * scale));
  BoxPtr cut_box(boxCreate(sx - ox, sy - oy, sw, sh));
  PixPtr cut(ClipPixWithBorder(scaled.get(), cut_box.get()));
  if (cut == nullptr) return nullptr;
  // An 8-bit cut is handed over as it is; the other depths yield a new image and the cut is freed
  // on return.
  if (pixGetDepth(cut.get()) == 8) return cut.release();
  if (pixGetDepth(cut.get()) == 32) return ConvertRgbToGray(cut.get());
  return pixConvertTo8(cut.get(), 0);
}

MobileLstmRecognizer::MobileLstmRecognizer(const WordRecognizerSettings& settings,
                                           ComputeResourceManager* manager)
    : manager_(manager) {
  // This runs before a derived backend is constructed, so Init must not depend on the backend's
  // overrides or members. After a failure both flags stay false.
  if (Init(settings)) {
    initialized_ = true;
    processing_enabled_.store(true);
  }
}

MobileLstmRecognizer::~MobileLstmRecognizer() = default;

// Unusable settings or labels files return false with a logged error, while malformed labels or
// repeated-width items abort through CHECK. The labels must be complete, blank included, before
// the widths are read, since those are looked up by label.
bool MobileLstmRecognizer::Init(const WordRecognizerSettings& envelope) {
  if (!settings_.ParseFromString(envelope.settings())) {
    LOG(ERROR) << "Failed to parse settings.";
    return false;
  }
  if (settings_.line_height() < 1) {
    LOG(ERROR) << "Line height must be at least 1: " << settings_.line_height();
    return false;
  }
  const std::string path =
      ReplaceFirst(settings_.model_name(), "DATADIR", FLAGS_word_segmenter_data_dir);
  std::string contents;
  if (!file::GetContents(path, &contents, file::Defaults()).ok()) {
    LOG(ERROR) << "Failed to load " << path;
    return false;
  }
  std::vector<std::string> labels = absl::StrSplit(contents, '\n');
  // The usual final line break is not an empty label.
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
  // Decoding ends words at class 0: any other first label would turn a
  // letter into the word separator.
  if (labels.empty() || labels[0] != " ") {
    // An empty file is refused here too: splitting it gives one empty label, which the size test
    // above keeps.
    LOG(ERROR) << "Labels file must start with the space label: " << path;
    return false;
  }
  // The blank goes last so that the file's labels keep their line numbers as class numbers. A file
  // with space, a and # gives classes 0 to 2 and the blank class 3.
  labels.push_back("_");
  model_.blank_class = static_cast<int32_t>(labels.size()) - 1;
  model_.codes.clear();
  for (const std::string& label : labels) {
    std::vector<int32_t> codes;
    i18n::utf8::UTF8ToCodepoints(label.data(), label.size(), &codes);
    // One code point per label keeps codes and labels parallel, so that one class number indexes
    // both. An empty line in the middle of the file has no code point and is fatal.
    CHECK(codes.size() == 1);
    model_.codes.push_back(codes[0]);
  }
  model_.labels = labels;
  // The first label was checked above, so the search stops at 0.
  model_.space_class =
      static_cast<int32_t>(std::find(labels.begin(), labels.end(), " ") - labels.begin());
  CHECK(model_.space_class < static_cast<int32_t>(labels.size()))
      << "space_class_ < class_labels_.size()";
  if (!settings_.param_9().empty()) {
    for (absl::string_view item : absl::StrSplit(settings_.param_9(), ',')) {
      // Only the first colon splits: "a:2" gives the label "a" and the width 2. An item without a
      // colon has an empty width, which fails the number check below.
      std::pair<std::string, std::string> char_width_pair =
          absl::StrSplit(item, absl::MaxSplits(':', 1));
      float width = 0;
      CHECK_AS(absl::SimpleAtof(char_width_pair.second, &width),
               "strings::safe_strtof(char_width_pair.second, &width)");
      auto jt = std::find(labels.begin(), labels.end(), char_width_pair.first);
      CHECK_AS(jt != labels.end(), "jt != class_labels_.end()")
          << "Invalid repeated char " << char_width_pair.first;
      // Keyed by class number rather than character. When a character is listed twice, the later
      // width replaces the earlier one.
      model_.repeated_widths[static_cast<int32_t>(jt - labels.begin())] = width;
    }
  }
  model_.gap_limit = settings_.param_10();
  InitMutators(settings_.mutators(), FLAGS_lstm_skip_mutators, false);
  InitMutatorsFromString(FLAGS_lstm_extra_mutators, false);
  for (const std::string& item : settings_.values_24()) {
    // One setting value may hold several codes joined by underscores. An unknown code is logged
    // but still added, and does not make Init fail.
    for (absl::string_view piece : absl::StrSplit(item, '_')) {
      i18n::languages::Language language;
      if (!i18n::languages::LanguageFromCode(piece.data(), piece.size(), &language)) {
        LOG(ERROR) << "Unrecognized language code while loading ngram model: " << piece;
      }
      supported_languages_.emplace_back(piece);
    }
  }
  return true;
}

// Runs a batch of one, scaled by the box height; unlike RecognizeBatch it does not look for
// vertical lines. Failures up to and including the model run, and a cancellation right after it,
// return before *results is touched.
util::Status MobileLstmRecognizer::Recognize(Pix* image, Pix* binary_image, Box* box,
                                             const std::vector<Breakpoint>* breakpoints,
                                             int max_results, bool flag, void* pass_through,
                                             const std::vector<int>* languages,
                                             std::vector<LineBox>* results) {
  // Boxes come from detections that Java may supply: a flat one would make
  // the scale unbounded.
  if (image == nullptr || !BoxUsable(box)) {
    return util::Status(util::error::INVALID_ARGUMENT, "line box must be at least one pixel");
  }
  CycleTimer timer;
  timer.Start();
  const float scale = static_cast<float>(settings_.line_height()) / box->h;
  BoundingBox scaled_box;
  PixPtr line(CutScaledLine(image, box, scale, settings_.param_8(), &scaled_box));
  if (line == nullptr) {
    return util::Status(util::error::INVALID_ARGUMENT, "line box leaves no image");
  }
  // The clone shares the image by reference count, so `line` stays valid for FinishLine after the
  // model run.
  PixArrayPtr lines(pixaCreate(1));
  pixaAddPix(lines.get(), line.get(), L_CLONE);
  std::vector<StepScores> scores;
  util::Status status = ClassifyLines(lines.get(), &scores);
  if (!status.ok()) return status;
  // A backend that reports success must return exactly one score list. The mismatch is fatal here,
  // whereas RecognizeBatch answers it with CANCELLED.
  CHECK_AS(scores.size() == 1, "scores_vec.size() == 1");
  if (settings_.char_score_scale() != 1.0f)
    ScaleLastScores(settings_.char_score_scale(), &scores[0]);
  VLOG(1) << "Classification time " << ElapsedMs(timer);
  if (!processing_enabled()) return util::Status(util::error::CANCELLED, "");
  return FinishLine(image, binary_image, languages, max_results, scores[0], scaled_box, line.get(),
                    scale, false, results);
}

// Expects scaled_box and scale exactly as CutScaledLine used them, and line_image as the model saw
// it, which for a vertical line means already rotated. Boxes stay in scaled coordinates until the
// candidate is accepted, and are then converted once.
util::Status MobileLstmRecognizer::FinishLine(Pix* image, Pix* binary_image,
                                              const std::vector<int>* languages, int max_results,
                                              const StepScores& scores,
                                              const BoundingBox& scaled_box, Pix* line_image,
                                              float scale, bool vertical,
                                              std::vector<LineBox>* results) {
  CycleTimer timer;
  timer.Start();
  std::vector<DecodedSymbol> symbols;
  const LineModel& model = model_;
  if (settings_.param_4()) {
    CHECK(NumSparseOutputs() == 0);
  } else {
    DecodeBestPath(model, scores, &symbols);
  }
  VLOG(1) << "Decoding time " << ElapsedMs(timer);
  if (!processing_enabled()) return util::Status(util::error::CANCELLED, "");
  auto line = std::make_unique<LineBox>();
  line->set_confidence(0);
  // FixWordCase works on the lattice, so either setting causes it to be built. It receives the
  // symbols for modification and therefore has to run before BuildLineResult reads them.
  if (settings_.param_26() || settings_.param_28() > 0) {
    BuildLattice(model.labels, scores, model.num_sparse_outputs > 0, settings_.param_10(),
                 settings_.param_26(), line->mutable_lattice());
    if (settings_.param_28() > 0) {
      FixWordCase(model.labels, model.codes, model.step_width, line->mutable_lattice(), &symbols,
                  settings_.param_28());
    }
  }
  BuildLineResult(model, settings_, symbols, scaled_box, line_image, vertical, line.get());
  LineCandidates candidates;
  if (line->confidence() > 0) {
    // Maps the boxes back to the page before the mutators see them beside the unscaled image. At
    // scale 2 the factor is 0.5, so a left edge of 60 becomes 30.
    if (1.0f / scale != 1.0f) ScaleLineBox(false, line.get(), 1.0f / scale, 1.0f / scale);
    candidates.push_back(std::move(line));
  }
  // Reached with an empty candidate list as well, when the line's confidence stayed 0.
  RunMutators(image, binary_image, languages, max_results, nullptr, &candidates);
  MoveCandidatesToResults(&candidates, results);

  const std::string& debug = FLAGS_lstm_debug_text;
  // "*" matches even a line without results; other text has to occur in the first result.
  if (!debug.empty() && (debug == "*" || (!results->empty() && (*results)[0].utf8_string().find(
                                                                   debug) != std::string::npos))) {
    BoundingBox line_box;
    line_box.set_left(static_cast<int32_t>(scaled_box.left() / scale));
    line_box.set_top(static_cast<int32_t>(scaled_box.top() / scale));
    line_box.set_width(static_cast<int32_t>(scaled_box.width() / scale));
    line_box.set_height(static_cast<int32_t>(scaled_box.height() / scale));
    PixArrayPtr tiles(pixaCreate(2));
    // L_INSERT hands the drawn image to `tiles`, which frees it.
    pixaAddPix(tiles.get(), DrawBoxesOnPix(image, {line_box}, 1), L_INSERT);
    if (!results->empty()) {
      const LineBox& first = (*results)[0];
      std::vector<BoundingBox> word_boxes;
      for (const WordBox& w : first.words()) word_boxes.push_back(w.box());
      pixaAddPix(tiles.get(), DrawBoxesOnPix(image, word_boxes, 1), L_INSERT);
      LOG(INFO) << "'" << first.utf8_string() << "' confidence " << first.confidence();
    }
    PixPtr tiled(pixaDisplayTiledInColumns(tiles.get(), 1, 1.0f, 2, 0));
    if (tiled != nullptr) DumpDebugPix(tiled.get(), "Segmenter and BeamSearch output");
  }
  return util::Status();
}

// Entry i of *results belongs to entry i of the inputs, whatever was skipped. The vector is left
// alone until the model run has succeeded; if a later line then fails, the lines finished before
// it remain filled in. An empty batch skips the model and returns OK.
util::Status MobileLstmRecognizer::RecognizeBatch(const std::vector<Pix*>* images,
                                                  const std::vector<Pix*>* binary_images,
                                                  const std::vector<Box*>* boxes, int max_results,
                                                  void* ignored, const std::vector<int>* languages,
                                                  std::vector<std::vector<LineBox>>* results) {
  if (images == nullptr || boxes == nullptr || images->size() != boxes->size() ||
      (binary_images != nullptr && binary_images->size() != images->size())) {
    return util::Status(util::error::INVALID_ARGUMENT, "");
  }
  // Not restarted between stages, so the times logged below are cumulative.
  CycleTimer timer;
  timer.Start();
  const size_t n = images->size();
  struct Prepared {
    PixPtr line;
    BoundingBox scaled_box;
    float scale = 1;
    bool vertical = false;
  };
  std::vector<Prepared> prepared(n);
  PixArrayPtr lines(pixaCreate(static_cast<int32_t>(n)));
  std::vector<size_t> in_batch;  // line index of each batch entry
  for (size_t i = 0; i < n; ++i) {
    Pix* image = (*images)[i];
    Box* box = (*boxes)[i];
    if (image == nullptr || !BoxUsable(box)) continue;
    Prepared& p = prepared[i];
    // With a ratio limit of 2, a 20 x 60 box is vertical since 60 > 40. Its width then becomes the
    // line height: at height 10 the scale is 10 / 20 = 0.5.
    p.vertical = settings_.vertical_lines() && box->h > settings_.vertical_aspect_ratio() * box->w;
    p.scale = static_cast<float>(settings_.line_height()) / (p.vertical ? box->w : box->h);
    // Snapping to exactly 1 lets CutScaledLine skip the resampling and FinishLine skip the mapping
    // back.
    if (std::fabs(p.scale - 1.0f) < 0.001f) p.scale = 1.0f;
    VLOG(1) << "Line " << i << " ar " << static_cast<float>(box->w) / box->h << " vertical "
            << p.vertical << " supports " << settings_.vertical_lines() << " model "
            << settings_.model_name() << " scale " << p.scale << " pix " << pixGetWidth(image)
            << " " << pixGetHeight(image) << " box " << box->x << " " << box->y << " " << box->w
            << " " << box->h;
    p.line.reset(CutScaledLine(image, box, p.scale, settings_.param_8(), &p.scaled_box));
    if (p.line == nullptr) continue;
    // Turns the line counter-clockwise, so its top end becomes the left end. p.scaled_box keeps
    // the upright box, and p.vertical tells FinishLine about the turn.
    if (p.vertical) p.line.reset(pixRotate90(p.line.get(), -1));
    if (p.line == nullptr) continue;
    pixaAddPix(lines.get(), p.line.get(), L_CLONE);
    // Must stay in step with pixaAddPix above: scores[k] is matched to its line through
    // in_batch[k].
    in_batch.push_back(i);
  }
  VLOG(1) << "Preprocessing time " << ElapsedMs(timer);
  if (!processing_enabled()) return util::Status(util::error::CANCELLED, "");
  std::vector<StepScores> scores;
  if (!in_batch.empty()) {
    util::Status status = ClassifyLines(lines.get(), &scores);
    if (!status.ok()) return status;
  }
  if (scores.size() != in_batch.size()) return util::Status(util::error::CANCELLED, "");
  if (settings_.char_score_scale() != 1.0f) {
    for (StepScores& s : scores) ScaleLastScores(settings_.char_score_scale(), &s);
  }
  VLOG(1) << "Classification time " << ElapsedMs(timer);
  if (!processing_enabled()) return util::Status(util::error::CANCELLED, "");
  results->clear();
  results->resize(n);
  for (size_t k = 0; k < in_batch.size(); ++k) {
    const size_t i = in_batch[k];
    Prepared& p = prepared[i];
    util::Status status = FinishLine((*images)[i], binary_images ? (*binary_images)[i] : nullptr,
                                     languages, max_results, scores[k], p.scaled_box, p.line.get(),
                                     p.scale, p.vertical, &(*results)[i]);
    if (!status.ok()) return status;
  }
  VLOG(1) << "Decoding time " << ElapsedMs(timer);
  return util::Status();
}

// Contexts from an earlier run are not read: the lines are cut and classified afresh, so images
// and boxes must satisfy the same conditions as for RecognizeBatch.
util::Status MobileLstmRecognizer::RecognizeBatchFromContext(
    const std::vector<Pix*>* images, const std::vector<Pix*>* binary_images,
    const std::vector<Box*>* boxes, const std::vector<BeamSearchContext*>* contexts,
    int max_results, void* pass_through, const std::vector<int>* languages,
    std::vector<std::vector<LineBox>>* results) {
  return RecognizeBatch(images, binary_images, boxes, max_results, pass_through, languages,
                        results);
}

}  // namespace scene
}  // namespace ocr
