#include "ocr/scene/segmentation/cut_word_segmenter.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#if defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/logging.h"
#include "ocr/scene/internal/box_util.h"
#include "ocr/scene/internal/grey_mask.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/line_scale.h"
#include "ocr/scene/utils/box_overlap.h"

namespace ocr {
namespace scene {

REGISTER_WORD_SEGMENTER(CutWordSegmenter, "./ocr/scene/segmentation/cut_word_segmenter");

namespace {
void MergeCellPieces(std::vector<BoxGeometry>* boxes);
}  // namespace

namespace {

constexpr char kSegmenterName[] = "CutWordSegmenter";
constexpr const char* kForegroundNames[2] = {"F_DARK", "F_LIGHT"};
constexpr int kForegroundValues[2] = {0, 255};

int64_t Right(const BoxGeometry& b) { return int64_t{b.x} + b.w; }
int64_t Area(const BoxGeometry& b) { return int64_t{b.w} * b.h; }

int64_t IntersectionArea(const BoxGeometry& a, const BoxGeometry& b) {
  const int64_t w = std::min(Right(a), Right(b)) - std::max<int64_t>(a.x, b.x);
  const int64_t h = std::min(int64_t{a.y} + a.h, int64_t{b.y} + b.h) - std::max<int64_t>(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// A ratio of the word height, truncated toward zero (saturating).
int HeightShare(float ratio, int height) {
  return TruncateToInt(ratio * static_cast<float>(height));
}

BoxGeometry UnionOf(const BoxGeometry& a, const BoxGeometry& b) {
  BoxGeometry u;
  u.x = std::min(a.x, b.x);
  u.y = std::min(a.y, b.y);
  u.w = SaturateToInt(std::max(Right(a), Right(b)) - u.x);
  u.h = SaturateToInt(std::max(int64_t{a.y} + a.h, int64_t{b.y} + b.h) - u.y);
  return u;
}

BoxaPtr ToBoxa(const std::vector<BoxGeometry>& boxes) {
  BoxaPtr boxa(boxaCreate(static_cast<int>(boxes.size())));
  for (const BoxGeometry& g : boxes) {
    Box* box = boxCreate(0, 0, 1, 1);
    SetBoxFields(box, g.x, g.y, g.w, g.h);
    boxaAddBox(boxa.get(), box, L_INSERT);
  }
  return boxa;
}

// Bounding boxes of the 8-connected components of a 1-bit image, sorted by
// x; empty for a missing image or one of another depth. `found`, when given,
// are the image's components in FindBitComponents' order.
std::vector<BoxGeometry> ComponentBoxes(const Pix* binary,
                                        const std::vector<BoxGeometry>* found = nullptr) {
  std::vector<BoxGeometry> boxes;
  if (binary == nullptr || PixDepth(binary) != 1) return boxes;
  // The components in leptonica's order, so that its sort (which does not
  // keep the order of equal keys) puts them as it always did.
  BoxaPtr boxa = ToBoxa(found != nullptr ? *found : FindBitComponents(binary).boxes);
  if (boxa == nullptr) return boxes;
  BoxaPtr sorted(boxaSort(boxa.get(), L_SORT_BY_X, L_SORT_INCREASING, nullptr));
  if (sorted == nullptr) return boxes;
  const int n = BoxaCount(sorted.get());
  for (int i = 0; i < n; ++i) {
    BoxPtr box(boxaGetBox(sorted.get(), i, L_CLONE));
    CHECK(box != nullptr);
    boxes.push_back(GetBoxGeometry(box.get()));
  }
  return boxes;
}

// The grey image the binariser works on. Nothing writes to it, so that a
// grey input is shared rather than copied.
PixPtr GreyForBinarizer(const Pix* pix, const CutWordSegmenterSettings& settings) {
  Pix* p = const_cast<Pix*>(pix);
  PixPtr grey;
  if (settings.use_input_image() || settings.use_input_image_alt()) {
    grey.reset(pixClone(p));
  } else if (PixDepth(pix) < 8) {
    grey.reset(pixConvertTo8(p, 0));
  } else if (PixDepth(pix) == 8) {
    grey.reset(pixClone(p));
  } else {
    PixPtr color(PixDepth(pix) == 32 ? pixClone(p) : pixConvertTo32(p));
    CHECK(color != nullptr);
    if (settings.equalize_grey()) {
      PixPtr equalized(pixEqualizeTRC(nullptr, color.get(), 1.0f, 1));
      grey.reset(pixConvertRGBToLuminance(equalized != nullptr ? equalized.get() : color.get()));
    } else {
      grey.reset(pixConvertTo8(color.get(), 0));
    }
  }
  CHECK(grey != nullptr);
  // The binariser takes only grey or colour images; an image of another
  // depth taken as given would abort it.
  if (PixDepth(grey.get()) != 8 && PixDepth(grey.get()) != 32) {
    grey.reset(pixConvertTo8(grey.get(), 0));
    CHECK(grey != nullptr);
  }
  return grey;
}

// The binariser's three levels: text, paper, and 128 where a pixel is too
// close to its neighbourhood's mean to tell.
constexpr int kUndecided = kUndecidedValue;

// The most pixels of an enlarged line image.
constexpr int64_t kMaxEnlargedPixels = int64_t{1} << 24;

// A run of undecided pixels longer than the line's enlargement, across,
// between two pieces of text (BridgeArchJoints) is the joint of an arch to
// its stem ("n", "h", "m" of 16-20 px serif print) when it lies in the top
// kArchJointDepth of the right piece's height and the left piece's column
// beside it is ink over kArchStemShare of that height: a stem. Neighbouring
// glyphs touching through grey meet lower (bowls, foot serifs) or beside a
// bowl or a bar: those runs stay open. Chosen on pages of 16-20 px serif
// print: 0.25-0.35 and 0.7-0.8 read alike.
constexpr float kArchJointDepth = 0.3f;
constexpr float kArchStemShare = 0.75f;

// Touching glyphs of small print are parted (CutWideComponents) on lines
// whose box is below this height: the box of 20 px print is under 40 px,
// and the engine reads pages of print up to 16 px doubled (lines under 28 px
// high), whose boxes come out under 56 px; larger print opens its gaps at
// its own size. A component wider than kWideComponentRatio of
// the box's height holds three glyphs or more (two touching glyphs are a
// class of the glyph classifier); it is cut no nearer its sides than
// kCutMarginRatio of the height, where its column of ink is at most
// kFaintColumnShare of its median column. Chosen on pages of training faces
// and texts at 16-20 px, clean and with camera noise.
constexpr int kMaxWideCutLineHeight = 56;
constexpr float kWideComponentRatio = 0.6f;
constexpr float kCutMarginRatio = 0.15f;
constexpr float kFaintColumnShare = 0.5f;

// Two marks side by side above the middle of the line, closer than their
// height, are one glyph: the two ticks of a double quote. Apart, each is
// half a glyph, which no segment can be read as.
std::vector<BoxGeometry> MergeRaisedPairs(const std::vector<BoxGeometry>& boxes,
                                          const BoxGeometry& word) {
  const int64_t middle = int64_t{word.y} + word.h / 2;
  auto raised = [&](const BoxGeometry& b) { return int64_t{b.y} + b.h <= middle; };
  std::vector<BoxGeometry> out;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (i + 1 < boxes.size() && raised(boxes[i]) && raised(boxes[i + 1])) {
      const BoxGeometry& a = boxes[i];
      const BoxGeometry& b = boxes[i + 1];
      const int64_t gap = int64_t{b.x} - Right(a);
      if (gap >= 0 && gap <= std::min(a.h, b.h)) {
        out.push_back(UnionOf(a, b));
        ++i;
        continue;
      }
    }
    out.push_back(boxes[i]);
  }
  return out;
}

// Morphological opening with a square brick. Bricks wider than twice the
// image open it exactly as a brick of that size does.
PixPtr OpenWithBrick(PixPtr binary, int size) {
  const int limit = 2 * std::max(PixWidth(binary.get()), PixHeight(binary.get())) + 1;
  size = std::min(size, limit);
  PixPtr opened(pixOpenBrick(nullptr, binary.get(), size, size));
  return opened != nullptr ? std::move(opened) : std::move(binary);
}

// The grey value below which (for text darker than its paper) the given
// share of a histogram's pixels lies; -1 for an empty histogram.
int HistogramRank(const Numa* histogram, double share) {
  Numa* h = const_cast<Numa*>(histogram);
  const int n = std::min(numaGetCount(h), 256);
  const l_float32* counts = numaGetFArray(h, L_NOCOPY);
  double total = 0;
  for (int v = 0; v < n; ++v) total += counts[v];
  if (total <= 0) return -1;
  double run = 0;
  for (int v = 0; v < n; ++v) {
    run += counts[v];
    if (run > share * total) return v;
  }
  return n - 1;
}

// Drops from the text mask the components that never get halfway from the
// paper's grey to the ink's. JPEG's ringing leaves faint specks beside the
// strokes that pass the binariser's local test; a speck in a letter gap cuts
// the gap in two, and the many small gaps pull the word-space threshold down
// until gaps between letters read as spaces ("Frid ay"). Every glyph, a
// period too, has a core of full ink. The ink's grey is taken at the tenth
// of its pixels nearest full ink, the paper's as the median of the pixels
// the binariser called paper.
// The grey histogram of a line in leptonica's form.
NumaPtr ToNuma(const uint32_t counts[256]) {
  NumaPtr out(numaCreate(256));
  for (int v = 0; v < 256; ++v) numaAddNumber(out.get(), static_cast<l_float32>(counts[v]));
  return out;
}

// `mask` is the mask of `foreground` in `ternary`. *ink and *paper are the
// levels taken, or -1 when the two are not told apart. *components are the
// components of the image returned (FindBitComponents' order) when
// *components_found, which is false where they were not labelled here.
PixPtr DropFaintComponents(const Pix* grey_in, const Pix* ternary, int foreground, PixPtr mask,
                           int* ink_level, int* paper_level, std::vector<BoxGeometry>* components,
                           bool* components_found) {
  *ink_level = *paper_level = -1;
  *components_found = false;
  PixPtr grey(PixDepth(grey_in) == 8 ? pixClone(const_cast<Pix*>(grey_in))
                                     : pixConvertTo8(const_cast<Pix*>(grey_in), 0));
  if (grey == nullptr) return mask;
  NumaPtr ink_histogram, paper_histogram;
  uint32_t ink_counts[256], paper_counts[256];
  // Both histograms in one pass over the ternary image, without the paper's
  // mask; leptonica's masked histograms where the counts could part.
  if (HistogramsByValue(grey.get(), ternary, foreground, 255 - foreground, ink_counts,
                        paper_counts)) {
    ink_histogram = ToNuma(ink_counts);
    paper_histogram = ToNuma(paper_counts);
  } else {
    PixPtr paper_mask(pixGenerateMaskByValue(const_cast<Pix*>(ternary), 255 - foreground, 0));
    if (paper_mask == nullptr) return mask;
    ink_histogram.reset(pixGetGrayHistogramMasked(grey.get(), mask.get(), 0, 0, 1));
    paper_histogram.reset(pixGetGrayHistogramMasked(grey.get(), paper_mask.get(), 0, 0, 1));
  }
  if (ink_histogram == nullptr || paper_histogram == nullptr) return mask;
  const bool dark_text = foreground == 0;
  const int ink = HistogramRank(ink_histogram.get(), dark_text ? 0.1 : 0.9);
  const int paper = HistogramRank(paper_histogram.get(), 0.5);
  if (ink < 0 || paper < 0 || (dark_text ? ink >= paper : ink <= paper)) return mask;
  *ink_level = ink;
  *paper_level = paper;
  // Pixels past the middle, on the ink's side, seed the components kept.
  const int middle = (ink + paper + 1) / 2;
  PixPtr strong(InkPastLevel(grey.get(), mask.get(), middle, dark_text));
  if (strong == nullptr) {
    strong.reset(pixThresholdToBinary(grey.get(), dark_text ? middle : middle + 1));
    if (strong == nullptr) return mask;
    if (!dark_text) pixInvert(strong.get(), strong.get());
    pixAnd(strong.get(), strong.get(), mask.get());
  }
  PixPtr kept(KeepSeededComponents(mask.get(), strong.get(), components));
  *components_found = kept != nullptr;
  if (kept == nullptr) kept.reset(pixSeedfillBinary(nullptr, strong.get(), mask.get(), 8));
  return kept != nullptr ? std::move(kept) : std::move(mask);
}

// Whether any of the word's four bytes is zero.
bool HasZeroByte(uint32_t v) { return ((v - 0x01010101u) & ~v & 0x80808080u) != 0; }

// 0x80 in each byte of v that is 0 and 0 elsewhere: exact for every byte
// (no borrow runs from one byte into the next), so that the first pixel
// found is the one asked for.
uint32_t ZeroBytes(uint32_t v) { return ~(((v & 0x7f7f7f7fu) + 0x7f7f7f7fu) | v | 0x7f7f7f7fu); }

}  // namespace

namespace {

// The 8-connected components of one value, built from its runs as a scan
// hands them over row by row. A run is [x0, x1] of row y; runs of one
// component share a root, the lowest run index among them.
class RunComponents {
 public:
  void AddRun(int x0, int x1, int y) {
    const int32_t id = static_cast<int32_t>(runs_.size());
    runs_.push_back({x0, x1, y});
    parent_.push_back(id);
    pixels_ += x1 - x0 + 1;
    // Runs of the row above touching [x0 - 1, x1 + 1] (diagonals count);
    // those ending left of it touch no later run of this row either.
    while (above_ < above_end_ && runs_[above_].x1 < x0 - 1) ++above_;
    for (size_t q = above_; q < above_end_ && runs_[q].x0 <= x1 + 1; ++q) {
      const int32_t a = Find(static_cast<int32_t>(q)), b = Find(id);
      if (a != b) parent_[std::max(a, b)] = std::min(a, b);
    }
  }
  // Before the runs of the next row.
  void EndRow() {
    above_ = above_begin_ = row_begin_;
    above_end_ = runs_.size();
    row_begin_ = runs_.size();
  }
  ValueComponents Finish() {
    ValueComponents out;
    out.pixels = pixels_;
    // Each root's box grows over its runs; the root comes first.
    std::vector<int32_t> box_of(runs_.size(), -1);
    for (size_t i = 0; i < runs_.size(); ++i) {
      const int32_t root = Find(static_cast<int32_t>(i));
      const Run& r = runs_[i];
      if (box_of[root] < 0) {
        box_of[root] = static_cast<int32_t>(out.boxes.size());
        out.boxes.push_back({r.x0, r.y, r.x1 - r.x0 + 1, 1});
        continue;
      }
      BoxGeometry& b = out.boxes[box_of[root]];
      const int left = std::min(b.x, r.x0), right = std::max(b.x + b.w - 1, r.x1);
      b.x = left;
      b.w = right - left + 1;
      b.h = r.y - b.y + 1;  // runs come in row order
    }
    return out;
  }
  // Calls f(x0, x1, y, root) for each run in row order, once every run is in.
  template <typename F>
  void ForEachRun(F f) {
    for (size_t i = 0; i < runs_.size(); ++i) {
      f(runs_[i].x0, runs_[i].x1, runs_[i].y, Find(static_cast<int32_t>(i)));
    }
  }
  size_t num_runs() const { return runs_.size(); }

