/*
 * Turns text that comes with its own boxes (the assists) into finished lines for the detections it
 * covers, without running a recognizer. RecognizeFromAssistData sorts both lists by top edge.
 * HandleSingleLineAssists then pairs a whole assist with a detection, and HandleAssist searches
 * the leftover assists for spans of words that fit a detection's nuggets. Both stages append to
 * the results and drop the detections they resolved, so the caller's list ends up holding the
 * unresolved ones. Without a nugget matcher the first stage judges by overlap and geometry, and
 * the second does nothing.
 */
#include "ocr/scene/recognition/assist_recognizer.h"

#include <stdint.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "base/logging.h"
#include "i18n/utf8/strutil.h"
#include "ocr/scene/public/box_util.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace {

// A fixed value: neither the overlap fractions nor the nugget distance of a match flow into it.
constexpr float kAssistConfidence = 0.999f;

// One entry per code point, so all later indexes and lengths count characters, not UTF-8 bytes.
std::vector<int32_t> Codes(const std::string& text) {
  std::vector<int32_t> out;
  i18n::utf8::UTF8ToCodepoints(text.data(), text.size(), &out);
  return out;
}

// Encodes the half-open range [begin, end), counted in code points.
std::string Utf8(const std::vector<int32_t>& codes, size_t begin, size_t end) {
  return i18n::utf8::CodepointsToUTF8(codes.data() + begin, end - begin);
}

// Trims both ends and shrinks each inner run of ASCII whitespace to one character; text that is
// all whitespace becomes empty.
std::string Clean(std::string text) {
  absl::RemoveExtraAsciiWhitespace(&text);
  return text;
}

// Bytes of multi-byte UTF-8 sequences lie outside A to Z, so non-ASCII letters pass through
// unchanged and the text stays valid.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Summed in 64 bits so that a large top plus a large height cannot overflow.
int64_t Bottom(const BoundingBox& b) { return static_cast<int64_t>(b.top()) + b.height(); }

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
int32_t RoundHalfAway(double v) { return static_cast<int32_t>(std::round(v)); }

// The union of the detection's nuggets in the detection box's frame.
BoundingBox NuggetBounds(const DetectionBox& detection) {
  // Needs at least one nugget; callers check the count first.
  BoundingBox bounds = detection.nuggets(0);
  for (int k = 1; k < detection.nuggets_size(); ++k) {
    UnionBoundingBoxesInFrame(detection.box(), detection.nuggets(k), &bounds);
  }
  return bounds;
}

// Width over height of the segment box, integer division, 0 for height 0.
int64_t Aspect(const BoundingBox& box) {
  // A 130 by 20 box gives 6. A box narrower than it is tall gives 0, and the cost limits in
  // HandleAssist, which are multiplied by this, then become 0 too.
  return box.height() == 0 ? 0 : static_cast<int64_t>(box.width()) / box.height();
}

}  // namespace

// A parse failure returns before initialized_ is assigned and before any matcher is created.
AssistRecognizer::AssistRecognizer(const std::string& serialized_settings) {
  if (!settings_.ParseFromString(serialized_settings)) {
    LOG(ERROR) << "Failed to parse.";
    return;
  }
  if (!settings_.nugget_signals_file().empty()) {
    const std::string path = file::JoinPath(assist_data_dir, settings_.nugget_signals_file());
    LOG(INFO) << "Initializing nugget matcher with " << path;
    nugget_matcher_ = std::make_unique<NuggetMatcher>(path);
  }
  // The matcher is optional: no configured file is a valid setup, but a configured file that does
  // not load leaves initialized_ false.
  initialized_ = nugget_matcher_ == nullptr || nugget_matcher_->IsLoaded();
  VLOG(1) << "initialized_: " << (initialized_ ? 1 : 0);
}

// Works on a copy of the assists, because they are sorted, cleaned and used up here. The
// detections are changed in place: reordered by top edge and stripped of those that got a line.
// Results already in the output vector are kept.
void AssistRecognizer::RecognizeFromAssistData(const std::vector<TextBox>& assist_boxes,
                                               std::vector<DetectionBox>* detections,
                                               std::vector<LineBox>* results) const {
  CHECK(IsInitialized());
  VLOG(1) << "RecognizeFromAssistData: assist boxes: " << assist_boxes.size()
          << ", detections: " << detections->size();
  std::vector<TextBox> assists = assist_boxes;
  // ChooseSingleLineAssist depends on this order in both lists for its early break and for its
  // moving start index. The stable sort keeps the caller's order among equal tops.
  auto by_top = [](const auto& a, const auto& b) { return a.box().top() < b.box().top(); };
  std::stable_sort(assists.begin(), assists.end(), by_top);
  std::stable_sort(detections->begin(), detections->end(), by_top);
  for (TextBox& a : assists) a.set_text(Clean(a.text()));
  // This stage removes the assists and detections it pairs, so the next one sees only what is
  // left.
  HandleSingleLineAssists(&assists, detections, results);
  HandleAssist(assists, detections, results);
  VLOG(1) << "RecognizeFromAssistData end: "
          << "remaining detections: " << detections->size() << ", results: " << results->size();
}

