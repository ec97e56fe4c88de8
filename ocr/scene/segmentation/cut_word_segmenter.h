// The model-free word segmenter: cuts a word or line image at the gaps
// between its connected components and marks the gaps wide enough to be
// spaces between words. It binarises the image itself (a local threshold
// with automatic choice of dark-on-light or light-on-dark text; "niblack"
// in its log lines) or works on the caller's 1-bit image ("default").
// Registered as "CutWordSegmenter".
#ifndef OCR_SCENE_SEGMENTATION_CUT_WORD_SEGMENTER_H_
#define OCR_SCENE_SEGMENTATION_CUT_WORD_SEGMENTER_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/proto/word_segmenter_portable.pb.h"
#include "ocr/scene/segmentation/word_segmenter.h"

namespace ocr {
namespace scene {

// The 8-connected components of the pixels of one value in an 8-bit image
// without a colour map: their bounding boxes, in no particular order (the
// boxes pixConnCompBB finds on pixGenerateMaskByValue's mask), and the
// number of those pixels. Found from the runs of each row in one pass, with
// no mask and no flood fill per component.
struct ValueComponents {
  std::vector<BoxGeometry> boxes;
  int64_t pixels = 0;
};
ValueComponents FindValueComponents(const Pix* grey, int value);
// The 8-connected components of the set pixels of a 1-bit image (fatal for
// another depth or null), in the order pixConnCompBB gives them: by each
// component's first pixel in raster order. Pad bits are not read.
ValueComponents FindBitComponents(const Pix* binary);
// A new 1-bit image of the 8-connected components of `mask` that hold a set
// pixel of `seeds`: what pixSeedfillBinary(nullptr, seeds, mask, 8) gives
// for seeds inside the mask, pad bits clear. Null for images that are not
// both 1 bit and of one size. With `kept`, also the boxes of those
// components, as FindBitComponents gives them on the new image.
Pix* KeepSeededComponents(const Pix* mask, const Pix* seeds,
                          std::vector<BoxGeometry>* kept = nullptr);
// The components of two different values, as two FindValueComponents calls
// give them, in one pass over the image.
std::pair<ValueComponents, ValueComponents> FindValueComponentsOfBoth(const Pix* grey, int first,
                                                                      int second);

// The binariser's value of pixels it cannot call text or paper.
constexpr int kUndecidedValue = 128;

// Joins strokes through runs of at most `longest` undecided pixels, across
// or down, with a pixel of the text's value `foreground` at both ends, in
// the binariser's 8-bit image `ternary`. In enlarged small print the joint of
// an arch to its stem ("h", "n") is a pixel of faint grey at the line's own
// size: left undecided, it parts the glyph in two, and a segment holding half
// a glyph cannot be read. Gaps between glyphs are paper, not undecided, and
// stay open.
void BridgeUndecided(Pix* ternary, int foreground, int longest);

// Joins, after BridgeUndecided, the runs of `shortest` to `longest`
// undecided pixels across with the text's value at both ends that part a
// stem on the left (a column of ink down most of the right piece's height)
// from a piece on the right near that piece's top: the slanted joint of a
// serif face's arch spreads one faint pixel of the line's own size over up
// to 2 * factor - 1 enlarged pixels. Other runs that long are the grey
// between two touching glyphs, and stay open, and so do runs beside a right
// piece taller than `tallest` (the line's box: no piece of a glyph), which
// also bounds the work of each run.
void BridgeArchJoints(Pix* ternary, int foreground, int shortest, int longest, int tallest);

// Cuts the components of `mask` (1 bit) wider than `widest` pixels at their
// faintest column, at least `narrowest` columns in from either side, when
// that column's ink is at most `share` of the component's median column and
// none of its pixels is within a quarter of the way from `ink` to `paper`:
// the ink of a column is the sum, over its pixels set in `mask`, of how far
// each pixel's level in `grey` (8 bits, the same size) lies from `paper`
// toward `ink`. Cut pieces are cut again while wide. In small serif print
// neighbouring glyphs touch through the faint grey between their serifs, and
// a component of three or four glyphs cannot be read; a glyph's own thin
// strokes sit in narrower components. Nothing happens for images of other
// depths or sizes, or a grey image with a colormap. With `components`, it
// holds the mask's components as FindBitComponents gives them, and is left
// holding those of the mask as cut (the labelling of a pass that cut
// nothing is not done again).
void CutWideComponents(const Pix* grey, Pix* mask, int ink, int paper, int widest, int narrowest,
                       float share, std::vector<BoxGeometry>* components = nullptr);

// A new 1-bit image of an 8-bit image `grey` (no colormap) with the pixels of
// `value` set: what pixGenerateMaskByValue makes, word by word.
Pix* MaskOfValue(const Pix* grey, int value);

// A new 1-bit image of the pixels set in `mask` whose level in `grey` is
// below `level` (`dark`) or above it: what pixThresholdToBinary at `level`
// (at level + 1 and inverted, for light ink) and pixAnd with the mask give,
// pad bits clear. Null for a grey image that is not 8 bits without a
// colormap, a mask that is not 1 bit, or images of different sizes.
Pix* InkPastLevel(const Pix* grey, const Pix* mask, int level, bool dark);

// The histograms of `grey` over the pixels where `ternary` (8 bits, the same
// size) is `first` and where it is `second`, in one pass: the counts that
// pixGetGrayHistogramMasked gives with the masks of those values. False, and
// nothing filled, for images of other depths or sizes, or for more pixels
// than a float counts one by one (2^24).
bool HistogramsByValue(const Pix* grey, const Pix* ternary, int first, int second,
                       uint32_t first_counts[256], uint32_t second_counts[256]);

class CutWordSegmenter : public WordSegmenter {
 public:
  // Parses the envelope's segmenter_settings when present (fatal when they
  // do not parse); the message defaults apply otherwise.
  explicit CutWordSegmenter(const WordSegmenterSettings& settings);

