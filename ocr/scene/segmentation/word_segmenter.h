// Word segmenters: objects that propose the cut points (breakpoints) between
// the characters of a word or text-line image, for beam search to try
// character hypotheses between. WordSegmenter is their interface and carries
// the breakpoint utilities that the segmenters and beam search share.
//
// A breakpoint list is ordered from the word's left edge to its right edge:
// n breakpoints delimit n - 1 segments. Positions are x coordinates in pixels
// of the image the segmenter was given. Every Breakpoint field counts as set
// only when its presence bit is; every write here sets it.
//
// Segmenters are created by class name from a WordSegmenterSettings envelope
// (word_segmenter_factory.h); each implementation registers itself in
// WordSegmenterRegisterer with REGISTER_WORD_SEGMENTER.
#ifndef OCR_SCENE_SEGMENTATION_WORD_SEGMENTER_H_
#define OCR_SCENE_SEGMENTATION_WORD_SEGMENTER_H_

#include <stdint.h>

#include <vector>

#include "ocr/scene/proto/word_segmenter_portable.pb.h"
#include "util/registration/registerer.h"

struct Box;
struct Boxa;
struct Pix;
struct Pixa;

namespace ocr {
namespace scene {

class WordSegmenter {
 public:
  // Subclasses parse the envelope's segmenter_settings themselves.
  explicit WordSegmenter(const WordSegmenterSettings& settings);
  virtual ~WordSegmenter() = default;
  WordSegmenter(const WordSegmenter&) = delete;
  WordSegmenter& operator=(const WordSegmenter&) = delete;

  // One word's breakpoints, in image coordinates, into *breakpoints (which
  // the segmenter clears first). `binary_pix` may be null for segmenters that
  // binarise themselves; `box` is the word's box in the image. Returns
  // whether the list is a usable segmentation.
  virtual bool Segment(const Pix* pix, const Pix* binary_pix, const Box* box,
                       std::vector<Breakpoint>* breakpoints) = 0;

  // Segment for item i of the parallel arrays into (*breakpoints)[i], for
  // every image; all items run even after a failure. True only when every
  // item succeeded. `binary_pixa` may be null (no binary images). The output
  // must already hold a list per image (fatal otherwise).
  virtual bool SegmentBatch(const Pixa* pixa, const Pixa* binary_pixa, const Boxa* boxa,
                            std::vector<std::vector<Breakpoint>>* breakpoints);

  // No segmenter scores single breakpoints: fatal
  // "WordSegmenter::ScoreBreakpoint not implemented".
  virtual void ScoreBreakpoint();

  // A threshold on breakpoint confidences, for the segmenters that have one.
  virtual bool has_threshold() const { return false; }
  virtual void SetThreshold(float threshold) {}
  virtual float GetThreshold() const { return 0; }
  // Whether Segment may run on several threads at once, each call on images
  // of its own; the engine then segments the lines of a page in parallel.
  virtual bool IsReentrant() const { return false; }
  // Worker threads per call, for the segmenters that use any (0: none).
  virtual int32_t GetNumThreads() const { return 0; }
  virtual void SetNumThreads(int32_t num_threads) {}

  // Segments the words of whole images: *breakpoints becomes one list per
  // image; each image gets its 1-bit image and a box covering it when `boxa`
  // lacks one (PrepareLinePixes), then SegmentBatch runs on them all.
  // `pixa` must not be null; `boxa` may be.
  bool SegmentWords(const Pixa* pixa, const Boxa* boxa,
                    std::vector<std::vector<Breakpoint>>* breakpoints);

  // ---- Breakpoint utilities ----

  // Breakpoints from component boxes: one at the left edge of the leftmost
  // box, one in the middle of every gap between neighbouring boxes (in x
  // order) that do not intersect, with gap_start and gap_end the gap's ends,
  // and one at the right edge x + w of the last box; sorted, and with every
  // breakpoint dropped whose integer position equals its predecessor's. No
  // boxes (or a null array) give an empty list. `breakpoints` must not be
  // null (fatal).
  static void BoxesToBreakpoints(const Boxa* boxes, std::vector<Breakpoint>* breakpoints);