// Stage 1's choice for each detection, and how many detections each
// assist overlaps.
struct AssistRecognizer::SingleLineChoices {
  // The first two vectors are indexed by detection, the last two by assist; both use positions in
  // the sorted lists.
  SingleLineChoices(size_t num_detections, size_t num_assists)
      : chosen(num_detections, -1),
        ambiguous(num_detections, false),
        use_count(num_assists, 0),
        lowered(num_assists, false) {}

  // Index of the assist picked for the detection, or -1 for none.
  std::vector<int> chosen;
  // Set when another assist competes or overlaps slightly; blocks the choice unless a nugget fit
  // clears it.
  std::vector<bool> ambiguous;
  // Counts slight overlaps as well as accepted ones. A count of 2 or more keeps the assist from
  // being used.
  std::vector<int> use_count;
  // True if the lower-cased text is the one to output for this assist.
  std::vector<bool> lowered;
};

// The nugget distance of the best assist so far for one detection.
struct AssistRecognizer::NuggetFit {
  // Distance per nugget, lower is better. Starting at FLT_MAX means an infinite distance never
  // counts as an improvement, so q then stays -1.
  float best = FLT_MAX;
  int q = -1;
  bool lower = false;
};

// Compares the assist's text with the detection's nuggets and records assist j in the fit if it
// beats the best so far. The distance is divided by the nugget count so that one threshold suits
// short and long detections: 12 over 4 nuggets weighs 3. On a tie the earlier assist stays.
void AssistRecognizer::WeighByNuggets(const DetectionBox& det, const TextBox& assist, size_t j,
                                      NuggetFit* fit) const {
  const NuggetMatcher* matcher = nugget_matcher_.get();
  const std::vector<int32_t> c = Codes(assist.text());
  const std::vector<int32_t> c_low = Codes(Clean(AsciiLower(assist.text())));
  const float nuggets = static_cast<float>(det.nuggets_size());
  float w = std::min(1000000.0f, matcher->Distance(det, c));
  // The text is also tried without its first character, so one extra leading mark does not spoil
  // the fit. This affects the score alone; the output line still carries the full text.
  if (c.size() >= 2) {
    w = std::min(w, matcher->Distance(det, std::vector<int32_t>(c.begin() + 1, c.end())));
  }
  // A detection without nuggets gets infinity, which can never be picked.
  const float x = nuggets > 0 ? w / nuggets : std::numeric_limits<float>::infinity();
  VLOG(1) << "distance: " << w << ", distance / nug: " << x;
  // A new best in the original case cancels a lower-case choice made for an earlier assist.
  fit->lower = fit->lower && (x >= fit->best);
  if (x < fit->best) {
    fit->q = static_cast<int>(j);
    fit->best = x;
  }
  if (c_low != c) {
    const float x_low = nuggets > 0 ? matcher->Distance(det, c_low) / nuggets
                                    : std::numeric_limits<float>::infinity();
    if (x_low < x && x_low < fit->best) {
      fit->lower = true;
      fit->q = static_cast<int>(j);
      fit->best = x;
    }
  }
}

