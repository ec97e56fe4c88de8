// Paragraph checks (AnalyzeBlocks) and block layout of LayoutUtil (declared
// in layout_util.h).
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/commandlineflags.h"
#include "base/logging.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/layout_util.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/internal/line_metrics_util.h"
#include "ocr/scene/public/box_util.h"

// Lays recognised text lines out as paragraphs and puts them in reading order. Lines are first
// split at wide word gaps, then clustered into candidate blocks, and each candidate is tested for
// consistent justification, height and spacing. A failed test records pairs of lines that must not
// share a block, and clustering runs again with those pairs until every line is settled or an
// iteration cap is reached. The blocks are then numbered and their lines cut at white gutters; a
// cut sends all lines back through grouping, and a final step orders them by column. The steps
// communicate through the block index stored on each line, while the pair set and the active flags
// refer to lines by their position in the vector, so lines must not move while one grouping run is
// in progress.
DEFINE_bool(layout_debug_images, false,
            "Write the block grouping of every layout iteration as a debug image.");

namespace ocr {
namespace scene {
namespace {

using Clusters = std::vector<std::vector<int32_t>>;

constexpr char kJustification[] = "TEXT-JUSTIFICATION: ";
constexpr char kHeight[] = "LINE-HEIGHT: ";
constexpr char kSpacing[] = "LINE-SPACING: ";
// Bounds the regrouping in GroupIntoBlocks. Lines whose block still fails a check after the last
// round keep the block index that round gave them.
constexpr int kMaxIterations = 100;

struct LineGeometry {
  int32_t left, right, centre, baseline, height;
};

// Horizontal values come from the full box, but baseline and height come from the descender-free
// box, so a line containing letters that hang below the baseline compares evenly with one that has
// none. The baseline is the bottom edge of that box, which means SetNoDescenderBoxes must have run
// on the lines first.
LineGeometry Geometry(const LineBox& line) {
  const BoundingBox& b = line.box();
  const BoundingBox& nd = line.no_descender_box();
  return {b.left(), b.left() + b.width(), b.left() + b.width() / 2, nd.top() + nd.height(),
          nd.height()};
}

// Returns whether (x, y) was new to the set.
bool AddPair(const char* prefix, const std::vector<LineBox>& lines, int32_t x, int32_t y,
             DoNotLinkSet* do_not_link) {
  if (do_not_link->Contains(x, y)) return false;
  do_not_link->Insert(x, y);
  VLOG(1) << prefix << "do-not-link: [" << lines[x].utf8_string() << "] with ["
          << lines[y].utf8_string() << "]";
  return true;
}

// Takes a copy because sorting would break the caller's order. An even count yields the upper of
// the two middle values, so {1, 2, 3, 4} gives 3; the result is thus a value that really occurs.
// The input must not be empty.
int32_t Median(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Picks the edge (left, right or centre) on which most lines agree with the median, then bars the
// lines that miss it from those that meet it. Offsets are measured in mean line heights, so the
// same settings fit small and large print. AnalyzeBlocks calls this only for three lines or more.
bool CheckJustification(const std::vector<float>& constants, const GroupingSettings& settings,
                        const std::vector<LineBox>& lines, const std::vector<int32_t>& block,
                        DoNotLinkSet* do_not_link) {
  const size_t n = block.size();
  std::vector<LineGeometry> g;
  std::vector<int32_t> ls, cs, rs;
  float hm = 0;
  for (int32_t i : block) {
    g.push_back(Geometry(lines[i]));
    ls.push_back(g.back().left);
    cs.push_back(g.back().centre);
    rs.push_back(g.back().right);
    hm += static_cast<float>(g.back().height);
  }
  hm /= static_cast<float>(n);
  const int32_t ml = Median(ls), mc = Median(cs), mr = Median(rs);
  const float j = settings.max_justification_offset(), indent = settings.max_left_indent_offset();
  auto off = [hm](int32_t v, int32_t m) { return static_cast<float>(v - m) / hm; };
  // The bound is exclusive. With the strict setting of 0.5 and a mean height of 10, an edge 4 px
  // from the median counts as aligned and one 5 px away does not.
  auto near = [&](int32_t v, int32_t m) { return std::abs(off(v, m)) < j; };
  int32_t nl = 0, nc = 0, nr = 0;
  for (const LineGeometry& x : g) {
    nl += near(x.left, ml);
    nc += near(x.centre, mc);
    nr += near(x.right, mr);
  }
  enum { kLeft, kRight, kCentre } kind;
  // Left wins every tie, and centre wins a tie with right. Lines spanning 50-150, 20-180, 0-200,
  // 120-200 and 80-200 at height 10 have medians 50, 100 and 200 for left, centre and right; the
  // counts are 1, 3 and 3, so the block is taken as centred and the last two lines miss it.
  if (nl >= nc && nl >= nr) {
    kind = kLeft;
    VLOG(1) << "TEXT-JUSTIFICATION: Found left Justification.";
  } else if (nr > nc) {
    kind = kRight;
    VLOG(1) << "TEXT-JUSTIFICATION: Found right justification.";
  } else {
    kind = kCentre;
    VLOG(1) << "TEXT-JUSTIFICATION: Found center justification.";
  }
  // Accepts only a shift to the right of the median left edge, smaller than the indent limit. A
  // limit of zero or less turns indents off altogether.
  auto indented = [&](size_t k) {
    const float o = off(g[k].left, ml);
    return indent > 0 && 0 < o && o < indent;
  };
  // An indented line below the first one is read as the start of a new paragraph, so every line
  // above it is barred from it and from every line after it. With left edges 0, 0, 15, 0, 0 and
  // height 10 the shift is 1.5 heights, the cut falls before the third line and 2 x 3 = 6 pairs
  // are added. Only the first such line is handled; the next grouping round examines the
  // remainder.
  if (kind == kLeft && indent > 0) {
    for (size_t k = 1; k < n; ++k) {
      if (!indented(k) || near(g[k].left, ml)) continue;
      VLOG(1) << "TEXT-JUSTIFICATION: Found bad internal indent.";
      for (size_t x = 0; x < k; ++x) {
        for (size_t y = k; y < n; ++y)
          AddPair(kJustification, lines, block[x], block[y], do_not_link);
      }
      return false;
    }
  }
  std::vector<int32_t> good, bad;
  for (size_t k = 0; k < n; ++k) {
    bool ok;
    switch (kind) {
      case kLeft:
        // The first line of a left-justified block may be indented, as paragraphs often open that
        // way. It relies on the block being sorted top to bottom.
        ok = near(g[k].left, ml) || (k == 0 && indented(0));
        break;
      case kRight:
        ok = near(g[k].right, mr);
        break;
      default:
        ok = near(g[k].centre, mc);
    }
    (ok ? good : bad).push_back(block[k]);
  }
  // Misaligned lines are barred from the aligned ones but not from each other, so they may still
  // form a block of their own in the next round.
  for (int32_t b : bad) {
    for (int32_t x : good) AddPair(kJustification, lines, b, x, do_not_link);
  }
  return bad.empty();
}

// Compares each line with the shortest one in the block, using descender-free heights. With a
// factor of 2 and heights 10, 21 and 10 the tolerance is 20, so the middle line is barred from the
// other two; a height of exactly 20 would pass.
bool CheckHeights(const std::vector<float>& constants, const std::vector<LineBox>& lines,
                  const std::vector<int32_t>& block, DoNotLinkSet* do_not_link) {
  int32_t m = 0;
  for (size_t k = 0; k < block.size(); ++k) {
    const int32_t h = Geometry(lines[block[k]]).height;
    VLOG(1) << kHeight << "Line [" << lines[block[k]].utf8_string() << "] has height " << h;
    m = k == 0 ? h : std::min(m, h);
  }
  const float tolerance = constants[7] * static_cast<float>(m);
  VLOG(1) << kHeight << "Block min height = " << m << ", upper tolerance = " << tolerance;
  std::vector<int32_t> good, bad;
  for (int32_t i : block) {
    const bool ok = static_cast<float>(Geometry(lines[i]).height) <= tolerance;
    VLOG(1) << kHeight << (ok ? "Good index: [" : "Bad index: [") << lines[i].utf8_string() << "]";
    (ok ? good : bad).push_back(i);
  }
  for (int32_t x : good) {
    for (int32_t b : bad) AddPair(kHeight, lines, x, b, do_not_link);
  }
  return bad.empty();
}

// Expects the lines sorted top to bottom, since it works on differences between consecutive
// baselines. Two lines have a single spacing and nothing to compare it with, so that spacing is
// measured against the smaller box height; longer blocks are judged by how even their spacings
// are.
bool CheckSpacing(const std::vector<float>& constants, const std::vector<LineBox>& lines,
                  const std::vector<int32_t>& block, DoNotLinkSet* do_not_link) {
  const size_t n = block.size();
  std::vector<float> b;
  for (int32_t i : block) b.push_back(static_cast<float>(Geometry(lines[i]).baseline));
  if (n == 2) {
    const float s = b[1] - b[0];
    const float h = static_cast<float>(
        std::min(lines[block[0]].box().height(), lines[block[1]].box().height()));
    // With a limit of 2 and boxes 10 high, baselines 15 apart pass at 1.5, while baselines 30
    // apart give 3 and separate the two lines.
    if (s / h > constants[5]) {
      if (!do_not_link->Contains(block[0], block[1])) {
        do_not_link->Insert(block[0], block[1]);
        VLOG(1) << kSpacing << "do-not-link: [" << lines[block[0]].utf8_string() << "] with ["
                << lines[block[1]].utf8_string() << "] spacing " << s;
      }
      return false;
    }
    return true;
  }
  float min_pair = 0, min_triplet = 0;
  bool have_pair = false, have_triplet = false;
  for (size_t k = 0; k + 2 < n; ++k) {
    const float ab = b[k + 1] - b[k], bc = b[k + 2] - b[k + 1];
    // Larger over smaller, so the order of the two gaps does not matter and evenly spaced lines
    // give 1. Gaps of 10 and 25 give 2.5, which is a bad triplet under the strict limit of 1.5.
    const float ratio = std::max(ab, bc) / std::min(ab, bc);
    const float lo = std::min(ab, bc);
    if (!have_pair || lo < min_pair) min_pair = lo;
    have_pair = true;
    const bool good = ratio < constants[6];
    VLOG(1) << kSpacing << (good ? "Good triplet: [" : "Bad triplet: [")
            << lines[block[k]].utf8_string() << "] , [" << lines[block[k + 1]].utf8_string()
            << "] , [" << lines[block[k + 2]].utf8_string() << "]"
            << " spacing_ab = " << ab << ", spacing_bc = " << bc << ", ratio = " << ratio;
    if (good) {
      const float half = (b[k + 2] - b[k]) / 2;
      if (!have_triplet || half < min_triplet) min_triplet = half;
      have_triplet = true;
    }
  }
  // The typical spacing is preferably the smallest average over an even triplet, because two
  // matching gaps are better evidence than one. Only when no triplet is even does the smallest
  // single gap stand in.
  float reference;
  if (have_triplet) {
    reference = min_triplet;
    VLOG(1) << kSpacing << "Using min triplet spacing: " << reference;
  } else {
    reference = min_pair;
    VLOG(1) << kSpacing << "Using min pair spacing: " << reference;
  }
  // Consecutive lines share a group while their gap stays close to the reference. Baselines 100,
  // 110, 120 and 145 give a reference of 10 and ratios 1, 1 and 2.5, so under a limit of 1.5 the
  // first three lines get group 0 and the last keeps -1. A line keeps -1 when no gap next to it
  // fits.
  std::vector<int32_t> group(n, -1);
  int32_t g = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    const float s = b[i + 1] - b[i];
    const float ratio = std::max(s, reference) / std::min(s, reference);
    if (ratio >= constants[6]) {
      ++g;
      VLOG(1) << kSpacing << "Bad pair spacing: [" << lines[block[i]].utf8_string() << "] with ["
              << lines[block[i + 1]].utf8_string() << " : " << s << " : group -1";
    } else {
      group[i] = group[i + 1] = g;
      VLOG(1) << kSpacing << "Good pair spacing: [" << lines[block[i]].utf8_string() << "] with ["
              << lines[block[i + 1]].utf8_string() << " : " << s << " : group " << g;
    }
  }
  // Only a new pair fails the block: when the set already keeps these groups apart, another
  // grouping iteration would form the same block again and never settle.
  bool added = false;
  for (size_t x = 0; x < n; ++x) {
    for (size_t y = 0; y < n; ++y) {
      if (x == y || group[x] == group[y]) continue;
      added |= AddPair(kSpacing, lines, block[x], block[y], do_not_link);
    }
  }
  return !added;
}

// Lines without words or with a curved box pass through unchanged, as they are not regrouped by
// word boxes. The other lines are rebuilt once per cluster of their words. The descender-free
// boxes are set last, over the finished list, because the block checks read them from the new
// lines.
void SplitLines(const std::vector<LineBox>& in, std::vector<LineBox>* out) {
  out->clear();
  const GroupingSettings& settings = LineSplitGroupingSettings();
  for (const LineBox& line : in) {
    if (line.words_size() == 0 || line.box().has_curved_box()) {
      out->push_back(line);
      continue;
    }
    std::vector<BoundingBox> boxes;
    for (const WordBox& w : line.words()) boxes.push_back(w.box());
    Clusters clusters;
    GroupBoxesIntoLines(boxes, settings, &clusters);
    for (const auto& cluster : clusters) {
      std::vector<WordBox> words;
      for (int32_t i : cluster) words.push_back(line.words(i));
      LineBox split;
      ImageUtil::RebuildLineFromWords(std::move(words), true, false, &split);
      out->push_back(std::move(split));
    }
  }
  CHECK_AS(out->size() >= in.size(), "split_line_boxes->size() >= line_boxes.size()");
  SetNoDescenderBoxes(out);
}

BoundingBox EmptyBox() {
  BoundingBox b;
  b.set_left(0);
  b.set_top(0);
  b.set_width(0);
  b.set_height(0);
  b.set_angle(0);
  return b;
}

// Block grouping iterations; leaves block_index set on every line.
int32_t GroupIntoBlocks(const BlockConstants& constants, const DoNotLinkSet& caller_set,
                        const Pix* debug_pix, std::vector<LineBox>* lines) {
  const GroupingSettings settings = BlockGroupingSettings(constants);
  // Works on a copy, so the pairs learned here last for this run only. They are line positions,
  // and NumberBlocks reorders the lines afterwards.
  DoNotLinkSet do_not_link = caller_set;
  std::vector<bool> active(lines->size(), true);
  int32_t base = 0;
  int r = 0;
  for (; r < kMaxIterations; ++r) {
    const std::vector<bool> snapshot = active;
    std::vector<BoundingBox> boxes;
    for (size_t i = 0; i < lines->size(); ++i) {
      // A settled line is replaced by an empty box instead of being left out, which keeps the
      // cluster indices equal to positions in `lines`.
      boxes.push_back(snapshot[i] ? (*lines)[i].box() : EmptyBox());
    }
    Clusters clusters;
    GroupBoxesIntoLinesWithDoNotLink(boxes, do_not_link, settings, &clusters);
    for (size_t k = 0; k < clusters.size(); ++k) {
      auto centre = [&](int32_t i) {
        const BoundingBox& b = (*lines)[i].box();
        return b.top() + b.height() / 2;
      };
      // The checks depend on this order: the spacing test subtracts neighbouring baselines and the
      // justification test treats element 0 as the first line. Equal centres fall back to the
      // position, which keeps the result deterministic.
      std::sort(clusters[k].begin(), clusters[k].end(), [&](int32_t a, int32_t b) {
        const int32_t ca = centre(a), cb = centre(b);
        return ca != cb ? ca < cb : a < b;
      });
      for (int32_t i : clusters[k]) {
        // Only lines still active at the start of the round are renumbered, so a settled block
        // keeps the index from the round in which it passed.
        if (snapshot[i]) (*lines)[i].set_block_index(base + static_cast<int32_t>(k));
      }
    }
    if (debug_pix != nullptr && FLAGS_layout_debug_images) {
      LOG(INFO) << "Iteration: " << r;
      PixPtr drawn(ImageUtil::DrawLineGroups(debug_pix, 2, *lines));
      if (drawn != nullptr) DumpDebugPix(drawn.get(), "Layout output.");
    }
    AnalyzeBlocks(constants, settings, *lines, clusters, &do_not_link, &active);
    // Moves past all indices of this round so that later rounds cannot reuse one held by a settled
    // block. After a round with 2 clusters (0 and 1) the next starts at 3. The final value is
    // above every index given out, and NumberBlocks uses it as its table size.
    base += static_cast<int32_t>(clusters.size()) + 1;
    if (std::none_of(active.begin(), active.end(), [](bool a) { return a; })) {
      // The break skips the loop's own increment, so this keeps r equal to the number of rounds
      // run.
      ++r;
      break;
    }
  }
  VLOG(1) << "Number of grouping iterations: " << r;
  return base;
}

// Orders the lines block by block (index_in_block set) and renumbers the
// blocks by the top, then left, of their boxes.
void NumberBlocks(int32_t base, std::vector<LineBox>* lines) {
  std::vector<std::vector<int32_t>> members(base);
  for (size_t i = 0; i < lines->size(); ++i) {
    const int32_t b = (*lines)[i].block_index();
    if (b >= 0 && b < base) members[b].push_back(static_cast<int32_t>(i));
  }
  std::vector<LineBox> gathered;
  std::vector<int32_t> blocks;
  std::vector<BoundingBox> block_boxes;
  for (int32_t b = 0; b < base; ++b) {
    if (members[b].empty()) continue;
    int64_t sum = 0;
    for (int32_t i : members[b]) {
      const BoundingBox& box = (*lines)[i].box();
      sum += box.left() + box.width() / 2;
    }
    // Lines are compared at one shared column, the mean of their centres. For slanted lines of
    // different lengths the box tops alone could give the wrong order.
    const int x = static_cast<int>(sum / static_cast<int64_t>(members[b].size()));
    std::vector<std::pair<int32_t, int32_t>> keyed;
    for (int32_t i : members[b]) {
      int extent[2];
      VerticalExtentAtColumn((*lines)[i].box(), x, extent);
      keyed.push_back({(extent[0] + extent[1]) / 2, i});
    }
    std::sort(keyed.begin(), keyed.end());
    BoundingBox block_box = EmptyBox();
    // Each line is in one block: taken, not copied (`lines` is replaced).
    for (size_t k = 0; k < keyed.size(); ++k) {
      LineBox line = std::move((*lines)[keyed[k].second]);
      line.set_index_in_block(static_cast<int32_t>(k));
      UnionBoundingBoxes(line.box(), &block_box);
      gathered.push_back(std::move(line));
    }
    blocks.push_back(b);
    block_boxes.push_back(block_box);
  }
  std::vector<size_t> order(blocks.size());
  for (size_t j = 0; j < order.size(); ++j) order[j] = j;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const BoundingBox &ba = block_boxes[a], &bb = block_boxes[b];
    return ba.top() != bb.top() ? ba.top() < bb.top() : ba.left() < bb.left();
  });
  // Old numbers have holes, since superseded rounds leave unused ones behind; those stay at -1 and
  // are not looked up. If only 0 and 3 hold lines and block 3 stands higher, 3 becomes 0 and 0
  // becomes 1. Only the numbers change here; the lines stay gathered in the old block order.
  std::vector<int32_t> renumber(base, -1);
  for (size_t j = 0; j < order.size(); ++j) renumber[blocks[order[j]]] = static_cast<int32_t>(j);
  for (LineBox& line : gathered) line.set_block_index(renumber[line.block_index()]);
  lines->swap(gathered);
}

// `line` (its words already taken) rebuilt from `words`.
LineBox LineOfWords(const LineBox& line, std::vector<WordBox>&& words) {
  // Copying the line carries its other fields, such as the block index, over to each piece. The
  // copy is cheap because the words have been moved out beforehand.
  LineBox copy = line;
  copy.clear_words();
  ImageUtil::RebuildLineFromWords(std::move(words), true, false, &copy);
  return copy;
}

// Cuts the lines of every block at white gutters; true when any was cut.
bool CutColumns(std::vector<LineBox>* lines) {
  std::vector<std::vector<int32_t>> by_block;
  for (size_t i = 0; i < lines->size(); ++i) {
    const int32_t b = (*lines)[i].block_index();
    if (b >= static_cast<int32_t>(by_block.size())) by_block.resize(b + 1);
    by_block[b].push_back(static_cast<int32_t>(i));
  }
  bool changed = false;
  std::vector<LineBox> result;
  for (const auto& block : by_block) {
    std::vector<BoundingBox> word_boxes;
    std::vector<int32_t> heights, gaps;
    for (int32_t i : block) {
      const LineBox& line = (*lines)[i];
      for (int w = 0; w < line.words_size(); ++w) {
        word_boxes.push_back(line.words(w).box());
        heights.push_back(line.words(w).box().height());
        if (w > 0) {
          const BoundingBox &p = line.words(w - 1).box(), &c = line.words(w).box();
          gaps.push_back(c.left() - (p.left() + p.width()));
        }
      }
    }
    // The lines are taken, not copied: `lines` is replaced by the result.
    if (gaps.empty()) {
      for (int32_t i : block) result.push_back(std::move((*lines)[i]));
      continue;
    }
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const float mh = static_cast<float>(heights[heights.size() / 2]);
    float unit = mh;
    // Three or more gaps are enough to trust their median as the normal word space, with a floor
    // of a quarter of the word height; otherwise the median height itself is used. Words 10 high
    // with gaps of 20 give a unit of 20 and a threshold of 60. Gaps of 2 hit the floor, 2.5, and
    // the threshold is 7.5 truncated to 7.
    if (gaps.size() >= 3) {
      std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
      const float mg = static_cast<float>(gaps[gaps.size() / 2]);
      unit = std::max(mg / mh, 0.25f) * mh;
    }
    const int32_t threshold = static_cast<int32_t>(3 * unit);
    int32_t top = word_boxes[0].top(), bottom = word_boxes[0].top() + word_boxes[0].height();
    for (const BoundingBox& b : word_boxes) {
      top = std::min(top, b.top());
      bottom = std::max(bottom, b.top() + b.height());
    }
    // All word boxes are stretched to the full height of the block, so that overlap depends on
    // their horizontal position alone. Merged from left to right, they leave gaps only where no
    // line of the block has a word.
    for (BoundingBox& b : word_boxes) {
      b.set_top(top);
      b.set_height(bottom - top);
    }
    std::sort(word_boxes.begin(), word_boxes.end(),
              [](const BoundingBox& a, const BoundingBox& b) { return a.left() < b.left(); });
    std::vector<BoundingBox> strips;
    for (const BoundingBox& b : word_boxes) {
      if (!strips.empty() && BoundingBoxOverlapFraction(strips.back(), b) > 0) {
        UnionBoundingBoxes(b, &strips.back());
      } else {
        strips.push_back(b);
      }
    }
    auto gap_box = [&](int32_t left, int32_t width) {
      BoundingBox g = EmptyBox();
      g.set_left(left);
      g.set_top(top);
      g.set_width(width);
      g.set_height(bottom - top);
      return g;
    };
    std::vector<BoundingBox> gutters;
    for (size_t s = 1; s < strips.size(); ++s) {
      const int32_t end = strips[s - 1].left() + strips[s - 1].width();
      const int32_t gap = strips[s].left() - end;
      if (gap >= threshold) gutters.push_back(gap_box(end, gap));
    }
    for (int32_t i : block) {
      LineBox& line = (*lines)[i];
      if (line.box().has_curved_box() || line.words_size() == 0) {
        result.push_back(std::move(line));
        continue;
      }
      std::vector<WordBox> words(std::make_move_iterator(line.mutable_words()->begin()),
                                 std::make_move_iterator(line.mutable_words()->end()));
      line.clear_words();
      std::vector<WordBox> listed;
      listed.push_back(std::move(words[0]));
      for (size_t w = 1; w < words.size(); ++w) {
        const BoundingBox& last = listed.back().box();
        const BoundingBox& next = words[w].box();
        const int32_t end = last.left() + last.width();
        const int32_t gap = next.left() - end;
        if (gap >= threshold) {
          const BoundingBox candidate = gap_box(end, gap);
          // A wide gap in one line is not enough: it must enclose a gutter that runs through the
          // whole block. If the longest left part ends at 380 and the right part starts at 500,
          // the gutter is 380-500; a short row with a gap of 220-500 encloses it and is cut there.
          const bool cut = std::any_of(gutters.begin(), gutters.end(), [&](const BoundingBox& g) {
            return BoundingBoxContains(candidate, g);
          });
          if (cut) {
            result.push_back(LineOfWords(line, std::move(listed)));
            listed.clear();
            changed = true;
          }
        }
        listed.push_back(std::move(words[w]));
      }
      result.push_back(LineOfWords(line, std::move(listed)));
    }
  }
  lines->swap(result);
  return changed;
}

// The lines put out column by column, from the left: block numbers run by
// top, then left, so the lines of two columns side by side would interleave
// their blocks, the right column's first when its top stands a pixel higher.
// The blocks' x ranges part into columns at every free run across the whole
// page at least a line height wide (the median line's); within a column the
// lines keep their order. One column changes nothing.
void OrderByColumns(std::vector<LineBox>* lines) {
  if (lines->size() < 2) return;
  std::vector<std::pair<float, float>> ranges;  // per block number
  std::vector<int32_t> heights;
  for (const LineBox& line : *lines) {
    const int32_t b = line.block_index();
    if (b < 0) return;
    // A range whose start exceeds its end marks a block number for which no line has been seen
    // yet; such entries are left out of the columns below.
    if (static_cast<size_t>(b) >= ranges.size()) ranges.resize(b + 1, {0.0f, -1.0f});
    const std::pair<float, float> x = GetBoundingBoxExtent(line.box(), false);
    if (!(x.first <= x.second)) return;
    std::pair<float, float>& r = ranges[b];
    r = r.first <= r.second
            ? std::make_pair(std::min(r.first, x.first), std::max(r.second, x.second))
            : x;
    heights.push_back(line.box().height());
  }
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  const float gutter = static_cast<float>(std::max(1, heights[heights.size() / 2]));
  std::vector<int32_t> by_left;
  for (size_t b = 0; b < ranges.size(); ++b) {
    if (ranges[b].first <= ranges[b].second) by_left.push_back(static_cast<int32_t>(b));
  }
  std::sort(by_left.begin(), by_left.end(), [&](int32_t a, int32_t b) {
    return ranges[a].first != ranges[b].first ? ranges[a].first < ranges[b].first : a < b;
  });
  std::vector<int32_t> column(ranges.size(), 0);
  int32_t c = 0;
  float run_end = ranges[by_left[0]].second;
  for (int32_t b : by_left) {
    if (ranges[b].first - run_end >= gutter) ++c;
    run_end = std::max(run_end, ranges[b].second);
    column[b] = c;
  }
  if (c == 0) return;
  // Only the output order changes. Block numbers still run by top, then left, so the first lines
  // put out may belong to block 1 when the right column starts higher.
  std::stable_sort(lines->begin(), lines->end(), [&](const LineBox& a, const LineBox& b) {
    return column[a.block_index()] < column[b.block_index()];
  });
}

}  // namespace