 private:
  struct Run {
    int x0, x1, y;
  };
  int32_t Find(int32_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }

  std::vector<Run> runs_;
  std::vector<int32_t> parent_;
  int64_t pixels_ = 0;
  size_t row_begin_ = 0, above_begin_ = 0, above_ = 0, above_end_ = 0;
};

// The runs of set pixels of a 1-bit image, row by row; pad bits are not read.
void AddBitRuns(const Pix* binary, RunComponents* components) {
  Pix* p = const_cast<Pix*>(binary);
  const int w = pixGetWidth(p), h = pixGetHeight(p);
  const int wpl = pixGetWpl(p);
  const l_uint32* data = pixGetData(p);
  for (int y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    // The first pixel at or after x that is set (or clear), or w; words
    // without one are passed whole, the leftmost pixel in the top bit.
    auto next = [line, w](int x, bool set) {
      while (x < w) {
        const l_uint32 word = (set ? line[x >> 5] : ~line[x >> 5]) << (x & 31);
        if (word != 0) return std::min(w, x + __builtin_clz(word));
        x = (x | 31) + 1;
      }
      return w;
    };
    for (int x = next(0, true); x < w; x = next(x, true)) {
      const int end = next(x, false);
      components->AddRun(x, end - 1, y);
      x = end;
    }
    components->EndRow();
  }
}

// The bits x0..x1 of a row's words, leftmost pixel in the top bit.
l_uint32 SpanBits(int word, int x0, int x1) {
  const int lo = std::max(x0 - 32 * word, 0), hi = std::min(x1 - 32 * word, 31);
  return (~l_uint32{0} >> lo) & (~l_uint32{0} << (31 - hi));
}

}  // namespace

ValueComponents FindBitComponents(const Pix* binary) {
  CHECK(binary != nullptr && PixDepth(binary) == 1);
  RunComponents components;
  AddBitRuns(binary, &components);
  return components.Finish();
}

Pix* KeepSeededComponents(const Pix* mask, const Pix* seeds, std::vector<BoxGeometry>* kept) {
  if (mask == nullptr || seeds == nullptr || PixDepth(mask) != 1 || PixDepth(seeds) != 1) {
    return nullptr;
  }
  Pix* m = const_cast<Pix*>(mask);
  Pix* s = const_cast<Pix*>(seeds);
  const int w = pixGetWidth(m), h = pixGetHeight(m);
  if (pixGetWidth(s) != w || pixGetHeight(s) != h) return nullptr;
  RunComponents components;
  AddBitRuns(mask, &components);
  const int seeds_wpl = pixGetWpl(s);
  const l_uint32* seeds_data = pixGetData(s);
  std::vector<uint8_t> seeded(components.num_runs(), 0);
  components.ForEachRun([&](int x0, int x1, int y, int32_t root) {
    if (seeded[root]) return;
    const l_uint32* line = seeds_data + static_cast<size_t>(y) * seeds_wpl;
    for (int word = x0 >> 5; word <= x1 >> 5; ++word) {
      if (line[word] & SpanBits(word, x0, x1)) {
        seeded[root] = 1;
        return;
      }
    }
  });
  Pix* out = pixCreate(w, h, 1);
  if (out == nullptr) return nullptr;
  pixCopyResolution(out, s);
  const int out_wpl = pixGetWpl(out);
  l_uint32* out_data = pixGetData(out);
  // The kept components' runs are the new image's runs, joined as before:
  // their boxes, each opened at its first run in raster order, are those
  // FindBitComponents gives on it.
  std::vector<int32_t> box_of;
  if (kept != nullptr) {
    kept->clear();
    box_of.assign(components.num_runs(), -1);
  }
  components.ForEachRun([&](int x0, int x1, int y, int32_t root) {
    if (!seeded[root]) return;
    l_uint32* line = out_data + static_cast<size_t>(y) * out_wpl;
    for (int word = x0 >> 5; word <= x1 >> 5; ++word) line[word] |= SpanBits(word, x0, x1);
    if (kept == nullptr) return;
    if (box_of[root] < 0) {
      box_of[root] = static_cast<int32_t>(kept->size());
      kept->push_back({x0, y, x1 - x0 + 1, 1});
      return;
    }
    BoxGeometry& b = (*kept)[box_of[root]];
    const int left = std::min(b.x, x0), right = std::max(b.x + b.w - 1, x1);
    b.x = left;
    b.w = right - left + 1;
    b.h = y - b.y + 1;
  });
  return out;
}

ValueComponents FindValueComponents(const Pix* grey, int value) {
  CHECK(grey != nullptr && PixDepth(grey) == 8);
  const int w = pixGetWidth(const_cast<Pix*>(grey)), h = pixGetHeight(const_cast<Pix*>(grey));
  const int wpl = pixGetWpl(const_cast<Pix*>(grey));
  const l_uint32* data = pixGetData(const_cast<Pix*>(grey));
  const uint32_t spread = 0x01010101u * static_cast<uint32_t>(value & 255);
  RunComponents components;
  for (int y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    int x = 0;
    while (x < w) {
      // Whole words of four pixels are skipped when none of them has the
      // value, and taken whole when all have it.
      if (static_cast<int>(GET_DATA_BYTE(line, x)) != value) {
        x += (x & 3) == 0 && x + 4 <= w && !HasZeroByte(line[x >> 2] ^ spread) ? 4 : 1;
        continue;
      }
      const int x0 = x;
      while (x < w && static_cast<int>(GET_DATA_BYTE(line, x)) == value) {
        x += (x & 3) == 0 && x + 4 <= w && line[x >> 2] == spread ? 4 : 1;
      }
      components.AddRun(x0, x - 1, y);
    }
    components.EndRow();
  }
  return components.Finish();
}

std::pair<ValueComponents, ValueComponents> FindValueComponentsOfBoth(const Pix* grey, int first,
                                                                      int second) {
  CHECK(grey != nullptr && PixDepth(grey) == 8);
  CHECK(first != second);
  const int w = pixGetWidth(const_cast<Pix*>(grey)), h = pixGetHeight(const_cast<Pix*>(grey));
  const int wpl = pixGetWpl(const_cast<Pix*>(grey));
  const l_uint32* data = pixGetData(const_cast<Pix*>(grey));
  const uint32_t first_spread = 0x01010101u * static_cast<uint32_t>(first & 255);
  const uint32_t second_spread = 0x01010101u * static_cast<uint32_t>(second & 255);
  const bool first_in_range = first >= 0 && first <= 255;
  const bool second_in_range = second >= 0 && second <= 255;
  RunComponents components[2];
  for (int y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    int x = 0;
    while (x < w) {
      const int v = GET_DATA_BYTE(line, x);
      const int which = v == first ? 0 : (v == second ? 1 : -1);
      if (which < 0) {
        // On to the next pixel of either value, a word at a time; the
        // pixels before x in its word are masked off.
        for (;;) {
          const uint32_t word = line[x >> 2];
          const uint32_t hits = (first_in_range ? ZeroBytes(word ^ first_spread) : 0u) |
                                (second_in_range ? ZeroBytes(word ^ second_spread) : 0u);
          const uint32_t ahead = hits & (0xffffffffu >> (8 * (x & 3)));
          if (ahead != 0) {
            x = (x & ~3) + __builtin_clz(ahead) / 8;
            break;
          }
          x = (x | 3) + 1;
          if (x >= w) break;
        }
        x = std::min(x, w);
        continue;
      }
      const uint32_t spread = which == 0 ? first_spread : second_spread;
      const int x0 = x;
      // To the first pixel of another value, a word at a time.
      for (;;) {
        const uint32_t other = (line[x >> 2] ^ spread) << (8 * (x & 3));
        if (other != 0) {
          x += __builtin_clz(other) / 8;
          break;
        }
        x = (x | 3) + 1;
        if (x >= w) break;
      }
      x = std::min(x, w);
      components[which].AddRun(x0, x - 1, y);
    }
    components[0].EndRow();
    components[1].EndRow();
  }
  return {components[0].Finish(), components[1].Finish()};
}

#if defined(__SSE2__) || defined(__aarch64__)
namespace {

// Thirty-two grey bytes at once: the bits of those equal to `value`, or
// past `level` (below it for dark ink, above it for light), in a mask
// word's order (the leftmost pixel on top, each grey word's bytes
// reversed).
#if defined(__SSE2__)
// _mm_movemask_epi8 gives the bits in memory order; the two orders differ
// by the nibbles reversed.
uint32_t InMaskOrder(uint32_t memory_bits) {
  const uint32_t bytes = __builtin_bswap32(memory_bits);
  return ((bytes & 0x0f0f0f0fu) << 4) | ((bytes >> 4) & 0x0f0f0f0fu);
}

uint32_t BitsOfValue(const l_uint32* words, uint8_t value) {
  const __m128i* bytes = reinterpret_cast<const __m128i*>(words);
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  const uint32_t low =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(bytes), wanted)));
  const uint32_t high =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(bytes + 1), wanted)));
  return InMaskOrder(low | high << 16);
}