// Fills in the choice for detection i by scanning the assists from *scan_start. Without a matcher
// the first accepted overlap is chosen and a second one makes the detection ambiguous. With a
// matcher every accepted overlap is weighed, and the winner is written only after the loop. Must
// be called with detections in ascending top order, because *scan_start never moves back.
void AssistRecognizer::ChooseSingleLineAssist(const std::vector<TextBox>& assists,
                                              const DetectionBox& det, size_t i, size_t* scan_start,
                                              SingleLineChoices* choices) const {
  const NuggetMatcher* matcher = nugget_matcher_.get();
  NuggetFit fit;
  int64_t max_bottom = 0;
  VLOG(2) << "Search for assists for detection " << i << " : " << BoundingBoxToString(det.box());
  for (size_t j = *scan_start; j < assists.size(); ++j) {
    const TextBox& assist = assists[j];
    VLOG(2) << "== considering assist: " << assist.text();
    // The top and bottom comparisons below hold for upright boxes, so rotated assists are passed
    // over.
    if (assist.box().angle() != 0) continue;
    max_bottom = std::max(max_bottom, Bottom(assist.box()));
    if (Bottom(assist.box()) < det.box().top()) {
      VLOG(2) << "early out, no overlap.";
      // The start may move only while every upright assist seen so far ends above this detection.
      // With bottoms 30, 90, 40 and a detection top of 50 it moves past the first; the third also
      // ends above, but the second may still overlap later detections, so the start stays.
      if (max_bottom < det.box().top()) *scan_start = j + 1;
      continue;
    }
    // Assists are sorted by top, so all the following ones start below this detection too.
    if (Bottom(det.box()) < assist.box().top()) {
      VLOG(2) << "top > bottom, no more possible matches";
      break;
    }
    std::pair<float, float> f;
    ComputeOverlapFractions(det.box(), assist.box(), &f);
    VLOG(2) << "overlap fractions: " << f.first << ", " << f.second;
    // Applied only without a matcher; otherwise the nugget distance decides whether such a pair
    // fits.
    if (matcher == nullptr && f.second < settings_.param_3()) {
      VLOG(2) << "Ignore large assist over small detection.";
      continue;
    }
    if (f.first > settings_.accept_overlap_fraction()) {
      VLOG(2) << "accepted overlap: " << f.first << ", " << f.second;
      ++choices->use_count[j];
      // With a matcher, chosen[i] stays -1 for the whole loop, so this branch takes every accepted
      // assist and the ambiguous branch below is reached only without one.
      if (choices->chosen[i] == -1 && matcher != nullptr) {
        WeighByNuggets(det, assist, j, &fit);
      } else if (choices->chosen[i] == -1) {
        VLOG(1) << "no nugget matcher!";
        choices->chosen[i] = static_cast<int>(j);
      } else {
        VLOG(2) << "ambiguous assists " << choices->chosen[i] << " vs " << j
                << " so cancelling assist for this detection.";
        choices->ambiguous[i] = true;
      }
    } else if (f.first > settings_.slight_overlap_fraction()) {
      VLOG(2) << "slight overlap; not viable: " << f.first;
      ++choices->use_count[j];
      // Even a slight overlap casts doubt on the pairing, so it blocks this detection unless the
      // nugget fit below overrules it.
      choices->ambiguous[i] = true;
    } else {
      VLOG(2) << "no significant overlap: " << f.first;
    }
  }
  // A close enough nugget fit outweighs the overlap evidence: it clears the ambiguity and restarts
  // the assist's count. Detections scanned later can still raise that count again.
  if (fit.best < settings_.min_valid_assist_distance() && fit.q >= 0) {
    choices->chosen[i] = fit.q;
    choices->ambiguous[i] = false;
    choices->use_count[fit.q] = 0;
    choices->lowered[fit.q] = fit.lower;
  }
}

// Geometric plausibility test for when there is no matcher: the nugget count, the width and the
// positions of the blanks must all agree with the text.
bool AssistRecognizer::AssistFitsDetection(const DetectionBox& det, const std::string& t,
                                           const std::vector<int32_t>& c) const {
  const int n = det.nuggets_size();
  // Spaces leave no nugget, so they are not counted.
  const int k =
      static_cast<int>(std::count_if(c.begin(), c.end(), [](int32_t v) { return v != ' '; }));
  const float ratio = k > 0 ? static_cast<float>(n) / k : 0.0f;
  // With at most 3 nuggets and 3 characters the ratio says little, as one merged or split nugget
  // shifts it a lot, so it is not tested. Otherwise 6 nuggets for 8 characters give 0.75, which
  // must lie within the two limits.
  if ((n > 3 || k > 3) &&
      (ratio < settings_.min_nugget_ratio() || ratio > settings_.max_nugget_ratio())) {
    VLOG(2) << "Failed nugget parity. nuggets_ct = " << n << ", assist_char_ct = " << k
            << ", assist = " << t;
    return false;
  }
  VLOG(2) << "nugget_assist_char_ratio = " << ratio;
  // The setting works as the least width per non-space character: at 8, a text of 20 characters
  // needs a detection at least 160 wide.
  if (settings_.max_char_width_ratio() * k > det.box().width()) {
    VLOG(2) << "Too many characters. width: " << det.box().width() << ", assist_chars " << k
            << ", assist = " << t;
    return false;
  }
  if (!PassesGapAnalysis(det, c)) {
    VLOG(1) << "Assist invalidated by blanks analysis: " << t;
    return false;
  }
  return true;
}

