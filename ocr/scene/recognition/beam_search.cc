/*
 * Reads one line of text by cutting it at breakpoints, scoring the segments between them with a
 * character classifier and running a beam search for the best sequence of glyphs. Recognize and
 * RecognizeFromContext lead through RecognizeLineCandidates and RankEndNodes to
 * RecognizeWithContext, which fills a search tree holding one node list per breakpoint.
 * BuildLineBox then walks parent pointers from an end node back to the root to make text and
 * boxes. The constructor has to finish Init first, as the passes read its settings, classifiers
 * and whitelists. ClassifyAllSamples scores the segments of many contexts ahead of the search.
 * Statistics are summed under a mutex, since runs over one line may share the object from several
 * threads.
 */
#include "ocr/scene/recognition/beam_search.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "base/logging.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/public/box_util.h"
#include "ocr/scene/recognition/character_sets.h"
#include "ocr/scene/recognition/mark_shape.h"
#include "ocr/scene/recognition/model_checks.h"
#include "ocr/scene/segmentation/word_segmenter_factory.h"
#include "ocr/scene/utils/data_dirs.h"
#include "ocr/scene/utils/engine_closures.h"
#include "thread/thread_pool.h"
#include "util/files/file.h"
#include "util/timer/cycle_timer.h"
#include "vision/common/util/string_util.h"

