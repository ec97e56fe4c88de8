/*
 * Decodes a text line from per-step class scores and builds the result line from it.
 * DecodeBestPath and BuildLattice read the same scores independently, one giving a symbol list,
 * the other a lattice with one node per step and a final node. FixWordCase needs both, made from
 * the same steps, because it finds a symbol's node by dividing its x by the step width.
 * BuildLineResult then groups the symbols into words, working in the frame of the horizontal line
 * and turning and moving the boxes only at the end. The lattice and result code fix class 0 as the
 * space and the last label as the blank, while DecodeBestPath takes both from the model.
 */
#include "ocr/scene/recognition/line_decoding.h"

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/commandlineflags.h"
#include "base/logging.h"
#include "leptonica/allheaders.h"
#include "ocr/scene/public/box_util.h"
#include "ocr/scene/recognition/character_sets.h"
#include "util/utf8/unilib.h"

// The line recognizer's settings; empty by default and not settable from
// Java. Recognised text reaches the log only through lstm_debug_text (or at
// verbose levels).
DEFINE_string(lstm_skip_mutators, "",
              "Mutators the line recognizers leave out: comma-separated names, * for all.");
DEFINE_string(lstm_extra_mutators, "", "Mutators the line recognizers add: name[=settings],...");
DEFINE_string(
    lstm_debug_text, "",
    "Logs the decoding of every line and dumps lines whose text contains it (* for all).");