// A byte is past the level where the saturated difference toward it is
// not 0.
uint32_t BitsPastLevel(const l_uint32* words, uint8_t level, bool dark) {
  const __m128i* bytes = reinterpret_cast<const __m128i*>(words);
  const __m128i low = _mm_loadu_si128(bytes), high = _mm_loadu_si128(bytes + 1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i at = _mm_set1_epi8(static_cast<char>(level));
  const __m128i low_past = dark ? _mm_subs_epu8(at, low) : _mm_subs_epu8(low, at);
  const __m128i high_past = dark ? _mm_subs_epu8(at, high) : _mm_subs_epu8(high, at);
  const uint32_t not_past =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low_past, zero))) |
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high_past, zero))) << 16;
  return InMaskOrder(~not_past);
}
#else
// Advanced SIMD has no movemask: each byte of all ones keeps its bit within
// its eight-byte group's byte of the mask word, the groups are summed, and
// the first group goes on top.
uint32_t MaskBits(uint8x16_t low, uint8x16_t high) {
  const uint8x16_t bits = {16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8};
  uint8x16_t sums = vpaddq_u8(vandq_u8(low, bits), vandq_u8(high, bits));
  sums = vpaddq_u8(sums, sums);
  sums = vpaddq_u8(sums, sums);
  return __builtin_bswap32(vgetq_lane_u32(vreinterpretq_u32_u8(sums), 0));
}

uint32_t BitsOfValue(const l_uint32* words, uint8_t value) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
  const uint8x16_t wanted = vdupq_n_u8(value);
  return MaskBits(vceqq_u8(vld1q_u8(bytes), wanted), vceqq_u8(vld1q_u8(bytes + 16), wanted));
}

uint32_t BitsPastLevel(const l_uint32* words, uint8_t level, bool dark) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
  const uint8x16_t low = vld1q_u8(bytes), high = vld1q_u8(bytes + 16);
  const uint8x16_t at = vdupq_n_u8(level);
  return dark ? MaskBits(vcltq_u8(low, at), vcltq_u8(high, at))
              : MaskBits(vcgtq_u8(low, at), vcgtq_u8(high, at));
}
#endif

}  // namespace
#endif

Pix* MaskOfValue(const Pix* grey, int value) {
  CHECK(grey != nullptr && PixDepth(grey) == 8);
#if defined(__SSE2__) || defined(__aarch64__)
  // Thirty-two grey bytes compared at once; the last pixels one by one, the
  // pad bits left 0.
  if (value >= 0 && value <= 255) {
    Pix* in = const_cast<Pix*>(grey);
    const int w = pixGetWidth(in), h = pixGetHeight(in);
    Pix* mask = pixCreate(w, h, 1);
    CHECK(mask != nullptr);
    pixCopyResolution(mask, in);
    const int wpl = pixGetWpl(in), mask_wpl = pixGetWpl(mask);
    const l_uint32* data = pixGetData(in);
    l_uint32* mask_data = pixGetData(mask);
    const int whole = w / 32;
    for (int y = 0; y < h; ++y) {
      const l_uint32* row = data + static_cast<size_t>(y) * wpl;
      l_uint32* out = mask_data + static_cast<size_t>(y) * mask_wpl;
      for (int i = 0; i < whole; ++i) {
        out[i] = BitsOfValue(row + 8 * i, static_cast<uint8_t>(value));
      }
      if (32 * whole < w) {
        l_uint32 bits = 0;
        for (int x = 32 * whole; x < w; ++x) {
          bits |= static_cast<l_uint32>(static_cast<int>(GET_DATA_BYTE(row, x)) == value)
                  << (31 - (x - 32 * whole));
        }
        out[whole] = bits;
      }
    }
    return mask;
  }
#endif
  Pix* mask = GreyMask(grey, [value](int v) { return v == value; });
  CHECK(mask != nullptr);
  return mask;
}