// Entries 0 to 4 feed BlockGroupingSettings and shape the clustering; entries 5 to 7 are read by
// the checks as the two-line spacing limit, the spacing ratio limit and the height factor. The
// order must match those uses.
const BlockConstants kRelaxedBlockConstants = {{5.5f, 2.0f, 2.0f, 4.0f, 0.75f, 2.0f, 2.0f, 2.0f}};
const BlockConstants kStrictBlockConstants = {{3.5f, 0.5f, 2.0f, 2.0f, 0.5f, 2.0f, 1.5f, 2.0f}};

// Built once on first use and deliberately not freed, so the returned reference stays valid until
// the process ends.
const GroupingSettings& LineSplitGroupingSettings() {
  static const GroupingSettings* settings = [] {
    auto* s = new GroupingSettings;
    s->set_vertical_window_factor(kLineSplitWindowFactor);
    s->set_min_ydim_overlap(kLineSplitMinYdimOverlap);
    return s;
  }();
  return *settings;
}

GroupingSettings BlockGroupingSettings(const BlockConstants& constants) {
  GroupingSettings s;
  s.set_vertical_window_factor(constants.c[0]);
  s.set_max_strict_vertical_distance(constants.c[0]);
  s.set_max_justification_offset(constants.c[1]);
  s.set_max_left_indent_offset(constants.c[2]);
  s.set_max_height_ratio(constants.c[3]);
  s.set_max_ydim_overlap(constants.c[4]);
  return s;
}