// Expects c to be the code points of t: the line's string comes from t, its words and symbols from
// c.
LineBox AssistRecognizer::AssistLine(const DetectionBox& det, const std::string& t,
                                     const std::vector<int32_t>& c) {
  LineBox line;
  *line.mutable_detection_box() = det;
  *line.mutable_box() = det.box();
  line.set_utf8_string(t);
  // Reads the line's box as its starting frame, so the box has to be set before this call.
  BuildLineBox(c, det, &line);
  VLOG(2) << "BuildLineBox: " << line.box().left() << ", " << line.box().top() << " - "
          << line.box().width() << ", " << line.box().height();
  // Comes after BuildLineBox, which creates the words and symbols that the loop below walks over.
  line.set_confidence(kAssistConfidence);
  for (WordBox& w : *line.mutable_words()) {
    w.set_confidence(kAssistConfidence);
    for (SymbolBox& s : *w.mutable_symbols()) s.set_confidence(kAssistConfidence);
  }
  return line;
}

// Runs in two passes: every detection makes its choice first, since an assist's use count is
// complete only when all detections have been scanned. The second pass then turns the unambiguous
// pairs into lines.
void AssistRecognizer::HandleSingleLineAssists(std::vector<TextBox>* assists,
                                               std::vector<DetectionBox>* detections,
                                               std::vector<LineBox>* results) const {
  const size_t nd = detections->size();
  const size_t na = assists->size();
  SingleLineChoices choices(nd, na);
  // Shared by all calls in the loop, so assists that end above the current detection are not
  // scanned again for lower ones.
  size_t scan_start = 0;
  for (size_t i = 0; i < nd; ++i) {
    const DetectionBox& det = (*detections)[i];
    // A flat detection (Java may send one) has no line to spread text on.
    if (det.box().angle() != 0 || det.box().height() < 1) continue;
    ChooseSingleLineAssist(*assists, det, i, &scan_start, &choices);
  }

  const std::vector<int>& chosen = choices.chosen;
  std::vector<bool> matched(nd, false);
  std::vector<bool> used(na, false);
  for (size_t r = 0; r < nd; ++r) {
    const DetectionBox& det = (*detections)[r];
    if (chosen[r] == -1) {
      VLOG(2) << "no overlapping assist for detection " << r;
      continue;
    }
    if (choices.ambiguous[r]) {
      VLOG(2) << "ambiguous assist for detection " << r;
      continue;
    }
    const TextBox& assist = (*assists)[chosen[r]];
    if (choices.use_count[chosen[r]] >= 2) {
      VLOG(2) << "matching assist is ambiguous(n=" << choices.use_count[chosen[r]]
              << ") for detection " << r << ", assist = " << assist.text();
      continue;
    }
    const std::string t =
        Clean(choices.lowered[chosen[r]] ? AsciiLower(assist.text()) : assist.text());
    const std::vector<int32_t> c = Codes(t);
    // Neither side is marked as used, so the detection stays available to the next stage.
    if (c.empty()) {
      VLOG(2) << "Empty assist text; ignoring.";
      continue;
    }
    // A choice made with a matcher has already passed the distance threshold, so the geometric
    // test is needed only without one.
    if (nugget_matcher_ == nullptr && !AssistFitsDetection(det, t, c)) continue;
    VLOG(1) << "Valid assist " << chosen[r] << " for detection " << r << ", assist = " << t;
    used[chosen[r]] = true;
    matched[r] = true;
    results->push_back(AssistLine(det, t, c));
  }
  // Removal waits until all lines are built, because the choices refer to both lists by position.
  // Survivors keep their order.
  std::vector<DetectionBox> kept_detections;
  for (size_t r = 0; r < nd; ++r) {
    if (!matched[r]) kept_detections.push_back(std::move((*detections)[r]));
  }
  detections->swap(kept_detections);
  std::vector<TextBox> kept_assists;
  for (size_t j = 0; j < na; ++j) {
    if (!used[j]) kept_assists.push_back(std::move((*assists)[j]));
  }
  assists->swap(kept_assists);
  VLOG(1) << "done HandleSingleLineAssists, results size: " << results->size();
}

