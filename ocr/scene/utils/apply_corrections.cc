/*
 * Matches recognised lines against text known to be right and rewrites those that come close
 * enough. ApplyCorrections turns the ground-truth texts into code points and offers the boxes to a
 * line in order, so a later box sees what an earlier one changed. CorrectLineWithBox works on the
 * whole line or moves a run of its words into a temporary line, then tries alignments from
 * successive ground-truth positions. These starts share one best cost, so each success must beat
 * the one before it, and the last one supplies the text that ApplyCandidate fits to the symbols. A
 * run that was moved out must go back through ReinsertRun, whatever the search found.
 */
#include "ocr/scene/utils/apply_corrections.h"

#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "absl/strings/ascii.h"
#include "base/logging.h"
#include "i18n/utf8/strutil.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/public/box_util.h"
#include "util/timer/cycle_timer.h"

namespace ocr {
namespace scene {
namespace {

constexpr float kOverlapThreshold = 0.8f;
// An alignment must cost strictly less than this per recognised character. Two substitutions in 11
// characters pass with 2.4 / 11 = 0.22.
constexpr float kMaxCost = 0.25f;
constexpr float kCorrectedConfidence = 0.999f;
constexpr float kConfirmedConfidence = 1.0f;
constexpr int kMaxTrailingStops = 3;
constexpr float kSubstitutionCost = 1.2f;
constexpr float kExtraRecognizedCost = 2.0f;
constexpr float kMissingGtCost = 1.0f;
constexpr float kExtraSpaceCredit = 1.0f;
constexpr float kUnmatchedTailCost = 2.0f;
constexpr float kInvalidCost = 1000000.0f;
constexpr int32_t kMaxNetEdits = 7;
constexpr int32_t kMinMatches = 4;
// Counted steps from which a mismatch first compares its cost with the best.
constexpr int32_t kPruneSteps = 6;
constexpr int32_t kSpace = 32;
constexpr int32_t kFullStop = 46;

// An extra recognised space is counted in both extra_recognized and extra_spaces, so it cancels
// out here and does not use up kMaxNetEdits.
int32_t NetEdits(const AlignmentState& s) {
  return s.substitutions + s.extra_recognized + s.missing_gt - s.extra_spaces;
}

// An extra recognised space costs 2.0 - 1.0 = 1.0, half as much as another extra character. No
// edit has a negative cost, so the sum cannot fall as an alignment grows; the pruning in Search
// relies on this.
float WeightedEdits(const AlignmentState& s) {
  return kSubstitutionCost * static_cast<float>(s.substitutions) +
         kExtraRecognizedCost * static_cast<float>(s.extra_recognized) +
         kMissingGtCost * static_cast<float>(s.missing_gt) -
         kExtraSpaceCredit * static_cast<float>(s.extra_spaces);
}

// The cost of the edits so far, per recognised character.
float Cost(const AlignmentState& s) {
  const int32_t n = static_cast<int32_t>(s.recognized->size());
  // kInvalidCost is far above any best cost in use, so an alignment that fails these limits is
  // also pruned by the plain comparison in Search.
  if (n < 1 || s.matches < 1 || (n >= 7 && s.matches < 3) || NetEdits(s) > kMaxNetEdits) {
    return kInvalidCost;
  }
  return WeightedEdits(s) / static_cast<float>(n);
}

// The cost of an alignment that ends here: recognised characters left over
// count as unmatched, ground truth left behind the segment costs nothing.
float LeafCost(const AlignmentState& s) {
  const int32_t n = static_cast<int32_t>(s.recognized->size());
  if (n < 1 || NetEdits(s) > kMaxNetEdits) return kInvalidCost;
  const float tail = kUnmatchedTailCost * static_cast<float>(n - s.rec_pos);
  return (kSubstitutionCost * static_cast<float>(s.substitutions) +
          kExtraRecognizedCost * static_cast<float>(s.extra_recognized) +
          kMissingGtCost * static_cast<float>(s.missing_gt) + tail -
          kExtraSpaceCredit * static_cast<float>(s.extra_spaces)) /
         static_cast<float>(n);
}

// Called for skips and for an end where only one side is used up, not for substitutions: those
// keep the length, so they need no boxes refitted.
void NoteSkip(int32_t pos, AlignmentState* s) {
  if (s->first_edit == 0) s->first_edit = pos;
  s->last_edit = pos;
}

// The search proper; a negative *steps_left means the budget ran out and
// every frame returns false at once.
bool Search(AlignmentState* s, float* best, int64_t* steps_left) {
  if (--*steps_left < 0) return false;
  const std::vector<int32_t>& a = *s->gt;
  const std::vector<int32_t>& b = *s->recognized;
  const int32_t na = static_cast<int32_t>(a.size());
  const int32_t nb = static_cast<int32_t>(b.size());
  // Equal characters are taken without trying alternatives, so the search branches only at
  // mismatches.
  while (s->gt_pos < na && s->rec_pos < nb && a[s->gt_pos] == b[s->rec_pos]) {
    ++s->gt_pos;
    ++s->rec_pos;
    ++s->matches;
  }
  const bool gt_done = s->gt_pos >= na;
  const bool rec_done = s->rec_pos >= nb;
  // When the recognised text ends first this records nb, one past its last index, and otherwise nb
  // - 1. ApplyCandidate clamps the value before using it as an index.
  if (gt_done != rec_done) NoteSkip(std::max(s->rec_pos, nb - 1), s);
  if (gt_done || rec_done) {
    // Recognised text shorter than four code points can therefore never be corrected.
    if (s->matches < kMinMatches) return false;
    const float leaf = LeafCost(*s);
    // The comparison is strict, so of two equally cheap alignments the one found first stays.
    if (!(leaf < *best)) return false;
    *best = leaf;
    return true;
  }

  // The delay gives early mismatches a chance: Cost is invalid without a match, so a difference in
  // the first character would otherwise end the search at once. From six steps on, text of seven
  // or more characters with only two matches is dropped here.
  if (s->substitutions + s->missing_gt + s->extra_recognized + s->matches >= kPruneSteps &&
      Cost(*s) > *best) {
    return false;
  }

  // Each branch gets its own copy because Search changes the state it is given. All three share
  // *best, so a later branch succeeds only by beating the earlier ones.
  AlignmentState substituted = *s;
  ++substituted.gt_pos;
  ++substituted.rec_pos;
  ++substituted.substitutions;
  const bool substituted_ok = Search(&substituted, best, steps_left);
  // False can mean either no improvement or no steps left; only the counter tells them apart, and
  // in the second case the whole search has to unwind.
  if (*steps_left < 0) return false;

  AlignmentState extra = *s;
  NoteSkip(extra.rec_pos, &extra);
  ++extra.extra_recognized;
  // The character must be looked at before rec_pos moves past it.
  if (b[extra.rec_pos] == kSpace) ++extra.extra_spaces;
  ++extra.rec_pos;
  const bool extra_ok = Search(&extra, best, steps_left);
  if (*steps_left < 0) return false;

  AlignmentState missing = *s;
  // The position noted is that of the recognised character before which the missing one belongs:
  // for "Helo" against "Hello" it is 3, the 'o'.
  NoteSkip(missing.rec_pos, &missing);
  ++missing.missing_gt;
  ++missing.gt_pos;
  const bool missing_ok = Search(&missing, best, steps_left);
  if (*steps_left < 0) return false;

  // The continuations are rated without the tail term: the substitution wins
  // unless a skip is strictly cheaper.
  const AlignmentState* chosen = nullptr;
  float chosen_cost = kInvalidCost;
  auto consider = [&](bool ok, const AlignmentState& candidate) {
    if (!ok) return;
    const float rating = Cost(candidate);
    if (chosen == nullptr ? rating != kInvalidCost : rating < chosen_cost) {
      chosen = &candidate;
      chosen_cost = rating;
    }
  };
  consider(substituted_ok, substituted);
  consider(extra_ok, extra);
  consider(missing_ok, missing);
  if (chosen == nullptr) return false;
  *s = *chosen;
  return true;
}

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(
      std::max<int64_t>(v, std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::max()));
}

// The exclusive right edge; host boxes may hold any values.
int64_t RightEdge(const BoundingBox& box) {
  // Added in 64 bits, since a left edge near the int32_t maximum plus a width would overflow.
  return static_cast<int64_t>(box.left()) + box.width();
}

// User time of the whole process, so work done by other threads in the meantime is counted too. A
// failed query yields 0.
double UserCpuMs() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<double>(usage.ru_utime.tv_sec) * 1000.0 +
         static_cast<double>(usage.ru_utime.tv_usec) / 1000.0;
}

std::vector<int32_t> Codepoints(const std::string& text) {
  std::vector<int32_t> out;
  i18n::utf8::UTF8ToCodepoints(text.data(), text.size(), &out);
  return out;
}

// Whether the words can be rebuilt from their symbols: each holds at least
// one, and every code is a code point. Host input can break both.
bool WordsWellFormed(const LineBox& line, int begin, int end) {
  // These conditions stand behind CHECKs in ApplyCandidate and ReinsertRun that would abort the
  // process, so they are tested before either is called.
  for (int i = begin; i < end; ++i) {
    const WordBox& word = line.words(i);
    if (word.symbols_size() == 0) return false;
    for (const SymbolBox& symbol : word.symbols()) {
      if (symbol.code() < 1) return false;
    }
  }
  return true;
}

void SetConfidences(float confidence, LineBox* line) {
  line->set_confidence(confidence);
  for (WordBox& word : *line->mutable_words()) {
    // Only confidences that are already present are replaced; words and symbols without one stay
    // without.
    if (word.has_confidence()) word.set_confidence(confidence);
    for (SymbolBox& symbol : *word.mutable_symbols()) {
      if (symbol.has_confidence()) symbol.set_confidence(confidence);
    }
  }
}

// Gives `line` the text `candidate`: the symbols (with a space symbol
// between words) are stretched or squeezed to its code points around the
// edited range [first_edit, last_edit], then regrouped into words.
void ApplyCandidate(const std::string& candidate, int32_t first_edit, int32_t last_edit,
                    LineBox* line) {
  line->set_utf8_string(candidate);
  const std::vector<int32_t> text = Codepoints(candidate);

  std::vector<SymbolBox> symbols;
  for (const WordBox& word : line->words()) {
    for (int k = 0; k < word.symbols_size(); ++k) {
      const SymbolBox& symbol = word.symbols(k);
      const int32_t symbol0 = symbol.code();
      CHECK(symbol0 > 0);
      // Every word but the first is preceded by a space symbol that fills the gap: with "Hello"
      // ending at 50 and "world" starting at 60, it takes [50, 60). The flat list then lines up
      // with text in which words are separated by single spaces.
      if (k == 0 && !symbols.empty()) {
        const BoundingBox& previous = symbols.back().box();
        SymbolBox space = symbol;
        space.set_code(kSpace);
        // `previous` points into `symbols`, so its edge must be read before push_back, which may
        // move the elements.
        const int64_t space_left = RightEdge(previous);
        space.mutable_box()->set_left(ClampToInt32(space_left));
        space.mutable_box()->set_width(ClampToInt32(symbol.box().left() - space_left));
        symbols.push_back(std::move(space));
      }
      symbols.push_back(symbol);
    }
  }
  CHECK(!symbols.empty()) << "a corrected line holds symbols";

  const int64_t diff = static_cast<int64_t>(text.size()) - static_cast<int64_t>(symbols.size());
  // With equal lengths all boxes stay as they are and only the characters change.
  if (diff != 0) {
    const int32_t last = static_cast<int32_t>(symbols.size()) - 1;
    // The edit positions refer to the aligned text and may lie one past its end, so they are
    // brought into the range of the symbol list.
    int32_t p_first = std::min(std::max(first_edit, 0), last);
    int32_t p_last = std::min(std::max(last_edit, 0), last);
    if (diff > 0) {
      // The new slots start with the same box as the symbol at p_first and are spread out below.
      // For "Helo" to "Hello" the 'o' at [30, 40) is doubled, p_last goes from 3 to 4, and the two
      // slots become [30, 35) and [35, 40).
      const SymbolBox copy = symbols[p_first];
      symbols.insert(symbols.begin() + p_first, static_cast<size_t>(diff), copy);
      p_last += static_cast<int32_t>(diff);
    } else {
      for (int64_t k = 0; k < -diff; ++k) {
        // The last symbol has no right neighbour to absorb, so the merge moves one to the left.
        // The candidate is not empty, so at least two symbols are present whenever one has to go.
        if (p_first == static_cast<int32_t>(symbols.size()) - 1) {
          --p_first;
          --p_last;
        }
        BoundingBox* box = symbols[p_first].mutable_box();
        // The width must be taken from the neighbour before that is erased.
        box->set_width(ClampToInt32(RightEdge(symbols[p_first + 1].box()) - box->left()));
        symbols.erase(symbols.begin() + p_first + 1);
        --p_last;
      }
    }
    // After a single merge p_last is below p_first, and the widened box is kept as it is.
    if (p_last >= p_first) {
      const int32_t count = p_last - p_first + 1;
      const BoundingBox first_box = symbols[p_first].box();
      const int64_t total = RightEdge(symbols[p_last].box()) - first_box.left();
      const double reciprocal = 1.0 / count;
      int64_t left = first_box.left();
      for (int32_t m = 1; m <= count; ++m) {
        // Each right edge is measured from the start of the range, so truncation does not add up
        // from slot to slot, and each slot begins where the one before it ended.
        const int64_t right =
            first_box.left() + static_cast<int64_t>(static_cast<double>(total * m) * reciprocal);
        BoundingBox* box = symbols[p_first + m - 1].mutable_box();
        box->set_left(ClampToInt32(left));
        box->set_width(ClampToInt32(right - left));
        box->set_top(first_box.top());
        box->set_height(first_box.height());
        left = right;
      }
    }
  }
  const size_t gt_size = text.size();
  // The loops below use one index for both `text` and `symbols`.
  CHECK(gt_size == symbols.size());

  for (size_t i = 0; i < symbols.size(); ++i) {
    symbols[i].set_code(text[i]);
    symbols[i].set_utf8_string(i18n::utf8::CodepointsToUTF8(&text[i], 1));
    symbols[i].clear_aux_values();
  }

  line->clear_words();
  for (size_t i = 0; i < symbols.size();) {
    // Only the plain space separates words; its symbol is dropped here. Other white space, such as
    // a vertical tab, stays inside a word.
    if (text[i] == kSpace) {
      ++i;
      continue;
    }
    WordBox* word = line->add_words();
    // This makes the field present, so that SetConfidences at the end replaces it with 0.999.
    word->set_confidence(kConfirmedConfidence);
    word->set_language(line->language());
    *word->mutable_box() = symbols[i].box();
    int64_t left = word->box().left(), top = word->box().top();
    int64_t right = RightEdge(word->box());
    int64_t bottom = static_cast<int64_t>(word->box().top()) + word->box().height();
    const size_t begin = i;
    for (; i < symbols.size() && text[i] != kSpace; ++i) {
      // The box is read before the symbol is moved into the word. The word's box grows to the
      // union of its symbols' boxes.
      const BoundingBox& box = symbols[i].box();
      left = std::min<int64_t>(left, box.left());
      top = std::min<int64_t>(top, box.top());
      right = std::max(right, RightEdge(box));
      bottom = std::max<int64_t>(bottom, static_cast<int64_t>(box.top()) + box.height());
      *word->add_symbols() = std::move(symbols[i]);
    }
    BoundingBox* box = word->mutable_box();
    box->set_left(ClampToInt32(left));
    box->set_top(ClampToInt32(top));
    box->set_width(ClampToInt32(right - left));
    box->set_height(ClampToInt32(bottom - top));
    word->set_utf8_string(i18n::utf8::CodepointsToUTF8(&text[begin], i - begin));
  }
  line->set_utf8_string(candidate);
  SetConfidences(kCorrectedConfidence, line);
}

// Puts the words of `run` back into `line` where the empty placeholder word
// stands, keeping the line's other words.
void ReinsertRun(LineBox* run, LineBox* line) {
  int i = 0;
  while (i < line->words_size() && line->words(i).symbols_size() > 0) ++i;
  CHECK(i < line->words_size());
  // Words before the placeholder stay in `line`; the run and the words after it are collected, cut
  // off and added again in order.
  std::vector<WordBox> words(run->words().begin(), run->words().end());
  for (int j = i + 1; j < line->words_size(); ++j) {
    // A second word without symbols would leave the place of the run ambiguous.
    CHECK(line->words(j).symbols_size() > 0);
    words.push_back(line->words(j));
  }
  line->mutable_words()->DeleteSubrange(i, line->words_size() - i);
  ImageUtil::RebuildLineFromWords(words, /*recompute_boxes=*/true, /*merge_words=*/false, line);
}

// Only kLineAgrees keeps further boxes from being tried on the line; after kSkipped or kDone the
// next box follows.
enum class BoxOutcome { kSkipped, kDone, kLineAgrees };

// One ground-truth box against one line. Sets *corrected when it rewrote
// the line or a run of its words.
BoxOutcome CorrectLineWithBox(const TextBox& truth, const std::vector<int32_t>& gt,
                              LineBox* line, bool* corrected) {
  if (gt.size() > kMaxCorrectedCodepoints) return BoxOutcome::kSkipped;

  LineBox run;
  const bool whole_line = BoundingBoxOverlapFraction(truth.box(), line->box()) > kOverlapThreshold;
  LineBox* overlap_line = line;
  if (whole_line) {
    // A line without words has nothing to rebuild.
    if (line->words_size() == 0) return BoxOutcome::kSkipped;
  } else {
    int first = -1, last = -1;
    for (int i = 0; i < line->words_size(); ++i) {
      if (BoundingBoxOverlapFraction(truth.box(), line->words(i).box()) > kOverlapThreshold) {
        // A gap in the covered words ends the attempt: with words 0 and 2 covered, i is 2 while
        // last + 1 is 1.
        if (first >= 0 && i != last + 1) return BoxOutcome::kSkipped;
        if (first < 0) first = i;
        last = i;
      }
    }
    if (first < 0) return BoxOutcome::kSkipped;
    // Re-inserting the run finds its place by the one word without symbols.
    if (!WordsWellFormed(*line, 0, line->words_size())) return BoxOutcome::kSkipped;
    std::vector<WordBox> words(line->words().begin() + first, line->words().begin() + last + 1);
    ImageUtil::RebuildLineFromWords(words, /*recompute_boxes=*/true, /*merge_words=*/false, &run);
    if (Codepoints(run.utf8_string()).size() > kMaxCorrectedCodepoints) {
      return BoxOutcome::kSkipped;
    }
    // One emptied word marks the place of the run. From here on every path must reach ReinsertRun,
    // or the words in `run` are lost to the line.
    line->mutable_words(first)->Clear();
    line->mutable_words()->DeleteSubrange(first + 1, last - first);
    overlap_line = &run;
  }
  CHECK(overlap_line != nullptr && overlap_line->words_size() > 0);

  std::vector<int32_t> recognized = Codepoints(overlap_line->utf8_string());
  std::string stops;
  // Up to three trailing full stops are left out of the alignment and appended to each candidate,
  // so a stop that the ground truth lacks neither costs anything nor gets removed.
  for (int k = 0; k < kMaxTrailingStops && !recognized.empty() && recognized.back() == kFullStop;
       ++k) {
    recognized.pop_back();
    stops += '.';
  }

  float best = kMaxCost;
  std::string candidate;
  int32_t first_edit = 0, last_edit = 0;
  const std::string& current = overlap_line->utf8_string();
  const bool hyphenated = current.size() >= 2 && current.back() == '-';
  // Every start gets a fresh step budget, which limits one box to about 1000 * 20000 = 20 million
  // steps.
  for (size_t start = 0; start < gt.size(); ++start) {
    AlignmentState state(&gt, &recognized, static_cast<int32_t>(start));
    if (!AlignCodepoints(&state, &best)) continue;
    std::vector<int32_t> segment(gt.begin() + state.start, gt.begin() + state.gt_pos);
    // A hyphen at the end of the line survives although the ground truth has another character
    // there. "exam-" against "example" costs 1.2 / 5 = 0.24, just within the limit, and the
    // segment "examp" turns back into "exam-".
    if (hyphenated && !segment.empty()) segment.back() = '-';
    candidate = i18n::utf8::CodepointsToUTF8(segment.data(), segment.size()) + stops;
    if (candidate == current) {
      if (whole_line) {
        *corrected = false;
        return BoxOutcome::kLineAgrees;
      }
      // A run must not return here, because its words are still outside the line. Emptying the
      // candidate prevents a rewrite, and the break leads on to ReinsertRun.
      SetConfidences(kConfirmedConfidence, &run);
      candidate.clear();
      break;
    }
    first_edit = state.first_edit;
    last_edit = state.last_edit;
  }

  // A run was checked before its words were moved; a whole line only needs
  // to be when it is rewritten.
  if (best > 0 && best <= kMaxCost && !candidate.empty() &&
      WordsWellFormed(*overlap_line, 0, overlap_line->words_size())) {
    // The candidate differs from the current text here: an equal one has left the loop, and
    // without a successful start it is still empty.
    ApplyCandidate(candidate, first_edit, last_edit, overlap_line);
    *corrected = true;
  }
  if (!whole_line) ReinsertRun(&run, line);
  return BoxOutcome::kDone;
}

}  // namespace