Pix* InkPastLevel(const Pix* grey, const Pix* mask, int level, bool dark) {
  Pix* g = const_cast<Pix*>(grey);
  Pix* m = const_cast<Pix*>(mask);
  if (PixDepth(grey) != 8 || PixDepth(mask) != 1 || pixGetColormap(g) != nullptr) return nullptr;
  const int w = pixGetWidth(g), h = pixGetHeight(g);
  if (pixGetWidth(m) != w || pixGetHeight(m) != h) return nullptr;
  Pix* out = pixCreate(w, h, 1);
  if (out == nullptr) return nullptr;
  pixCopyResolution(out, g);
  // A grey level picks its bit from a table: below `level` for dark ink,
  // above it for light.
  uint8_t past[256];
  for (int v = 0; v < 256; ++v) past[v] = dark ? v < level : v > level;
  const int wpl = pixGetWpl(g), mask_wpl = pixGetWpl(m), out_wpl = pixGetWpl(out);
  const l_uint32* data = pixGetData(g);
  const l_uint32* mask_data = pixGetData(m);
  l_uint32* out_data = pixGetData(out);
  for (int y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    const l_uint32* mask_line = mask_data + static_cast<size_t>(y) * mask_wpl;
    l_uint32* out_line = out_data + static_cast<size_t>(y) * out_wpl;
    for (int x0 = 0; x0 < w; x0 += 32) {
      const l_uint32 kept = mask_line[x0 >> 5];
      if (kept == 0) continue;  // pixCreate cleared it
      const int end = std::min(w, x0 + 32);
      l_uint32 bits = 0;
#if defined(__SSE2__) || defined(__aarch64__)
      if (end == x0 + 32 && level >= 0 && level <= 255) {
        out_line[x0 >> 5] = BitsPastLevel(line + x0 / 4, static_cast<uint8_t>(level), dark) & kept;
        continue;
      }
#endif
      for (int x = x0; x < end; ++x) {
        bits |= static_cast<l_uint32>(past[GET_DATA_BYTE(line, x)]) << (31 - (x - x0));
      }
      // The mask's pad bits are its own: only the image's bits are kept.
      out_line[x0 >> 5] = bits & kept;
    }
  }
  return out;
}

bool HistogramsByValue(const Pix* grey, const Pix* ternary, int first, int second,
                       uint32_t first_counts[256], uint32_t second_counts[256]) {
  Pix* g = const_cast<Pix*>(grey);
  Pix* t = const_cast<Pix*>(ternary);
  if (PixDepth(grey) != 8 || PixDepth(ternary) != 8 || pixGetColormap(g) != nullptr) return false;
  const int w = pixGetWidth(g), h = pixGetHeight(g);
  if (pixGetWidth(t) != w || pixGetHeight(t) != h) return false;
  if (int64_t{w} * h > (int64_t{1} << 24)) return false;
  // Each ternary value picks a histogram: the first's, the second's or one
  // that is thrown away; one count a pixel.
  uint8_t slot[256];
  std::fill_n(slot, 256, uint8_t{2});
  if (second >= 0 && second <= 255) slot[second] = 1;
  if (first >= 0 && first <= 255) slot[first] = 0;
  // Four sets of histograms, one for each byte of a word: runs of one level
  // (the paper) would otherwise add to one counter back to back, each add
  // waiting for the last.
  constexpr size_t kSet = 3 * 256;
  std::vector<uint32_t> sets(4 * kSet, 0);
  const int wpl = pixGetWpl(g), ternary_wpl = pixGetWpl(t);
  const l_uint32* data = pixGetData(g);
  const l_uint32* ternary_data = pixGetData(t);
  const int words = w / 4;
  uint32_t* const c0 = sets.data();
  uint32_t* const c1 = c0 + kSet;
  uint32_t* const c2 = c1 + kSet;
  uint32_t* const c3 = c2 + kSet;
  // The four pixels of a word, one count each.
  auto count_word = [&](l_uint32 levels, l_uint32 kinds) {
    ++c0[slot[kinds >> 24] * 256 + (levels >> 24)];
    ++c1[slot[(kinds >> 16) & 255] * 256 + ((levels >> 16) & 255)];
    ++c2[slot[(kinds >> 8) & 255] * 256 + ((levels >> 8) & 255)];
    ++c3[slot[kinds & 255] * 256 + (levels & 255)];
  };
  for (int y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    const l_uint32* values = ternary_data + static_cast<size_t>(y) * ternary_wpl;
    int i = 0;
#if defined(__aarch64__)
    // Sixteen pixels of one level and one value (the clamped paper of a
    // normalised line) take one count of 16: each count of a pixel is a
    // load, an add and a store here.
    for (; i + 4 <= words; i += 4) {
      const uint8x16_t v = vld1q_u8(reinterpret_cast<const uint8_t*>(line + i));
      const uint8x16_t k = vld1q_u8(reinterpret_cast<const uint8_t*>(values + i));
      const uint8_t level = vgetq_lane_u8(v, 0), kind = vgetq_lane_u8(k, 0);
      if (vminvq_u8(vandq_u8(vceqq_u8(v, vdupq_n_u8(level)), vceqq_u8(k, vdupq_n_u8(kind)))) != 0) {
        c0[slot[kind] * 256 + level] += 16;
        continue;
      }
      for (int m = i; m < i + 4; ++m) count_word(line[m], values[m]);
    }
#elif defined(__SSE2__)
    // The same on x86, where the evaluation reads its pages.
    for (; i + 4 <= words; i += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
      const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
      const l_uint32 first_levels = line[i], first_kinds = values[i];
      const uint8_t level = first_levels & 255, kind = first_kinds & 255;
      const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(level))),
                                         _mm_cmpeq_epi8(k, _mm_set1_epi8(static_cast<char>(kind))));
      if (_mm_movemask_epi8(same) == 0xffff) {
        c0[slot[kind] * 256 + level] += 16;
        continue;
      }
      for (int m = i; m < i + 4; ++m) count_word(line[m], values[m]);
    }
#endif
    for (; i < words; ++i) count_word(line[i], values[i]);
    for (int x = 4 * words; x < w; ++x) {
      ++c0[slot[GET_DATA_BYTE(values, x)] * 256 + GET_DATA_BYTE(line, x)];
    }
  }
  std::vector<uint32_t> counts(kSet);
  for (size_t i = 0; i < kSet; ++i) counts[i] = c0[i] + c1[i] + c2[i] + c3[i];
  std::copy_n(counts.data(), 256, first_counts);
  // One value for both: the second histogram is the first's.
  std::copy_n(counts.data() + (first == second ? 0 : 256), 256, second_counts);
  return true;
}

namespace {

// Calls f(x0, x1, y) for every run [x0, x1) of undecided pixels in row y that
// has the text's value beyond both ends inside the image.
template <typename At, typename F>
void ForEachEnclosedRowRun(int w, int h, int foreground, const At& at, F f) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w;) {
      if (at(x, y) != kUndecided) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < w && at(x, y) == kUndecided) ++x;
      if (x0 > 0 && x < w && at(x0 - 1, y) == foreground && at(x, y) == foreground) f(x0, x, y);
    }
  }
}

}  // namespace

void BridgeUndecided(Pix* ternary, int foreground, int longest) {
  const int w = pixGetWidth(ternary), h = pixGetHeight(ternary);
  const int wpl = pixGetWpl(ternary);
  l_uint32* data = pixGetData(ternary);
  auto at = [&](int x, int y) {
    return static_cast<int>(GET_DATA_BYTE(data + static_cast<size_t>(y) * wpl, x));
  };
  // A pixel joins when the whole run of undecided pixels through it, across
  // or down, is at most `longest` long and has the text's value beyond both
  // ends inside the image. The joins are marked first and set afterwards, so
  // that every run is judged on the binariser's values.
  std::vector<uint8_t> joins(static_cast<size_t>(w) * h, 0);
  ForEachEnclosedRowRun(w, h, foreground, at, [&](int x0, int x1, int y) {
    if (x1 - x0 <= longest) std::fill_n(joins.data() + static_cast<size_t>(y) * w + x0, x1 - x0, 1);
  });
  // Down: the runs of each column followed row by row.
  std::vector<int> run_start(w, -1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool undecided = at(x, y) == kUndecided;
      if (undecided) {
        if (run_start[x] < 0) run_start[x] = y;
        continue;
      }
      const int y0 = run_start[x];
      if (y0 < 0) continue;
      run_start[x] = -1;
      if (y - y0 <= longest && y0 > 0 && at(x, y0 - 1) == foreground && at(x, y) == foreground) {
        for (int k = y0; k < y; ++k) joins[static_cast<size_t>(k) * w + x] = 1;
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = joins.data() + static_cast<size_t>(y) * w;
    l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      if (row[x]) SET_DATA_BYTE(line, x, foreground);
    }
  }
}

namespace {

// A column with a pixel nearer the ink's level than this share of the way
// from the paper holds a stroke, however thin (the arch of an "m" beside
// its stem), and is not cut.
constexpr float kDarkestJoin = 0.75f;

}  // namespace