// Clears the active flag of a block's lines only when every check passes. The first failing check
// ends the work on that block, and its lines stay active for another round with the new pairs.
// Justification is skipped for two lines, and a single line is settled at once.
void AnalyzeBlocks(const BlockConstants& constants, const GroupingSettings& settings,
                   const std::vector<LineBox>& lines,
                   const std::vector<std::vector<int32_t>>& blocks, DoNotLinkSet* do_not_link,
                   std::vector<bool>* active) {
  const std::vector<float> c(constants.c, constants.c + 8);
  for (const std::vector<int32_t>& block : blocks) {
    if (block.empty()) continue;
    const size_t n = block.size();
    const std::string& first = lines[block[0]].utf8_string();
    VLOG(1) << "Analyzing block starting with : [" << first << "] with " << n << " lines";
    if (n < 2) {
      for (int32_t i : block) (*active)[i] = false;
      continue;
    }
    VLOG(1) << kJustification << "Checking block justification starting at [" << first << "] with "
            << n << " lines.";
    if (n >= 3 && !CheckJustification(c, settings, lines, block, do_not_link)) continue;
    VLOG(1) << kJustification << "Block justification consistent.";
    VLOG(1) << kHeight << "Checking line heights starting at [" << first << "] with " << n
            << " lines.";
    if (!CheckHeights(c, lines, block, do_not_link)) continue;
    VLOG(1) << kHeight << "Block height consistent.";
    VLOG(1) << kSpacing << "Checking baseline-adjusted line spacing starting at [" << first
            << "] with " << n << " lines.";
    if (!CheckSpacing(c, lines, block, do_not_link)) continue;
    VLOG(1) << kSpacing << "Block spacing consistent.";
    for (int32_t i : block) (*active)[i] = false;
  }
}

void LayoutLinesWithDoNotLink(const QueryOptions& options, const std::vector<LineBox>& lines,
                              const DoNotLinkSet& do_not_link, const Pix* debug_pix,
                              std::vector<LineBox>* output) {
  const BlockConstants& constants =
      options.relaxed_block_layout() ? kRelaxedBlockConstants : kStrictBlockConstants;
  SplitLines(lines, output);
  bool changed = true;
  // Cutting changes the line boxes and makes the block numbers stale, so grouping starts afresh
  // after each cut. The loop ends because every cut adds a line holding at least one word, and the
  // number of words is finite.
  while (changed) {
    const int32_t base = GroupIntoBlocks(constants, do_not_link, debug_pix, output);
    NumberBlocks(base, output);
    changed = CutColumns(output);
  }
  OrderByColumns(output);
}

void LayoutUtil::LayoutLines(const QueryOptions& options, const std::vector<LineBox>& lines,
                             std::vector<LineBox>* output) {
  LayoutLinesWithDoNotLink(options, lines, DoNotLinkSet(), nullptr, output);
}

}  // namespace scene
}  // namespace ocr