  // A new array (owned by the caller) of the segment boxes between
  // consecutive cuts, each spanning the word box's rows. A cut is the
  // truncated x, or the truncated mean of x and x_end where x_end is set
  // (the first cut is always its x). Fewer than two breakpoints give an empty
  // array; none is also logged as a warning "No breakpoints were supplied".
  static Boxa* BreakpointsToBoxes(const Box* word_box, const std::vector<Breakpoint>& breakpoints);

  // Copies `breakpoints` into *out (which may be the same list) and then,
  // walking the inner breakpoints, removes one of every two neighbours closer
  // than `min_dist`, keeping the one with the higher confidence (of equal
  // ones the left of a pair with the previous breakpoint, the right of a
  // pair with the next). Lists of fewer than three are left as they are.
  static void PruneCloseBreakpoints(const std::vector<Breakpoint>& breakpoints,
                                    std::vector<Breakpoint>* out, float min_dist);

  // *out (not null; may be the input) becomes the breakpoints with x, and
  // x_end where it is set, multiplied by `factor`.
  static void ScaleBreakpoints(const std::vector<Breakpoint>& breakpoints,
                               std::vector<Breakpoint>* out, float factor);

  // Replaces the breakpoints of a word printed in a fixed-width pattern
  // (settings.text_masks: one character per cell, a blank for a space cell)
  // by the best fitting pattern's cell boundaries, each new one with
  // confidence 1.0; the first and last breakpoints stay. Returns false, with
  // the list unchanged, when the word is narrower than high, has too few
  // breakpoints, no pitch can be estimated, the settings' search step or
  // ranges cannot be searched (logged at ERROR), or no pattern fits well
  // enough. `box` must be a valid box (fatal otherwise); so must the masks
  // be: at least one, none empty.
  static bool FitFixedWidth(const Box* box, const FitFixedWidthSettings& settings,
                            std::vector<Breakpoint>* breakpoints);

  // Debugging aid: matches every detected breakpoint to the nearest still
  // unmatched ground-truth one closer than `max_dist` (match_index of the
  // detection: the ground truth's index; the ground truth's own matches are
  // kept in a copy), with `trim` adds the unmatched end breakpoints of the
  // ground truth and trims the detections to the ground truth's extent, and
  // logs both lists at verbose level 1 ("Groundtruth: ", "Detection: "). Both
  // lists must exist and hold at least two breakpoints (fatal).
  static void DebugCompareWithGroundTruth(bool trim, const std::vector<Breakpoint>* gt_breakpoints,
                                          std::vector<Breakpoint>* breakpoints, float max_dist);

  // A new image (owned by the caller): a copy of `pix` with a 1-pixel-wide
  // box in a random colour at every cut, as high as the image, or, for a
  // breakpoint with a confidence, as high as that share of the image (at
  // least a fifth).
  static Pix* DrawBreakpoints(const Pix* pix, const std::vector<Breakpoint>& breakpoints);
};

// The registry of segmenter classes; factories take the envelope and return
// a new segmenter that the caller owns.
using WordSegmenterRegisterer =
    registration::Registerer<WordSegmenter, const WordSegmenterSettings&>;

}  // namespace scene
}  // namespace ocr

#define CALYRA_WORD_SEGMENTER_NAME_JOIN(prefix, line) prefix##_##line
#define CALYRA_WORD_SEGMENTER_NAME(prefix, line) CALYRA_WORD_SEGMENTER_NAME_JOIN(prefix, line)

// Registers `classname` under its own name from the header `header` (a
// literal path) for as long as the library is loaded.
#define REGISTER_WORD_SEGMENTER(classname, header)                                        \
  static ::registration::Registrant<::ocr::scene::WordSegmenter,                          \
                                    const ::ocr::scene::WordSegmenterSettings&>           \
  CALYRA_WORD_SEGMENTER_NAME(word_segmenter_registrant_##classname, __LINE__)(            \
      #classname, header,                                                                 \
      +[](const ::ocr::scene::WordSegmenterSettings& s) -> ::ocr::scene::WordSegmenter* { \
        return new classname(s);                                                          \
      })

#endif  // OCR_SCENE_SEGMENTATION_WORD_SEGMENTER_H_