void CutWideComponents(const Pix* grey, Pix* mask, int ink, int paper, int widest, int narrowest,
                       float share, std::vector<BoxGeometry>* components) {
  const int w = pixGetWidth(mask), h = pixGetHeight(mask);
  if (PixDepth(grey) != 8 || PixDepth(mask) != 1 || pixGetWidth(const_cast<Pix*>(grey)) != w ||
      pixGetHeight(const_cast<Pix*>(grey)) != h ||
      pixGetColormap(const_cast<Pix*>(grey)) != nullptr || ink == paper || widest < 1 ||
      narrowest < 1) {
    return;
  }
  const int grey_wpl = pixGetWpl(const_cast<Pix*>(grey)), mask_wpl = pixGetWpl(mask);
  const l_uint32* grey_data = pixGetData(const_cast<Pix*>(grey));
  l_uint32* mask_data = pixGetData(mask);
  // A pixel's share of full ink: 0 at the paper's level, 1 at the ink's.
  float darkness[256];
  for (int v = 0; v < 256; ++v) {
    const float d = static_cast<float>(paper - v) / static_cast<float>(paper - ink);
    darkness[v] = std::min(1.0f, std::max(0.0f, d));
  }
  std::vector<float> mass, darkest;
  std::vector<BoxGeometry> found;
  if (components != nullptr) found = std::move(*components);
  // Each pass cuts every wide component once, its pieces in the next; eight
  // passes bound the work on any image. A cut clears the column over the
  // component's box.
  bool cut_any = false;
  for (int pass = 0; pass < 8; ++pass) {
    if (pass > 0 || components == nullptr) found = FindBitComponents(mask).boxes;
    cut_any = false;
    for (const BoxGeometry& b : found) {
      if (b.w <= widest || b.w < 2 * narrowest + 1) continue;
      mass.assign(b.w, 0.0f);
      darkest.assign(b.w, 0.0f);
      for (int y = b.y; y < b.y + b.h; ++y) {
        const l_uint32* g = grey_data + static_cast<size_t>(y) * grey_wpl;
        const l_uint32* m = mask_data + static_cast<size_t>(y) * mask_wpl;
        for (int x = b.x; x < b.x + b.w; ++x) {
          if (GET_DATA_BIT(m, x)) {
            const float d = darkness[GET_DATA_BYTE(g, x)];
            mass[x - b.x] += d;
            darkest[x - b.x] = std::max(darkest[x - b.x], d);
          }
        }
      }
      std::vector<float> sorted(mass);
      std::nth_element(sorted.begin(), sorted.begin() + b.w / 2, sorted.end());
      const float median = sorted[b.w / 2];
      int best = -1;
      for (int i = narrowest; i < b.w - narrowest; ++i) {
        if (darkest[i] > kDarkestJoin) continue;
        if (best < 0 || mass[i] < mass[best]) best = i;
      }
      if (best < 0 || mass[best] > share * median) continue;
      for (int y = b.y; y < b.y + b.h; ++y) {
        CLEAR_DATA_BIT(mask_data + static_cast<size_t>(y) * mask_wpl, b.x + best);
      }
      cut_any = true;
    }
    if (!cut_any) break;
  }
  if (components != nullptr) {
    // After a pass that cut nothing its components are the mask's.
    *components = cut_any ? FindBitComponents(mask).boxes : std::move(found);
  }
}

void BridgeArchJoints(Pix* ternary, int foreground, int shortest, int longest, int tallest) {
  const int w = pixGetWidth(ternary), h = pixGetHeight(ternary);
  const int wpl = pixGetWpl(ternary);
  l_uint32* data = pixGetData(ternary);
  auto at = [&](int x, int y) {
    return static_cast<int>(GET_DATA_BYTE(data + static_cast<size_t>(y) * wpl, x));
  };
  struct Gap {
    int x0, x1, y;  // the undecided pixels [x0, x1) of row y
  };
  std::vector<Gap> gaps;
  ForEachEnclosedRowRun(w, h, foreground, at, [&](int x0, int x1, int y) {
    if (x1 - x0 >= shortest && x1 - x0 <= longest) gaps.push_back({x0, x1, y});
  });
  if (gaps.empty()) return;
  // The text's components, each run's first and last column kept by row.
  RunComponents components;
  std::vector<int> run_x0, run_x1;
  std::vector<size_t> row_runs(static_cast<size_t>(h) + 1, 0);
  for (int y = 0; y < h; ++y) {
    row_runs[y] = run_x0.size();
    for (int x = 0; x < w;) {
      if (at(x, y) != foreground) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < w && at(x, y) == foreground) ++x;
      components.AddRun(x0, x - 1, y);
      run_x0.push_back(x0);
      run_x1.push_back(x - 1);
    }
    components.EndRow();
  }
  row_runs[h] = run_x0.size();
  std::vector<int32_t> root_of(run_x0.size());
  std::vector<BoxGeometry> boxes(run_x0.size());
  size_t run = 0;
  components.ForEachRun([&](int x0, int x1, int y, int32_t root) {
    root_of[run++] = root;
    BoxGeometry& b = boxes[root];
    if (b.w == 0) {
      b = {x0, y, x1 - x0 + 1, 1};
      return;
    }
    const int left = std::min(b.x, x0), right = std::max(b.x + b.w - 1, x1);
    b.x = left;
    b.w = right - left + 1;
    b.h = y - b.y + 1;
  });
  // The component of the text pixel (x, y).
  auto component_at = [&](int x, int y) {
    const auto first = run_x1.begin() + static_cast<std::ptrdiff_t>(row_runs[y]);
    const auto last = run_x1.begin() + static_cast<std::ptrdiff_t>(row_runs[y + 1]);
    return root_of[std::lower_bound(first, last, x) - run_x1.begin()];
  };
  for (const Gap& g : gaps) {
    const int32_t stem = component_at(g.x0 - 1, g.y), arch = component_at(g.x1, g.y);
    if (stem == arch) continue;
    const BoxGeometry& right = boxes[arch];
    if (right.h > tallest || g.y - right.y > kArchJointDepth * right.h) continue;
    // The stem: the left piece's column beside the run is its ink down most
    // of the right piece's height.
    int stem_rows = 0;
    for (int y = right.y; y < right.y + right.h; ++y) {
      if (at(g.x0 - 1, y) == foreground && component_at(g.x0 - 1, y) == stem) ++stem_rows;
    }
    if (stem_rows < kArchStemShare * right.h) continue;
    l_uint32* line = data + static_cast<size_t>(g.y) * wpl;
    for (int x = g.x0; x < g.x1; ++x) SET_DATA_BYTE(line, x, foreground);
  }
}

CutWordSegmenter::CutWordSegmenter(const WordSegmenterSettings& word_settings)
    : WordSegmenter(word_settings) {
  if (word_settings.has_segmenter_settings()) {
    CHECK(settings_.ParseFromString(word_settings.segmenter_settings()));
  }
}