// Puts each space of the text where it would fall if all characters were equally wide, and
// measures how far that is from the nearest real gap between nuggets. The worst distance, in
// character widths, must not exceed max_gap_width_ratio. The codes must not be empty, as the pitch
// divides by their number.
bool AssistRecognizer::PassesGapAnalysis(const DetectionBox& detection,
                                         const std::vector<int32_t>& codes) const {
  std::vector<size_t> spaces;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == ' ') spaces.push_back(i);
  }
  // With fewer than two nuggets there is no gap to compare, so only text without spaces passes.
  if (detection.nuggets_size() < 2) return spaces.empty();
  const BoundingBox bounds = NuggetBounds(detection);
  const float pitch = static_cast<float>(bounds.width()) / codes.size();
  struct Blank {
    int32_t x;
    int32_t w;
  };
  std::vector<Blank> blanks;
  for (size_t s : spaces) {
    // Bounds starting at 100 with width 100 and the text "ab cd" give a pitch of 20; the space at
    // index 2 becomes a blank at 140, 20 wide.
    blanks.push_back({RoundHalfAway(pitch * s + bounds.left()), static_cast<int32_t>(pitch)});
  }
  // Gaps are taken between neighbours, so a copy is put in left-to-right order first.
  std::vector<BoundingBox> nuggets(detection.nuggets().begin(), detection.nuggets().end());
  std::stable_sort(nuggets.begin(), nuggets.end(),
                   [](const BoundingBox& a, const BoundingBox& b) { return a.left() < b.left(); });
  struct Gap {
    int64_t start;
    int64_t width;
  };
  std::vector<Gap> gaps;
  for (size_t k = 0; k + 1 < nuggets.size(); ++k) {
    const int64_t start = static_cast<int64_t>(nuggets[k].left()) + nuggets[k].width();
    // Overlapping nuggets count as a gap of width 0, not a negative one.
    gaps.push_back({start, std::max<int64_t>(nuggets[k + 1].left() - start, 0)});
  }
  // Widest first: the threshold below picks its samples by rank, and the filter can stop at the
  // first gap that is too narrow.
  std::stable_sort(gaps.begin(), gaps.end(),
                   [](const Gap& a, const Gap& b) { return a.width > b.width; });
  int64_t threshold;
  const size_t m = gaps.size();
  if (m <= 5) {
    // Too few gaps to take samples from, so half a character width decides: 10 for a pitch of 20.
    threshold = static_cast<int64_t>(std::ceil(0.5 * pitch));
  } else {
    // f estimates how many of the ranked gaps separate words. The threshold mixes the middle gap
    // of that wide group with the middle one of the rest. For 11 codes with 2 spaces and widths
    // 20, 18, 3, 3, 2, 2, 2, 1, f is 1, and 0.3 * 20 + 0.7 * 2 = 7.4 rounds to 7, which keeps the
    // two wide gaps.
    const size_t f = static_cast<size_t>(
        std::floor(static_cast<double>(spaces.size()) / codes.size() * (m - 1)));
    threshold = RoundHalfAway(0.3 * gaps[f / 2].width + 0.7 * gaps[f + (m - 1 - f) / 2].width);
  }
  std::vector<Gap> kept;
  for (const Gap& g : gaps) {
    if (g.width < threshold) break;
    kept.push_back(g);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Gap& a, const Gap& b) { return a.start < b.start; });
  // Stays 0 for text without spaces, however many wide gaps the nuggets show.
  double largest = 0;
  for (const Blank& b : blanks) {
    const int64_t centre = b.x + b.w / 2;
    // Remains infinite if no gap reached the threshold, so a text with a space then fails.
    double nearest = std::numeric_limits<double>::infinity();
    for (const Gap& g : kept) {
      // Distance from the blank's centre to the edge of the gap, 0 inside it. A centre of 150
      // against a gap from 138 of width 22 gives 1 - 11, clamped to 0.
      const int64_t d =
          std::max<int64_t>(std::llabs(centre - (g.start + g.width / 2)) - g.width / 2, 0);
      nearest = std::min(nearest, static_cast<double>(d));
    }
    largest = std::max(largest, nearest);
  }
  const double x = largest / pitch;
  if (x > settings_.max_gap_width_ratio()) {
    VLOG(1) << "Failed gap analysis, x = " << x << ", gaps.size: " << kept.size();
    return false;
  }
  VLOG(2) << "Succeeded gap analysis, x = " << x;
  return true;
}