  // `pix` is the word or line image (any depth when binarising here; made
  // 8-bit for the gradient test otherwise); `binary_pix` a 1-bit image of
  // the same size, required (fatal) and only read when binarize_line is
  // off; `box` (not null) the word's box in image coordinates. Each
  // breakpoint names "CutWordSegmenter" as its segmenter and has is_space
  // when the segment it ends is a word space.
  //
  // Binarising here never fails: without usable components the list is the
  // two box edges. With the caller's image, false (and an empty list) when
  // no usable segmentation came out or the image's edges are too weak.
  // Reentrant: only the immutable settings are shared.
  bool Segment(const Pix* pix, const Pix* binary_pix, const Box* box,
               std::vector<Breakpoint>* breakpoints) override;

  bool IsReentrant() const override { return true; }

  // The grey value (0 or 255) of the text in an 8-bit image of 0s and 255s
  // (other values belong to neither), for the word box `box`.
  int GetRealForegroundValue(const Pix* binarized, const BoxGeometry& box) const;

  // The steps of Segment, for tests. All boxes are in image coordinates.
  //
  // Whether a component box is acceptable inside the word box with at
  // least `inside_fraction` of its area inside and covering at most
  // `cover_fraction` of the word box.
  bool IsValidComponent(const BoxGeometry& component, const BoxGeometry& word,
                        float inside_fraction, float cover_fraction) const;
  // The valid components, in x order, with strongly overlapping neighbours
  // merged; empty when too many were invalid.
  std::vector<BoxGeometry> FilterComponents(const std::vector<BoxGeometry>& components,
                                            const BoxGeometry& word) const;
  // Finds the word spaces between the kept components: inserts a space box
  // into `kept` for each and sets *space_flags to one flag per kept box,
  // true for the space boxes that touch no component. False when the word
  // cannot be segmented this way.
  bool InsertWordSpaces(std::vector<BoxGeometry>* kept, const std::vector<BoxGeometry>& all,
                        const BoxGeometry& word, std::vector<bool>* space_flags) const;
  // Components, kept components and breakpoints of a 1-bit image; false when
  // no usable components were found (`method` names the mode in the logs).
  // `components`, when given, are the binary image's components as
  // FindBitComponents gives them, found by an earlier step.
  bool FindBreakpoints(const Pix* binary, const BoxGeometry& word, const char* method,
                       std::vector<BoxGeometry>* all, std::vector<BoxGeometry>* kept,
                       std::vector<Breakpoint>* breakpoints,
                       const std::vector<BoxGeometry>* components = nullptr) const;
  // The binary image without the foreground pixels at reversals of the
  // horizontal colour gradient; a new image. Both images have one size.
  static Pix* RefineBinaryImage(const Pix* pix, const Pix* binary, float ratio);

  const CutWordSegmenterSettings& settings() const { return settings_; }

  // Whether a binarised line of small print has its wide components cut
  // (CutWideComponents); on unless turned off before the first Segment. The
  // glyph classifier's training tool turns it off: its lines are cut as the
  // shipped model learnt them, and the model does not change with this step.
  void set_cut_wide_components(bool on) { cut_wide_components_ = on; }
  // Whether enlarged small print has its arches joined to their stems across
  // the longer runs (BridgeArchJoints); on unless turned off before the first
  // Segment. The training tool turns it off for the same reason.
  void set_bridge_arch_joints(bool on) { bridge_arch_joints_ = on; }
  // Whether lines measured as fixed pitch take their word spaces from the
  // cell pitch (InsertWordSpaces) and keep the pieces of a glyph broken
  // apart within one cell whole; on unless turned off before the first
  // Segment. The training tool turns it off for the same reason.
  void set_fixed_pitch_spaces(bool on) { fixed_pitch_spaces_ = on; }

 private:
  CutWordSegmenterSettings settings_;
  bool cut_wide_components_ = true;
  bool bridge_arch_joints_ = true;
  bool fixed_pitch_spaces_ = true;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_CUT_WORD_SEGMENTER_H_