bool CutWordSegmenter::Segment(const Pix* pix, const Pix* binary_pix, const Box* box,
                               std::vector<Breakpoint>* breakpoints) {
  CHECK(breakpoints != nullptr);
  CHECK(pix != nullptr);
  CHECK(box != nullptr);
  breakpoints->clear();
  const BoxGeometry word = GetBoxGeometry(box);
  std::vector<BoxGeometry> all, kept;

  if (settings_.binarize_line()) {
    PixPtr grey = GreyForBinarizer(pix, settings_);
    // Small print is binarised and cut enlarged (see line_scale.h); the
    // breakpoints are mapped back to the line's own pixels.
    // A small box on a large image (a caller's) is cut as it is: the
    // enlarged image would be too large to hold.
    int factor = LineUpscaleFactor(word.h);
    if (int64_t{PixWidth(grey.get())} * PixHeight(grey.get()) * factor * factor >
        kMaxEnlargedPixels) {
      factor = 1;
    }
    BoxGeometry cut = word;
    if (factor > 1) {
      PixPtr enlarged(UpscaleLine(grey.get(), factor));
      if (enlarged != nullptr) {
        grey = std::move(enlarged);
        cut = {SaturateToInt(int64_t{word.x} * factor), SaturateToInt(int64_t{word.y} * factor),
               SaturateToInt(int64_t{word.w} * factor), SaturateToInt(int64_t{word.h} * factor)};
      } else {
        factor = 1;
      }
    }
    PixPtr binarized(AdaptiveBinarizePix(grey.get()));
    CHECK(binarized != nullptr);
    const int foreground = GetRealForegroundValue(binarized.get(), cut);
    if (factor > 1) {
      BridgeUndecided(binarized.get(), foreground, factor);
      if (bridge_arch_joints_) {
        BridgeArchJoints(binarized.get(), foreground, factor + 1, 2 * factor - 1, cut.h);
      }
    }
    PixPtr used_binary_pix(MaskOfValue(binarized.get(), foreground));
    int ink = -1, paper = -1;
    // The mask's components, while a step that labels them keeps them.
    std::vector<BoxGeometry> components;
    bool components_found = false;
    used_binary_pix =
        DropFaintComponents(grey.get(), binarized.get(), foreground, std::move(used_binary_pix),
                            &ink, &paper, &components, &components_found);
    // Lines of print up to 20 px, or of smaller print doubled: components
    // wide enough to be several glyphs are parted at their faintest column.
    if (cut_wide_components_ && word.h < kMaxWideCutLineHeight && ink >= 0) {
      CutWideComponents(grey.get(), used_binary_pix.get(), ink, paper,
                        HeightShare(kWideComponentRatio, cut.h),
                        std::max(1, HeightShare(kCutMarginRatio, cut.h)), kFaintColumnShare,
                        components_found ? &components : nullptr);
    }
    if (settings_.refine_threshold() > 0 || settings_.brick_size() >= 1) components_found = false;
    if (settings_.refine_threshold() > 0) {
      // The colour test reads an image of the mask's size: for an enlarged
      // line its enlarged grey, not the caller's smaller image.
      const Pix* colours = factor > 1 ? grey.get() : pix;
      used_binary_pix.reset(
          RefineBinaryImage(colours, used_binary_pix.get(), settings_.refine_threshold()));
      CHECK(used_binary_pix.get() != nullptr);
    }
    if (settings_.brick_size() >= 1) {
      used_binary_pix = OpenWithBrick(std::move(used_binary_pix), settings_.brick_size());
    }
    const bool found = FindBreakpoints(used_binary_pix.get(), cut, "niblack", &all, &kept,
                                       breakpoints, components_found ? &components : nullptr);
    VLOG(1) << "found_breakpoints = " << (found ? "true" : "false");
    if (!found) {
      // The word stays whole: its two edges.
      breakpoints->clear();
      for (int64_t x : {int64_t{word.x}, Right(word)}) {
        Breakpoint bp;
        bp.set_x(static_cast<float>(x));
        bp.set_segmenter_name(kSegmenterName);
        breakpoints->push_back(bp);
      }
    } else if (factor > 1) {
      const float back = 1.0f / static_cast<float>(factor);
      for (Breakpoint& bp : *breakpoints) {
        bp.set_x(bp.x() * back);
        if (bp.has_x_end()) bp.set_x_end(bp.x_end() * back);
        if (bp.has_gap_start()) bp.set_gap_start(bp.gap_start() * back);
        if (bp.has_gap_end()) bp.set_gap_end(bp.gap_end() * back);
      }
    }
    return true;
  }

  CHECK(binary_pix != nullptr);
  PixPtr used_binary_pix(pixCopy(nullptr, const_cast<Pix*>(binary_pix)));
  if (settings_.refine_threshold() > 0) {
    used_binary_pix.reset(
        RefineBinaryImage(pix, used_binary_pix.get(), settings_.refine_threshold()));
    CHECK(used_binary_pix != nullptr);
  }
  if (settings_.brick_size() >= 1) {
    used_binary_pix = OpenWithBrick(std::move(used_binary_pix), settings_.brick_size());
  }

  if (settings_.min_gradient() > 0) {
    // Mean |I(x+1) - I(x-1)| over the foreground pixels at a left or right
    // edge of the ink. The box is the caller's and may leave the image:
    // only pixels inside both images with both neighbours inside count.
    PixPtr grey(PixDepth(pix) == 8 ? pixClone(const_cast<Pix*>(pix))
                                   : pixConvertTo8(const_cast<Pix*>(pix), 0));
    CHECK(grey != nullptr);
    const Pix* bin = used_binary_pix.get();
    const int64_t width = std::min(PixWidth(grey.get()), PixWidth(bin));
    const int64_t height = std::min(PixHeight(grey.get()), PixHeight(bin));
    const int64_t x0 = std::max<int64_t>(word.x, 1);
    const int64_t x1 = std::min<int64_t>(Right(word), width - 1);
    const int64_t y0 = std::max<int64_t>(word.y, 0);
    const int64_t y1 = std::min<int64_t>(int64_t{word.y} + word.h, height);
    const int grey_wpl = pixGetWpl(grey.get());
    const int bin_wpl = pixGetWpl(const_cast<Pix*>(bin));
    const l_uint32* grey_data = pixGetData(grey.get());
    const l_uint32* bin_data = pixGetData(const_cast<Pix*>(bin));
    double sum = 0;
    int64_t count = 0;
    for (int64_t y = y0; y < y1; ++y) {
      const l_uint32* g = grey_data + y * grey_wpl;
      const l_uint32* b = bin_data + y * bin_wpl;
      for (int64_t x = x0; x < x1; ++x) {
        if (!GET_DATA_BIT(b, x)) continue;
        if (GET_DATA_BIT(b, x - 1) && GET_DATA_BIT(b, x + 1)) continue;
        sum += std::abs(static_cast<int>(GET_DATA_BYTE(g, x + 1)) -
                        static_cast<int>(GET_DATA_BYTE(g, x - 1)));
        ++count;
      }
    }
    const float mean = count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
    if (mean < settings_.min_gradient()) {
      VLOG(1) << "Image gradient below threshold: " << mean;
      VLOG(1) << "found_breakpoints = false";
      return false;
    }
  }

  std::vector<Breakpoint> local;
  const bool found = FindBreakpoints(used_binary_pix.get(), word, "default", &all, &kept, &local);
  if (found && kept.size() > all.size() / 3) {
    *breakpoints = std::move(local);
    VLOG(1) << "found_breakpoints = true";
    return true;
  }
  VLOG(1) << "No CCs found";
  VLOG(1) << "found_breakpoints = false";
  return false;
}

int CutWordSegmenter::GetRealForegroundValue(const Pix* binarized, const BoxGeometry& box) const {
  float medians[2] = {0, 0};
  float ratios[2] = {0, 0};
  int64_t pixel_counts[2] = {0, 0};
  // The binariser's 8-bit output is read directly; other images through a
  // mask of each value.
  const bool direct =
      PixDepth(binarized) == 8 && pixGetColormap(const_cast<Pix*>(binarized)) == nullptr;
  // Both values' components in one pass over the image.
  std::pair<ValueComponents, ValueComponents> both;
  if (direct) {
    both = FindValueComponentsOfBoth(binarized, kForegroundValues[0], kForegroundValues[1]);
  }
  for (int j = 0; j < 2; ++j) {
    std::vector<BoxGeometry> components;
    if (direct) {
      ValueComponents& found = j == 0 ? both.first : both.second;
      pixel_counts[j] = found.pixels;
      components = std::move(found.boxes);
    } else {
      PixPtr mask(pixGenerateMaskByValue(const_cast<Pix*>(binarized), kForegroundValues[j], 0));
      CHECK(mask != nullptr);
      l_int32 count = 0;
      pixCountPixels(mask.get(), &count, nullptr);
      pixel_counts[j] = count;
      components = ComponentBoxes(mask.get());
    }
    std::vector<int> heights;
    for (const BoxGeometry& c : components) {
      if (!IsValidComponent(c, box, 1.0f, 1.0f)) continue;
      if (static_cast<float>(c.w) / static_cast<float>(c.h) > 1.5f) continue;
      heights.push_back(c.h);
    }
    if (heights.empty()) {
      VLOG(1) << "Found no ccs in GetRealForegroundValue, j = " << j;
    } else {
      std::sort(heights.begin(), heights.end());
      medians[j] = static_cast<float>(heights[heights.size() / 2]);
      ratios[j] = static_cast<float>(heights.size()) / static_cast<float>(components.size());
    }
    VLOG(1) << "Median CC height with " << kForegroundNames[j] << " = " << medians[j];
    VLOG(1) << "Valid CC candidate ratio = " << ratios[j];
  }
  if (settings_.polarity_by_cc_ratio() && std::max(ratios[0], ratios[1]) > 0.1f) {
    // Sensor noise fills both values with grains, which drown the share
    // of plausible components: a noisy line's two shares came out alike and
    // it read as light on dark. Where the shares are that close, the taller
    // components are the text (a letter's strokes enclose its holes), when
    // they are twice as tall.
    if (std::min(ratios[0], ratios[1]) >= 0.75f * std::max(ratios[0], ratios[1])) {
      if (medians[1] > 0 && medians[0] >= 2 * medians[1]) return kForegroundValues[0];
      if (medians[0] > 0 && medians[1] >= 2 * medians[0]) return kForegroundValues[1];
    }
    return ratios[0] <= ratios[1] ? 255 : 0;
  }
  if (medians[0] != 0 || medians[1] != 0) {
    const float h = static_cast<float>(box.h);
    return std::fabs(medians[0] - h) >= std::fabs(medians[1] - h) ? 255 : 0;
  }
  VLOG(1) << "Trying using counts of fg pixels";
  VLOG(1) << "num_fg_dark = " << pixel_counts[0] << "   num_fg_light = " << pixel_counts[1];
  // The rarer value is the text.
  return pixel_counts[0] < pixel_counts[1] ? 0 : 255;
}

bool CutWordSegmenter::IsValidComponent(const BoxGeometry& c, const BoxGeometry& word,
                                        float inside_fraction, float cover_fraction) const {
  if (c.x == 2147483647) {
    VLOG(1) << "Rejected unusable component box";
    return false;
  }
  const int min_h = std::max(std::max(1, settings_.min_cc_height_pixels()),
                             HeightShare(settings_.min_cc_height_ratio(), word.h));
  if (c.h < min_h) {
    if (settings_.short_cc_min_width_ratio() == 0) {
      VLOG(1) << "Rejected component of height " << c.h << " < " << min_h;
      return false;
    }
    // Dashes and other flat marks are kept by their width.
    const int lo = std::max(3, HeightShare(settings_.short_cc_min_width_ratio(), word.h));
    const int hi = std::max(3, HeightShare(settings_.short_cc_max_width_ratio(), word.h));
    if (c.w < lo || c.w > hi) {
      VLOG(1) << "Rejected short component of width " << c.w << " outside [" << lo << ", " << hi
              << "]";
      return false;
    }
  }
  if (c.w > word.w) {
    VLOG(1) << "Rejected component of width " << c.w << " > " << word.w;
    return false;
  }
  const double inside = static_cast<double>(IntersectionArea(c, word));
  const double inside_share = inside / static_cast<double>(Area(c));
  if (inside_share < inside_fraction) {
    VLOG(1) << "Rejected component with inside fraction " << inside_share << " < "
            << inside_fraction;
    return false;
  }
  const double cover = inside / static_cast<double>(Area(word));
  if (cover > cover_fraction) {
    VLOG(1) << "Rejected component covering " << cover << " > " << cover_fraction;
    return false;
  }
  return true;
}