// Splits the width of the nuggets evenly among all codes and groups the symbols into words at the
// spaces. The positions are estimates; single nuggets are not matched to characters here.
void AssistRecognizer::BuildLineBox(const std::vector<int32_t>& codes,
                                    const DetectionBox& detection, LineBox* line) {
  if (codes.empty()) return;
  BoundingBox bounds = line->box();
  if (detection.nuggets_size() > 0) {
    VLOG(2) << "detect box: " << BoundingBoxToString(detection.box());
    bounds = NuggetBounds(detection);
    // The nuggets supply the horizontal extent only; top and height come from the line, so symbols
    // span its full height.
    bounds.set_top(line->box().top());
    bounds.set_height(line->box().height());
    // Copied because the union below writes to the very box that serves as its frame.
    const BoundingBox frame = line->box();
    UnionBoundingBoxesInFrame(frame, bounds, line->mutable_box());
  }
  VLOG(2) << "nugget bounds: " << BoundingBoxToString(line->box());
  // The line keeps its text and box but gets no words.
  if (bounds.width() < 1 || bounds.height() < 1) return;
  const int64_t n = static_cast<int64_t>(codes.size());
  const int32_t cw = static_cast<int32_t>(bounds.width() / n);
  // Multiplies before dividing, so rounding does not add up along the line: with width 103 and 10
  // codes the last symbol starts at 92, while 9 steps of the truncated width 10 would reach only
  // 90.
  auto left_of = [&](int64_t k) {
    return static_cast<int32_t>(bounds.left() + static_cast<int64_t>(bounds.width()) * k / n);
  };
  auto make_box = [&](int32_t left, int32_t width) {
    BoundingBox b;
    b.set_left(left);
    b.set_top(bounds.top());
    b.set_width(width);
    b.set_height(bounds.height());
    b.set_angle(bounds.angle());
    return b;
  };
  size_t i = 0;
  while (i < codes.size()) {
    // A space takes up its share of the width but yields no symbol.
    if (codes[i] == ' ') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < codes.size() && codes[j] != ' ') ++j;
    // The word box reaches from its first symbol's left edge to its last symbol's right edge. In
    // the 103-wide example, symbols 3 to 5 start at 30 and end at 51 + 10, so the word is 31 wide.
    WordBox* word = line->add_words();
    for (size_t k = i; k < j; ++k) {
      SymbolBox* symbol = word->add_symbols();
      *symbol->mutable_box() = make_box(left_of(k), cw);
      symbol->set_code(codes[k]);
      symbol->set_utf8_string(Utf8(codes, k, k + 1));
    }
    *word->mutable_box() = make_box(left_of(i), left_of(j - 1) + cw - left_of(i));
    word->set_utf8_string(Utf8(codes, i, j));
    i = j;
  }
}

// Makes one segment per detection, covering all its nuggets, and estimates how many spaces its
// text has. Detections without nuggets are skipped, so segment and detection indexes can differ;
// detection_i links back.
std::vector<AssistSegment> AssistRecognizer::BuildSegments(
    const std::vector<DetectionBox>& detections) {
  std::vector<AssistSegment> segments;
  for (size_t i = 0; i < detections.size(); ++i) {
    const DetectionBox& det = detections[i];
    const int n = det.nuggets_size();
    if (n < 1) continue;
    float width_sum = 0;
    for (const BoundingBox& b : det.nuggets()) width_sum += b.width();
    // A gap of at least half the mean nugget width counts as a space: widths 10, 12 and 14 give a
    // limit of 6.
    const float g = std::ceil(0.5f * (width_sum / n));
    VLOG(2) << "detection[" << i << "], nuggets_size: " << n;
    AssistSegment s;
    for (int d = 0; d + 1 < n; ++d) {
      // Measured in the order in which the detection lists its nuggets; they are not sorted here.
      const int64_t gap = static_cast<int64_t>(det.nuggets(d + 1).left()) - det.nuggets(d).left() -
                          det.nuggets(d).width();
      if (gap >= g) ++s.num_blanks;
    }
    std::vector<BoundingBox> nuggets(det.nuggets().begin(), det.nuggets().end());
    GetEnclosingBoundingBox(nuggets, &s.box);
    s.detection_i = static_cast<int32_t>(i);
    s.nugget_begin = 0;
    s.nugget_end = n;
    segments.push_back(s);
  }
  return segments;
}