namespace ocr {
namespace scene {
namespace {

// Compared strictly, so every probability that reaches an edge is above 0.01 and its negative
// logarithm stays finite, below about 4.61.
constexpr float kMinLatticeProbability = 0.01f;
constexpr size_t kMaxLatticeEdges = 20;

// Best (class, score) of one step; sparse ids outside [0, classes) and steps
// without a positive probability give the out-of-range class `classes`.
std::pair<int32_t, float> BestClass(const std::vector<float>& step, int32_t classes,
                                    int32_t num_sparse) {
  // A dense row takes the first maximum whatever its value: ties go to the lower class, and an
  // all-zero row gives class 0 with score 0. Only an empty row yields `classes` here.
  if (num_sparse == 0) {
    if (step.empty()) return {classes, 0.0f};
    auto it = std::max_element(step.begin(), step.end());
    return {static_cast<int32_t>(it - step.begin()), *it};
  }
  CHECK_AS(step.size() == static_cast<size_t>(num_sparse) * 2,
           "scores[t].size() == NumSparseOutputs() * 2");
  std::pair<int32_t, float> best(classes, 0.0f);
  // Pairs lie as id, probability. The strict comparison with a start of 0 means that a zero
  // probability never wins and that the earlier of two equal pairs stays.
  for (size_t i = 0; i + 1 < step.size(); i += 2) {
    const float p = step[i + 1];
    if (p > best.second) {
      const float id = std::round(step[i]);
      // Ids from outside the model's range would index the labels later.
      const bool in_range = id >= 0 && id < static_cast<float>(classes);
      // A winning id outside the range keeps its probability and still beats weaker valid pairs:
      // with 13 classes, {13, 0.9, 2, 0.5} gives class 13 at 0.9, not class 2.
      best = {in_range ? static_cast<int32_t>(id) : classes, p};
    }
  }
  return best;
}

// Under the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundHalfEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// -1 lower case, 1 upper case, 0 caseless.
int CaseOf(int32_t code) {
  if (unilib::IsLowerChar(code)) return -1;
  if (unilib::IsUpperChar(code)) return 1;
  return 0;
}

// Reads label[0], so the label must not be empty; FixWordCase checks that before it calls. The
// cast keeps bytes above 0x7F from reaching ispunct as negative values, and the 0x80 limit leaves
// non-ASCII characters to the code point test.
bool EndsWord(const std::string& label, int32_t code) {
  if (label == " ") return true;
  if (std::ispunct(static_cast<unsigned char>(label[0])) &&
      static_cast<unsigned char>(label[0]) < 0x80) {
    return true;
  }
  return IsUnicodePunctuation(code);
}

}  // namespace

// Works in two passes, because the second must see the best class of step t + 1 to know where a
// run ends. A run yields one symbol, placed at its last step: a, a, blank, a with a step width of
// 1 gives an a at x 1 and another at x 3.
void DecodeBestPath(const LineModel& model, const StepScores& scores,
                    std::vector<DecodedSymbol>* symbols) {
  symbols->clear();
  const int32_t steps = static_cast<int32_t>(scores.size());
  if (steps == 0) return;
  const int32_t classes = static_cast<int32_t>(model.labels.size());
  CHECK_AS(classes > 0, "num_classes > 0");
  std::vector<std::pair<int32_t, float>> best(steps);
  for (int32_t t = 0; t < steps; ++t) {
    best[t] = BestClass(scores[t], classes, model.num_sparse_outputs);
  }
  if (!FLAGS_lstm_debug_text.empty()) {
    std::string text;
    std::string detail;
    for (int32_t t = 0; t < steps; ++t) {
      // Clamped for the log text only, as a step without a class carries the index one past the
      // labels.
      const int32_t c = std::min(best[t].first, classes - 1);
      absl::StrAppend(&text, model.labels[c]);
      absl::StrAppendFormat(&detail, "%d,%s=%.3f ", best[t].first, model.labels[c], best[t].second);
    }
    LOG(INFO) << "'" << text << "'";
    LOG(INFO) << detail;
  }
  // Starting at -1 makes the gap count include step 0: with a gap limit of 3, a line that opens
  // with blanks gets its first space at step 3, the fourth blank.
  int32_t last = -1;
  for (int32_t t = 0; t < steps; ++t) {
    const int32_t c = best[t].first;
    // Runs before any push of this step, so a blank marks the symbol before it and not a space
    // inserted at the same step. The blank need not be adjacent; any blank up to the next symbol
    // sets the flag.
    if (c == model.blank_class && !symbols->empty()) symbols->back().blank_follows = true;
    // The test for the last step comes first, which keeps best[t + 1] inside the vector.
    if (c < classes && c != model.blank_class && (t == steps - 1 || c != best[t + 1].first)) {
      symbols->push_back({t * model.step_width, c, best[t].second, false});
      last = t;
    } else if (model.gap_limit > 0 && model.gap_limit < t - last) {
      symbols->push_back({t * model.step_width, model.space_class, best[t].second, false});
      last = t;
    }
  }
  if (!model.repeated_widths.empty()) AdjustDoubledCharacters(model, symbols);
}

// Looks at each run of equal neighbours, [a, b], and either spreads it evenly between the symbol
// before it and its own last x, or first drops one symbol that looks like a double reading.
// Example with width 1.0: b at 0, a at 4 and 6, b at 10 have a mean distance of 10 / 3 = 3.33. The
// run's spacing is (6 - 0) / 2 = 3, below the mean, so without a blank between them one a goes and
// the other ends at 6. With a blank both stay, at 3 and 6.
void AdjustDoubledCharacters(const LineModel& model, std::vector<DecodedSymbol>* symbols) {
  std::vector<DecodedSymbol>& s = *symbols;
  const size_t n = s.size();
  double sum = 0;
  int count = 0;
  for (size_t j = 0; j + 1 < n; ++j) {
    // Distances that end at a space are left out of the mean.
    if (s[j + 1].class_id == model.space_class) continue;
    sum += s[j + 1].x - s[j].x;
    ++count;
  }
  // Without any counted distance the mean is 0, so a run whose positions do not decrease is never
  // shortened.
  const double mean = count >= 2 ? sum / count : sum;
  size_t a = 0;
  while (a < s.size()) {
    size_t b = a;
    while (b + 1 < s.size() && s[b + 1].class_id == s[a].class_id) ++b;
    if (b > a) {
      // The left limit of a run is the x of the symbol before it, or 0 at the line start. Both
      // branches leave the last x of a run unchanged, so adjusting one run does not shift the
      // limit of the next.
      const double z = a == 0 ? 0 : s[a - 1].x;
      const int k = static_cast<int>(b - a);
      int blanks = 0;
      // Counts the blanks between the symbols of the run, leaving out the one after its last
      // symbol. A run of k + 1 symbols has k gaps, so k > blanks means that at least one gap had
      // no blank.
      for (size_t i = a; i < b; ++i) blanks += s[i].blank_follows ? 1 : 0;
      const double end = s[b].x;
      const double h = (end - z) / (k + 1);
      auto width = model.repeated_widths.find(s[a].class_id);
      if (width != model.repeated_widths.end() && k > blanks && h < mean * width->second) {
        // Only one symbol goes per run, however long it is. `end` was copied beforehand, and b
        // moves to the last remaining symbol so that the outer loop continues right behind the
        // run.
        s.erase(s.begin() + b);
        for (int i = 1; i <= k; ++i) s[a + i - 1].x = RoundHalfEven(z + i * (end - z) / k);
        b = a + k - 1;
      } else {
        // Also taken by runs of classes without a configured width, which are respaced but never
        // shortened.
        for (int i = 1; i <= k + 1; ++i) s[a + i - 1].x = RoundHalfEven(z + i * h);
      }
    }
    a = b + 1;
  }
}

// Gathers candidates from the last step backwards, since a run survives at its last step, then
// writes nodes and edges forwards. Collapsed steps get a single edge with the marker class
// num_labels, one past the labels: best classes a, a, a, blank become marker, marker, a, blank.
void BuildLattice(const std::vector<std::string>& labels, const StepScores& scores, bool sparse,
                  int32_t run_limit, bool costs, Lattice* lattice) {
  lattice->Clear();
  const int32_t steps = static_cast<int32_t>(scores.size());
  const int32_t num_labels = static_cast<int32_t>(labels.size());
  struct Candidate {
    int32_t class_id;
    float p;
  };
  std::vector<std::vector<Candidate>> candidates(steps);
  int32_t next_best = -1;  // best class of step t + 1 before its collapse
  for (int32_t t = steps - 1; t >= 0; --t) {
    std::vector<Candidate>& list = candidates[t];
    const std::vector<float>& step = scores[t];
    if (sparse) {
      // The loop reads pairs, so an odd length would read past the end of the row.
      CHECK_AS((step.size() & 1) == 0, "scores[t].size() & 1 == 0");
      for (size_t i = 0; i < step.size(); i += 2) {
        // The negated comparison also drops NaN, as does the one on the id below.
        if (!(step[i + 1] > kMinLatticeProbability)) continue;
        const float id = std::round(step[i]);
        if (!(id >= 0 && id < static_cast<float>(num_labels))) continue;
        list.push_back({static_cast<int32_t>(id), step[i + 1]});
      }
    } else {
      for (size_t j = 0; j < step.size(); ++j) {
        if (step[j] > kMinLatticeProbability) list.push_back({static_cast<int32_t>(j), step[j]});
      }
    }
    // Best first, with ties going to the lower class so that the order is fixed. FixWordCase
    // relies on it: edge 0 is the step's best class and edge 1 its runner-up. The cut to the edge
    // limit therefore drops the weakest.
    std::sort(list.begin(), list.end(), [](const Candidate& x, const Candidate& y) {
      return x.p != y.p ? x.p > y.p : x.class_id < y.class_id;
    });
    if (list.size() > kMaxLatticeEdges) list.resize(kMaxLatticeEdges);
    // Must come before list[0] is read. The empty lattice left behind is what FixWordCase
    // recognises as having no steps.
    if (list.empty()) {
      lattice->Clear();
      LOG(ERROR) << "Invalid lattice at timestep " << t;
      return;
    }
    const int32_t own_best = list[0].class_id;
    if (own_best == next_best) list = {{num_labels, list[0].p}};
    // Keeps the class from before the collapse. If the marker were stored instead, the first step
    // of a, a, a would differ from it and survive as a second a.
    next_best = own_best;
  }
  // The start node; each step then adds the node its edges lead to, so the final node has no
  // edges.
  lattice->add_nodes();
  int32_t silent_run = 0;
  for (int32_t t = 0; t < steps; ++t) {
    lattice->add_nodes();
    std::vector<Candidate>& list = candidates[t];
    // Covers the blank and the collapse marker, so collapsed steps of a letter run count as silent
    // too.
    if (list[0].class_id >= num_labels - 1) {
      if (run_limit > 0 && silent_run >= run_limit) {
        // Only the best edge changes class; its probability and the other edges stay. The turned
        // step is not counted itself: with a limit of 3, the fourth and eighth steps of a silent
        // run become spaces.
        list[0].class_id = 0;
        silent_run = 0;
      } else {
        ++silent_run;
      }
    } else {
      silent_run = 0;
    }
    Node* node = lattice->mutable_nodes(t);
    for (const Candidate& c : list) {
      Edge* edge = node->add_edges();
      edge->set_to_node(t + 1);
      edge->set_timestep(t);
      edge->set_class_id(c.class_id);
      edge->set_probability(c.p);
      if (costs) {
        edge->add_costs(-std::log(c.p));
        // The marker has no entry in labels, so this limit also guards the index; the blank stays
        // without a label.
        if (c.class_id < num_labels - 1) edge->set_label(labels[c.class_id]);
      }
    }
  }
  lattice->add_cost_types()->set_name("NegLogProb");
  lattice->set_num_timesteps(steps);
}

void ScaleLastScores(float multiplier, StepScores* scores) {
  for (std::vector<float>& step : *scores) {
    if (!step.empty()) step.back() *= multiplier;
  }
}

// Collects the runner-up class of each step and the case of each symbol, splits the symbols into
// words and lets fix_word decide on each one. `codes` must cover every class of `labels`, as
// runner-up classes index it directly.
void FixWordCase(const std::vector<std::string>& labels, const std::vector<int32_t>& codes,
                 int32_t step_width, Lattice* lattice, std::vector<DecodedSymbol>* symbols,
                 double weight) {
  const int32_t steps = lattice->num_timesteps();
  // A lattice that failed to build has no steps to look alternatives up in.
  if (steps <= 0 || lattice->nodes_size() < steps) return;
  const int32_t num_labels = static_cast<int32_t>(labels.size());
  std::vector<std::pair<int32_t, float>> other(steps, {-1, 0.0f});
  for (const Node& node : lattice->nodes()) {
    // Collapsed steps have one edge and so offer no alternative. Symbols normally stand at the
    // last step of their run, the one step where the lattice kept its candidates.
    if (node.edges_size() <= 1) continue;
    const Edge& second = node.edges(1);
    if (second.class_id() < num_labels - 1 && second.timestep() >= 0 && second.timestep() < steps) {
      other[second.timestep()] = {second.class_id(), second.probability()};
    }
  }
  std::vector<DecodedSymbol>& s = *symbols;
  // A temporary closing symbol of class 0, removed before returning. Its x maps to the last step,
  // which keeps it inside the range checks below.
  s.push_back({step_width * (steps - 1), 0, 1.0f, false});
  struct Info {
    int case_kind;
    int other_case;
    int32_t ti;
  };
  std::vector<Info> info(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const int32_t c = s[i].class_id;
    CHECK_AS(c < static_cast<int32_t>(codes.size()), "char_class_id < class_codes.size()");
    CHECK_AS(c >= 0, "char_class_id >= 0");
    // Turns x back into a step: x 12 with a width of 4 is step 3. A width of -1 stands for negated
    // positions, and a width of 0 maps everything to step 0 instead of dividing by zero.
    int32_t ti = step_width == 0 ? 0 : (step_width == -1 ? -s[i].x : s[i].x / step_width);
    CHECK(ti >= 0);
    CHECK_AS(ti < steps, "ti < other_char_score_vec.size()");
    info[i].case_kind = CaseOf(codes[c]);
    info[i].ti = ti;
    const int32_t oc = other[ti].first;
    // 3 means no alternative; it matches none of the case values, so such a letter can extend
    // neither variant through its runner-up.
    info[i].other_case = oc < 0 ? 3 : CaseOf(codes[oc]);
  }
  // Builds a lower-case and an upper-case variant of the word [start, end) side by side. A letter
  // adds its own reading to the variant of its case and its runner-up to the other if the case
  // fits; a letter without a fitting runner-up leaves that variant short.
  auto fix_word = [&](size_t start, size_t end) {
    const int n = static_cast<int>(end - start);
    std::vector<std::pair<int32_t, float>> low;
    std::vector<std::pair<int32_t, float>> up;
    double best_sum = 0, low_sum = 0, up_sum = 0;
    int word_case = 0;
    for (size_t i = start; i < end; ++i) {
      const Info& in = info[i];
      const std::pair<int32_t, float> own(s[i].class_id, s[i].score);
      const std::pair<int32_t, float> alt = other[in.ti];
      const bool alt_up = in.other_case == 1 || in.other_case == 0;
      const bool alt_low = in.other_case == -1 || in.other_case == 0;
      // The first letter joins the low variant in whatever case it has, so a capital initial
      // neither spoils that variant nor counts as mixed case. Unless it is lower case, its score
      // enters no sum.
      if (i == start) {
        low.push_back(own);
        if (in.case_kind == -1) {
          best_sum += own.second;
          low_sum += own.second;
          word_case = -1;
          if (alt_up) {
            up.push_back(alt);
            up_sum += alt.second;
          }
        } else {
          up.push_back(own);
        }
        continue;
      }
      if (in.case_kind == -1) {
        low.push_back(own);
        low_sum += own.second;
        best_sum += own.second;
        if (alt_up) {
          up.push_back(alt);
          up_sum += alt.second;
        }
      } else if (in.case_kind == 1) {
        up.push_back(own);
        up_sum += own.second;
        best_sum += own.second;
        if (alt_low) {
          low.push_back(alt);
          low_sum += alt.second;
        }
      } else {
        // Caseless symbols fit both variants and add to no sum, so they favour neither.
        low.push_back(own);
        up.push_back(own);
      }
      if (word_case == 0) {
        word_case = in.case_kind;
      } else if (in.case_kind != 0 && in.case_kind != word_case) {
        word_case = 2;
      }
    }
    VLOG(1) << "Word " << start << " len " << n << " case " << word_case;
    if (n < 4 || word_case != 2) return;
    // Only a full-length variant lines up with the letters of the word. Each condition for a
    // change requires up_valid, which makes up[i - start] below the reading of letter i.
    const bool low_valid = static_cast<int>(low.size()) == n;
    const bool up_valid = static_cast<int>(up.size()) == n;
    VLOG(1) << "Word with mixed case " << start << " len " << n << " valid low " << low_valid
            << " score " << low_sum << " up " << up_valid << " score " << up_sum << " best score "
            << best_sum;
    // With both variants complete the sums decide alone: HeLLO with e 0.6, E 0.4, three capitals
    // at 0.9 and their small forms at 0.05 has up 3.1 against low 0.75 and becomes HELLO. The
    // weight matters only when the low variant is incomplete: a best sum of 3.3 and a weight of
    // 0.5 then need an up sum above 2.8.
    const bool change = (low_valid && up_valid && up_sum > low_sum) ||
                        (!low_valid && up_valid && up_sum > best_sum - weight);
    if (!change) return;
    std::string old_text, new_text;
    double old_sum = 0, new_sum = 0;
    for (size_t i = start; i < end; ++i) {
      const std::pair<int32_t, float>& u = up[i - start];
      old_text += labels[s[i].class_id];
      old_sum += s[i].score;
      new_text += labels[u.first];
      new_sum += u.second;
      if (s[i].class_id == u.first) continue;
      const int32_t node_index = info[i].ti;
      CHECK_AS(node_index < lattice->nodes_size(), "node_index < lattice->node_size()");
      Node* node = lattice->mutable_nodes(node_index);
      CHECK_AS(node->edges_size() > 0, "!edge_array->empty()");
      // Leaves only the first edge and rewrites it in place, so its target node and time step stay
      // valid. A replacement always comes from a lattice edge, which keeps the logarithm below
      // finite.
      node->mutable_edges()->DeleteSubrange(1, node->edges_size() - 1);
      Edge* edge = node->mutable_edges(0);
      edge->set_class_id(u.first);
      edge->set_probability(u.second);
      if (edge->costs_size() > 0) edge->set_costs(0, -std::log(u.second));
      if (!edge->label().empty()) edge->set_label(labels[u.first]);
      s[i].class_id = u.first;
      s[i].score = u.second;
    }
    VLOG(1) << "Fixing word " << start << " len " << n << " " << old_text << ": " << old_sum
            << " -> " << new_text << ": " << new_sum;
  };
  bool open = false;
  size_t word_start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const std::string& label = labels[s[i].class_id];
    CHECK_AS(!label.empty(), "!char_label.empty()");
    if (EndsWord(label, codes[s[i].class_id])) {
      // The symbol that ends the word is not part of it.
      if (open) fix_word(word_start, i);
      open = false;
    } else if (!open) {
      open = true;
      word_start = i;
    }
  }
  if (open) fix_word(word_start, s.size());
  // Removes the closing symbol; the early return above happens before it is added.
  s.pop_back();
}

// Reduces each column to its darkest and brightest value, takes column x0 as background and
// searches to the right for the first column that comes close enough to the opposite extreme of
// the range.
int32_t FindLeftEdgeByContrast(const Pix* image, int32_t default_x, int32_t x0, int32_t x1) {
  // The Leptonica accessors take a non-const pointer; the image is only read.
  Pix* pix = const_cast<Pix*>(image);
  CHECK_AS(pixGetDepth(pix) == 8, "line_pix->d == 8");
  x0 = std::max(x0, 0);
  x1 = std::min<int32_t>(x1, pixGetWidth(pix));
  if (x1 - x0 <= 1) return default_x;
  const int32_t height = pixGetHeight(pix);
  const int32_t cols = x1 - x0;
  std::vector<int32_t> mins(cols, 255), maxs(cols, 0);
  for (int32_t y = 0; y < height; ++y) {
    // Rows are pixGetWpl 32-bit words long, and GET_DATA_BYTE handles the byte order inside a
    // word.
    const l_uint32* row = pixGetData(pix) + y * pixGetWpl(pix);
    for (int32_t i = 0; i < cols; ++i) {
      const int32_t v = GET_DATA_BYTE(row, x0 + i);
      mins[i] = std::min(mins[i], v);
      maxs[i] = std::max(maxs[i], v);
    }
  }
  const int32_t whole_min = *std::min_element(mins.begin(), mins.end());
  const int32_t whole_max = *std::max_element(maxs.begin(), maxs.end());
  VLOG(1) << "x0: " << x0 << ", x1: " << x1 << ", whole_min: " << whole_min
          << ", whole_max: " << whole_max << ", mins[0]: " << mins[0] << ", maxs[0]: " << maxs[0];
  int sign = 1;
  int32_t extreme = whole_max;
  // The first column is nearer to the bright end, so the background is light and the ink dark.
  // Swapping the arrays and negating the comparisons lets one search serve both polarities.
  if (whole_max - mins[0] < maxs[0] - whole_min) {
    VLOG(1) << "swapping polarity";
    std::swap(mins, maxs);
    extreme = whole_min;
    sign = -1;
  }
  const int32_t d = mins[0];
  // For background 255 and ink 0 this is 255 - 191 = 64, and the search accepts the first column
  // whose darkest value is 64 or less.
  const int32_t threshold = d + (extreme - d) * 3 / 4;
  if (sign * (extreme - d) > 63) {
    int32_t result = default_x;
    for (int32_t i = 1; i < cols; ++i) {
      if (sign * maxs[i] >= sign * threshold) {
        result = x0 + i;
        break;
      }
    }
    VLOG(1) << "x0: " << x0 << ", x1: " << x1 << ", mins[0]: " << d << ", whole max: " << extreme
            << ", threshold: " << threshold << ", offset: " << default_x
            << ", return_val: " << result;
    return result;
  }
  VLOG(1) << "not enough contrast: " << sign * (extreme - d);
  return default_x;
}

// Makes symbol boxes that adjoin each other, closes a word at each class 0 symbol, narrows an
// overly wide first glyph, and finally places everything at scaled_box. `image` may be null unless
// settings field 27 is set.
bool BuildLineResult(const LineModel& model, const TesselLstmRecognizerSettings& settings,
                     const std::vector<DecodedSymbol>& symbols, const BoundingBox& scaled_box,
                     const Pix* image, bool vertical, LineBox* line) {
  line->clear_words();
  line->clear_utf8_string();
  line->set_confidence(0);
  BoundingBox frame;
  frame.set_left(0);
  frame.set_top(0);
  // A vertical line was recognised lying on its side, so the sides of its box are exchanged here
  // and turned back at the end.
  frame.set_width(vertical ? scaled_box.height() : scaled_box.width());
  frame.set_height(vertical ? scaled_box.width() : scaled_box.height());
  *line->mutable_box() = frame;
  const int32_t classes = static_cast<int32_t>(model.labels.size());
  std::vector<DecodedSymbol> kept;
  for (const DecodedSymbol& s : symbols) {
    // Drops the last two classes: with 13 labels, classes 0 to 10 stay.
    if (s.class_id >= 0 && s.class_id < classes - 2) kept.push_back(s);
  }
  // A closing space, so that the loop also finishes the last word. It makes no symbol box itself.
  kept.push_back({frame.width(), 0, 1.0f, false});
  if (!FLAGS_lstm_debug_text.empty()) {
    std::string text;
    for (size_t i = 0; i + 1 < kept.size(); ++i) {
      absl::StrAppendFormat(&text, "%d=%s ", kept[i].x, model.labels[kept[i].class_id]);
    }
    LOG(INFO) << text;
  }
  const double gain = settings.word_confidence_gain();
  const double scale = settings.word_confidence_length_scale();
  double confidence_sum = 0;
  WordBox* word = line->add_words();
  for (size_t i = 0; i < kept.size(); ++i) {
    const DecodedSymbol& s = kept[i];
    if (s.class_id != 0) {
      SymbolBox* symbol = word->add_symbols();
      *symbol->mutable_box() = frame;
      // A symbol starts where the previous kept one ended, a space included, and ends one step
      // width after its own x. With a step width of 1, a space at 5 and a b at 7 give the b left 6
      // and width 2.
      const int32_t left =
          i == 0 ? frame.left() : frame.left() + std::max(0, kept[i - 1].x + model.step_width);
      symbol->mutable_box()->set_left(left);
      symbol->mutable_box()->set_width(frame.left() + s.x + model.step_width - left);
      symbol->set_code(model.codes[s.class_id]);
      symbol->set_utf8_string(model.labels[s.class_id]);
      symbol->set_confidence(s.score);
      continue;
    }
    // Repeated or leading spaces keep the same empty word open, so they make no empty words.
    if (word->symbols_size() == 0) continue;
    std::string text;
    double sum = 0;
    for (const SymbolBox& symbol : word->symbols()) {
      text += symbol.utf8_string();
      sum += symbol.confidence();
    }
    const int n = word->symbols_size();
    double confidence = sum / std::max(1, n);
    if (gain > 0) {
      // Longer words get a larger bonus, below half the gain, and the sum is capped at 1. Three
      // symbols of mean 0.9 with gain 0.2 and scale 4 give 0.9 + (0.6792 - 0.5) * 0.2 = 0.9358.
      confidence = std::min(confidence + (1.0 / (1.0 + std::exp(-n / scale)) - 0.5) * gain, 1.0);
    }
    word->set_utf8_string(text);
    word->set_confidence(static_cast<float>(confidence));
    if (!line->utf8_string().empty()) line->mutable_utf8_string()->append(" ");
    line->mutable_utf8_string()->append(text);
    const BoundingBox& first = word->symbols(0).box();
    const BoundingBox& last = word->symbols(n - 1).box();
    *word->mutable_box() = frame;
    word->mutable_box()->set_left(first.left());
    word->mutable_box()->set_width(last.left() + last.width() - first.left());
    CHECK_AS(word->box().width() > 0, "word_box->width() > 0");
    confidence_sum += word->confidence();
    word = line->add_words();
  }
  // Finishing a word opens the next, so an empty one remains after the loop. It must go before the
  // word count is used as a divisor below; a line of spaces alone ends here with confidence 0.
  if (word->symbols_size() == 0) line->mutable_words()->RemoveLast();
  if (line->words_size() == 0) return false;

  // A first glyph that starts the line often takes in the blank columns
  // before it; cut it to the typical glyph width of the line.
  const WordBox* reference = nullptr;
  // A single glyph cannot serve as its own measure, so a one-symbol first word borrows the width
  // from the second word if that has two or more symbols. Otherwise nothing is cut.
  if (line->words(0).symbols_size() > 1) {
    reference = &line->words(0);
  } else if (line->words_size() > 1 && line->words(1).symbols_size() >= 2) {
    reference = &line->words(1);
  }
  if (reference != nullptr) {
    int64_t width_sum = 0;
    for (const SymbolBox& symbol : reference->symbols()) width_sum += symbol.box().width();
    const int count = reference->symbols_size();
    // Mean width rounded to nearest. Example: a first glyph of width 10 before a word with glyphs
    // of width 5 gives 5, and without field 27 the glyph moves right by 5 and keeps its right
    // edge.
    const int32_t ref = static_cast<int32_t>(static_cast<double>(width_sum) / count + 0.5);
    WordBox* first_word = line->mutable_words(0);
    BoundingBox* box = first_word->mutable_symbols(0)->mutable_box();
    if (ref > 0 && ref < box->width()) {
      int32_t offset;
      if (settings.param_27()) {
        const int32_t right = box->left() + box->width();
        // Searches up to three reference widths back from the glyph's right edge. The default,
        // right - ref, gives the same offset as the plain branch when no edge is found.
        offset = FindLeftEdgeByContrast(image, right - ref, std::max(0, right - 3 * ref), right) -
                 box->left();
      } else {
        offset = box->width() - ref;
      }
      box->set_left(box->left() + offset);
      box->set_width(ref);
      first_word->mutable_box()->set_left(first_word->box().left() + offset);
      // The word's left edge moves by the offset while its right edge stays.
      first_word->mutable_box()->set_width(first_word->box().width() - offset);
      VLOG(1) << "reference_left: " << box->left() << ", reference_width: " << ref
              << ", num_reference_symbols: " << count << ", sum_width: " << width_sum
              << ", offset: " << offset;
    }
  }
  const float confidence = static_cast<float>(confidence_sum / line->words_size());
  line->set_confidence(confidence);
  ConfidenceComponent* component = line->add_confidence_components();
  // The floor keeps the logarithm finite at zero confidence; the lowest score is about -9.21.
  component->set_score(std::log(std::max(confidence, 0.0001f)));
  component->set_type(0);
  if (vertical) {
    const int32_t h = frame.height();
    // A quarter turn within the frame, reading all four values before writing. With h = 16, a box
    // at 0, 0 of 4 by 16 becomes one at 0, 0 of 16 by 4.
    auto turn = [h](BoundingBox* b) {
      const int32_t left = b->left(), top = b->top(), width = b->width(), height = b->height();
      b->set_left(h - top - height);
      b->set_top(left);
      b->set_width(height);
      b->set_height(width);
    };
    turn(line->mutable_box());
    for (WordBox& w : *line->mutable_words()) {
      turn(w.mutable_box());
      for (SymbolBox& s : *w.mutable_symbols()) turn(s.mutable_box());
    }
  }
  // Comes after the turn, which is only right for coordinates that start at the frame's own
  // corner.
  TranslateLineBox(scaled_box.left(), scaled_box.top(), line);
  return true;
}

}  // namespace scene
}  // namespace ocr