std::vector<BoxGeometry> CutWordSegmenter::FilterComponents(
    const std::vector<BoxGeometry>& components, const BoxGeometry& word) const {
  std::vector<BoxGeometry> kept;
  int invalid = 0;
  for (const BoxGeometry& c : components) {
    if (!IsValidComponent(c, word, settings_.min_cc_inside_fraction(),
                          settings_.max_cc_line_coverage())) {
      ++invalid;
      continue;
    }
    if (kept.empty()) {
      kept.push_back(c);
      continue;
    }
    const BoxGeometry& p = kept.back();
    if (Right(p) <= c.x) {
      kept.push_back(c);
      continue;
    }
    const int64_t overlap = std::min(Right(p), Right(c)) - std::max(p.x, c.x);
    const float ratio = static_cast<float>(overlap) / static_cast<float>(std::min(p.w, c.w));
    if (ratio > settings_.merge_overlap_ratio()) {
      kept.back() = UnionOf(p, c);
    } else {
      kept.push_back(c);
    }
  }
  kept = MergeRaisedPairs(kept, word);
  if (settings_.max_rejected_fraction() > 0 &&
      static_cast<float>(invalid) >
          std::max(settings_.max_rejected_fraction() * static_cast<float>(components.size()),
                   1.0f)) {
    kept.clear();
  }
  return kept;
}

namespace {

// Fixed-pitch print puts every glyph, however narrow, in a cell of one
// width: the gap beside a period or an "i" is as wide as a word space in
// proportional print, and only an empty cell is a space. The cell width is
// measured on the line's own components: the median distance between
// the centres of neighbouring components closer than 3/4 of the tallest
// one's height (the glyphs of a word), when there are at least
// kMinPitchSteps of them and at least three quarters lie within a sixth of
// it (in half pixels: centres are sums of two edges); 0 for proportional
// print, whose glyph widths vary more (and for lines too short to tell).
constexpr size_t kMinPitchSteps = 8;
int64_t DoubledPitch(const std::vector<BoxGeometry>& boxes) {
  int64_t tallest = 0;
  for (const BoxGeometry& b : boxes) tallest = std::max<int64_t>(tallest, b.h);
  std::vector<int64_t> steps;
  for (size_t i = 0; i + 1 < boxes.size(); ++i) {
    const BoxGeometry& a = boxes[i];
    const BoxGeometry& b = boxes[i + 1];
    if (4 * (int64_t{b.x} - Right(a)) >= 3 * tallest) continue;
    steps.push_back(2 * int64_t{b.x} + b.w - 2 * int64_t{a.x} - a.w);
  }
  if (steps.size() < kMinPitchSteps) return 0;
  std::vector<int64_t> sorted = steps;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                   sorted.end());
  const int64_t pitch = sorted[sorted.size() / 2];
  if (pitch < 4) return 0;
  size_t close = 0;
  for (int64_t s : steps) {
    if (6 * std::abs(s - pitch) <= pitch) ++close;
  }
  if (4 * close < 3 * steps.size()) return 0;
  // A word gap of fixed pitch is a whole empty cell: a step of about two
  // cells. Proportional print of letters of much one width (a line of "n"
  // "o" "e" "u") passes the test above, but its word spaces are narrower
  // than a letter: steps of one and a quarter to one and three quarters.
  size_t wide = 0, between = 0;
  for (size_t i = 0; i + 1 < boxes.size(); ++i) {
    const int64_t s =
        2 * int64_t{boxes[i + 1].x} + boxes[i + 1].w - 2 * int64_t{boxes[i].x} - boxes[i].w;
    if (4 * s <= 5 * pitch) continue;
    ++wide;
    if (4 * s < 7 * pitch) ++between;
  }
  return 5 * between <= wide ? pitch : 0;
}

// On fixed-pitch print the pieces of one glyph broken apart (the thin
// apex of a small "w") lie in one cell: two neighbours less than a cell
// apart whose union is no wider than a cell and a quarter (a glyph's ink
// may reach past its cell) are one where the union's centre is a cell
// from its neighbours' (within a sixth, as the pitch is measured) and the
// pieces' are not; two glyphs of neighbouring cells pushed together (an
// "f" and an "l") leave the union half a cell off the next one.
void MergeCellPieces(std::vector<BoxGeometry>* boxes) {
  const int64_t pitch = DoubledPitch(*boxes);
  if (pitch <= 0) return;
  std::vector<BoxGeometry>& kept = *boxes;
  auto centre = [](const BoxGeometry& b) { return 2 * int64_t{b.x} + b.w; };
  // Whether a box's centre lies a cell from a neighbour's: 1 yes, -1 no,
  // 0 no neighbour within two cells.
  auto on_grid = [&](const BoxGeometry& b, const BoxGeometry* neighbour) {
    if (neighbour == nullptr) return 0;
    const int64_t step = std::abs(centre(*neighbour) - centre(b));
    if (step >= 2 * pitch) return 0;
    return 6 * std::abs(step - pitch) <= pitch ? 1 : -1;
  };
  std::vector<BoxGeometry> merged;
  merged.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!merged.empty()) {
      const BoxGeometry& p = merged.back();
      const BoxGeometry& c = kept[i];
      const BoxGeometry u = UnionOf(p, c);
      const BoxGeometry* before = merged.size() >= 2 ? &merged[merged.size() - 2] : nullptr;
      const BoxGeometry* after = i + 1 < kept.size() ? &kept[i + 1] : nullptr;
      const int left = on_grid(u, before), right = on_grid(u, after);
      if (centre(c) - centre(p) < pitch && 8 * int64_t{u.w} <= 5 * pitch && left >= 0 &&
          right >= 0 && left + right > 0 && on_grid(p, before) <= 0 && on_grid(c, after) <= 0) {
        merged.back() = u;
        continue;
      }
    }
    merged.push_back(kept[i]);
  }
  kept = std::move(merged);
}

}  // namespace

bool CutWordSegmenter::InsertWordSpaces(std::vector<BoxGeometry>* kept,
                                        const std::vector<BoxGeometry>& all,
                                        const BoxGeometry& word,
                                        std::vector<bool>* space_flags) const {
  std::vector<BoxGeometry>& boxes = *kept;
  if (boxes.size() < 2) {
    VLOG(1) << "Only " << boxes.size() << " ccs.";
    return false;
  }
  std::vector<int64_t> gaps;
  for (size_t i = 0; i + 1 < boxes.size(); ++i) {
    BoxGeometry& a = boxes[i];
    const BoxGeometry& b = boxes[i + 1];
    if (Right(a) > b.x) a.w = SaturateToInt(int64_t{b.x} - a.x);
    gaps.push_back(std::max<int64_t>(0, int64_t{b.x} - Right(a)));
  }
  if (settings_.max_width_ratio() > 0) {
    std::vector<int> widths;
    for (const BoxGeometry& b : boxes) widths.push_back(b.w);
    std::sort(widths.begin(), widths.end());
    const float median = static_cast<float>(widths[widths.size() / 2]);
    const float largest = static_cast<float>(widths.back());
    if (settings_.max_width_ratio() * median < largest) {
      VLOG(1) << "Exceeding max width ratio: " << largest / median;
      return false;
    }
  }
  std::sort(gaps.begin(), gaps.end());
  const float h = static_cast<float>(word.h);
  if (settings_.max_line_gap_ratio() > 0) {
    const int64_t leading = int64_t{boxes.front().x} - word.x;
    const int64_t trailing = Right(word) - Right(boxes.back());
    const int64_t largest = std::max({gaps.back(), leading, trailing});
    if (static_cast<float>(largest) > settings_.max_line_gap_ratio() * h) {
      VLOG(1) << "Exceeding max valid line gap: " << static_cast<float>(largest) / h;
      return false;
    }
  }

  space_flags->clear();
  // On fixed-pitch print a space is a step of one and a half cells or more
  // between neighbouring centres: an empty cell between them.
  const int64_t pitch = fixed_pitch_spaces_ ? DoubledPitch(boxes) : 0;
  int64_t partition = 0;
  if (pitch > 0) {
    // Decided per gap below.
  } else if (settings_.use_mean_gap()) {
    double sum = 0;
    for (int64_t g : gaps) sum += static_cast<double>(g);
    const float mean = static_cast<float>(sum / static_cast<double>(gaps.size()));
    partition = static_cast<int64_t>(std::ceil(mean) + 1);
  } else {
    // The largest jump between consecutive sorted gap widths separates the
    // letter gaps from the word spaces; it must be clear and leave at least
    // half of the gaps below it. Jumps are compared by ratio: a mark too
    // small to be kept (a comma, a semicolon) leaves one gap far wider than
    // any word space, and by difference that gap alone would be the space
    // and every true space a letter gap. Only jumps that leave half of the
    // gaps below are candidates: by ratio, one between two of the narrowest
    // letter gaps (0 and 2 pixels) would outrank the word spaces' jump.
    int64_t jump = -1;
    double best_ratio = 0;
    size_t lower = 0;
    for (size_t i = gaps.size() / 2; i + 1 < gaps.size(); ++i) {
      const int64_t d = gaps[i + 1] - gaps[i];
      if (d < 2) continue;
      const double ratio = static_cast<double>(gaps[i + 1] + 1) / static_cast<double>(gaps[i] + 1);
      if (ratio > best_ratio) {
        best_ratio = ratio;
        jump = d;
        lower = i;
      }
    }
    if (jump < 2 || lower < gaps.size() / 2) {
      VLOG(1) << "Cant find a good partition of gap widths. Skipping word-space insertion";
      return true;
    }
    partition = gaps[lower];
  }
  const int64_t threshold =
      pitch > 0 ? 0
                : std::max<int64_t>(partition + 1,
                                    HeightShare(settings_.min_space_width_ratio(), word.h));

  const int leading = HeightShare(settings_.left_edge_margin_ratio(), word.h);
  const int trailing = HeightShare(settings_.right_edge_margin_ratio(), word.h);
  BoxaPtr all_boxa = ToBoxa(all);
  size_t i = 0;
  while (i + 1 < boxes.size()) {
    space_flags->push_back(false);
    const BoxGeometry a = boxes[i];
    const BoxGeometry b = boxes[i + 1];
    const int64_t gap = int64_t{b.x} - Right(a);
    const int64_t width = gap - 2 - leading - trailing;
    const bool spaced =
        pitch > 0 ? 2 * (2 * int64_t{b.x} + b.w - 2 * int64_t{a.x} - a.w) >= 3 * pitch && width >= 0
                  : gap >= threshold;
    if (!spaced) {
      ++i;
      continue;
    }
    // The margins leave no room for a space box: the space cannot be placed.
    if (width < 0) return false;
    BoxGeometry space;
    space.x = SaturateToInt(Right(a) + trailing + 1);
    space.y = a.y;
    space.w = SaturateToInt(width);
    space.h = a.h;
    boxes.insert(boxes.begin() + static_cast<std::ptrdiff_t>(i) + 1, space);
    BoxPtr space_box(boxCreate(0, 0, 1, 1));
    SetBoxFields(space_box.get(), space.x, space.y, space.w, space.h);
    space_flags->push_back(FindBestOverlappingBox(space_box.get(), all_boxa.get(), 0) < 0);
    i += 2;
  }
  space_flags->push_back(false);
  return space_flags->size() == boxes.size();
}