// Tries spans of the text that begin at a word and have about the predicted length, and stores
// good ones in matches. That vector is shared by all assists of a segment and holds at most two
// entries, cheapest first.
void AssistRecognizer::SweepAndCollectMatches(const AssistSegment& segment, int32_t s_i,
                                              int32_t tbi, const std::vector<int32_t>& text,
                                              const DetectionBox& detection,
                                              std::vector<SegmentMatch>* matches) const {
  const int32_t n = static_cast<int32_t>(text.size());
  VLOG(2) << "s_i: " << s_i << ", text.size(): " << n;
  // While fewer than two matches are held, the limit is five times what HandleAssist will accept.
  // A costlier runner-up can thus be stored, though it may be refused later.
  float limit =
      matches->size() < 2
          ? static_cast<float>(settings_.min_valid_assist_distance() * Aspect(segment.box) * 5)
          : matches->back().cost;
  // 8 nuggets and 1 wide gap predict a span of 9 characters.
  const int32_t predicted = segment.nugget_end - segment.nugget_begin + segment.num_blanks;
  int32_t i = 0;
  while (i < n) {
    if (text[i] != ' ') {
      const int32_t c0 = i + predicted;
      // Allows one character fewer or more than predicted: for 9 the ends are 8, 9 and 10 past the
      // start. The max keeps the span from being empty, and the two longer ends are dropped if
      // they would finish on a space.
      const int32_t e0 = std::max(c0 - 1, i + 1);
      if (e0 <= n) {
        std::vector<int32_t> ends = {e0};
        for (int32_t k = e0; k < std::min(n, c0 + 1); ++k) {
          if (text[k] != ' ') ends.push_back(k + 1);
        }
        for (int32_t e : ends) {
          float cost =
              nugget_matcher_->Distance(detection, segment.nugget_begin, segment.nugget_end,
                                        std::vector<int32_t>(text.begin() + i, text.begin() + e));
          if (i > 0 && text[i - 1] != ' ') cost += 1000;
          // Stopping inside a word is penalized, not forbidden.
          if (e < n && text[e] != ' ') cost += 1000;
          VLOG(2) << "candidate: " << Utf8(text, i, e);
          VLOG(2) << "cost: " << cost << ", max_cost: " << limit;
          if (cost > limit) continue;
          // Grows to two entries, after which the new match overwrites the last, costliest one.
          // The loop below moves it forward past a costlier entry; on equal costs the earlier one
          // stays first.
          if (matches->size() < 2) matches->emplace_back();
          matches->back() = {s_i, tbi, i, e, cost};
          for (size_t p = matches->size() - 1; p > 0 && (*matches)[p].cost < (*matches)[p - 1].cost;
               --p) {
            std::swap((*matches)[p], (*matches)[p - 1]);
          }
          limit = matches->back().cost;
        }
      }
    }
    while (i < n && text[i] != ' ') ++i;
    // Steps over the space, so the next start is again the beginning of a word.
    ++i;
  }
  VLOG(2) << "end of SweepAndCollectMatches";
}

