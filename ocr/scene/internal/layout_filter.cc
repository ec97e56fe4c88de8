// Line filtering, merging and overlap removal of LayoutUtil (declared in
// layout_util.h): cleans the lines of one image read more than once.
#include <leptonica/allheaders.h>
#include <math.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "base/commandlineflags.h"
#include "base/logging.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/layout_util.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/public/box_util.h"

// Reduces overlapping readings of an image's text lines to one set of lines, with
// FilterAndGroupLines running the steps in order. Curved lines first remove lower-ranked lines
// that they cover, then the flat lines are clustered by box and each cluster is merged into one
// line. Merged lines that still share symbols are trimmed or deleted at the end. Clusters hold
// indexes into the input vector, so that vector must not change between grouping and the final
// swap. The result comes out in cluster order; SortLines is a separate call that puts lines into
// reading order.
DEFINE_int32(curved_line_debug_rank, -2,
             "Rank of a line whose removal by the curved-line filter is drawn as a debug image "
             "(-1: every removal; other negative values: none).");

namespace ocr {
namespace scene {
namespace {

using Clusters = std::vector<std::vector<int32_t>>;

// Adds up the straight distances between neighbouring points: (0,10), (10,10), (25,10) gives 10 +
// 15 = 25. A line without a curve, or with fewer than two points, gives 0 and so gets ranking key
// 0 in FilterCurvedLineOverlaps.
double CurveLength(const LineBox& line) {
  if (!line.box().has_curved_box()) return 0;
  const Curve& curve = line.box().curved_box().curve();
  double length = 0;
  for (int i = 1; i < curve.points_size(); ++i) {
    const double dx = curve.points(i).x() - curve.points(i - 1).x();
    const double dy = curve.points(i).y() - curve.points(i - 1).y();
    length += sqrt(dx * dx + dy * dy);
  }
  return length;
}

void DrawRemovedPair(const Pix* page, const LineBox& a, const LineBox& b) {
  PixPtr drawn(ImageUtil::DrawBoxesInColor(page, {a.box(), b.box()}, 2, 0xff000000));
  if (drawn != nullptr) DumpDebugPix(drawn.get(), "box ");
}

// `symbol` points into the line's own message, so it holds only until words or symbols of that
// line are added or removed. `word` is the index of the owning word, which lets a symbol match be
// counted for that word.
struct SymbolRef {
  SymbolBox* symbol;
  int32_t word;
};

std::vector<SymbolRef> SymbolList(LineBox* line) {
  std::vector<SymbolRef> list;
  for (int w = 0; w < line->words_size(); ++w) {
    for (SymbolBox& s : *line->mutable_words(w)->mutable_symbols()) list.push_back({&s, w});
  }
  return list;
}

}  // namespace

const GroupingSettings& LineGroupingSettings() {
  // Built once on the first call and never deleted, so the returned reference stays valid until
  // the program ends.
  static const GroupingSettings* settings = [] {
    auto* s = new GroupingSettings;
    s->set_vertical_window_factor(kLineWindowFactor);
    s->set_min_xdim_overlap(kLineMinXdimOverlap);
    s->set_min_ydim_overlap(kLineMinYdimOverlap);
    return s;
  }();
  return *settings;
}

// Ranks lines by confidence times curve length and lets the top ranks, as many as there are curved
// lines, remove lower-ranked lines. Removals are only marked until both loops end, which keeps
// `ref` and `cand` valid; the remaining lines keep their input order.
void FilterCurvedLineOverlaps(std::vector<LineBox>* lines, const Pix* pix,
                              float overlap_threshold) {
  VLOG(1) << "FilterCurvedLineOverlaps pix " << PixWidth(pix) << " " << PixHeight(pix);
  const int32_t n = static_cast<int32_t>(lines->size());
  std::vector<std::pair<double, int32_t>> ranked(n);
  int32_t curved = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Flat lines get key 0, so with positive keys for the curved lines these fill the first
    // `curved` ranks. A flat line is then only a candidate: a curved line can remove it, but two
    // flat copies are left to the later grouping.
    ranked[i] = {(*lines)[i].confidence() * CurveLength((*lines)[i]), i};
    if ((*lines)[i].box().has_curved_box()) ++curved;
  }
  // Descending key; equal keys put the later line first.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  std::vector<bool> removed(n, false);
  bool any = false;
  for (int32_t r = 0; r < curved; ++r) {
    const int32_t ri = ranked[r].second;
    // A removed line removes nothing itself: if A removes B, a line C that only B covers stays.
    if (removed[ri]) continue;
    const LineBox& ref = (*lines)[ri];
    for (int32_t c = r + 1; c < n; ++c) {
      const int32_t ci = ranked[c].second;
      if (removed[ci]) continue;
      const LineBox& cand = (*lines)[ci];
      const float v = SymbolOverlapArea(ref, cand);
      const float sr = SumSymbolBoxAreas(ref), sc = SumSymbolBoxAreas(cand);
      // Dividing by the smaller area lets a short line inside a long one count as covered: a
      // shared area of 240 with sums of 480 and 2400 gives 0.5, not 0.1.
      const float w = v / std::min(sr, sc);
      // The negated form also skips a NaN, which 0 / 0 gives when a line has no symbol area.
      if (!(w > overlap_threshold)) continue;
      removed[ci] = true;
      any = true;
      std::pair<float, float> fractions;
      ComputeOverlapFractions(ref.box(), cand.box(), &fractions);
      const float f1 = fractions.first, f2 = fractions.second;
      VLOG(1) << r << " max_overlap " << w << " len " << ranked[r].first << " line_overlap " << f1
              << " symbol_overlap " << v / sr << ": " << ref.utf8_string() << " "
              << BoundingBoxToString(ref.box());
      VLOG(1) << c << " len " << ranked[c].first << " line_overlap " << f2 << " symbol_ov "
              << v / sc << ": " << cand.utf8_string() << " " << BoundingBoxToString(cand.box());
      // The flag is compared with positions in `ranked`, not with indexes into `lines`, and a pair
      // is drawn when either of its lines has that rank.
      const int32_t debug_rank = FLAGS_curved_line_debug_rank;
      if (debug_rank == -1 || debug_rank == r || debug_rank == c) DrawRemovedPair(pix, ref, cand);
    }
  }
  if (!any) return;
  std::vector<LineBox> kept;
  for (int32_t i = 0; i < n; ++i) {
    if (!removed[i]) kept.push_back(std::move((*lines)[i]));
  }
  lines->swap(kept);
}

// Pairs up the symbols of two lines, takes the line with the lower score as loser, and trims its
// covered words or deletes it. Deletion only clears the text until the loops end, so indexes and
// pointers into `lines` hold and later rounds skip the line.
void DeleteOverlappingLines(std::vector<LineBox>* lines) {
  const size_t n = lines->size();
  bool deleted_any = false;
  for (size_t m = 0; m < n; ++m) {
    LineBox* lm = &(*lines)[m];
    if (lm->utf8_string().empty()) continue;
    std::vector<SymbolRef> sm = SymbolList(lm);
    for (size_t ni = m + 1; ni < n; ++ni) {
      LineBox* ln = &(*lines)[ni];
      if (ln->utf8_string().empty()) continue;
      if (BoundingBoxOverlapFraction(lm->box(), ln->box()) == 0) continue;
      std::vector<SymbolRef> sn = SymbolList(ln);
      std::vector<bool> used_m(sm.size(), false), used_n(sn.size(), false);
      std::vector<int32_t> words_m(lm->words_size(), 0), words_n(ln->words_size(), 0);
      int32_t matches = 0;
      float score_m = 0, score_n = 0;
      for (size_t a = 0; a < sm.size(); ++a) {
        for (size_t b = 0; b < sn.size(); ++b) {
          // A symbol takes the first unused partner that fits, not the best one, so no symbol is
          // counted twice for a pair of lines.
          if (used_n[b]) continue;
          std::pair<float, float> fractions;
          ComputeOverlapFractions(sm[a].symbol->box(), sn[b].symbol->box(), &fractions);
          const float f1 = fractions.first, f2 = fractions.second;
          const bool same = sm[a].symbol->utf8_string() == sn[b].symbol->utf8_string();
          // Fractions of 0.8 and 0.75 match whatever the two texts are; 0.5 and 0.2 match only if
          // the texts are equal.
          if (!(std::min(f1, f2) > 0.7f || (same && std::max(f1, f2) > 0.3f))) continue;
          used_m[a] = used_n[b] = true;
          ++matches;
          ++words_m[sm[a].word];
          ++words_n[sn[b].word];
          score_m += sm[a].symbol->confidence();
          score_n += sn[b].symbol->confidence();
          break;
        }
      }
      if (matches == 0) continue;
      // The sums hold matched symbols only, and the factor is one more than the number of
      // unmatched symbols, which favours the line that read more. Ten symbols at 0.01 with four
      // matched give 0.04 * 7 = 0.28; four symbols at 0.9, all matched, give 3.6 * 1.
      score_m *= static_cast<float>(sm.size() - matches + 1);
      score_n *= static_cast<float>(sn.size() - matches + 1);
      const bool loser_is_n = score_m > score_n;
      LineBox* loser = loser_is_n ? ln : lm;
      VLOG(1) << "Lines '" << lm->utf8_string() << "' and '" << ln->utf8_string()
              << "' overlap, scores: " << score_m << " " << score_n << " removing: '"
              << loser->utf8_string() << "'";
      const std::vector<int32_t>& overlaps = loser_is_n ? words_n : words_m;
      const int32_t num_words = loser->words_size();
      CHECK_AS(static_cast<int32_t>(overlaps.size()) == num_words,
               "ov_word_overlaps->size() == num_words");
      std::vector<bool> keep(num_words, true);
      int32_t kept = 0;
      for (int32_t w = 0; w < num_words; ++w) {
        const int32_t symbols = loser->words(w).symbols_size();
        // One matched symbol out of two (0.5) drops a word, one out of three (0.33) does not. A
        // word without symbols is kept, and testing for it first avoids a division by zero.
        keep[w] =
            symbols == 0 || !(static_cast<float>(overlaps[w]) / static_cast<float>(symbols) > 0.4f);
        kept += keep[w] ? 1 : 0;
      }
      if (kept == num_words) continue;
      bool deleted = false;
      // The halving is in integers: a line of five words needs three left to be trimmed rather
      // than deleted, and a line of four also needs three.
      if (kept > num_words / 2) {
        int32_t changes = 0;
        // Exactly one change along `keep` means that the dropped words form a single run at one
        // end: 1 1 1 0 0 has one change, 0 1 1 1 0 has two.
        for (int32_t w = 1; w < num_words; ++w) changes += keep[w] != keep[w - 1] ? 1 : 0;
        if (changes != 1) {
          VLOG(1) << "Disjoint overlaps, delete '" << loser->utf8_string() << "'";
          deleted = true;
        } else {
          VLOG(1) << "Boundary overlap: " << loser->utf8_string();
          if (!ImageUtil::FilterWords(keep, loser)) {
            deleted = true;
          } else {
            VLOG(1) << "Partial overlap at boundary, updated to '" << loser->utf8_string() << "'";
            if (!loser_is_n) sm = SymbolList(lm);
          }
        }
      } else {
        if (kept == 0) {
          VLOG(1) << "Full overlap, delete '" << loser->utf8_string() << "'";
        } else {
          VLOG(1) << "Overlap fraction " << kept * 0.5 / num_words << ", delete '"
                  << loser->utf8_string() << "'";
        }
        deleted = true;
      }
      if (deleted) {
        loser->clear_utf8_string();
        deleted_any = true;
      }
      break;
    }
  }
  if (!deleted_any) return;
  lines->erase(std::remove_if(lines->begin(), lines->end(),
                              [](const LineBox& l) { return l.utf8_string().empty(); }),
               lines->end());
}

void LayoutUtil::FilterAndGroupLines(bool merge_words, bool use_text_containment,
                                     std::vector<LineBox>* lines, const Pix* pix,
                                     float overlap_threshold, float symbol_weight,
                                     float height_scale) {
  // Comes before the page check, so a threshold of 1 or more accepts a null page and leaves the
  // lines as they are.
  if (overlap_threshold >= 1.0f) return;
  CHECK(pix != nullptr);
  for (size_t i = 0; i < lines->size(); ++i) {
    VLOG(1) << "Prefilter " << i << " line: " << (*lines)[i].utf8_string();
  }
  // Must run before the grouping: below, each curved line gets a cluster of its own and is not
  // merged with other lines.
  FilterCurvedLineOverlaps(lines, pix, overlap_threshold);
  for (size_t i = 0; i < lines->size(); ++i) {
    VLOG(1) << "Postfilter " << i << " line: " << (*lines)[i].utf8_string();
  }
  const GroupingSettings& settings = LineGroupingSettings();
  std::vector<BoundingBox> boxes;
  std::vector<int32_t> origin, curved;
  for (size_t i = 0; i < lines->size(); ++i) {
    const LineBox& line = (*lines)[i];
    VLOG(1) << "Start " << i << " line: " << line.utf8_string() << " box "
            << BoundingBoxToString(line.box());
    if (line.box().has_curved_box()) {
      curved.push_back(static_cast<int32_t>(i));
      continue;
    }
    BoundingBox box = line.box();
    // Shrinks only the copy used for this grouping, not the line's own box. The product is cut to
    // an integer: 25 * 0.5 gives 12.
    if (height_scale < 1.0f) box.set_height(static_cast<int32_t>(box.height() * height_scale));
    boxes.push_back(box);
    origin.push_back(static_cast<int32_t>(i));
  }
  Clusters clusters;
  GroupBoxesIntoLines(boxes, settings, &clusters);
  for (auto& cluster : clusters) {
    for (int32_t& member : cluster) member = origin[member];
  }
  for (int32_t c : curved) clusters.push_back({c});
  VLOG(1) << "Merging "
          << static_cast<int64_t>(lines->size()) - static_cast<int64_t>(clusters.size())
          << " lines out of " << lines->size();
  std::vector<LineBox> output;
  // Clusters appended while working are worked on in their turn.
  for (size_t k = 0; k < clusters.size(); ++k) {
    // From three readings on, a trial merge in order of confidence decides who stays. A member for
    // which MergeLines returns false leaves the cluster and adds nothing to the output. The others
    // are grouped again, since without the left-out boxes they may no longer form one line.
    if (clusters[k].size() >= 3) {
      const size_t cluster_size = clusters[k].size();
      std::vector<std::pair<float, int32_t>> line_conf_ind_pairs;
      for (int32_t member : clusters[k]) {
        line_conf_ind_pairs.push_back({(*lines)[member].confidence(), member});
      }
      std::sort(line_conf_ind_pairs.begin(), line_conf_ind_pairs.end(),
                [](const auto& a, const auto& b) {
                  return a.first != b.first ? a.first > b.first : a.second < b.second;
                });
      CHECK(line_conf_ind_pairs.size() == cluster_size);
      // Only serves the trial; the output line is merged afresh from the final cluster below.
      LineBox scratch = (*lines)[line_conf_ind_pairs[0].second];
      std::vector<int32_t> kept = {line_conf_ind_pairs[0].second};
      for (size_t j = 1; j < cluster_size; ++j) {
        const int32_t member = line_conf_ind_pairs[j].second;
        if (ImageUtil::MergeLines((*lines)[member], merge_words, use_text_containment, &scratch,
                                  overlap_threshold, symbol_weight)) {
          kept.push_back(member);
        }
      }
      std::vector<BoundingBox> kept_boxes;
      for (int32_t member : kept) kept_boxes.push_back((*lines)[member].box());
      Clusters cluster_overlap_list;
      GroupBoxesIntoLines(kept_boxes, settings, &cluster_overlap_list);
      CHECK(cluster_overlap_list.size() >= 1);
      for (size_t j = 0; j < cluster_overlap_list.size(); ++j) {
        CHECK(cluster_overlap_list.at(j).size() > 0);
        // Grouping lists members by position in `kept`, which is in
        // descending confidence.
        for (int32_t& member : cluster_overlap_list[j]) member = kept[member];
      }
      clusters[k] = cluster_overlap_list[0];
      for (size_t j = 1; j < cluster_overlap_list.size(); ++j) {
        clusters.push_back(cluster_overlap_list[j]);
      }
    }
    // Taken only after the push_back calls above, because these can reallocate `clusters` and
    // would leave an earlier reference dangling.
    const std::vector<int32_t>& cluster = clusters[k];
    LineBox result = (*lines)[cluster[0]];
    for (size_t j = 1; j < cluster.size(); ++j) {
      ImageUtil::MergeLines((*lines)[cluster[j]], merge_words, use_text_containment, &result,
                            overlap_threshold, symbol_weight);
    }
    // A cluster whose merged line has no words gives no output, even if its line has text.
    if (result.words_size() > 0) output.push_back(std::move(result));
  }
  // Needs the merged lines, since lines from different clusters can still share symbols.
  DeleteOverlappingLines(&output);
  lines->swap(output);
}

void LayoutUtil::SortLines(std::vector<LineBox>* lines) {
  if (lines->size() < 2) return;
  std::vector<BoundingBox> boxes;
  for (const LineBox& line : *lines) boxes.push_back(line.box());
  std::vector<int32_t> sorted_indexes;
  ComputeColumnReadingOrder(boxes, &sorted_indexes);
  // A shorter order would lose lines in the swap below.
  CHECK(sorted_indexes.size() == lines->size());
  // The order names every line once: each is moved to its place, not
  // copied with all its words and symbols.
  std::vector<LineBox> sorted;
  sorted.reserve(lines->size());
  for (int32_t i : sorted_indexes) sorted.push_back(std::move((*lines)[i]));
  lines->swap(sorted);
}

}  // namespace scene
}  // namespace ocr