namespace ocr {
namespace scene {

namespace {

using Clock = std::chrono::steady_clock;

// Pieces of one glyph (BuildSegments): thin strokes of serif print at 16-24
// px ("w", "M", the joint of an arch to its stem in "n" and "u") binarise
// as paper, and the segmenter parts the glyph where it has no gap. Up to
// kMaxJoinedPieces pieces that touch (IsTouchingPiece) make one more
// segment, no wider than kMaxJoinedWidthRatio of the line's height. The
// engine's lines read it only where one of its pieces reads as no glyph
// with at least kJoinedPieceScore (ClassifyAllSamples), so that a line whose
// pieces all read well costs no more, and search it only where it reads as
// a glyph with at least kJoinedGlyphScore: two touching glyphs of italic or
// sans print read as one ("va" as "M") with less. Chosen on pages of 16-24
// px serif, sans and italic print.
constexpr int kMaxJoinedPieces = 3;
constexpr float kMaxJoinedWidthRatio = 1.0f;
constexpr float kJoinedPieceScore = 0.5f;
constexpr float kJoinedGlyphScore = 0.8f;

using GlyphScore = std::pair<float, int32_t>;  // a segment's best glyph: (score, class)

// Whether a span of touching pieces reads as the one glyph it holds, by its
// best glyph `whole` and its pieces' best glyphs: a piece reads as no glyph
// with at least kJoinedPieceScore, the span as a glyph with at least
// kJoinedGlyphScore, and no piece as that glyph with kJoinedPieceScore
// already (the span would swallow the mark beside it: "y." read as "y").
bool ReadsAsJoinedGlyph(GlyphScore whole, const std::vector<GlyphScore>& pieces) {
  // Written as a negated comparison so that a NaN score is refused along with the low ones.
  if (!(whole.first >= kJoinedGlyphScore)) return false;
  bool poor = false;
  for (const GlyphScore& piece : pieces) {
    // A span read as "y" at 0.95 over pieces "y" at 0.9 and "." at 0.4 ends here: the first piece
    // already is that glyph, so joining would lose the period.
    if (piece.second == whole.second && piece.first >= kJoinedPieceScore) return false;
    // A piece scored NaN counts as poor, and so does one with no reading, whose score comes in as
    // -1.
    poor |= !(piece.first >= kJoinedPieceScore);
  }
  // A span read as "w" at 0.9 over pieces "v" at 0.3 and "v" at 0.45 gets here with poor set and
  // is accepted. With an empty piece list nothing is poor and the span is refused.
  return poor;
}

// Uses the steady clock, so a change of the system time during a run cannot distort the result.
// Fractions of a millisecond are kept.
double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The character-set helpers read the first printable class under this name.
struct ClassifierView {
  // Held by reference: a view must not outlive its classifier, which is why the callers build one
  // on the spot for each helper call.
  const CharClassifier& classifier;
  int NumOfClasses() const { return classifier.NumOfClasses(); }
  // The noise classes come first in the class order, so their count is also the index of the first
  // printable class.
  int first_printable_class() const { return classifier.NumNoiseClasses(); }
  void GetClassChars(int index, std::vector<std::string>* chars) const {
    classifier.GetClassChars(index, chars);
  }
};

// Keeps the shape of `labels` exactly, so that one pair of class and label index addresses a label
// and its normalized form. GenerateCandidates depends on that.
void NormalizeWhitelist(const std::vector<std::vector<std::string>>& labels,
                        std::vector<std::vector<std::string>>* normalized) {
  normalized->assign(labels.size(), {});
  for (size_t c = 0; c < labels.size(); ++c) {
    for (const std::string& label : labels[c]) (*normalized)[c].push_back(NormalizeUtf8(label));
  }
}

// Shared by the two box tests of PrepareLineImages, so a degenerate box and one that lies outside
// the image give the caller the same status.
util::Status InvalidLineBox() {
  return util::Status(util::error::INVALID_ARGUMENT,
                      std::string("Invalid line_box. Aborted ") + "RecognizeWithContext");
}

// Treats class 0 as noise, takes its share out and scales the others up to fill it. Scores of 0.5,
// 0.3 and 0.2 give a factor of about 2 and become 1e-7, 0.6 and 0.4.
void RenormalizeWithoutNoise(std::vector<float>* scores) {
  if (scores->empty()) return;
  // The added 1e-7 keeps the divisor above zero when the noise score is exactly 1.
  const float norm_factor = 1.0f / (1.0f + 1e-7f - (*scores)[0]);
  // Stops on a noise score clearly above 1, which would turn the factor negative, and on NaN.
  CHECK_GT(norm_factor, 0);
  (*scores)[0] = 1e-7f;
  for (size_t c = 1; c < scores->size(); ++c) (*scores)[c] *= norm_factor;
}

// Lists the characters itself instead of asking the locale. Bytes of multi-byte UTF-8 characters
// are outside this set, so trimming byte by byte in BuildLineBox cannot cut one apart.
bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Halves round away from zero, so 12.5 becomes 13.
int RoundToInt(float x) { return static_cast<int>(std::lround(x)); }

// A glyph before a word space whose best candidate scores below
// kUnsureGlyphScore is read from its wide crop too, when that crop's best
// candidate scores higher and at least kWideGlyphScore. (On rendered lines of
// the language model's corpus, five faces at 16-32 px, this offered the right
// glyph in about as many of those segments as it offered a wrong one; the
// language model settles them, and without one the wide crops are not read:
// the classifier alone took "n" and a blank for "m". Offered always, the
// wide crop was the worse reading: it misread a tenth of the glyphs before
// spaces.)
constexpr float kUnsureGlyphScore = 0.95f;
constexpr float kWideGlyphScore = 0.9f;

// Adds to `into` every candidate of `more` it lacks and gives those it has
// the better of the two scores; best first again (ties keep their order).
void MergeCandidates(const std::vector<ScoredChar>& more, std::vector<ScoredChar>* into) {
  // With `into` holding m at 0.7 and n at 0.2, merging n at 0.93 and r at 0.05 gives n 0.93, m
  // 0.7, r 0.05. The two lists must be different objects, because push_back may move the elements
  // of `into` during the loop.
  for (const ScoredChar& m : more) {
    // Two candidates are the same only if both their codes and their normalized codes agree.
    auto same = std::find_if(into->begin(), into->end(), [&m](const ScoredChar& c) {
      return c.codes[0] == m.codes[0] && c.codes[1] == m.codes[1] &&
             c.lower_codes[0] == m.lower_codes[0] && c.lower_codes[1] == m.lower_codes[1];
    });
    if (same == into->end()) {
      into->push_back(m);
    } else {
      same->score = std::max(same->score, m.score);
    }
  }
  std::stable_sort(into->begin(), into->end(),
                   [](const ScoredChar& a, const ScoredChar& b) { return a.score > b.score; });
}

}  // namespace

// Has two ways to fail: missing or unparsable settings stop the process, while model files that do
// not pass the check are logged and leave the object without Init having run, so with no
// classifier loaded.
BeamSearch::BeamSearch(const WordRecognizerSettings& recog_settings,
                       ComputeResourceManager* manager) {
  ScopedElapsedLogger timer("BeamSearch", 0);
  CHECK(recog_settings.has_settings());
  const std::string& rewritten_settings = recog_settings.settings();
  // The model files are checked before the loaders below meet them: a
  // damaged file refuses this recognizer instead of stopping the process.
  std::string error;
  if (!CheckBeamSearchModels(rewritten_settings, FLAGS_word_segmenter_data_dir, &error)) {
    LOG(ERROR) << error;
    return;
  }
  CHECK(settings_.ParseFromString(rewritten_settings)) << "Failed to parse WordRecognizerSettings";
  Init();
}

BeamSearch::~BeamSearch() = default;

// Brings settings written with older field names into the one form the rest of the class reads:
// the name ends up in mutator_name and the limits in the current fields. It must run once only,
// since each run would append another transformed run for extra_run_scale.
void BeamSearch::RewriteLegacySettings() {
  for (MutatorSettings& m : *settings_.mutable_mutator_settings()) {
    std::string name;
    if (m.has_mutator_name()) {
      name = m.mutator_name();
    } else if (m.has_reranker_name()) {
      name = m.reranker_name();
    } else if (m.has_processor_name()) {
      name = m.processor_name();
    } else {
      LOG(FATAL) << "Settings missing mutator_name field.";
    }
    // The replacements run one after the other on the whole name and are case-sensitive, so
    // "FooReranker" and "FooProcessor" both become "FooMutator".
    name = absl::StrReplaceAll(name, {{"reranker_settings", "mutator_settings"}});
    name = absl::StrReplaceAll(name, {{"post_processor_settings", "mutator_settings"}});
    name = absl::StrReplaceAll(name, {{"Reranker", "Mutator"}});
    name = absl::StrReplaceAll(name, {{"Processor", "Mutator"}});
    name = absl::StrReplaceAll(name, {{"reranker_name", "mutator_name"}});
    name = absl::StrReplaceAll(name, {{"processor_name", "mutator_name"}});
    m.set_mutator_name(name);
    // A value in a legacy field overwrites one already in the current field, and the field called
    // legacy wins over the one called older.
    if (m.has_legacy_max_results_given()) {
      m.set_max_results_given(m.legacy_max_results_given());
    } else if (m.has_older_max_results_given()) {
      m.set_max_results_given(m.older_max_results_given());
    }
    if (m.has_legacy_drop_results_not_given()) {
      m.set_drop_results_not_given(m.legacy_drop_results_not_given());
    }
  }
  // Only scale_factor_second is set, which RunOnAdjustedPixels applies to the width. The height
  // keeps its factor of 1, so the extra run stretches or squeezes the line horizontally.
  if (settings_.extra_run_scale() != 0.0f) {
    settings_.add_transformed_image_runs()->set_scale_factor_second(settings_.extra_run_scale());
  }
}

// The order matters: names are rewritten first, then the files are read into the settings strings,
// and only then do the Init methods parse those strings. initialized_ is set last, once every
// CHECK on the way has passed.
void BeamSearch::Init() {
  RewriteLegacySettings();
  // When a file is named, its contents take the place of any settings embedded in the field. The
  // two blocks below do the same for the classifiers, and a file that cannot be read stops the
  // process.
  if (!settings_.word_segmenter_file().empty()) {
    ScopedElapsedLogger timer("BeamSearch::Init (segmenter settings GetContents)", 0);
    CHECK_AS(file::GetContents(file::JoinPathRespectAbsolute(FLAGS_word_segmenter_data_dir,
                                                             settings_.word_segmenter_file()),
                               settings_.mutable_word_segmenter_settings(), file::Defaults())
                 .ok(),
             "file::GetContents( file::JoinPathRespectAbsolute(FLAGS_word_segmenter_data_dir, "
             "settings_.word_segmenter_file()), settings_.mutable_word_segmenter_settings(), "
             "file::Defaults()).ok()");
  }
  if (!settings_.char_classifier_file().empty()) {
    ScopedElapsedLogger timer("BeamSearch::Init (classifier settings GetContents)", 0);
    CHECK_AS(file::GetContents(file::JoinPathRespectAbsolute(FLAGS_word_segmenter_data_dir,
                                                             settings_.char_classifier_file()),
                               settings_.mutable_char_classifier_settings(), file::Defaults())
                 .ok(),
             "file::GetContents( file::JoinPathRespectAbsolute(FLAGS_word_segmenter_data_dir, "
             "settings_.char_classifier_file()), settings_.mutable_char_classifier_settings(), "
             "file::Defaults()).ok()");
  }
  if (!settings_.fast_char_classifier_file().empty()) {
    ScopedElapsedLogger timer("BeamSearch::Init (fast classifier settings GetContents)", 0);
    CHECK_AS(file::GetContents(file::JoinPathRespectAbsolute(FLAGS_word_segmenter_data_dir,
                                                             settings_.fast_char_classifier_file()),
                               settings_.mutable_fast_char_classifier_settings(), file::Defaults())
                 .ok(),
             "file::GetContents( file::JoinPathRespectAbsolute(FLAGS_word_segmenter_data_dir, "
             "settings_.fast_char_classifier_file()), "
             "settings_.mutable_fast_char_classifier_settings(), file::Defaults()).ok()");
  }
  InitCharClassifier();
  InitWordSegmenter();
  InitTextClassifier();
  InitMutators(settings_.mutator_settings(), "", settings_.mutator_flag());
  // Builds a table indexed by word length: values 2 and 5 give six entries with only [2] and [5]
  // true. With no values the table stays empty, which BuildLineBox reads as no restriction.
  for (int32_t new_length : settings_.positive_values_33()) {
    // Runs before the value is used as an index and a size, where a negative number would turn
    // into a huge unsigned one.
    CHECK_GT(new_length, 0);
    // A length this large is a broken settings file; it would size a bit
    // set of hundreds of megabytes (and overflow new_length + 1 at the top).
    CHECK_LE(new_length, kMaxAllowedWordLength);
    if (allowed_word_lengths_.size() < static_cast<size_t>(new_length) + 1) {
      allowed_word_lengths_.resize(static_cast<size_t>(new_length) + 1, false);
    }
    allowed_word_lengths_[new_length] = true;
  }
  // Collection is off until StartStats is called; AddStats does nothing in the meantime.
  StopStats();
  initialized_ = true;
}

// The classifier has to exist before the whitelists, because these list the labels class by class
// from the classifier's own classes.
void BeamSearch::InitCharClassifier() {
  ScopedElapsedLogger timer("InitCharClassifier", 0);
  const std::string& settings_string = settings_.char_classifier_settings();
  CharClassifierSettings char_classifier_settings;
  CHECK(char_classifier_settings.ParseFromString(settings_string))
      << "Failed to parse char_classifier_settings";
  // The factory returns a raw pointer, which the member takes over and frees.
  char_classifier_.reset(GetCharClassifierFromSettings(char_classifier_settings));
  CHECK(char_classifier_ != nullptr);
  InitCharacterSets();
  const ClassifierView view{*char_classifier_};
  // Built once here and copied by PrepareLabels for each request that names no language.
  GetClassifierWhitelist(view, settings_.char_whitelist(), &class_whitelist_);
  NormalizeWhitelist(class_whitelist_, &normalized_class_whitelist_);
  // The fast classifier is optional: without settings the pointer stays null, and
  // ClassifyAllSamples leaves out its pass. The whitelists come from the main classifier alone.
  if (!settings_.fast_char_classifier_settings().empty()) {
    const std::string& fast_settings_string = settings_.fast_char_classifier_settings();
    CharClassifierSettings fast_char_classifier_settings;
    CHECK(fast_char_classifier_settings.ParseFromString(fast_settings_string))
        << "Failed to parse fast_char_classifier_settings";
    fast_char_classifier_.reset(GetCharClassifierFromSettings(fast_char_classifier_settings));
  }
}

void BeamSearch::InitWordSegmenter() {
  ScopedElapsedLogger timer("InitWordSegmenter", 0);
  // Without settings there is no segmenter. Lines can then be read only with breakpoints from the
  // context, and SegmentLine refuses the others.
  if (settings_.word_segmenter_settings().empty()) return;
  WordSegmenterSettings word_segmenter_settings;
  CHECK_AS(word_segmenter_settings.ParseFromString(settings_.word_segmenter_settings()),
           "word_segmenter_settings.ParseFromString( settings_.word_segmenter_settings())")
      << "Failed to parse word_segmenter_settings.";
  word_segmenter_.reset(GetWordSegmenterFromSettings(word_segmenter_settings));
  CHECK(word_segmenter_ != nullptr);
}

void BeamSearch::InitTextClassifier() {
  ScopedElapsedLogger timer("InitTextClassifier", 0);
  // Leaving text_classifier_ null makes ShouldSkipLine keep every line.
  if (settings_.text_classifier_settings().empty()) return;
  const std::string& settings_string = settings_.text_classifier_settings();
  TextClassifierSettings text_classifier_settings;
  CHECK(text_classifier_settings.ParseFromString(settings_string))
      << "Failed to parse text_classifier_settings.";
  text_classifier_.reset(GetTextClassifierFromSettings(
      text_classifier_settings.classifier_name(), text_classifier_settings.classifier_settings()));
  CHECK(text_classifier_ != nullptr);
}

// Fills in the labels a search may output, indexed by class. Without languages the lists prepared
// at start-up are copied; otherwise the lists are built anew for this request, which costs a walk
// over the classes.
void BeamSearch::PrepareLabels(RecognitionLabels* labels) {
  if (labels->languages.empty()) {
    labels->labels = class_whitelist_;
    labels->normalized_labels = normalized_class_whitelist_;
  } else {
    InitCharacterSets();
    std::vector<i18n::languages::Language> languages;
    for (int l : labels->languages) {
      languages.push_back(static_cast<i18n::languages::Language>(l));
    }
    GetClassifierWhitelistForLanguages(ClassifierView{*char_classifier_}, languages,
                                       &labels->labels);
    NormalizeWhitelist(labels->labels, &labels->normalized_labels);
  }
  // Zero marks a first pass. RecognizeLineCandidates sets a negative floor for its second try, and
  // RankEndNodes tells the two apart by this value.
  labels->score_floor = 0.0f;
}

// ---- Statistics ----

void BeamSearch::StartStats() {
  // Calling this while statistics are being collected drops the totals so far and starts again
  // from zero.
  std::lock_guard<std::mutex> lock(stats_mutex_);
  stats_.reset(new BeamSearchStats);
}

void BeamSearch::StopStats() {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  stats_.reset();
}

// Receives two kinds of partial record: RecognizeWithContext reports phase times and counts per
// search, RecognizeFromContext the calls, runs and total time per line. Fields that a record
// leaves unset add zero.
void BeamSearch::AddStats(const BeamSearchStats& d) {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  // No record means that collection is off.
  if (stats_ == nullptr) return;
  BeamSearchStats& s = *stats_;
  s.set_total_time_ms(s.total_time_ms() + d.total_time_ms());
  s.set_segmenter_time_ms(s.segmenter_time_ms() + d.segmenter_time_ms());
  s.set_classifier_time_ms(s.classifier_time_ms() + d.classifier_time_ms());
  s.set_decoder_time_ms(s.decoder_time_ms() + d.decoder_time_ms());
  s.set_num_calls(s.num_calls() + d.num_calls());
  s.set_num_runs(s.num_runs() + d.num_runs());
  s.set_num_breakpoints(s.num_breakpoints() + d.num_breakpoints());
  s.set_num_segments(s.num_segments() + d.num_segments());
  s.set_num_paths(s.num_paths() + d.num_paths());
  s.set_sum_line_heights(s.sum_line_heights() + d.sum_line_heights());
  s.set_sum_line_widths(s.sum_line_widths() + d.sum_line_widths());
}

std::string BeamSearch::GetStats(int level) const {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  // Also keeps the division by num_calls below away from zero.
  if (stats_ == nullptr || stats_->num_calls() == 0) return std::string();
  const BeamSearchStats& s = *stats_;
  // Averages per run use this factor, averages per call use d. The number of runs can be zero
  // while calls were counted, when the text classifier skipped each line, hence the lower bound of
  // 1.
  const float a = 1.0f / std::max(s.num_runs(), 1);
  const float d = 1.0f / s.num_calls();
  // The total is wall time, while the phases add up over runs that may overlap on several threads.
  // Three parallel runs of 10 ms within 12 ms of wall time give -18 here.
  const float other =
      s.total_time_ms() - s.segmenter_time_ms() - s.classifier_time_ms() - s.decoder_time_ms();
  return absl::StrFormat(
      "Time (ms): Segmenter %.2f, Classifier %.2f, Decoder %.2f, Other %.2f, Total %.2f\n"
      "Runs %.2f, Breakpoints %.2f, Segments %.2f, Paths %.2f, Total Calls %d\n"
      "Average width %.2f height %.2f aspect ratio %.2f",
      s.segmenter_time_ms() * a, s.classifier_time_ms() * a, s.decoder_time_ms() * a, other * d,
      s.total_time_ms() * d, s.num_runs() * d, s.num_breakpoints() * a, s.num_segments() * a,
      s.num_paths() * a, s.num_calls(), s.sum_line_widths() * a, s.sum_line_heights() * a,
      static_cast<float>(s.sum_line_widths()) / static_cast<float>(s.sum_line_heights()));
}

// ---- Segments, classification and candidates ----

void BeamSearch::BuildSegments(const std::vector<Breakpoint>& breakpoints, int line_top,
                               int line_height, int image_width, int image_height, Boxa* boxes,
                               std::map<std::pair<int32_t, int32_t>, int32_t>* segment_indices,
                               float inv_line_height) const {
  // Fills `boxes` and the map from a pair of start and end breakpoint to the index of its box. A
  // span that yields no box gets no entry either, and the search reads a missing key as no
  // segment.
  const int n = static_cast<int>(breakpoints.size());
  // g counts gaps, one more than the breakpoints allowed inside a segment. A setting of 2 gives 3,
  // so segments ending at breakpoint 5 start at 2, 3 or 4. A negative setting allows every start.
  const int g =
      settings_.max_breakpoints_in_segment() < 0 ? n : settings_.max_breakpoints_in_segment() + 1;
  // Appends the box from x0 to x1 under `key`, unless it makes none.
  auto add = [&](float x0, float x1, std::pair<int32_t, int32_t> key) {
    // Request breakpoints may be anything: a position that is not finite
    // cannot be truncated to a pixel, and decreasing ones make no segment.
    if (!std::isfinite(x0) || !std::isfinite(x1) || !(x1 > x0)) return;
    const float width = x1 - x0;
    // Less than one pixel would be truncated to a box of width zero.
    if (width < 1) return;
    if (x0 < -1e9f || x0 > 1e9f || width > 1e9f) return;  // no int for it
    // Left edge and width are truncated separately: a span from 10.7 to 15.2 becomes x 10 and
    // width 4. Top and height are those of the line for each box.
    BoxPtr box(boxCreate(static_cast<int>(x0), line_top, static_cast<int>(width), line_height));
    BoxPtr char_box(box != nullptr ? boxClipToRectangle(box.get(), image_width, image_height)
                                   : nullptr);
    // Clipping gives null for a box wholly outside the image. It must come before the map entry is
    // made, or the key would point at a box that was not added.
    if (char_box == nullptr || char_box->w <= 0 || char_box->h <= 0) return;
    (*segment_indices)[key] = boxaGetCount(boxes);
    // The count taken just above is the index this box receives. boxaAddBox returns 0 on success,
    // and the copy leaves char_box to its own pointer.
    CHECK_AS(!boxaAddBox(boxes, char_box.get(), L_COPY),
             "!boxaAddBox(boxes, char_box.get(), L_COPY)");
  };
  // Goes by end and then by start: four breakpoints with g 2 give (0,1), (0,2), (1,2), (1,3),
  // (2,3).
  for (int bp_end = 1; bp_end < n; ++bp_end) {
    for (int bp_start = std::max(0, bp_end - g); bp_start < bp_end; ++bp_start) {
      // Boxes take the height of the line, so a breakpoint that carries its own top estimate stops
      // the process instead of having it ignored.
      CHECK(breakpoints.at(bp_end).top() == -1)
          << "breakpoints.at(bp_end).top() == -1"
          << " Segmenter top and bottom char box estimates not currently supported in batch mode";
      const float x0 = breakpoints[bp_start].x();
      const float x1 = breakpoints[bp_end].x();
      // Tested here as well as in `add`, because the aspect ratio below is worked out from these
      // values first.
      if (!std::isfinite(x0) || !std::isfinite(x1) || !(x1 > x0)) continue;
      const float width = x1 - x0;
      if (width < 1) continue;
      const float aspect = width * inv_line_height;
      VLOG(3) << "  Segment: " << bp_start << "-" << bp_end << ", width: " << width
              << ", aspect ratio: " << aspect;
      // Applies only to spans of two gaps or more. A single gap keeps its segment however narrow
      // or wide it is, so this filter cannot take away the basic pieces. An upper limit of zero or
      // below means no limit.
      if (settings_.check_multi_gap_aspect_ratio() && bp_end - bp_start >= 2 &&
          (aspect < settings_.min_multi_gap_aspect_ratio() ||
           (settings_.max_multi_gap_aspect_ratio() > 0 &&
            aspect > settings_.max_multi_gap_aspect_ratio()))) {
        VLOG(3) << "    Skipped segment, too small or too big.";
        continue;
      }
      add(x0, x1, {bp_start, bp_end});
    }
  }
  // Touching pieces, beyond the spans above: no breakpoint inside the span is
  // a word space or has a gap of paper.
  for (int k = 0; k + 2 < n; ++k) {
    for (int i = k + 2; i < n && i - k <= kMaxJoinedPieces; ++i) {
      // i - 1 is the newest breakpoint inside the span; those before it were tested in earlier
      // rounds. If it fails, every longer span from k would contain it too, so the loop ends
      // instead of moving on.
      if (!IsTouchingPiece(breakpoints, i - 1) || breakpoints[i].is_space()) break;
      const float x0 = breakpoints[k].x(), x1 = breakpoints[i].x();
      // The negated form also stops on NaN.
      if (!((x1 - x0) * inv_line_height <= kMaxJoinedWidthRatio)) break;
      // Spans of up to g gaps belong to the first loop, which has added them or left them out by
      // its own rules. With g 2 only spans of three pieces are added here.
      if (i - k > g) add(x0, x1, {k, i});
    }
  }
  // The glyph before each word space once more, read to the middle of the
  // space: the cut before a space hugs the glyph's ink, and a glyph with much
  // blank on its right ("1" in some faces) cut that tight reads as another
  // ("t") or as noise, while with the blank it reads as in a word.
  std::vector<float> spaces;
  for (int k = 0; k + 2 < n; ++k) {
    if (!IsWordSpaceAfterGlyph(breakpoints, k)) continue;
    // With breakpoints at 100, 112 and 120 the glyph's wide box runs from 100 to 116. It is stored
    // under its own key, beside the tight box of the same glyph.
    add(breakpoints[k].x(), 0.5f * (breakpoints[k + 1].x() + breakpoints[k + 2].x()),
        WideGlyphKey(k));
    const float space = breakpoints[k + 2].x() - breakpoints[k + 1].x();
    if (std::isfinite(space)) spaces.push_back(space);  // request breakpoints may be anything
  }
  // The line's last glyph is cut as tight, at its ink: its wide box reaches
  // as far as half the line's middle word space.
  if (n >= 2 && !spaces.empty() && !breakpoints[n - 1].is_space()) {
    // Partial sorting is enough to put the middle value in place. For an even count this is the
    // upper of the two: spaces of 6, 8, 9 and 30 px give 9 and a reach of 4.5 px.
    std::nth_element(spaces.begin(), spaces.begin() + spaces.size() / 2, spaces.end());
    const float reach = 0.5f * spaces[spaces.size() / 2];
    if (std::isfinite(reach) && reach >= 1.0f) {
      // The loop over word spaces stops at k = n - 3, so this key for n - 2 has not been used
      // there. `add` clips the box where the reach passes the edge of the image.
      add(breakpoints[n - 2].x(), breakpoints[n - 1].x() + reach, WideGlyphKey(n - 2));
    }
  }
}

// Scores all segments of a line in one call. The scores and the aligned boxes come back in
// parallel, and the CHECKs hold that, since the search uses one index for both. Callers must pass
// at least one box.
void BeamSearch::ClassifyLineBatch(Pix* pix, Pix* binary_pix, Boxa* boxes,
                                   std::vector<std::vector<float>>* all_scores, Boxa* aligned_boxes,
                                   std::vector<std::vector<float>>* classifier_features) {
  CHECK(char_classifier_->CanClassifyBatch());
  if (classifier_features != nullptr) classifier_features->clear();
  char_classifier_->ClassifyBatch(pix, binary_pix, boxes, all_scores, aligned_boxes,
                                  classifier_features);
  CHECK(classifier_features == nullptr || classifier_features->size() == all_scores->size());
  CHECK_EQ(static_cast<size_t>(boxaGetCount(aligned_boxes)), all_scores->size())
      << "boxaGetCount(aligned_boxes) == all_scores->size()";
}

bool BeamSearch::GenerateCandidates(const RecognitionLabels& labels,
                                    const std::vector<float>* classifier_scores,
                                    const BeamSearchContext::SparseScoreList* sparse,
                                    bool allow_ngrams, Box* precomputed_aligned_box,
                                    std::vector<ScoredChar>* scored_chars) const {
  // Turns the scores of one segment into characters, best first, from either a dense list indexed
  // by class or a sparse list of (score, class) pairs. False means that the scores gave nothing to
  // work with. True may still come with an empty list when every class was below the limits.
  CHECK(precomputed_aligned_box != nullptr);
  CHECK(scored_chars != nullptr);
  CHECK(char_classifier_ != nullptr);
  scored_chars->clear();
  // Dense lists are read from here on, so the scores of the noise classes never become candidates.
  const int first = char_classifier_->NumNoiseClasses();
  const int num_label_classes = static_cast<int>(labels.labels.size());
  int top_class = -1;
  float top_score = -1.0f;
  // Only the best few candidates are kept, best first. A sparse list holds
  // nearly every class, so each is weighed against the worst kept one as it
  // comes instead of all being listed and sorted; the order is total (no two
  // candidates share class and label), so the same few come out in the same
  // order.
  const int keep = std::max(0, settings_.num_top_classes());
  // Equal scores are settled by the higher class id and then by the higher label index, which
  // makes the result independent of the order in which the scores arrive.
  auto better = [](const ClassCandidate& a, const ClassCandidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.class_id != b.class_id) return a.class_id > b.class_id;
    return a.label_index > b.label_index;
  };
  // Kept from one call to the next on this thread: every segment of every
  // line passes here. Read through a reference: each use of the thread's
  // own variable is a call that finds it.
  thread_local std::vector<ClassCandidate> kept_candidates;
  std::vector<ClassCandidate>& candidates = kept_candidates;
  candidates.clear();
  int64_t num_admitted = 0;
  // Counts every candidate offered, even one that is then refused, because the count must tell
  // whether any class passed the limits.
  auto offer = [&](const ClassCandidate& cand) {
    ++num_admitted;
    if (static_cast<int>(candidates.size()) == keep) {
      // keep == 0 is tested first, since back() may not be called on an empty list.
      if (keep == 0 || !better(cand, candidates.back())) return;
      candidates.pop_back();
    }
    // Inserting at the upper bound keeps the list sorted. With three places and 0.9, 0.6 and 0.4
    // kept, an offer of 0.7 drops 0.4 and leaves 0.9, 0.7, 0.6.
    candidates.insert(std::upper_bound(candidates.begin(), candidates.end(), cand, better), cand);
  };
  const float min_score = settings_.min_candidate_score();
  auto admit = [&](int c, float s) {
    // Once the kept list is full and something was admitted, a score below
    // the worst kept one changes nothing: each of its candidates would lose
    // to that one on the score alone, and the count only tells none from
    // some. Most of a sparse list is such tails.
    if (num_admitted > 0 && keep > 0 && static_cast<int>(candidates.size()) == keep &&
        s < candidates.back().score) {
      return;
    }
    // The limit itself does not pass, and neither does NaN.
    if (!(s > min_score)) return;
    // A class that stands for several codepoints needs the caller's consent and has to reach a
    // limit of its own as well.
    if (char_classifier_->IsMultiCodepointClass(c) &&
        (!allow_ngrams || !(s >= settings_.param_51()))) {
      return;
    }
    if (c < 0 || c >= num_label_classes) return;  // no labels for it
    // Each label of a class takes a place of its own with the same score, so a class with two
    // labels can use up two of the kept places.
    for (int l = 0; l < static_cast<int>(labels.labels[c].size()); ++l) offer({s, c, l});
  };
  bool noise_above = false;
  if (sparse != nullptr) {
    // SegmentCandidates passes over empty lists before it calls, so an empty one here is logged as
    // an error.
    if (sparse->empty()) {
      LOG(ERROR) << "empty sparse";
      return false;
    }
    // Looks at the first pair only. If its class is a noise class, pairs of class 0 are passed
    // over below; if not, noise_below is 0 and no class from 0 up is left out.
    const bool noise_top = (*sparse)[0].second < first;
    const int noise_below = noise_top ? 1 : 0;
    const std::pair<float, int32_t>* pairs = sparse->data();
    const size_t count = sparse->size();
    size_t i = 0;
    for (; i < count; ++i) {
      const float s = pairs[i].first;
      const int c = pairs[i].second;
      if (c < noise_below) {
        // This flag changes no result: it only decides whether the fallback further down logs an
        // error.
        if (s > 0.99f) noise_above = true;
        continue;
      }
      // The best class is tracked apart from the limits in admit, so that the fallback has one to
      // offer when nothing passes them.
      if (s > top_score) {
        top_score = s;
        top_class = c;
      }
      admit(c, s);
      // From here on the limit is the worst kept score, and the shorter loop below takes over.
      if (num_admitted > 0 && keep > 0 && static_cast<int>(candidates.size()) == keep) {
        ++i;
        break;
      }
    }
    // The kept list is full and stays so, and the best class and the noise
    // flag are read only when nothing was admitted: from here a pair whose
    // score is below the worst kept one (or NaN, which admit refuses) is
    // passed over without its class being read.
    float worst = candidates.back().score;
    for (; i < count; ++i) {
      const float s = pairs[i].first;
      // A score equal to the worst one still has to be looked at, because it can win on the higher
      // class id.
      if (!(s >= worst)) continue;
      const int c = pairs[i].second;
      if (c < noise_below) continue;
      admit(c, s);
      // An accepted candidate may have pushed out the last one, so the limit rises as the loop
      // goes on.
      worst = candidates.back().score;
    }
  } else {
    CHECK(classifier_scores != nullptr);
    if (classifier_scores->empty()) return false;
    for (int c = first; c < static_cast<int>(classifier_scores->size()); ++c) {
      const float s = (*classifier_scores)[c];
      if (s > top_score) {
        top_score = s;
        top_class = c;
      }
      admit(c, s);
    }
  }
  // With param_55 set, a segment in which no class passed the limits still gives its best class:
  // with a limit of 0.1 and a best score of 0.06, that class is offered anyway. The limit for
  // n-grams is bypassed in the same way.
  if (num_admitted == 0 && settings_.param_55()) {
    // Happens when the list held nothing but noise.
    if (top_class < 0) return false;
    if (!noise_above) {
      LOG(ERROR) << "Invalid class id (<0) of top scoring char and noise "
                 << "score is not nearly 1.0.";
    }
    // A class beyond the label table has no text, so the candidate list stays empty and the method
    // still returns true.
    if (top_class < num_label_classes) {
      for (int l = 0; l < static_cast<int>(labels.labels[top_class].size()); ++l) {
        offer({top_score, top_class, l});
      }
    }
  }
  for (const ClassCandidate& cand : candidates) {
    ScoredChar sc;
    const std::string& char_label = labels.labels[cand.class_id][cand.label_index];
    CHECK(!char_label.empty());
    // Takes at most two codepoints. Elsewhere in this code codes[1] == 0 stands for a single
    // character.
    ImageUtil::DecodeUtf8ToCodesLimited(char_label, 2, sc.codes);
    // The bounds-checked access throws if the normalized lists do not have the shape of the
    // labels.
    const std::string& char_lower_label =
        labels.normalized_labels.at(cand.class_id).at(cand.label_index);
    CHECK(!char_lower_label.empty());
    ImageUtil::DecodeUtf8ToCodesLimited(char_lower_label, 2, sc.lower_codes);
    // A linear mapping of the classifier's score: with param_5 at 0.1 and param_6 at 2, a score of
    // 0.6 becomes 1.0. The thresholds for wide crops are compared with this mapped value, while
    // BestGlyph reads the score before it.
    sc.score = (cand.score - settings_.param_5()) * settings_.param_6();
    scored_chars->push_back(sc);
  }
  return true;
}

// ---- The search ----

void BeamSearch::CreateNodes(const std::vector<ScoredChar>& scored_chars, const CharNode* parent,
                             int32_t breakpoint, const RecognitionLabels& labels,
                             std::vector<CharNode>* out_nodes, float width_weight,
                             float breakpoint_weight) {
  // Makes one node per candidate, extending `parent`, or the root when parent is null. Earlier
  // contents of out_nodes are overwritten.
  CHECK(!scored_chars.empty());
  CHECK(out_nodes != nullptr);
  // A child starts as its parent; only a root reads the settings.
  CharNode base = parent != nullptr ? *parent : CharNode::FromSettings(settings_);
  // The child keeps the address of its parent, so a node list must neither move nor be freed while
  // nodes further right still refer to it.
  if (parent != nullptr) base.parent = parent;
  base.breakpoint = breakpoint;
  // Every node is the template first, then its own char: copied in one
  // pass, the template is not rebuilt in parts for each node (whose
  // overlapping stack reloads stalled the loop).
  out_nodes->resize(scored_chars.size());
  std::fill(out_nodes->begin(), out_nodes->end(), base);
  for (size_t i = 0; i < scored_chars.size(); ++i) {
    CharNode& node = (*out_nodes)[i];
    node.scored_char = scored_chars[i];
    // The root and an empty character stand for no ink, so they get no classifier score.
    if (parent == nullptr || scored_chars[i].codes[0] == 0) continue;
    const int m = scored_chars[i].codes[1] == 0 ? 1 : 2;
    // With param_45 a segment counts by its share of the line width, split over its characters: a
    // pair 20 px wide on a line of 200 px adds its score twice with weight 0.05. Otherwise each
    // character has weight 1, and a pair counts like two letters.
    const float weight = settings_.param_45() ? width_weight / m : 1.0f;
    for (int k = 0; k < m; ++k) {
      node.AugmentScore(kClassifierScoreComponent, scored_chars[i].score, weight);
    }
  }
}

// Extends every path that ends at bp_start with every candidate of the segment from bp_start to
// bp_end, and offers the results to the beam at bp_end. Finalize has to follow once all segments
// ending there are done.
void BeamSearch::ExpandNodes(const std::vector<CharNode>& parents,
                             const std::vector<ScoredChar>& scored_chars,
                             const RecognitionLabels& labels, int32_t bp_start, int32_t bp_end,
                             CharNodeSet* top_end_nodes, float width_weight, float breakpoint_share,
                             ExpansionMemo* memo) {
  CHECK(top_end_nodes != nullptr);
  if (parents.empty()) return;
  // The memo holds for one list of candidates, so it is emptied at the start of each segment and
  // shared only among that segment's parents.
  if (memo != nullptr) memo->Clear();
  // Kept from one call to the next on this thread: every breakpoint of
  // every line expands here, and each call refills it before reading.
  thread_local std::vector<CharNode> kept_children;
  std::vector<CharNode>& children = kept_children;
  // Grows with the breakpoints jumped over: a segment from 3 to 6 passes two and gets twice the
  // share, a single gap gets none.
  const float breakpoint_weight = (bp_end - bp_start - 1) * breakpoint_share;
  for (const CharNode& parent : parents) {
    // A node without a parent is a root. Beyond breakpoint 0 no path may begin, as it would leave
    // out the text to its left.
    if (bp_start >= 1 && parent.parent == nullptr) continue;
    CreateNodesWithMemo(scored_chars, &parent, bp_end, labels, &children, width_weight,
                        breakpoint_weight, memo);
    for (const CharNode& child : children) top_end_nodes->Insert(child, nullptr);
  }
}

std::string BeamSearch::NodeDebugString(const CharNode& node) const {
  return absl::StrFormat("%s : %f", CodesToUtf8(node.scored_char.codes, 2), node.scored_char.score);
}

// Finds the breakpoints of a line in the pixels of the scaled image, whichever of the two ways is
// taken. The original images are needed only for the first way, which scales them by itself.
bool BeamSearch::SegmentLine(Pix* pix, Pix* binary_pix, Box* line_box, Pix* scaled_pix,
                             Pix* scaled_binary_pix, Box* scaled_line_box,
                             std::vector<Breakpoint>* breakpoints, float scale_factor) {
  CHECK_GE(pixGetWidth(scaled_pix), 4) << "pix->w >= 4";
  CHECK(breakpoints != nullptr);
  if (word_segmenter_ == nullptr) {
    LOG(ERROR) << "Missing segmenter and no breakpoints provided";
    return false;
  }
  if (settings_.param_29() && settings_.scale_to_this_height() != 0) {
    if (!SegmentScaledLine(pix, binary_pix, line_box, breakpoints, scale_factor)) return false;
  } else if (!word_segmenter_->Segment(scaled_pix, scaled_binary_pix, scaled_line_box,
                                       breakpoints)) {
    return false;
  }
  // One segment needs a start and an end, so fewer than two breakpoints count as failure.
  return breakpoints->size() >= 2;
}

// Segments a copy of the original line scaled by an integer factor and then maps the breakpoints
// to the classifier's scale. The list can come out shorter than the segmenter's, because positions
// that coincide after rounding are merged.
bool BeamSearch::SegmentScaledLine(Pix* pix, Pix* binary_pix, Box* line_box,
                                   std::vector<Breakpoint>* breakpoints, float scale_factor) {
  CHECK(breakpoints != nullptr);
  CHECK(word_segmenter_ != nullptr);
  CHECK_GT(settings_.scale_to_this_height(), 0);
  // Made only if the caller has no binary image, and freed on return.
  PixPtr owned_binary(binary_pix != nullptr ? nullptr : BinarizePix(pix));
  Pix* binary = binary_pix != nullptr ? binary_pix : owned_binary.get();
  Pix* seg_pix = nullptr;
  Pix* seg_binary = nullptr;
  Box* seg_box = nullptr;
  ImageUtil::NormalizeHeightByIntegerFactor(pix, binary, line_box, settings_.scale_to_this_height(),
                                            &seg_pix, &seg_binary, &seg_box);
  // The scaled images that are not the originals are ours.
  PixPtr owned_seg_pix(seg_pix != pix ? seg_pix : nullptr);
  // Compared with `binary` and not with binary_pix: if the image was binarized above and comes
  // back unscaled, owned_binary already holds it, and a second owner would free it twice.
  PixPtr owned_seg_binary(seg_binary != binary ? seg_binary : nullptr);
  BoxPtr owned_seg_box(seg_box != line_box ? seg_box : nullptr);
  const bool ok = word_segmenter_->Segment(seg_pix, seg_binary, seg_box, breakpoints);
  const int seg_width = pixGetWidth(seg_pix);
  if (!ok) return false;
  // Width at the classifier's scale over width as segmented. An original 400 px wide at
  // scale_factor 0.5 is 200 px; segmented at 100 px this gives a factor of 2, and a breakpoint at
  // 37.2 moves to 74.4 and rounds to 74.
  const float factor = pixGetWidth(pix) * scale_factor / static_cast<float>(seg_width);
  WordSegmenter::ScaleBreakpoints(*breakpoints, breakpoints, factor);
  for (size_t i = 0; i < breakpoints->size(); ++i) {
    Breakpoint& bp = (*breakpoints)[i];
    // The last breakpoint is rounded down, so that it does not pass the end of the line.
    bp.set_x(i + 1 == breakpoints->size() ? std::floor(bp.x()) : std::round(bp.x()));
  }
  std::vector<Breakpoint> kept;
  for (const Breakpoint& bp : *breakpoints) {
    // Rounding can bring neighbours together: 10.6 and 11.2 both become 11. The first is kept,
    // with its attributes, and the segment of no width between them disappears.
    if (!kept.empty() && kept.back().x() == bp.x()) continue;
    kept.push_back(bp);
  }
  breakpoints->swap(kept);
  return true;
}

// The state of one search over a line (RecognizeWithContext): the line at the
// classifier's scale, its segments and their scores. Images, boxes and box
// arrays are either the caller's or the context's (not owned) or made here
// (held by the owning pointers).
struct BeamSearch::LineSearch {
  BoxPtr clipped;  // the line box clipped to the image
  // These stay null when the caller's images are used, so the destructor frees only what was made
  // for this search.
  PixPtr owned_pix, owned_binary;
  BoxPtr owned_box;
  // The line image searched, its binary image and box: the caller's or owned.
  Pix* pix = nullptr;
  Pix* binary = nullptr;
  Box* box = nullptr;
  float f = 1.0f;  // width of pix / width of the caller's image
  // Filled step by step and added to the totals at the end of RecognizeWithContext. A search that
  // fails on the way adds nothing.
  BeamSearchStats stats;
  // Segments, the context's or built here.
  BoxaPtr own_boxes;
  // From (start breakpoint, end breakpoint) to the index in `boxes`. The wide crops of glyphs
  // before spaces have entries under WideGlyphKey.
  std::map<std::pair<int32_t, int32_t>, int32_t> own_indices;
  Boxa* boxes = nullptr;
  const std::map<std::pair<int32_t, int32_t>, int32_t>* indices = nullptr;
  // Scores: dense lists made here, or the context's sparse lists and aligned
  // boxes.
  std::vector<std::vector<float>> dense;
  // When set, it is read in place of `dense`; the other methods choose between the two by testing
  // this pointer.
  const std::vector<BeamSearchContext::SparseScoreList>* sparse = nullptr;
  BoxaPtr own_aligned;
  Boxa* aligned = nullptr;
  bool use_active = false;  // only the context's active samples are read
};

// Clips the line box, scales the line to the height the classifier expects and makes a binary
// image if one will be read. It fills pix, binary, box and f of the search, on which all later
// steps build.
util::Status BeamSearch::PrepareLineImages(Pix* image, Pix* binary_image, Box* line_box,
                                           const BeamSearchContext* context, LineSearch* s) {
  if (line_box == nullptr || line_box->w <= 0 || line_box->h <= 0) {
    VLOG(1) << "Invalid line box";
    return InvalidLineBox();
  }
  // Width and height were tested before clipping and are tested again after it, because a valid
  // box may still lie beside the image.
  s->clipped.reset(boxClipToRectangle(line_box, pixGetWidth(image), pixGetHeight(image)));
  if (s->clipped == nullptr || s->clipped->w <= 0 || s->clipped->h <= 0) {
    VLOG(1) << "Line box outside the image";
    return InvalidLineBox();
  }
  if (settings_.scale_to_this_height() >= 1) {
    Pix* scaled_pix = nullptr;
    Pix* scaled_binary = nullptr;
    Box* scaled_box = nullptr;
    const float scale_h = ImageUtil::NormalizeHeight(image, binary_image, s->clipped.get(),
                                                     &scaled_pix, &scaled_binary, &scaled_box,
                                                     settings_.scale_to_this_height(), 0.2f);
    // Within the tolerance the originals come back: only new images are ours.
    if (scaled_pix != image) s->owned_pix.reset(scaled_pix);
    if (scaled_binary != binary_image) s->owned_binary.reset(scaled_binary);
    // Compared with the clipped box, which was the one passed in; `clipped` already owns it and
    // would free it a second time.
    if (scaled_box != s->clipped.get()) s->owned_box.reset(scaled_box);
    s->pix = scaled_pix;
    s->binary = scaled_binary;
    s->box = scaled_box;
    CHECK_GT(scale_h, 0);
    // Taken from the two actual widths and not from scale_h, so that the rounding to whole pixels
    // is included: 333 px scaled to 167 px gives 167/333, not 0.5. Breakpoints are mapped with
    // this factor in both directions.
    s->f = static_cast<float>(pixGetWidth(scaled_pix)) / pixGetWidth(image);
  } else {
    // Without a target height the search runs on the caller's images, and f stays at 1.
    s->pix = image;
    s->binary = binary_image;
    s->box = s->clipped.get();
  }
  // The line's binary image serves the segmenter and the classifier; with
  // the context's breakpoints and scores only the classifier's
  // preprocessing may read it, and an image classifier does not.
  const bool given_breakpoints = context != nullptr && !context->breakpoints.empty();
  const bool given_scores =
      char_classifier_->CanClassifyBatch() && context != nullptr && !context->sparse_scores.empty();
  if (s->binary == nullptr &&
      (!given_breakpoints || !given_scores || char_classifier_->PreprocessReadsBinary())) {
    // Made from the scaled image, so its size fits the box and the breakpoints used from here on.
    s->owned_binary.reset(BinarizePix(s->pix));
    s->binary = s->owned_binary.get();
  }
  s->stats.set_sum_line_widths(pixGetWidth(s->pix));
  s->stats.set_sum_line_heights(pixGetHeight(s->pix));
  return util::Status();
}

// Leaves the breakpoints in pixels of the scaled line, from the context if it has any and from the
// segmenter otherwise. RecognizeWithContext maps them back at its end.
util::Status BeamSearch::FindLineBreakpoints(Pix* image, Pix* binary_image,
                                             const BeamSearchContext* context, LineSearch* s,
                                             std::vector<Breakpoint>* breakpoints) {
  const auto t0 = Clock::now();
  if (context != nullptr && !context->breakpoints.empty()) {
    // The context's own list stays in the caller's pixels, so it can serve another pass at another
    // scale. Positions are neither sorted nor merged here, and BuildSegments passes over the spans
    // that make no box.
    WordSegmenter::ScaleBreakpoints(context->breakpoints, breakpoints, s->f);
    for (size_t i = 0; i < breakpoints->size(); ++i) {
      Breakpoint& bp = (*breakpoints)[i];
      // Ties to even for all but the last, which must not pass the line end.
      bp.set_x(i + 1 == breakpoints->size() ? std::floor(bp.x()) : std::nearbyint(bp.x()));
    }
  } else {
    breakpoints->clear();
    // Both versions of the line are passed, the original with the clipped box and the scaled one,
    // because the settings decide which of them is segmented.
    if (!SegmentLine(image, binary_image, s->clipped.get(), s->pix, s->binary, s->box, breakpoints,
                     s->f)) {
      LOG(ERROR) << "Beam search segmentation failure.";
      return util::InternalError("Beam search segmentation failure.");
    }
  }
  const int n = static_cast<int>(breakpoints->size());
  const double seg_ms = MsSince(t0);
  VLOG(1) << absl::StrFormat("Segmentation time: %f ms, breakpoints: %d.", seg_ms, n);
  s->stats.set_segmenter_time_ms(seg_ms);
  s->stats.set_num_breakpoints(n);
  return util::Status();
}

// Sets up one empty list per breakpoint and puts the root into list 0. A search then only fills
// lists 1 to n - 1.
void BeamSearch::StartSearchTree(const RecognitionLabels& labels, int n, SearchTree* search_tree) {
  search_tree->clear();
  // Each list lives behind its own pointer, so its address holds however the outer vector is
  // handled.
  for (int i = 0; i < n; ++i) search_tree->emplace_back(new std::vector<CharNode>);
  if (n > 0) {
    // One default character gives one root, which BuildLineBox uses as the end of its walk and not
    // as text.
    std::vector<ScoredChar> root_char(1);
    std::vector<CharNode> root;
    CreateNodes(root_char, nullptr, 0, labels, &root, 1.0f, 0.0f);
    *(*search_tree)[0] = root;
  }
}

// Reuses the segments of the context if an earlier step filled them in, and builds them from the
// breakpoints otherwise. The context's boxes are taken as they are, so they must be in the pixels
// of the scaled line.
void BeamSearch::PrepareSegments(const std::vector<Breakpoint>& breakpoints,
                                 BeamSearchContext* context, LineSearch* s) const {
  if (context != nullptr && !context->segment_indices.empty()) {
    s->boxes = context->boxes.get();
    s->indices = &context->segment_indices;
    return;
  }
  s->own_boxes.reset(boxaCreate(0));
  BuildSegments(breakpoints, s->box->y, s->box->h, pixGetWidth(s->pix), pixGetHeight(s->pix),
                s->own_boxes.get(), &s->own_indices, 1.0f / s->box->h);
  // The current search works on its own segments even when copies go into the context below.
  s->boxes = s->own_boxes.get();
  s->indices = &s->own_indices;
  // The context outlives this search, so it receives copies. Its active samples are computed at
  // once, and RecognizeWithContext reads them when it sets use_active.
  if (context != nullptr && context->use_precomputed_scores) {
    context->segment_indices = s->own_indices;
    context->boxes.reset(boxaCopy(s->own_boxes.get(), L_COPY));
    BeamSearchContext::ComputeActiveSamples(context);
    CHECK_EQ(context->active_samples.size(),
             static_cast<size_t>(boxaGetCount(context->boxes.get())))
        << "beam_search_context->active_samples.size() == "
           "boxaGetCount(beam_search_context->boxes.get())";
  }
}

// Gives every segment a score list and an aligned box under its own index, from the context's
// precomputed scores, from one batch call, or from one call per segment.
void BeamSearch::ScoreSegments(const BeamSearchContext* context,
                               std::chrono::steady_clock::time_point start, LineSearch* s) {
  s->own_aligned.reset(boxaCreate(0));
  s->aligned = s->own_aligned.get();
  bool made_dense = false;
  const int num_boxes = s->boxes != nullptr ? boxaGetCount(s->boxes) : 0;
  if (char_classifier_->CanClassifyBatch()) {
    if (context != nullptr && !context->sparse_scores.empty()) {
      s->sparse = &context->sparse_scores;
      s->aligned = context->aligned_boxes.get();
      // RenormalizeWithoutNoise works on dense lists only, so precomputed sparse scores cannot be
      // combined with param_46.
      CHECK_AS(!settings_.param_46(), "classifier_sparse_scores == nullptr");
    } else {
      // The batch classifiers want at least one box.
      if (num_boxes > 0) {
        ClassifyLineBatch(s->pix, s->binary, s->boxes, &s->dense, s->own_aligned.get(), nullptr);
      }
      if (settings_.param_46()) {
        for (std::vector<float>& scores : s->dense) RenormalizeWithoutNoise(&scores);
      }
      made_dense = true;
    }
  } else {
    // Goes in index order, because ClassifyOneSegment appends its result and the position has to
    // equal the segment's index.
    for (int i = 0; i < num_boxes; ++i) ClassifyOneSegment(i, s);
    made_dense = true;
  }
  if (made_dense) {
    int non_empty = 0;
    // A segment that could not be classified has an empty list and is left out of the count.
    for (const auto& scores : s->dense) non_empty += !scores.empty();
    // `start` was taken before PreprocessFeatures, so this time includes the preprocessing and the
    // building of the segments. With precomputed scores no time is recorded at all.
    const double cls_ms = MsSince(start);
    VLOG(1) << absl::StrFormat("Char classification time: %f ms, segments: %d.", cls_ms,
                               static_cast<int>(s->dense.size()));
    s->stats.set_classifier_time_ms(cls_ms);
    s->stats.set_num_segments(non_empty);
  }
}

// Appends exactly one box and one score list on every path. Leaving either out after a failure
// would shift the results of all segments that follow.
void BeamSearch::ClassifyOneSegment(int index, LineSearch* s) {
  // A clone shares the box with the array by reference count and is given back when the pointer
  // goes out of scope.
  BoxPtr segment_box(boxaGetBox(s->boxes, index, L_CLONE));
  std::vector<float> scores;
  BoxPtr aligned_char_box;
  if (char_classifier_->CanAlignPix()) {
    // The box returned belongs to the caller, and null stands for failure.
    aligned_char_box.reset(
        char_classifier_->ClassifyAndAlignPix(s->pix, s->binary, segment_box.get(), &scores));
  } else if (char_classifier_->Classify(s->pix, s->binary, segment_box.get(), &scores)) {
    aligned_char_box.reset(boxCopy(segment_box.get()));
  }
  if (aligned_char_box != nullptr) {
    // L_INSERT hands the box itself to the array, hence release().
    CHECK_AS(!boxaAddBox(s->own_aligned.get(), aligned_char_box.release(), L_INSERT),
             "!boxaAddBox(aligned_boxes, aligned_char_box, L_CLONE)");
  } else {
    CHECK_AS(!boxaAddBox(s->own_aligned.get(), segment_box.get(), L_COPY),
             "!boxaAddBox(aligned_boxes, segment_box.get(), L_COPY)");
    // Scores from a failed call are dropped. SegmentCandidates reads an empty list as a segment to
    // skip.
    scores.clear();
  }
  if (settings_.param_46()) RenormalizeWithoutNoise(&scores);
  s->dense.push_back(std::move(scores));
}

// Reads the candidates of one segment and then corrects pairs the classifier mixes up by looking
// at the ink. kSkipped means that there are no scores to read, kNone that no candidate came out of
// them, kSome that `out` holds at least one.
BeamSearch::SegmentFound BeamSearch::SegmentCandidates(
    const LineSearch& s, const BeamSearchContext* context, const RecognitionLabels& labels,
    int box_index, bool allow_ngrams, std::vector<ScoredChar>* out, float* width) const {
  // In this mode an inactive segment is left out before its scores are touched. A segment beyond
  // the end of the list counts as inactive.
  if (s.use_active && (box_index >= static_cast<int>(context->active_samples.size()) ||
                       !context->active_samples[box_index])) {
    return SegmentFound::kSkipped;
  }
  const std::vector<float>* scores = nullptr;
  const BeamSearchContext::SparseScoreList* pairs = nullptr;
  if (s.sparse != nullptr) {
    CHECK_LT(static_cast<size_t>(box_index), s.sparse->size())
        << "box_index < classifier_sparse_scores->size()";
    pairs = &(*s.sparse)[box_index];
    if (pairs->empty()) return SegmentFound::kSkipped;
  } else {
    CHECK_LT(static_cast<size_t>(box_index), s.dense.size())
        << "box_index < classifier_scores->size()";
    scores = &s.dense[box_index];
    if (scores->empty()) return SegmentFound::kSkipped;
  }
  CHECK(s.boxes != nullptr);
  // A context whose map names more boxes than it holds gives no segment.
  if (box_index >= boxaGetCount(s.boxes) || box_index >= boxaGetCount(s.aligned)) {
    return SegmentFound::kSkipped;
  }
  // Read in place: the arrays outlive the search, and a clone per segment
  // only counts references up and down.
  const Box* segment_box = s.boxes->box[box_index];
  Box* aligned_box = s.aligned->box[box_index];
  const bool found = GenerateCandidates(labels, scores, pairs, allow_ngrams, aligned_box, out);
  // A comma and a period are told apart by the mark's own ink.
  if (found && out->size() >= 2) {
    ScoredChar& a = (*out)[0];
    ScoredChar& b = (*out)[1];
    // The sum alone would also fit other pairs, such as "(" and "2", which add up to 90 too. With
    // the first being a comma or a period, the second must be the other one.
    if (a.codes[1] == 0 && b.codes[1] == 0 && a.codes[0] + b.codes[0] == ',' + '.' &&
        (a.codes[0] == ',' || a.codes[0] == '.') &&
        CommaOrPeriodByShape(s.pix, segment_box) == b.codes[0]) {
      // Only the characters change places, not the scores, so the list stays in order and the mark
      // favoured by its shape takes the better score. The swaps below work the same way.
      std::swap(a.codes, b.codes);
      std::swap(a.lower_codes, b.lower_codes);
    }
    // A zero with a dot or a slash inside reads as an eight, a six, a nine
    // or an at sign to the classifier, the zero low in its list or not in
    // it; the glyph's outline tells (an at sign becomes a zero only where
    // the zero is among the choices: its outline is a ring too).
    if (a.codes[1] == 0 &&
        (a.codes[0] == '8' || a.codes[0] == '6' || a.codes[0] == '9' || a.codes[0] == '@') &&
        ZeroOrEightByShape(s.pix, segment_box) == '0') {
      auto it = std::find_if(out->begin() + 1, out->end(), [](const ScoredChar& c) {
        return c.codes[0] == '0' && c.codes[1] == 0;
      });
      if (it != out->end()) {
        std::swap(a.codes, it->codes);
        std::swap(a.lower_codes, it->lower_codes);
      } else if (a.codes[0] != '@') {
        // The zero is not among the choices, so the top candidate is rewritten in place and keeps
        // the score of the character it replaces.
        a.codes[0] = '0';
        a.lower_codes[0] = '0';
      }
    }
  }
  // A parenthesis reads as a bracket, an l or a one where its cell is
  // wider than its ink (monospace print): promoted when its outline says so.
  if (found && out->size() >= 2 && (*out)[0].codes[1] == 0) {
    ScoredChar& a = (*out)[0];
    const int32_t c = a.codes[0];
    if (c == '[' || c == ']' || c == 'l' || c == '1' || c == 'I' || c == '|') {
      const int32_t told = ParenthesisByShape(s.pix, segment_box);
      auto it = std::find_if(out->begin() + 1, out->end(), [&](const ScoredChar& o) {
        return o.codes[0] == told && o.codes[1] == 0;
      });
      // A result of 0 names no parenthesis. A parenthesis that the classifier did not offer at all
      // is not added either.
      if (told != 0 && it != out->end()) {
        std::swap(a.codes, it->codes);
        std::swap(a.lower_codes, it->lower_codes);
      }
    }
  }
  // A monospace i reads as a one or an l; its dot tells, where the i is
  // among the choices.
  if (found && out->size() >= 2 && (*out)[0].codes[1] == 0 &&
      ((*out)[0].codes[0] == '1' || (*out)[0].codes[0] == 'l')) {
    // The list is searched before the image is examined, so the shape test runs only where its
    // answer can matter. The earlier corrections have been applied by now: a "1" that became a
    // parenthesis is not looked at again.
    auto it = std::find_if(out->begin() + 1, out->end(), [](const ScoredChar& o) {
      return o.codes[0] == 'i' && o.codes[1] == 0;
    });
    if (it != out->end() && DottedIByShape(s.pix, segment_box) == 'i') {
      std::swap((*out)[0].codes, it->codes);
      std::swap((*out)[0].lower_codes, it->lower_codes);
    }
  }
  *width = static_cast<float>(segment_box->w);
  // The width is that of the clipped box, set for kNone as well as for kSome.
  return found && !out->empty() ? SegmentFound::kSome : SegmentFound::kNone;
}

// Decides whether the wide crop of the glyph at k replaces doubt about the tight one. A tight "t"
// at 0.62 gives way to a wide "1" at 0.93, but not to one at 0.88, which is below kWideGlyphScore.
// `wide` may hold candidates even if the answer is false.
bool BeamSearch::WideCropReadsBetter(const LineSearch& s, const BeamSearchContext* context,
                                     const RecognitionLabels& labels, int k,
                                     const std::vector<ScoredChar>& plain, bool allow_ngrams,
                                     std::vector<ScoredChar>* wide) const {
  // A tight reading of 0.95 or more is taken as settled, which saves reading the second crop.
  if (plain.empty() || !(plain[0].score < kUnsureGlyphScore)) return false;
  auto it = s.indices->find(WideGlyphKey(k));
  float width = 0.0f;
  // BuildSegments makes no wide box where it found no usable space, so the key may be missing.
  return it != s.indices->end() &&
         SegmentCandidates(s, context, labels, it->second, allow_ngrams, wide, &width) ==
             SegmentFound::kSome &&
         (*wide)[0].score >= kWideGlyphScore && (*wide)[0].score > plain[0].score;
}

// What every end breakpoint of one search reads: fixed for the search, and
// the candidate lists reused from one segment to the next.
struct BeamSearch::SearchWork {
  // The starting state of a node, made once from the settings. Each beam receives it, and its
  // valid components tell whether words are weighed.
  CharNode template_node;
  float share = 0.0f;  // breakpoint share weight per breakpoint
  int max_gaps = 0;    // gaps a segment may span
  float line_width = 1.0f;
  ExpansionMemo* memo = nullptr;
  std::vector<ScoredChar>* candidates = nullptr;
  std::vector<ScoredChar>* wide_candidates = nullptr;
  // A language model or word list scores the paths: only then are the wide
  // crops of glyphs before spaces read (see kUnsureGlyphScore).
  bool weighs_words = false;
};

// The best class other than 0 and its classifier score, before the mapping in GenerateCandidates.
// Any missing entry gives (-1, -1), which ReadsAsJoinedGlyph counts as a poor piece or refuses as
// a whole.
std::pair<float, int32_t> BeamSearch::BestGlyph(const LineSearch& s,
                                                std::pair<int32_t, int32_t> key) const {
  GlyphScore best = {-1.0f, -1};
  auto it = s.indices->find(key);
  if (it == s.indices->end() || it->second < 0) return best;
  const size_t index = it->second;
  if (s.sparse != nullptr) {
    if (index >= s.sparse->size()) return best;
    for (const auto& pair : (*s.sparse)[index]) {
      if (pair.second != 0 && pair.first > best.first) best = pair;
    }
  } else if (index < s.dense.size()) {
    const std::vector<float>& scores = s.dense[index];
    for (size_t c = 1; c < scores.size(); ++c) {
      if (scores[c] > best.first) best = {scores[c], static_cast<int32_t>(c)};
    }
  }
  return best;
}

// Fills the node list of breakpoint j from the lists of earlier breakpoints. Those must be
// complete, so the calls have to come in ascending order of j.
void BeamSearch::ExpandSegmentsEndingAt(int j, const std::vector<Breakpoint>& breakpoints,
                                        const BeamSearchContext* context,
                                        const RecognitionLabels& labels, const LineSearch& s,
                                        const SearchWork& work, SearchTree* search_tree) {
  VLOG(3) << "Building tree nodes for breakpoint " << j << ": x = " << breakpoints[j].x()
          << ", confidence = " << breakpoints[j].confidence();
  std::vector<CharNode>* end_list = (*search_tree)[j].get();
  // The beam writes into end_list, which is ready only after Finalize at the end of this method.
  CharNodeSet top_end_nodes(settings_.beam_width(), work.template_node, end_list);
  std::vector<ScoredChar>& candidates = *work.candidates;
  std::vector<ScoredChar>& wide_candidates = *work.wide_candidates;
  // Spans past the settings' gaps join touching pieces only (BuildSegments):
  // the search reaches back over those alone.
  int first = j - 1;
  while (first > 0 && j - first < kMaxJoinedPieces && IsTouchingPiece(breakpoints, first)) --first;
  // Starts at the farther of two reaches: with max_gaps 2, j 7 and touching pieces around
  // breakpoints 5 and 6, `first` goes back to 4 and k runs from 4 instead of 5.
  for (int k = std::max(0, std::min(j - work.max_gaps, first)); k < j; ++k) {
    const std::vector<CharNode>* start_list = (*search_tree)[k].get();
    CHECK_AS(start_list != nullptr, "search_tree->at(bp_start) != nullptr");
    // No path reaches k, so there is nothing to extend, whatever the segment holds.
    if (start_list->empty()) {
      VLOG(2) << "No segmentation hypothesis for breakpoint " << k;
      continue;
    }
    auto it = s.indices->find({k, j});
    // BuildSegments left this span out, for instance by its aspect ratio.
    if (it == s.indices->end()) continue;
    // A span of touching pieces that the classification did not already
    // pick out (ClassifyAllSamples) is searched by the same rule.
    if (j - k > work.max_gaps && !s.use_active) {
      // The single gaps that make up the span, left to right. One without a segment comes back as
      // a poor piece.
      std::vector<GlyphScore> pieces;
      for (int p = k; p < j; ++p) pieces.push_back(BestGlyph(s, {p, p + 1}));
      if (!ReadsAsJoinedGlyph(BestGlyph(s, {k, j}), pieces)) continue;
    }
    bool allow_ngrams = true;
    // j - k - 1 breakpoints lie inside the segment. With a setting of 1, a segment of three gaps
    // has two inside and may not be read as an n-gram.
    if (settings_.max_inside_breakpoints_for_ngrams() > 0 &&
        settings_.max_inside_breakpoints_for_ngrams() < j - k - 1) {
      VLOG(2) << " allow ngrams false";
      allow_ngrams = false;
    }
    float segment_width = 0.0f;
    const SegmentFound found = SegmentCandidates(s, context, labels, it->second, allow_ngrams,
                                                 &candidates, &segment_width);
    if (found == SegmentFound::kSkipped) continue;
    if (found == SegmentFound::kNone) {
      VLOG(2) << "    No candidates found";
      continue;
    }
    const float width_weight = segment_width / work.line_width;
    // Limited to single gaps, since a wide crop exists for the glyph from k to k + 1 only. The
    // tight candidates stay in the list, and the word scores choose between the two readings.
    if (work.weighs_words && j == k + 1 &&
        WideCropReadsBetter(s, context, labels, k, candidates, allow_ngrams, &wide_candidates)) {
      MergeCandidates(wide_candidates, &candidates);
    }
    // A space over several gaps duplicates what single gaps can say. It is removed here only when
    // the aspect ratio rule is in use.
    if (j - k >= 2 && settings_.check_multi_gap_aspect_ratio()) {
      auto space = std::find_if(candidates.begin(), candidates.end(),
                                [](const ScoredChar& c) { return c.IsSingleSpace(); });
      if (space != candidates.end()) candidates.erase(space);
      if (candidates.empty()) {
        VLOG(2) << "    No candidates left after space pruning.";
        continue;
      }
    }
    // Building the text costs time for each segment, so it is done only when this log level is on.
    if (VLOG_IS_ON(3)) {
      std::string text;
      for (size_t c = 0; c < candidates.size(); ++c) {
        if (c > 0) text += " ";
        text +=
            CodesToUtf8(candidates[c].codes, 2) + absl::StrFormat(":%.03f", candidates[c].score);
      }
      VLOG(3) << "    #candidates: " << candidates.size() << ", top score: " << candidates[0].score
              << ", #parents: " << start_list->size() << ", candidates: '" << text << "'";
    }
    ExpandNodes(*start_list, candidates, labels, k, j, &top_end_nodes, width_weight, work.share,
                work.memo);
  }
  // A word space the segmenter found may be the blank beside a glyph: the
  // glyph before it, read from its wide crop, may also end here without it.
  const bool after_space = work.weighs_words && IsWordSpaceAfterGlyph(breakpoints, j - 2);
  // The glyph is the segment from j - 2 to j - 1, and the gap from j - 1 to j is the space after
  // it. The path made here goes from j - 2 straight to j.
  auto glyph = after_space ? s.indices->find({j - 2, j - 1}) : s.indices->end();
  float glyph_width = 0.0f;
  // The glyph is read again, because `candidates` now holds the last segment of the loop above.
  // WideCropReadsBetter needs the tight reading to compare with.
  if (glyph != s.indices->end() && !(*search_tree)[j - 2]->empty() &&
      SegmentCandidates(s, context, labels, glyph->second, true, &candidates, &glyph_width) ==
          SegmentFound::kSome &&
      WideCropReadsBetter(s, context, labels, j - 2, candidates, true, &wide_candidates)) {
    // A space read from this crop would put back the gap that this path is meant to swallow.
    wide_candidates.erase(std::remove_if(wide_candidates.begin(), wide_candidates.end(),
                                         [](const ScoredChar& c) { return c.IsSingleSpace(); }),
                          wide_candidates.end());
    if (!wide_candidates.empty()) {
      // Glyph and blank together make up the width that the candidate is weighted by, with at
      // least one pixel.
      const float width = breakpoints[j].x() - breakpoints[j - 2].x();
      ExpandNodes(*(*search_tree)[j - 2], wide_candidates, labels, j - 2, j, &top_end_nodes,
                  (width >= 1.0f ? width : 1.0f) / work.line_width, work.share, work.memo);
    }
  }
  top_end_nodes.Finalize();
  // Only the last list is sorted by total score, because RankEndNodes cuts it from the end. No
  // node points into it yet, so moving its entries is harmless; in the earlier lists that would
  // break parent pointers.
  if (j == static_cast<int>(breakpoints.size()) - 1) {
    std::sort(end_list->begin(), end_list->end(),
              [](const CharNode& a, const CharNode& b) { return a.Total() > b.Total(); });
  }
}

// Runs one complete search: images, breakpoints, segments, scores, then the tree from left to
// right. The results are the breakpoints in the caller's pixels and the tree, whose last list
// holds the finished paths.
util::Status BeamSearch::RecognizeWithContext(Pix* image, Pix* binary_image, Box* line_box,
                                              BeamSearchContext* context, int max_results,
                                              void* pass_through, const RecognitionLabels& labels,
                                              std::vector<Breakpoint>* breakpoints,
                                              SearchTree* search_tree) {
  CHECK(breakpoints != nullptr);
  CHECK(search_tree != nullptr);
  LineSearch s;
  util::Status status = PrepareLineImages(image, binary_image, line_box, context, &s);
  if (!status.ok()) return status;
  status = FindLineBreakpoints(image, binary_image, context, &s, breakpoints);
  if (!status.ok()) return status;
  const int n = static_cast<int>(breakpoints->size());

  const auto classify_start = Clock::now();
  // Has to come before any segment is classified, as it prepares the features for this line. It
  // runs even if the scores are precomputed.
  CHECK_AS(char_classifier_->PreprocessFeatures(s.pix, s.binary, s.box),
           "char_classifier_->PreprocessFeatures( scaled_pix, scaled_binary_pix, scaled_line_box)");
  StartSearchTree(labels, n, search_tree);
  PrepareSegments(*breakpoints, context, &s);
  ScoreSegments(context, classify_start, &s);

  const auto search_start = Clock::now();
  std::vector<ScoredChar> candidates, wide_candidates;
  const std::unique_ptr<ExpansionMemo> memo = NewExpansionMemo(labels);
  SearchWork work{CharNode::FromSettings(settings_)};
  // Spreads param_27 evenly over the line, so that its total does not grow with the number of
  // breakpoints: 3 over 30 breakpoints gives 0.1 each.
  work.share = n > 0 ? settings_.param_27() / n : 0.0f;
  work.max_gaps =
      settings_.max_breakpoints_in_segment() < 0 ? n : settings_.max_breakpoints_in_segment() + 1;
  // Divides the segment widths, so it must not be zero.
  work.line_width = std::max(s.box->w, 1);
  work.memo = memo.get();
  work.candidates = &candidates;
  work.wide_candidates = &wide_candidates;
  work.weighs_words = work.template_node.IsValidComponent(kLanguageScoreComponent) ||
                      work.template_node.IsValidComponent(kDictionaryScoreComponent);
  // Read after PrepareSegments, which may only just have filled in the active samples.
  s.use_active =
      context != nullptr && context->use_precomputed_scores && !context->active_samples.empty();
  // Each round reads the lists of earlier breakpoints, so this order is required.
  for (int j = 1; j < n; ++j) {
    ExpandSegmentsEndingAt(j, *breakpoints, context, labels, s, work, search_tree);
  }
  CHECK_AS(n == 0 || search_tree->back() != nullptr, "search_tree->back() != nullptr");
  const int paths = n > 0 ? static_cast<int>(search_tree->back()->size()) : 0;
  const double dec_ms = MsSince(search_start);
  VLOG(1) << absl::StrFormat("Decoding time: %f ms, paths: %d.", dec_ms, paths);
  s.stats.set_decoder_time_ms(dec_ms);
  s.stats.set_num_paths(paths);
  AddStats(s.stats);
  // Undoes the scaling by f, because BuildLineBox combines the breakpoints with the caller's line
  // box.
  if (s.f != 1.0f) WordSegmenter::ScaleBreakpoints(*breakpoints, breakpoints, 1.0f / s.f);
  return util::Status();
}

// Runs the search and orders its end nodes by average score, which may differ from the order by
// total that the search used. `ranked` holds (score, index into the last list), so that list must
// not be reordered afterwards.
util::Status BeamSearch::RankEndNodes(Pix* image, Pix* binary_image, Box* line_box,
                                      BeamSearchContext* context, int max_results,
                                      void* pass_through, const RecognitionLabels& labels,
                                      std::vector<Breakpoint>* breakpoints, SearchTree* search_tree,
                                      RankedEndNodes* ranked) {
  util::Status status = RecognizeWithContext(image, binary_image, line_box, context, max_results,
                                             pass_through, labels, breakpoints, search_tree);
  if (!status.ok()) return status;
  CHECK_EQ(breakpoints->size(), search_tree->size())
      << "breakpoints->size() == search_tree->size()";
  ranked->clear();
  if (search_tree->empty()) return status;
  std::vector<CharNode>* end_nodes = search_tree->back().get();
  CHECK(end_nodes != nullptr);
  // Keeps enough paths for the mutators even if the caller asks for fewer results.
  const int64_t keep = std::min<int64_t>(static_cast<int64_t>(end_nodes->size()),
                                         std::max<int64_t>(max_mutator_candidates_, max_results));
  // Cutting from the end drops the worst paths, as the list is sorted by total score.
  if (keep < static_cast<int64_t>(end_nodes->size())) end_nodes->resize(std::max<int64_t>(keep, 0));
  for (size_t i = 0; i < end_nodes->size(); ++i) {
    CharNode& node = (*end_nodes)[i];
    // Done in the first pass only. A second pass carries a negative floor and leaves its end nodes
    // as the search made them.
    if (labels.score_floor == 0.0f) FinalizeEndNode(labels, &node, 0.0f);
    float m = 0.0f, c = 0.0f;
    node.AverageScore(&m, &c);
    // Turns the mean log likelihood into a probability: a sum of -0.6 over a count of 3 gives
    // exp(-0.2), about 0.82. With a count of zero the sum is used as it is, which avoids the
    // division.
    if (settings_.use_loglikelihood_scores()) m = c > 0 ? std::exp(m / c) : std::exp(m);
    ranked->emplace_back(settings_.param_35() * m, static_cast<int32_t>(i));
  }
  std::sort(ranked->begin(), ranked->end(),
            [](const std::pair<float, int32_t>& a, const std::pair<float, int32_t>& b) {
              if (a.first != b.first) return a.first > b.first;
              // With equal scores the higher index comes first, which keeps the order the same
              // from run to run.
              return a.second > b.second;
            });
  // An additional cap, in force only when param_50 is above zero.
  if (settings_.param_50() > 0 && static_cast<int>(ranked->size()) > settings_.param_50()) {
    ranked->resize(settings_.param_50());
  }
  return status;
}

// ---- Passes and output ----

util::Status BeamSearch::RecognizeLineCandidates(Pix* image, Pix* binary_image, Box* line_box,
                                                 BeamSearchContext* context, int max_results,
                                                 void* pass_through,
                                                 const RecognitionLabels& labels,
                                                 LineCandidates* candidates) {
  // The tree must live as long as the lines are being built, since each path is a chain of
  // pointers through its lists.
  std::vector<Breakpoint> breakpoints;
  SearchTree search_tree;
  RankedEndNodes ranked;
  util::Status status = RankEndNodes(image, binary_image, line_box, context, max_results,
                                     pass_through, labels, &breakpoints, &search_tree, &ranked);
  if (!status.ok()) return status;
  RecognitionLabels rerun_labels;
  const RecognitionLabels* used_labels = &labels;
  if (search_tree.empty()) return status;
  std::vector<CharNode>* end_nodes = search_tree.back().get();
  CHECK(end_nodes != nullptr);
  const float floor = settings_.param_56();
  // If the best path has a language score below the floor, the line is searched a second time with
  // the floor in its labels. With param_56 at -5, a score of -7.2 triggers this. A floor of zero
  // or above turns the second search off.
  if (floor < 0 && !ranked.empty() &&
      floor > (*end_nodes)[ranked[0].second].score[kLanguageScoreComponent]) {
    rerun_labels = labels;
    rerun_labels.score_floor = floor;
    used_labels = &rerun_labels;
    // Clearing the tree makes end_nodes and the indices in `ranked` stale. RankEndNodes refills
    // `ranked`, and end_nodes is fetched again below.
    breakpoints.clear();
    search_tree.clear();
    status = RankEndNodes(image, binary_image, line_box, context, max_results, pass_through,
                          rerun_labels, &breakpoints, &search_tree, &ranked);
    if (!status.ok()) return status;
    end_nodes = search_tree.back().get();
  }
  for (const auto& entry : ranked) {
    std::unique_ptr<LineBox> line(
        BuildLineBox(&(*end_nodes)[entry.second], breakpoints, *used_labels, line_box));
    // Drops paths without visible text, for which BuildLineBox sets the confidence to 0.
    if (line != nullptr && line->confidence() > 0 && !line->utf8_string().empty()) {
      candidates->push_back(std::move(line));
    }
  }
  LogTopCandidates(*candidates, "After Beam Search");
  return status;
}

// Walks from the end node to the root, so characters, symbols and words are collected from right
// to left and turned round when they are written out. The caller owns the returned line.
LineBox* BeamSearch::BuildLineBox(const CharNode* end_node,
                                  const std::vector<Breakpoint>& breakpoints,
                                  const RecognitionLabels& labels, Box* line_box) {
  CHECK(end_node != nullptr);
  CHECK(line_box != nullptr);
  auto line = std::make_unique<LineBox>();
  const bool loglik = settings_.use_loglikelihood_scores();
  const float scale = settings_.param_35();
  // Scores the part of the path after `prefix` up to and including `w`, by the same formula as the
  // whole line further down.
  auto word_score = [&](const CharNode& w, const CharNode& prefix) {
    float sum = 0, count = 0;
    w.AverageScoreWithoutSubset(prefix, &sum, &count);
    const float s = loglik ? std::exp(count > 0 ? sum / count : sum) : sum;
    return s * scale;
  };
  const int num_bps = static_cast<int>(breakpoints.size());
  auto bp_x = [&](int32_t index) {
    CHECK(index >= 0 && index < num_bps) << "breakpoint index out of range: " << index;
    return RoundToInt(breakpoints[index].x());
  };
  // Collected for every character on the path, even those that get no box, so the line's text can
  // hold more than its words do.
  std::vector<int> codes_rev;
  // Words right to left, each with its symbols right to left.
  std::vector<std::vector<std::unique_ptr<SymbolBox>>> words(1);
  std::vector<float> word_scores;
  // The rightmost node that counts towards the word being collected.
  const CharNode* word_end = end_node;
  // The node visited just before, to the right of the current one. In the first round it is the
  // end node itself.
  const CharNode* right = end_node;
  const CharNode* root = end_node;
  while (root->parent != nullptr) root = root->parent;
  for (const CharNode* node = end_node; node != nullptr && node->parent != nullptr;
       right = node, node = node->parent) {
    const CharNode* parent = node->parent;
    const ScoredChar& sc = node->scored_char;
    if (sc.codes[0] == 0) continue;
    // The second character goes first, since the list is reversed at the end.
    if (sc.codes[1] != 0) codes_rev.push_back(sc.codes[1]);
    codes_rev.push_back(sc.codes[0]);
    // The symbol is kept within the line box on both sides: the left edge is raised to the box
    // here, and the width is cut at its right edge below.
    const int left = std::max(bp_x(parent->breakpoint), static_cast<int>(line_box->x));
    CHECK_AS(left >= 0, "box.left() >= 0");
    const int width = std::min(line_box->x + line_box->w - left, bp_x(node->breakpoint) - left);
    // No symbol is made for a glyph without width, but its character is already part of the text.
    if (width < 1) continue;
    const int m = sc.codes[1] != 0 ? 2 : 1;
    std::unique_ptr<SymbolBox> symbols[2];
    for (int k = 0; k < m; ++k) {
      // Both halves round the same boundary, so they meet without gap or overlap. Left 10 and
      // width 5 for two characters give a boundary of 12.5, rounded to 13, and widths of 3 and 2.
      const int left_k = RoundToInt(left + static_cast<float>(k) * width / m);
      const int width_k = RoundToInt(left + static_cast<float>(k + 1) * width / m) - left_k;
      CHECK_GT(sc.codes[k], 0) << "scored_char.codes[i] > 0";
      symbols[k].reset(new SymbolBox);
      symbols[k]->set_code(sc.codes[k]);
      BoundingBox* b = symbols[k]->mutable_box();
      b->set_left(left_k);
      b->set_top(line_box->y);
      b->set_width(width_k);
      b->set_height(line_box->h);
      // The mapped candidate score may lie outside 0 to 1, so it is clamped.
      symbols[k]->set_confidence(std::min(1.0f, std::max(0.0f, sc.score)));
      symbols[k]->set_utf8_string(CodepointToUtf8(sc.codes[k]));
    }
    int space_at = -1;
    for (int k = 0; k < m; ++k) {
      if (sc.codes[k] == 32) space_at = k;
    }
    if (space_at < 0) {
      for (int k = m - 1; k >= 0; --k) words.back().push_back(std::move(symbols[k]));
      continue;
    }
    // In a run of spaces only the rightmost would close a word, so this one just moves the start
    // of the next range. At the end of the line `right` is the space itself, so a trailing space
    // does not close an empty word.
    if (sc.IsSingleSpace() && right->scored_char.codes[0] == 32) {
      word_end = node;
      continue;
    }
    // For an n-gram with a space inside, the characters after the space still belong to the word
    // on the right.
    for (int k = m - 1; k > space_at; --k) words.back().push_back(std::move(symbols[k]));
    // The range ends at the parent of this node, so the node with the space counts towards the
    // word on its right.
    word_scores.push_back(word_score(*word_end, *parent));
    CHECK_EQ(words.size(), word_scores.size());
    words.emplace_back();
    // Characters before the space open the next word on the left. A second space among them is not
    // supported.
    for (int k = space_at - 1; k >= 0; --k) {
      CHECK(sc.codes[k] != 32) << "N-grams with multiple spaces not supported";
      words.back().push_back(std::move(symbols[k]));
    }
    // The node with the space also begins the range of the word on its left.
    word_end = node;
  }
  // The word still open at the root is empty if the text begins with a space or has no symbols. It
  // is dropped, so that words and scores stay the same length.
  if (words.back().empty()) {
    words.pop_back();
  } else {
    word_scores.push_back(word_score(*word_end, *root));
  }
  CHECK_EQ(words.size(), word_scores.size());

  // The line keeps the box it was searched in, not the union of its words.
  BoundingBox* lb = line->mutable_box();
  lb->set_left(line_box->x);
  lb->set_top(line_box->y);
  lb->set_width(line_box->w);
  lb->set_height(line_box->h);
  float sum = 0, count = 0;
  end_node->AverageScore(&sum, &count);
  line->set_confidence(scale * (loglik ? std::exp(count > 0 ? sum / count : sum) : sum));
  // Gives the valid score components one by one, scaled like the confidence.
  if (settings_.mutator_flag()) {
    line->clear_confidence_components();
    for (int c = 0; c < kNumBeamScoreComponents; ++c) {
      if (!end_node->IsValidComponent(c)) continue;
      ConfidenceComponent* cc = line->add_confidence_components();
      cc->set_type(c);
      cc->set_score(scale * end_node->score[c]);
    }
  }
  // Reverses the words into reading order. word_scores has the same order as `words`, so w serves
  // for both.
  for (int w = static_cast<int>(words.size()) - 1; w >= 0; --w) {
    auto& symbols = words[w];
    const size_t len = symbols.size();
    if (len == 0) continue;
    // Length is counted in symbols, not bytes. A word of a length that is not allowed is left out
    // of the word list, while the line's text still contains it.
    if (!allowed_word_lengths_.empty() &&
        !(len < allowed_word_lengths_.size() && allowed_word_lengths_[len])) {
      continue;
    }
    WordBox* word = line->add_words();
    std::string text;
    // Starting from the extremes lets the first symbol set all four edges. The word is not empty
    // at this point, so they do get set.
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (auto it = symbols.rbegin(); it != symbols.rend(); ++it) {
      CHECK_AS(*it != nullptr, "symbol != nullptr");
      const BoundingBox& b = (*it)->box();
      x0 = std::min(x0, b.left());
      y0 = std::min(y0, b.top());
      x1 = std::max(x1, b.left() + b.width());
      y1 = std::max(y1, b.top() + b.height());
      text += (*it)->utf8_string();
      *word->add_symbols() = **it;
    }
    word->set_utf8_string(text);
    BoundingBox* wb = word->mutable_box();
    wb->set_left(x0);
    wb->set_top(y0);
    wb->set_width(x1 - x0);
    wb->set_height(y1 - y0);
    word->set_confidence(word_scores[w]);
  }
  std::vector<int> codes(codes_rev.rbegin(), codes_rev.rend());
  std::string text =
      codes.empty() ? std::string() : CodesToUtf8(codes.data(), static_cast<int>(codes.size()));
  size_t b = 0, e = text.size();
  while (b < e && IsAsciiSpace(text[b])) ++b;
  while (e > b && IsAsciiSpace(text[e - 1])) --e;
  line->set_utf8_string(text.substr(b, e - b));
  // A line of nothing but spaces is marked with confidence 0, and RecognizeLineCandidates then
  // drops it.
  if (line->utf8_string().empty()) line->set_confidence(0);
  return line.release();
}

// Asks the text classifier whether the box holds text at all. Without a classifier, or if it fails
// or gives other than one score, the line is kept and read.
bool BeamSearch::ShouldSkipLine(Pix* image, Box* line_box) {
  if (text_classifier_ == nullptr) return false;
  BoxaPtr boxes(boxaCreate(1));
  boxaAddBox(boxes.get(), line_box, L_COPY);
  std::vector<float> scores;
  const bool ok = text_classifier_->ClassifyBoxes(image, boxes.get(), &scores);
  if (!ok || scores.size() != 1) return false;
  // A score equal to param_48 skips the line, and so does NaN.
  return !(scores[0] > settings_.param_48());
}

// Combines every width factor with every height factor, with 1.0 put first in both. Index 0 is
// therefore the line box itself, and RecognizeFromContext relies on that. The caller owns the
// array.
Boxa* BeamSearch::ExpandedLineBoxes(Pix* image, Box* line_box) const {
  Boxa* out = boxaCreate(0);
  std::vector<float> fws = {1.0f}, fhs = {1.0f};
  fws.insert(fws.end(), settings_.alt_box_width_factors().begin(),
             settings_.alt_box_width_factors().end());
  fhs.insert(fhs.end(), settings_.alt_box_height_factors().begin(),
             settings_.alt_box_height_factors().end());
  for (float fw : fws) {
    for (float fh : fhs) {
      // Truncated to whole pixels: a factor of 1.2 on a width of 200 adds 40, while 1.1 on a width
      // of 9 adds nothing.
      const int dw = static_cast<int>((static_cast<double>(fw) - 1.0) * line_box->w);
      const int dh = static_cast<int>((static_cast<double>(fh) - 1.0) * line_box->h);
      // Covers the unchanged combination, and also factors too small to move an edge by one pixel,
      // which add the line box once more.
      if (dw == 0 && dh == 0) {
        boxaAddBox(out, line_box, L_COPY);
        continue;
      }
      BoxPtr adjusted_box(ExtendAndClipBox(line_box, image, dw, dh));
      CHECK(adjusted_box != nullptr);
      const bool same = adjusted_box->x == line_box->x && adjusted_box->y == line_box->y &&
                        adjusted_box->w == line_box->w && adjusted_box->h == line_box->h;
      // Clipping at the image border can undo the change, and reading the same box again would
      // gain nothing. Boxes of 4 px or less in either direction are dropped too.
      if (!same && adjusted_box->w > 4 && adjusted_box->h > 4) {
        boxaAddBox(out, adjusted_box.get(), L_COPY);
      }
    }
  }
  return out;
}

// Wraps breakpoints given by the caller in a context of its own, so that both forms go through
// RecognizeFromContext. The context lasts for this call only.
util::Status BeamSearch::Recognize(Pix* image, Pix* binary_image, Box* box,
                                   const std::vector<Breakpoint>* breakpoints, int max_results,
                                   bool flag, void* pass_through, const std::vector<int>* languages,
                                   std::vector<LineBox>* results) {
  if (breakpoints == nullptr) {
    return RecognizeFromContext(image, binary_image, box, nullptr, max_results, pass_through,
                                languages, results);
  }
  BeamSearchContext context;
  context.breakpoints = *breakpoints;
  return RecognizeFromContext(image, binary_image, box, &context, max_results, pass_through,
                              languages, results);
}

// Reads a line in up to three stages: the box itself or several enlarged boxes in parallel, the
// mutators on the merged candidates, and then passes on transformed images. It succeeds if any run
// did.
util::Status BeamSearch::RecognizeFromContext(Pix* image, Pix* binary_image, Box* box,
                                              BeamSearchContext* context, int max_results,
                                              void* pass_through, const std::vector<int>* languages,
                                              std::vector<LineBox>* results) {
  CHECK_GE(pixGetWidth(image), 4) << "pix->w >= 4";
  const auto start = Clock::now();
  BeamSearchStats stats;
  stats.set_num_calls(1);
  // A line judged not to be text is a success with no results, and it still counts as a call.
  if (ShouldSkipLine(image, box)) {
    results->clear();
    stats.set_total_time_ms(MsSince(start));
    AddStats(stats);
    return util::Status();
  }
  RecognitionLabels labels;
  if (languages != nullptr) labels.languages = *languages;
  PrepareLabels(&labels);
  // The passes work on 8 bits per pixel. An image that has this depth already is used directly,
  // without a copy.
  PixPtr owned_grey(pixGetDepth(image) == 8 ? nullptr : pixConvertTo8(image, 0));
  Pix* grey = owned_grey != nullptr ? owned_grey.get() : image;
  LineCandidates candidates;
  util::Status first_failure;
  bool any_success = false;
  int runs = 1;
  if (settings_.alt_box_width_factors().empty() && settings_.alt_box_height_factors().empty()) {
    util::Status s = RecognizeLineCandidates(grey, binary_image, box, context, max_results,
                                             pass_through, labels, &candidates);
    if (s.ok()) {
      any_success = true;
    } else {
      first_failure = s;
    }
  } else {
    BoxaPtr boxes(ExpandedLineBoxes(grey, box));
    const int m = boxaGetCount(boxes.get());
    runs = m;
    // Sized before the threads start: each run writes only to its own slot, so no lock is needed.
    std::vector<LineCandidates> lists(m);
    std::vector<util::Status> statuses(m);
    // Each run gets its own images and box: leptonica's reference counts
    // are not atomic, and the steps of a run clone their inputs.
    struct RunInput {
      PixPtr grey, binary;
      BoxPtr box;
    };
    std::vector<RunInput> inputs(m);
    for (int i = 0; i < m; ++i) {
      inputs[i].grey.reset(pixCopy(nullptr, grey));
      if (binary_image != nullptr) inputs[i].binary.reset(pixCopy(nullptr, binary_image));
      inputs[i].box.reset(boxaGetBox(boxes.get(), i, L_COPY));
    }
    {
      // The pool lives in this block alone, so that its work is finished before the lists and
      // statuses are read.
      ThreadPool pool(m);
      pool.StartWorkers();
      for (int i = 0; i < m; ++i) {
        pool.Add(
            [this, &lists, &statuses, &inputs, context, max_results, pass_through, &labels, i] {
              // Only run 0 has the line box that the context belongs to. PrepareSegments may also
              // write to a context, so the parallel runs must not share one.
              statuses[i] = RecognizeLineCandidates(inputs[i].grey.get(), inputs[i].binary.get(),
                                                    inputs[i].box.get(), i == 0 ? context : nullptr,
                                                    max_results, pass_through, labels, &lists[i]);
            });
      }
    }
    // Merged by index and not by the time of finishing, so the order does not depend on the
    // threads.
    for (int i = 0; i < m; ++i) {
      if (statuses[i].ok()) {
        any_success = true;
        for (auto& c : lists[i]) candidates.push_back(std::move(c));
      } else if (first_failure.ok()) {
        first_failure = statuses[i];
      }
    }
  }
  // Keeps the first candidate for each text and drops later ones, even if their confidence is
  // higher.
  if (settings_.param_30()) {
    std::vector<std::string> seen;
    LineCandidates kept;
    for (auto& c : candidates) {
      if (c == nullptr) continue;
      if (std::find(seen.begin(), seen.end(), c->utf8_string()) != seen.end()) continue;
      seen.push_back(c->utf8_string());
      kept.push_back(std::move(c));
    }
    candidates.swap(kept);
  }
  RunMutators(grey, binary_image, languages, max_results, nullptr, &candidates);
  stats.set_total_time_ms(MsSince(start));
  stats.set_num_runs(runs);
  if (!candidates.empty() && candidates[0] != nullptr) {
    VLOG(1) << "Top candidate after first pass is " << candidates[0]->utf8_string()
            << " Confidence: " << candidates[0]->confidence();
  }
  if (settings_.transformed_image_runs_size() > 0) {
    const auto t = Clock::now();
    BoxPtr run_box;
    if (!candidates.empty() && candidates[0] != nullptr && candidates[0]->box().width() > 0 &&
        candidates[0]->box().height() > 0) {
      // The passes below start from the best candidate's box. Without a candidate, or with one
      // whose box is empty, the requested box is used.
      const BoundingBox& b = candidates[0]->box();
      run_box.reset(boxCreate(b.left(), b.top(), b.width(), b.height()));
    } else {
      run_box.reset(boxCopy(box));
    }
    // The passes run one after the other, and each is measured against the best list so far, which
    // it replaces if it does better.
    for (const TransformedImageRun& run : settings_.transformed_image_runs()) {
      util::Status s = RunOnAdjustedPixels(grey, binary_image, run_box.get(), context, run, labels,
                                           max_results, pass_through, languages, &candidates);
      if (s.ok()) {
        any_success = true;
      } else if (first_failure.ok()) {
        first_failure = s;
      }
    }
    if (!candidates.empty() && candidates[0] != nullptr) {
      VLOG(1) << "Top candidate after all passes is " << candidates[0]->utf8_string()
              << " Confidence: " << candidates[0]->confidence();
    }
    stats.set_total_time_ms(stats.total_time_ms() + MsSince(t));
    stats.set_num_runs(stats.num_runs() + settings_.transformed_image_runs_size());
  }
  AddStats(stats);
  MoveCandidatesToResults(&candidates, results);
  // An error is reported only if no run succeeded, and it is then the first one met.
  return any_success ? util::Status() : first_failure;
}

// Transforms the line in a fixed order of scaling, median filter, blur, border and rotation, and
// reads the result. The status is OK only if the new candidates replaced the old ones; any other
// outcome leaves `candidates` as it was.
util::Status BeamSearch::RunOnAdjustedPixels(Pix* image, Pix* binary_image, Box* detection_box,
                                             BeamSearchContext* context,
                                             const TransformedImageRun& run,
                                             const RecognitionLabels& labels, int max_results,
                                             void* pass_through, const std::vector<int>* languages,
                                             LineCandidates* candidates) {
  CHECK(detection_box != nullptr);
  // Copied because the steps below move and resize the box, while the caller uses its own for the
  // other passes.
  BoxPtr box(boxCopy(detection_box));
  // The run's own images, when a step made them; the caller's otherwise.
  PixPtr adj_grey, adj_binary;
  float sx = 1.0f, sy = 1.0f;
  if (run.has_target_height()) {
    // A target height only shrinks: an image 60 px high with a target of 40 is scaled by about
    // 0.67, while one of 30 px is passed over.
    if (pixGetHeight(image) < run.target_height()) {
      VLOG(1) << "Image below absolute height, skipping transformed_run.";
      return util::Status(util::error::INVALID_ARGUMENT, "");
    }
    sx = sy = static_cast<float>(run.target_height()) / pixGetHeight(image);
  } else {
    // The second factor is the horizontal one and the first the vertical one. A factor that is not
    // set leaves its direction alone.
    sx = run.has_scale_factor_second() ? run.scale_factor_second() : 1.0f;
    sy = run.has_scale_factor_first() ? run.scale_factor_first() : 1.0f;
  }
  if (sx != 1.0f || sy != 1.0f) {
    VLOG(1) << "Rescaling pixels by " << sx << "," << sy << " in adjusted pix run.";
    Pix* g = nullptr;
    Pix* bn = nullptr;
    Box* b = nullptr;
    ImageUtil::ScalePix(image, binary_image, box.get(), &g, binary_image != nullptr ? &bn : nullptr,
                        &b, sx, sy);
    PixPtr scaled_grey(g), scaled_binary(bn);
    // Images and box are taken over together. Without a box the scaled images are freed at the end
    // of this block, and the steps go on with the unscaled ones.
    if (b != nullptr) {
      adj_grey = std::move(scaled_grey);
      adj_binary = std::move(scaled_binary);
      box.reset(b);
    }
  }
  // Reads the newest image at each call, so every step works on the result of the one before.
  auto current_grey = [&]() { return adj_grey != nullptr ? adj_grey.get() : image; };
  // Frees the previous image, so the new one must be complete by the time it is passed in.
  auto replace_grey = [&](Pix* p) { adj_grey.reset(p); };
  if (run.has_median_filter_fraction()) {
    // Rounds to the nearest whole size: a fraction of 0.05 on a height of 40 gives 2. A filter of
    // less than 2 px would change nothing.
    const int k =
        static_cast<int>(run.median_filter_fraction() * pixGetHeight(current_grey()) + 0.5f);
    if (k < 2) {
      VLOG(1) << "Skipping median filter, image too small.";
    } else {
      VLOG(1) << "Applying median filter in adjusted pix run.";
      Pix* med = pixMedianFilter(current_grey(), k, k);
      if (med != nullptr) replace_grey(med);
    }
  }
  if (run.has_gaussian()) {
    VLOG(1) << "Applying Gaussian blur in adjusted pix run.";
    const GaussianSettings& gs = run.gaussian();
    const int hh = static_cast<int>(gs.half_height());
    const int hw = static_cast<int>(gs.half_width());
    L_KERNEL* kernel = makeGaussianKernel(hh, hw, gs.sigma(), gs.peak());
    if (kernel != nullptr) {
      // The output has 8 bits per pixel, and the kernel is normalized to a sum of 1, so the
      // brightness of the image is kept.
      Pix* blurred = pixConvolve(current_grey(), kernel, 8, 1);
      kernelDestroy(&kernel);
      if (blurred != nullptr) replace_grey(blurred);
    }
  }
  Pix* cur_binary = adj_binary != nullptr ? adj_binary.get() : binary_image;
  if (run.white_border_height() != 0.0f) {
    const int b = static_cast<int>(run.white_border_height());
    VLOG(1) << "Adding white border of " << run.white_border_height()
            << " pixels and resetting detection box to whole image.";
    // The border goes above and below only. White is 255 in the grey image but 0 in the binary
    // one, where set pixels are black.
    Pix* bordered = pixAddBorderGeneral(current_grey(), 0, 0, b, b, 255);
    if (bordered != nullptr) replace_grey(bordered);
    if (cur_binary != nullptr) {
      adj_binary.reset(pixAddBorderGeneral(cur_binary, 0, 0, b, b, 0));
      cur_binary = adj_binary.get();
    }
    // The box now covers the full height including the border, while its horizontal position stays
    // the same.
    box->y = 0;
    box->h = pixGetHeight(current_grey());
  }
  const float h_now = pixGetHeight(current_grey());
  const float w_now = pixGetWidth(current_grey());
  // Only images taller than this ratio are turned: one of 90 px height and 30 px width has a ratio
  // of 3.
  if (run.rotation_degrees() != 0.0f && run.rotation_min_aspect() < h_now / w_now) {
    const float a = run.rotation_degrees();
    VLOG(1) << "Rotating image by " << a << " degrees.";
    auto rotate = [&](Pix* p, bool is_binary) -> Pix* {
      // Leptonica rotates by radians here, and the two zeros keep the image at its size. Quarter
      // turns use pixRotateOrth, which moves whole pixels; 1 is a quarter turn clockwise and 3 one
      // anticlockwise.
      if (std::fabs(a) != 90.0f) {
        return pixRotate(p, a * 3.14159265f / 180.0f, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0);
      }
      return pixRotateOrth(p, a > 0 ? 1 : 3);
    };
    Pix* rg = rotate(current_grey(), false);
    if (rg != nullptr) replace_grey(rg);
    if (cur_binary != nullptr) {
      // The new image is computed before reset frees the old one, which cur_binary may still point
      // to. The border step relies on the same order.
      adj_binary.reset(rotate(cur_binary, true));
      cur_binary = adj_binary.get();
    }
    const int w = pixGetWidth(current_grey()), h = pixGetHeight(current_grey());
    // After a free rotation the old box no longer fits, so a strip across the middle is read: on
    // an image of 200 by 100 px it starts at (10, 30) and measures 180 by 40.
    if (std::fabs(a) != 90.0f) {
      box->x = static_cast<int>(0.05f * w);
      box->y = static_cast<int>(0.3f * h);
      box->w = static_cast<int>(0.9f * w);
      box->h = static_cast<int>(0.4f * h);
    } else {
      box->y = 0;
      box->w = w;
      box->h = h;
    }
  }
  // With no image of its own the pass would only repeat the previous reading.
  if (adj_grey == nullptr && adj_binary == nullptr) {
    VLOG(1) << "No transform was applied, bailing out.";
    return util::Status(util::error::INVALID_ARGUMENT, "No transform was applied, bailing out.");
  }
  LineCandidates fresh;
  Pix* run_grey = current_grey();
  util::Status status = RecognizeLineCandidates(run_grey, cur_binary, box.get(), context,
                                                max_results, pass_through, labels, &fresh);
  // The inverse factors bring the boxes back from the scaled pixels to those of the image passed
  // in.
  if (sx != 1.0f || sy != 1.0f) {
    for (auto& c : fresh) {
      if (c != nullptr) ScaleLineBox(false, c.get(), 1.0f / sx, 1.0f / sy);
    }
  }
  // The current candidates have been through the mutators, so the new ones must be too before
  // their confidences are compared.
  RunMutators(run_grey, cur_binary, languages, max_results, nullptr, &fresh);
  if (!fresh.empty() && fresh[0] != nullptr) {
    VLOG(1) << "Top candidate after pass on adjusted pixels is " << fresh[0]->utf8_string()
            << " Confidence: " << fresh[0]->confidence();
  }
  const bool fresh_better =
      !fresh.empty() && fresh[0] != nullptr &&
      ((*candidates)[0] == nullptr || fresh[0]->confidence() > (*candidates)[0]->confidence());
  if (candidates->empty() || fresh_better) {
    // The whole list is exchanged and not merged, so all candidates come from the same pass.
    candidates->swap(fresh);
    return util::Status();
  }
  return util::Status(util::error::INTERNAL, "");
}

// ---- Batch classification ----

std::vector<std::vector<BeamSearchContext*>> BeamSearch::BinContexts(
    int num_threads, const std::vector<BeamSearchContext*>& contexts) {
  // Spreads the contexts over the threads by their number of boxes, largest first, each into the
  // bin with the least load. Sizes 50, 40, 30 and 20 on two threads end as 50 + 20 and 40 + 30.
  std::vector<std::pair<int, BeamSearchContext*>> work;
  for (BeamSearchContext* c : contexts) {
    if (c != nullptr && c->boxes != nullptr && boxaGetCount(c->boxes.get()) > 0) {
      work.emplace_back(boxaGetCount(c->boxes.get()), c);
    }
  }
  std::stable_sort(work.begin(), work.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // At least one bin, even without work, so that bins[0] can be used unconditionally.
  const int m = std::max(1, std::min(static_cast<int>(work.size()), num_threads));
  std::vector<std::vector<BeamSearchContext*>> bins(m);
  std::vector<int64_t> load(m, 0);
  for (const auto& w : work) {
    // min_element returns the first of equal loads, so the same input gives the same bins.
    const int best = static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
    bins[best].push_back(w.second);
    load[best] += w.first;
  }
  return bins;
}

// Scores the segments of many lines ahead of their searches, in up to three rounds: the first
// pass, the composite segments whose parts read poorly, and the joined spans of touching pieces.
// active_samples tells the classifier which segments a round covers, and the search later reads
// the same marks.
void BeamSearch::ClassifyAllSamples(int num_threads,
                                    const std::vector<BeamSearchContext*>& contexts) {
  std::vector<std::vector<BeamSearchContext*>> bins = BinContexts(num_threads, contexts);
  const int m = static_cast<int>(bins.size());
  int64_t total = 0, first_pass = 0;
  const float threshold = settings_.param_49();
  std::vector<BeamSearchContext*> work;
  for (const auto& bin : bins) work.insert(work.end(), bin.begin(), bin.end());
  // The work list in sorted order: largest first, as the bins were filled.
  std::stable_sort(work.begin(), work.end(), [](BeamSearchContext* a, BeamSearchContext* b) {
    return boxaGetCount(a->boxes.get()) > boxaGetCount(b->boxes.get());
  });
  for (BeamSearchContext* c : work) {
    const int count = boxaGetCount(c->boxes.get());
    total += count;
    // Contexts that work with active samples classify a part of their segments first, and
    // ComputeActiveSamples returns the size of that part. The others classify everything at once.
    if (threshold > 0 || c->use_precomputed_scores) {
      first_pass += BeamSearchContext::ComputeActiveSamples(c);
    } else {
      first_pass += count;
    }
    // The limits of the search go with the context, so that the classifier can see which scores
    // will matter.
    c->batch_min_char_score = settings_.min_candidate_score();
    c->batch_fallback_to_top_class = settings_.param_55();
  }
  // The fullest bin first: the calling thread takes it.
  std::vector<int> order;
  std::vector<int64_t> loads(m, 0);
  for (int b = 0; b < m; ++b) {
    for (BeamSearchContext* c : bins[b]) loads[b] += boxaGetCount(c->boxes.get());
    // Empty bins stay out of the order, so the workers get no idle tasks.
    if (!bins[b].empty()) order.push_back(b);
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return loads[a] > loads[b]; });
  auto classify_bins = [&](CharClassifier* classifier, bool always_pool) {
    // A single bin runs on the calling thread, unless the caller asks for a pool thread.
    if (m == 1 && !always_pool) {
      classifier->ClassifyBatchWithContext(bins[0]);
      return;
    }
    if (m == 1) {
      ThreadPool pool(1);
      pool.Add([classifier, &bins] { classifier->ClassifyBatchWithContext(bins[0]); });
      pool.StartWorkers();
      return;
    }
    RunOnCallerAndPool(m, static_cast<int>(order.size()), [classifier, &bins, &order](int k) {
      classifier->ClassifyBatchWithContext(bins[order[k]]);
    });
  };
  // Runs over all bins before the main classifier starts on any of them.
  if (fast_char_classifier_ != nullptr) classify_bins(fast_char_classifier_.get(), false);
  classify_bins(char_classifier_.get(), false);
  int64_t activated = 0;
  if (threshold > 0) {
    for (BeamSearchContext* c : work) {
      if (c->use_precomputed_scores) continue;
      CHECK_AS(c->boxes != nullptr, "boxes != nullptr");
      const int n = boxaGetCount(c->boxes.get());
      // The marks of the first pass are cleared, so the next round covers only the segments set
      // below.
      c->active_samples.assign(n, false);
      // -1 stays for composite segments. Plain ones start at 0, so a part without any score counts
      // as poor for any threshold above zero.
      std::vector<float> best(n, -1.0f);
      const int parts_n = static_cast<int>(c->segment_parts.size());
      const int scores_n = static_cast<int>(c->sparse_scores.size());
      for (int i = 0; i < n; ++i) {
        if (i < parts_n && !c->segment_parts[i].empty()) continue;
        best[i] = 0.0f;
        if (i >= scores_n) continue;
        for (const auto& pair : c->sparse_scores[i]) {
          // Class 0 is noise and must not make a part look well read.
          if (pair.second != 0) best[i] = std::max(best[i], pair.first);
        }
      }
      // With a threshold of 0.5, a segment whose parts score 0.9 and 0.3 is activated, while one
      // with 0.9 and 0.6 is left out.
      for (int o = 0; o < std::min(n, parts_n); ++o) {
        if (c->segment_parts[o].empty()) continue;
        // The smallest part score below the threshold (a NaN counts as
        // below) means the parts may have cut a character apart.
        bool poor_part = false;
        for (int32_t part : c->segment_parts[o]) {
          if (part >= 0 && part < n && !(best[part] >= threshold)) poor_part = true;
        }
        if (poor_part) {
          c->active_samples[o] = true;
          ++activated;
        }
      }
    }
    if (activated > 0) classify_bins(char_classifier_.get(), true);
  }
  // The spans of touching pieces that the first pass left out (the engine's
  // lines): read where one of their pieces reads poorly, all lines' in one
  // call on this thread. While they are, they are their context's only
  // active samples; then the context reads those that read as a glyph
  // beside its first pass's.
  struct JoinedSpans {
    // Not owned: the context belongs to the caller of ClassifyAllSamples.
    BeamSearchContext* c;
    // Set aside while the spans are classified, and put back afterwards.
    std::vector<bool> first_pass_active;
    std::vector<int32_t> pieces;                     // the single gaps of each span, in order
    std::vector<std::pair<int32_t, int32_t>> spans;  // (segment index, its first piece)
  };
  // A segment's best class other than noise and its score; -1 for none.
  auto best_glyph = [](const BeamSearchContext& c, int32_t index) {
    GlyphScore best = {-1.0f, -1};
    if (index < 0 || static_cast<size_t>(index) >= c.sparse_scores.size()) return best;
    for (const auto& pair : c.sparse_scores[index]) {
      if (pair.second != 0 && pair.first > best.first) best = pair;
    }
    return best;
  };
  // Counts breakpoints inside a segment here, not gaps as in SearchWork: a span is longer than the
  // settings allow if end - start - 1 exceeds it.
  const int max_gaps = settings_.max_breakpoints_in_segment();
  std::vector<JoinedSpans> joined;
  for (BeamSearchContext* c : work) {
    const int n = boxaGetCount(c->boxes.get());
    // A negative limit makes every span a regular one. A list of active samples that does not
    // match the boxes means that the first pass made no selection for this context, and without
    // any longer span there is nothing to read.
    if (max_gaps < 0 || c->active_samples.size() != static_cast<size_t>(n) ||
        std::none_of(c->segment_indices.begin(), c->segment_indices.end(), [&](const auto& e) {
          return e.first.second - e.first.first - 1 > max_gaps;
        })) {
      continue;
    }
    // From the start breakpoint of a single gap to its segment, to look up the pieces of a span.
    std::map<int32_t, int32_t> single_gap_at;
    for (const auto& e : c->segment_indices) {
      if (e.first.second == e.first.first + 1 && e.second >= 0 && e.second < n) {
        single_gap_at[e.first.first] = e.second;
      }
    }
    JoinedSpans j{c};
    for (const auto& e : c->segment_indices) {
      const int32_t o = e.first.first, t = e.first.second, index = e.second;
      if (t - o - 1 <= max_gaps || index < 0 || index >= n || c->active_samples[index]) continue;
      // Remembers where this span's pieces begin, so that they can be taken back if the span is
      // not used.
      const size_t first = j.pieces.size();
      bool poor = false;
      for (int32_t k = o; k < t; ++k) {
        auto it = single_gap_at.find(k);
        if (it == single_gap_at.end()) break;
        j.pieces.push_back(it->second);
        poor |= !(best_glyph(*c, it->second).first >= kJoinedPieceScore);
      }
      // A span needs a segment for each of its gaps and at least one poor piece. A missing gap
      // leaves fewer pieces than t - o, and the list returns to its former length.
      if (j.pieces.size() - first != static_cast<size_t>(t - o) || !poor) {
        j.pieces.resize(first);
        continue;
      }
      j.spans.push_back({index, static_cast<int32_t>(first)});
    }
    if (j.spans.empty()) continue;
    // Moved out before the list is assigned anew. The first pass's marks exist only in `joined`
    // until they are restored below.
    j.first_pass_active = std::move(c->active_samples);
    c->active_samples.assign(n, false);
    for (const auto& span : j.spans) c->active_samples[span.first] = true;
    joined.push_back(std::move(j));
  }
  if (!joined.empty()) {
    std::vector<BeamSearchContext*> contexts_with_spans;
    for (const JoinedSpans& j : joined) contexts_with_spans.push_back(j.c);
    char_classifier_->ClassifyBatchWithContext(contexts_with_spans);
  }
  for (JoinedSpans& j : joined) {
    BeamSearchContext* c = j.c;
    c->active_samples = std::move(j.first_pass_active);
    for (size_t s = 0; s < j.spans.size(); ++s) {
      // The pieces of all spans lie in one list, so a span ends where the next begins. With starts
      // at 0 and 3 and six pieces in all, the first span owns 0 to 2 and the second 3 to 5.
      const size_t end = s + 1 < j.spans.size() ? j.spans[s + 1].second : j.pieces.size();
      std::vector<GlyphScore> pieces;
      for (size_t p = j.spans[s].second; p < end; ++p)
        pieces.push_back(best_glyph(*c, j.pieces[p]));
      // The same rule as in ExpandSegmentsEndingAt, which leaves it out when it reads active
      // samples, because the choice has been made here.
      if (ReadsAsJoinedGlyph(best_glyph(*c, j.spans[s].first), pieces)) {
        c->active_samples[j.spans[s].first] = true;
        ++activated;
      }
    }
  }
  const int64_t done = first_pass + activated;
  // The share saved compares the segments classified with all there are: 150 of 200 prints 0.25.
  // Without any segments it prints 0 and avoids the division.
  VLOG(1) << "Total samples " << total << " done " << done << " saved "
          << (total > 0 ? 1.0 - static_cast<double>(done) / total : 0.0) << " adj " << first_pass;
}

}  // namespace scene
}  // namespace ocr