// Collects candidate spans for every segment, hands them out greedily from the longest segment to
// the shortest, and builds a line from each accepted span. One assist can serve several detections
// as long as their spans do not share characters.
void AssistRecognizer::HandleAssist(const std::vector<TextBox>& assists,
                                    std::vector<DetectionBox>* detections,
                                    std::vector<LineBox>* results) const {
  if (nugget_matcher_ == nullptr) return;
  const std::vector<AssistSegment> segments = BuildSegments(*detections);
  VLOG(2) << "segments size: " << segments.size() << ", detections->size: " << detections->size();
  std::vector<std::vector<int32_t>> texts;
  // One flag per character of each assist text, set once a span containing it is accepted.
  std::vector<std::vector<bool>> used;
  for (const TextBox& a : assists) {
    texts.push_back(Codes(a.text()));
    used.emplace_back(texts.back().size(), false);
  }
  std::vector<std::vector<SegmentMatch>> possible(segments.size());
  for (size_t s = 0; s < segments.size(); ++s) {
    for (size_t k = 0; k < assists.size(); ++k) {
      if (BoundingBoxOverlapFraction(assists[k].box(), segments[s].box) > 0.95f) {
        SweepAndCollectMatches(segments[s], static_cast<int32_t>(s), static_cast<int32_t>(k),
                               texts[k], (*detections)[segments[s].detection_i], &possible[s]);
      }
    }
    VLOG(2) << "possible_matches[" << s << "]: " << possible[s].size();
  }
  std::vector<size_t> order(segments.size());
  for (size_t s = 0; s < order.size(); ++s) order[s] = s;
  auto key = [&](size_t s) {
    return segments[s].nugget_end - segments[s].nugget_begin + segments[s].num_blanks;
  };
  // Longer segments choose first, so a short one cannot take characters out of the middle of a
  // longer match. Ties keep detection order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) > key(b); });
  std::vector<SegmentMatch> accepted;
  for (size_t s_i : order) {
    // Text of the cheapest candidate that was lost to an earlier segment. After that, only another
    // occurrence of the same text is accepted: if "Total" is taken, a second "Total" may be used,
    // but not a different word that happens to fit less well.
    std::vector<int32_t> remembered;
    bool has_remembered = false;
    for (const SegmentMatch& sm : possible[s_i]) {
      CHECK_AS(sm.segment_i == static_cast<int32_t>(s_i), "sm.segment_i == s_i");
      const std::vector<int32_t>& text = texts[sm.tbi];
      const std::vector<int32_t> span(text.begin() + sm.char_i0, text.begin() + sm.char_i1);
      // The strict limit, a fifth of the one used to collect candidates.
      if (sm.cost > settings_.min_valid_assist_distance() * Aspect(segments[s_i].box)) {
        VLOG(2) << "rejecting s_i due to cost: " << s_i << ", cost: " << sm.cost
                << ", text: " << Utf8(span, 0, span.size());
        continue;
      }
      bool any_used = false;
      for (int32_t c = sm.char_i0; c < sm.char_i1; ++c) any_used |= used[sm.tbi][c];
      if (any_used) {
        VLOG(2) << "rejecting s_i due to previous use, text: " << Utf8(span, 0, span.size());
        if (!has_remembered) {
          remembered = span;
          has_remembered = true;
        }
        continue;
      }
      if (!has_remembered || span == remembered) {
        VLOG(2) << "accepting s_i: " << s_i << ", cost: " << sm.cost
                << ", text: " << Utf8(span, 0, span.size());
        for (int32_t c = sm.char_i0; c < sm.char_i1; ++c) used[sm.tbi][c] = true;
        accepted.push_back(sm);
        break;
      }
      VLOG(2) << "rejecting s_i due to mismatch with best match. text: "
              << Utf8(span, 0, span.size());
    }
  }
  VLOG(2) << "after greedily accept longest matches";
  // Puts the lines back into detection order after the longest-first pass. BuildSegments makes one
  // segment per detection and each gets at most one match, so the first key already decides.
  std::stable_sort(accepted.begin(), accepted.end(),
                   [&](const SegmentMatch& a, const SegmentMatch& b) {
                     const AssistSegment& sa = segments[a.segment_i];
                     const AssistSegment& sb = segments[b.segment_i];
                     if (sa.detection_i != sb.detection_i) return sa.detection_i < sb.detection_i;
                     if (sa.nugget_begin != sb.nugget_begin)
                       return sa.nugget_begin < sb.nugget_begin;
                     if (sa.nugget_end != sb.nugget_end) return sa.nugget_end < sb.nugget_end;
                     return a.cost < b.cost;
                   });
  std::vector<bool> matched(detections->size(), false);
  for (const SegmentMatch& sm : accepted) {
    const AssistSegment& seg = segments[sm.segment_i];
    const DetectionBox& det = (*detections)[seg.detection_i];
    const std::vector<int32_t> text(texts[sm.tbi].begin() + sm.char_i0,
                                    texts[sm.tbi].begin() + sm.char_i1);
    VLOG(2) << "text = " << Utf8(text, 0, text.size());
    VLOG(2) << "d_i: " << seg.detection_i << ", iou: " << BoxUtil::OverlapRatio(seg.box, det.box())
            << ", text: " << Utf8(text, 0, text.size());
    VLOG(2) << "nuggets_matched: " << seg.nugget_end - seg.nugget_begin << " out of "
            << det.nuggets_size();
    matched[seg.detection_i] = true;
    LineBox line;
    *line.mutable_detection_box() = det;
    // Characters take the nuggets one by one, and surplus characters share the last: with 5
    // nuggets and 6 characters, the fifth and sixth get the same box. With fewer characters, the
    // trailing nuggets are left out of the word boxes.
    const int last_nugget = det.nuggets_size() - 1;
    int p = 0;
    WordBox* word = nullptr;
    size_t word_start = 0;
    // Runs one step past the end so that the last word is closed by the same branch that handles a
    // space.
    for (size_t l = 0; l <= text.size(); ++l) {
      if (l < text.size() && text[l] != ' ') {
        if (word == nullptr) {
          word = line.add_words();
          *word->mutable_box() = det.nuggets(p);
          word_start = l;
        } else {
          UnionBoundingBoxes(det.nuggets(p), word->mutable_box());
        }
        SymbolBox* symbol = word->add_symbols();
        symbol->set_code(text[l]);
        *symbol->mutable_box() = det.nuggets(p);
        symbol->set_utf8_string(Utf8(text, l, l + 1));
        symbol->set_confidence(kAssistConfidence);
        p = std::min(p + 1, last_nugget);
      } else if (word != nullptr) {
        // The first word sets the line box outright, as there is no earlier box to unite with.
        if (line.words_size() == 1) {
          *line.mutable_box() = word->box();
        } else {
          UnionBoundingBoxes(word->box(), line.mutable_box());
        }
        word->set_utf8_string(Utf8(text, word_start, l));
        word->set_confidence(kAssistConfidence);
        word = nullptr;
      }
    }
    results->push_back(std::move(line));
  }
  // Detections are moved out only now, because the lines above were built from them. Those without
  // a match stay with the caller in their sorted order.
  std::vector<DetectionBox> kept;
  for (size_t d = 0; d < detections->size(); ++d) {
    if (!matched[d]) kept.push_back(std::move((*detections)[d]));
  }
  detections->swap(kept);
  VLOG(2) << "HandleAssist done";
}

}  // namespace scene
}  // namespace ocr