bool AlignCodepoints(AlignmentState* state, float* best) {
  int64_t steps_left = kMaxAlignSteps;
  return AlignCodepoints(state, best, &steps_left);
}

bool AlignCodepoints(AlignmentState* state, float* best, int64_t* steps_left) {
  // Search may lower *best before it runs out of steps. Restoring it keeps later starts from being
  // measured against a cost that no accepted candidate has.
  const float entry_best = *best;
  const bool ok = Search(state, best, steps_left);
  // Using the budget up exactly still counts as finished; with 50 steps it is the 51st call that
  // makes the counter negative.
  if (*steps_left < 0) {
    *steps_left = 0;
    *best = entry_best;
    return false;
  }
  return ok;
}

bool ApplyCorrections(const std::vector<TextBox>& ground_truth, std::vector<LineBox>* lines,
                      OcrEngineMeasurements* measurements) {
  CycleTimer::InitConstantsOnce();
  const double cpu_start_ms = UserCpuMs();
  const int64_t wall_start = CycleTimer::Now();

  std::vector<std::vector<int32_t>> gt_unicode;
  gt_unicode.reserve(ground_truth.size());
  for (const TextBox& truth : ground_truth) {
    std::string text = truth.text();
    // This has to come before the collapsing, which keeps the last character of a run of white
    // space: "Hello \nworld" would otherwise keep the line break, which does not match a
    // recognised space.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    absl::RemoveExtraAsciiWhitespace(&text);
    gt_unicode.push_back(Codepoints(text));
  }
  CHECK(ground_truth.size() == gt_unicode.size());

  bool any_corrected = false;
  for (LineBox& line : *lines) {
    bool corrected = false;
    // Longer lines are left alone before any of their words is moved.
    if (Codepoints(line.utf8_string()).size() <= kMaxCorrectedCodepoints) {
      for (size_t g = 0; g < ground_truth.size(); ++g) {
        if (CorrectLineWithBox(ground_truth[g], gt_unicode[g], &line, &corrected) ==
            BoxOutcome::kLineAgrees) {
          break;
        }
      }
    }
    // This runs after the boxes, so a line rewritten as a whole has confidence 0.999 by now and
    // survives. Clearing also drops the detection box, so a cleared line is removed below.
    if (line.confidence() < 0.0f) line.Clear();
    any_corrected = any_corrected || corrected;
  }

  lines->erase(std::remove_if(lines->begin(), lines->end(),
                              [](const LineBox& line) {
                                return line.words_size() == 0 && !line.has_detection_box();
                              }),
               lines->end());

  if (measurements != nullptr) {
    const float cpu_ms = static_cast<float>(UserCpuMs() - cpu_start_ms);
    const float wall_ms =
        static_cast<float>(CycleTimer::ms_per_cycle() *
                           static_cast<double>(CycleTimer::Now() - wall_start));
    measurements->set_spare_time_ms_13(cpu_ms);
    measurements->set_spare_time_ms_14(wall_ms);
    measurements->set_total_cpu_time_ms(measurements->total_cpu_time_ms() + cpu_ms);
    measurements->set_total_time_ms(measurements->total_time_ms() + wall_ms);
  }
  return any_corrected;
}

}  // namespace scene
}  // namespace ocr