bool CutWordSegmenter::FindBreakpoints(const Pix* binary, const BoxGeometry& word,
                                       const char* method, std::vector<BoxGeometry>* all,
                                       std::vector<BoxGeometry>* kept,
                                       std::vector<Breakpoint>* breakpoints,
                                       const std::vector<BoxGeometry>* components) const {
  breakpoints->clear();
  *all = ComponentBoxes(binary, components);
  if (all->empty()) {
    VLOG(1) << "Did not find any ORIG connected components using " << method;
    return false;
  }
  *kept = FilterComponents(*all, word);
  if (kept->empty()) {
    VLOG(1) << "Did not find any FILTERED connected components from orig " << all->size()
            << " using " << method;
    return false;
  }
  if (fixed_pitch_spaces_) MergeCellPieces(kept);
  std::vector<bool> space_flags;
  if (settings_.insert_spaces() && !InsertWordSpaces(kept, *all, word, &space_flags)) {
    VLOG(1) << "Fail insterting space";
    return false;
  }
  BoxaPtr kept_boxa = ToBoxa(*kept);
  BoxesToBreakpoints(kept_boxa.get(), breakpoints);
  std::vector<Breakpoint>& bps = *breakpoints;

  const float cut_ratio = settings_.cut_position_in_gap();
  if (cut_ratio != 0.5f) {
    for (Breakpoint& bp : bps) {
      if (bp.has_gap_start() && bp.gap_start() < bp.gap_end()) {
        bp.set_x(bp.gap_start() + (bp.gap_end() - bp.gap_start()) * cut_ratio);
      }
    }
  }

  const float h = static_cast<float>(word.h);
  size_t flag_offset = 1;
  if (settings_.add_edge_breakpoints()) {
    const float min_space = settings_.min_space_width_ratio() * h;
    const float left = static_cast<float>(word.x);
    const int left_pad = HeightShare(settings_.left_edge_margin_ratio(), word.h);
    if (bps.front().x() - left > std::max(min_space + static_cast<float>(left_pad), 1.0f)) {
      bps.front().set_x(bps.front().x() - static_cast<float>(left_pad));
      bps.front().set_is_space(true);
      Breakpoint edge;
      edge.set_x(left);
      bps.insert(bps.begin(), edge);
      flag_offset = 2;
    } else {
      bps.front().set_x(left);
    }
    const float right = static_cast<float>(Right(word));
    const int right_pad = HeightShare(settings_.right_edge_margin_ratio(), word.h);
    if (right - bps.back().x() < std::max(min_space + static_cast<float>(right_pad), 1.0f)) {
      bps.back().set_x(right);
    } else {
      bps.back().set_x(bps.back().x() + static_cast<float>(right_pad));
      Breakpoint edge;
      edge.set_x(right);
      edge.set_is_space(true);
      bps.push_back(edge);
    }
  }

  if (settings_.min_breakpoint_spacing_ratio() > 0) {
    const float d = settings_.min_breakpoint_spacing_ratio() * h;
    for (size_t i = 0; i + 2 < bps.size(); ++i) {
      if (bps[i + 2].x() - bps[i + 1].x() < d && bps[i + 2].x() - bps[i].x() > 2 * d) {
        bps[i + 1].set_x(bps[i + 2].x() - d);
      }
    }
  }

  for (Breakpoint& bp : bps) bp.set_segmenter_name(kSegmenterName);

  if (settings_.insert_spaces()) {
    // Flag j belongs to kept box j, which ends at breakpoint j + offset.
    for (size_t j = 0; j + flag_offset < bps.size(); ++j) {
      if (j < space_flags.size() && space_flags[j]) bps[j + flag_offset].set_is_space(true);
    }
  }
  return true;
}

Pix* CutWordSegmenter::RefineBinaryImage(const Pix* orig_pix, const Pix* binary_pix, float ratio) {
  CHECK(orig_pix != nullptr);
  CHECK(binary_pix != nullptr);
  CHECK_AS(PixWidth(orig_pix) == PixWidth(binary_pix), "orig_pix->w == binary_pix->w")
      << "(" << PixWidth(orig_pix) << " vs. " << PixWidth(binary_pix) << ") ";
  CHECK_AS(PixHeight(orig_pix) == PixHeight(binary_pix), "orig_pix->h == binary_pix->h")
      << "(" << PixHeight(orig_pix) << " vs. " << PixHeight(binary_pix) << ") ";
  PixPtr pix(PixDepth(orig_pix) == 32 ? pixClone(const_cast<Pix*>(orig_pix))
                                      : pixConvertTo32(const_cast<Pix*>(orig_pix)));
  CHECK(pix != nullptr);
  Pix* out_pix = pixCopy(nullptr, const_cast<Pix*>(binary_pix));
  CHECK(out_pix != nullptr);
  // Only a 1-bit image has bits to test; other depths are returned as copied.
  if (PixDepth(binary_pix) != 1) return out_pix;

  const int w = PixWidth(orig_pix), h = PixHeight(orig_pix);
  const int color_wpl = pixGetWpl(pix.get());
  const int bin_wpl = pixGetWpl(const_cast<Pix*>(binary_pix));
  const int out_wpl = pixGetWpl(out_pix);
  const l_uint32* color_data = pixGetData(pix.get());
  const l_uint32* bin_data = pixGetData(const_cast<Pix*>(binary_pix));
  l_uint32* out_data = pixGetData(out_pix);
  auto rgb_sum = [](l_uint32 v) {
    return static_cast<int>((v >> L_RED_SHIFT) & 0xff) +
           static_cast<int>((v >> L_GREEN_SHIFT) & 0xff) +
           static_cast<int>((v >> L_BLUE_SHIFT) & 0xff);
  };
  const float third = 1.0f / 3.0f;
  for (int y = 0; y < h; ++y) {
    const l_uint32* color = color_data + static_cast<size_t>(y) * color_wpl;
    const l_uint32* bin = bin_data + static_cast<size_t>(y) * bin_wpl;
    l_uint32* out = out_data + static_cast<size_t>(y) * out_wpl;
    bool armed = false;
    float c = 0;
    for (int x = 1; x + 1 < w; ++x) {
      if (!GET_DATA_BIT(bin, x)) {
        armed = false;
        c = 0;
        continue;
      }
      const float e = static_cast<float>(rgb_sum(color[x]) - rgb_sum(color[x - 1])) * third;
      if (armed) {
        if (c * e < 0 && -e / c >= ratio) continue;
        CLEAR_DATA_BIT(out, x);
        armed = false;
        c = 0;
      } else if (c == 0) {
        c = e;
      } else if (c * e < 0 && -e / c > ratio) {
        armed = true;
        c = ((e >= 0 && e > -c) || (e < 0 && e < -c)) ? e : -c;
      }
    }
  }
  for (int y = 1; y + 1 < h; ++y) {
    l_uint32* row = out_data + static_cast<size_t>(y) * out_wpl;
    const l_uint32* above = row - out_wpl;
    const l_uint32* below = row + out_wpl;
    for (int x = 0; x < w; ++x) {
      if (GET_DATA_BIT(row, x) && !GET_DATA_BIT(above, x) && !GET_DATA_BIT(below, x)) {
        CLEAR_DATA_BIT(row, x);
      }
    }
  }
  return out_pix;
}

}  // namespace scene
}  // namespace ocr
